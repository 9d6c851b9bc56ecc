/*
 * Checks the app's local HTTP-like routes without a server: a request is built by hand, serve
 * looks it up in the route table, and the response is compared with what is expected. Desktop
 * effects go to a recorder attached to the shell, whose taken() gives the operations since the
 * last call, so a test has to drain it between steps. The later tests call the helpers behind the
 * routes directly: note decoding, note ids and JSON encoding. The last one covers the restart,
 * which is left in the response to run once the answer is out.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.hpp"
#include "core/routes.hpp"
#include "fakes/recorder.hpp"

using namespace lunvo;

namespace {

// The routes read the shell when a request is served, not when the table is built, so tests may
// change the shell afterwards. It must outlive the table, which the member order ensures: routes
// is destroyed before s.
struct fixture : ::testing::Test {
  shell s;
  test::recorder rec;
  routeTable routes;
  fixture() {
    // Filled by position: the first two values come back from /api/info as console and version.
    s.cfg = {"https://console.lunvo.example", "V1.0.4", "LUNVO00000"};
    rec.attach(s);
    routes = buildRoutes(s);
  }
  // Passes the method on as written and attaches a body stream even for an empty body. Tests that
  // need a query, no body or a failing body build their own request.
  response call(std::string method, std::string path, std::string body = "") {
    request req{.method = std::move(method), .path = std::move(path), .body = memoryBody(std::move(body))};
    return serve(routes, req);
  }
};

const headerList jsonHeaders = {{"Content-Type", "application/json"}};
// Header lists are compared whole, so an extra header fails a row as much as a missing one.
const headerList textHeaders = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};

// Every route and method, answered byte for byte, with the desktop operation it caused.
TEST_F(fixture, AnswerForms) {
  rec.clipboard = "held <text>";
  struct row {
    const char* method;
    const char* path;
    std::string body;
    int status;
    headerList headers;
    std::string answer;
    // What this one request made the desktop do; empty for plain reads and refusals.
    std::vector<std::string> ops;
  };
  // Methods are matched with their case: "post" reads the clipboard instead of setting it, and
  // /api/save refuses it like a GET. Paths must match exactly, so /api/opens/ is not found. Routes
  // without a method rule act on a GET too, as the title and zoom rows show.
  const row rows[] = {
      {"GET", "/api/info", "", 200, jsonHeaders, "{\"console\":\"https://console.lunvo.example\",\"version\":\"V1.0.4\"}\n", {}},
      {"POST", "/api/info", "x", 200, jsonHeaders, "{\"console\":\"https://console.lunvo.example\",\"version\":\"V1.0.4\"}\n", {}},
      {"GET", "/api/clipboard", "", 200, jsonHeaders, "{\"text\":\"held \\u003ctext\\u003e\"}\n", {}},
      {"post", "/api/clipboard", "ignored", 200, jsonHeaders, "{\"text\":\"held \\u003ctext\\u003e\"}\n", {}},
      {"POST", "/api/clipboard", "new & text", 204, {}, "", {"clipboard.set:new & text"}},
      {"POST", "/api/clipboard", "", 204, {}, "", {"clipboard.set:"}},
      {"GET", "/api/console", "", 204, {}, "", {"browser:https://console.lunvo.example/staff"}},
      {"POST", "/api/console", "", 204, {}, "", {"browser:https://console.lunvo.example/staff"}},
      {"GET", "/api/title", "Tab · Lunvo Remote", 204, {}, "", {"title:Tab · Lunvo Remote"}},
      {"POST", "/api/title", "", 204, {}, "", {"title:"}},
      {"GET", "/api/zoom", "", 204, {}, "", {"zoom"}},
      {"POST", "/api/zoom", "", 204, {}, "", {"zoom"}},
      {"GET", "/api/opens", "", 200, jsonHeaders, "[]\n", {}},
      {"GET", "/api/update", "", 200, jsonHeaders, "{\"updated\":\"\"}\n", {}},
      {"POST", "/api/update", "", 200, jsonHeaders, "{\"updated\":\"\"}\n", {}},
      {"GET", "/api/save", "", 405, textHeaders, "POST\n", {}},
      {"post", "/api/save", "x", 405, textHeaders, "POST\n", {}},
      {"GET", "/api/nothing", "", 404, textHeaders, "404 page not found\n", {}},
      {"GET", "/api/opens/", "", 404, textHeaders, "404 page not found\n", {}},
      {"GET", "/missing.svg", "", 404, textHeaders, "404 page not found\n", {}},
  };
  for (const auto& r : rows) {
    response res = call(r.method, r.path, r.body);
    std::string what = std::string(r.method) + " " + r.path;
    EXPECT_EQ(res.status, r.status) << what;
    EXPECT_EQ(res.headers, r.headers) << what;
    EXPECT_EQ(res.body, r.answer) << what;
    // Also empties the record, so the next row sees just its own operations.
    EXPECT_EQ(rec.taken(), r.ops) << what;
  }
}

TEST_F(fixture, EmbeddedFiles) {
  response index = call("GET", "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(*index.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("<title>Lunvo Remote</title>"), std::string::npos);
  // Both paths must give the same page, and the method makes no difference.
  EXPECT_EQ(call("GET", "/index.html").body, index.body);
  EXPECT_EQ(call("POST", "/").body, index.body);
}

TEST_F(fixture, BodyLimits) {
  struct row {
    const char* path;
    std::size_t limit;
    const char* op;
  };
  // These routes cut a long body at the limit and carry on; they do not refuse it.
  for (const row& r : {row{"/api/clipboard", clipboardLimit, "clipboard.set:"}, row{"/api/title", titleLimit, "title:"}}) {
    // At the limit the final z is kept. One byte longer, the z is cut off and only the a's remain.
    for (std::size_t n : {r.limit, r.limit + 1}) {
      std::string body(n, 'a');
      body.back() = 'z';  // the byte that decides whether the cut fell at the limit
      call("POST", r.path, body);
      EXPECT_EQ(rec.taken(), std::vector<std::string>{r.op + body.substr(0, r.limit)}) << r.path << " " << n;
    }
  }
  // A notification whose value ends exactly at the limit is read; one byte later is not.
  std::string pad(notifyLimit - std::string("{\"Title\":\"\"}").size(), 'x');
  // The empty frame {"Title":""} takes 12 bytes, so with the padding the body is exactly
  // notifyLimit long and its closing brace is still read.
  call("POST", "/api/notify", "{\"Title\":\"" + pad + "\"}");
  auto ops = rec.taken();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_NE(ops[0].find("|" + pad + "|"), std::string::npos);
  // Now the closing brace falls past the limit, which leaves broken JSON. The notification is
  // still sent, with title and body empty.
  call("POST", "/api/notify", "{\"Title\":\"" + pad + "x\"}");
  ops = rec.taken();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_TRUE(ops[0].ends_with("||")) << ops[0];
}

// Only reads of the shell record and the embedded files may be answered on the
// main thread: anything that waits (clipboard, save, notification, window) there
// would freeze the window while it waits.
TEST_F(fixture, MainThreadAnswers) {
  struct row {
    const char* method;
    const char* path;
    // Whether the request carries a body at all. With one, even /api/opens must leave the main
    // thread, since reading the body may wait.
    bool body;
    bool mainThread;
  };
  const row rows[] = {
      {"GET", "/api/opens", false, true},     {"GET", "/api/update", false, true},
      {"GET", "/api/info", false, true},      {"POST", "/api/update", false, false},
      {"GET", "/api/opens", true, false},     {"GET", "/api/clipboard", false, false},
      {"POST", "/api/save", true, false},     {"GET", "/api/title", false, false},
      {"GET", "/", false, true},              {"GET", "/app.js", false, true},
      {"GET", "/api/nothing", false, true},
  };
  for (const auto& r : rows) {
    // Built by hand because call() attaches a body every time. The request is only classified
    // here, not served.
    request req{.method = r.method, .path = r.path};
    if (r.body) req.body = memoryBody("x");
    EXPECT_EQ(answersOnMainThread(routes, req), r.mainThread) << r.method << " " << r.path << (r.body ? " with a body" : "");
  }
}

TEST_F(fixture, ReadFailureKeepsWhatWasRead) {
  int calls = 0;
  // The first read gives three bytes, the second an error. The route must use the three bytes and
  // answer as usual.
  request req{.method = "POST", .path = "/api/title", .body = [&](char* buf, std::size_t) {
                return ++calls == 1 ? (std::memcpy(buf, "par", 3), chunk{3, {}}) : chunk{0, "reset"};
              }};
  EXPECT_EQ(serve(routes, req).status, 204);
  EXPECT_EQ(rec.taken(), std::vector<std::string>{"title:par"});
}

TEST(NoteDecoding, Table) {
  struct row {
    std::string body;
    std::string title, text;
  };
  // Member names match in any case and the later of two wins. A value that is not a string leaves
  // its member empty without harming the other. Only the first JSON value counts: text after it is
  // ignored, but an object cut short gives nothing. Bytes that are not UTF-8 are replaced one by
  // one, so the three bytes of an encoded surrogate become three U+FFFD.
  const row rows[] = {
      {R"({"Title":"T","Body":"B"})", "T", "B"},
      {R"({"title":"t","BODY":"b"})", "t", "b"},
      {R"({"Title":"only"})", "only", ""},
      {R"({"Title":5,"Body":"b"})", "", "b"},
      {R"({"Title":"T","Body":null,"x":1})", "T", ""},
      {R"({"Title":"T"} trailing, not JSON)", "T", ""},
      {R"({"Title":"T"}{"Title":"second"})", "T", ""},
      {R"(["Title"])", "", ""},
      {"not json", "", ""},
      {"", "", ""},
      {R"({"Title":"T")", "", ""},
      {R"({"Title":"a","title":"b"})", "b", ""},
      // What cannot be valid Unicode becomes U+FFFD; the other member is kept.
      {R"({"Title":"chat","Body":"cut \ud83d"})", "chat", "cut \uFFFD"},
      {R"({"Title":"\uDC00 low","Body":"pair \ud83d\ude00"})", "\uFFFD low", "pair \U0001F600"},
      {R"({"Title":"\ud83d\ud83d\ude00\ud83d"})", "\uFFFD\U0001F600\uFFFD", ""},
      {"{\"Title\":\"bad \xff\xc3 \xed\xa0\x80\",\"Body\":\"b\"}", "bad \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD", "b"},
      {R"({"Title":"\\ud83d kept as written"})", "\\ud83d kept as written", ""},
      {"{\"Title\":\"cut \\ud83d", "", ""},
  };
  for (const auto& r : rows) {
    // There is no error to check: undecodable input gives a record with both members empty.
    noteRequest n = decodeNote(r.body);
    EXPECT_EQ(n.Title, r.title) << r.body;
    EXPECT_EQ(n.Body, r.text) << r.body;
  }
}

// What a page hands the app to show: titles as one plain line, the tab's id passed
// through to the click, the tab in front named to the dialogs, and a console launch
// the gate dropped answered as not done.
TEST_F(fixture, ShownTextTabAndGate) {
  // U+202E and U+200B are dropped from the title, while the body keeps its U+202E.
  call("POST", "/api/notify", "{\"Title\":\"ABC234 \u00b7 desk\u202e\u200b-7\",\"Body\":\"b\u202e\",\"Tab\":\"12\"}");
  auto ops = rec.taken();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_TRUE(ops[0].ends_with("|ABC234 \u00b7 desk-7|b\u202e|tab:12")) << ops[0];
  // One character over the limit loses the id but not the notification.
  call("POST", "/api/notify", "{\"Title\":\"T\",\"Tab\":\"" + std::string(tabIDLimit + 1, '1') + "\"}");
  ops = rec.taken();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_TRUE(ops[0].ends_with("|T|")) << "an over-long id is none: " << ops[0];
  // Only a true Folder makes the click show the download folder.
  call("POST", "/api/notify", R"({"Title":"3 files downloaded to Downloads","Tab":"4","Folder":true})");
  call("POST", "/api/notify", R"({"Title":"T","Folder":"true"})");
  ops = rec.taken();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_TRUE(ops[0].ends_with("|tab:4|folder")) << ops[0];
  EXPECT_TRUE(ops[1].ends_with("|T|")) << ops[1];

  std::vector<std::pair<int, std::string>> fronts;
  // Replaced after the routes were built, and still the one that is called.
  s.win->setFront = [&](int frame, const std::string& name) { fronts.emplace_back(frame, name); };
  auto title = [&](std::string query, std::string body) {
    request req{.method = "POST", .path = "/api/title", .query = std::move(query), .body = memoryBody(std::move(body))};
    serve(routes, req);
  };
  // The name arrives percent-encoded in the query, where %E2%80%AE is U+202E. It is cleaned like
  // the title in the body, so both come out as desk-7.
  title("frame=2&name=desk%E2%80%AE-7", "desk\u2066-7 \u00b7 Lunvo Remote");
  title("", "Lunvo Remote");
  title("frame=-1&name=x", "x \u00b7 Lunvo Remote");
  EXPECT_EQ(rec.taken(), (std::vector<std::string>{"title:desk-7 \u00b7 Lunvo Remote", "title:Lunvo Remote",
                                                   "title:x \u00b7 Lunvo Remote"}));
  // A title without a query reports frame -1 and an empty name.
  EXPECT_EQ(fronts, (std::vector<std::pair<int, std::string>>{{2, "desk-7"}, {-1, ""}, {-1, "x"}}));

  // Makes the recorder refuse the launch, as the gate would; the route must turn that into a 429.
  rec.consoleOpens = false;
  response res = call("POST", "/api/console");
  EXPECT_EQ(res.status, 429);
  EXPECT_EQ(res.body, "the console was opened less than a second ago\n");
  EXPECT_EQ(rec.taken(), std::vector<std::string>{});
}

TEST(NoteID, Format) {
  // The argument is milliseconds since midnight: 9:30:05 is 34205 seconds, so 34205042 prints as
  // 093005.042.
  EXPECT_EQ(noteID(((9 * 60 + 30) * 60 + 5) * 1000LL + 42), "lunvo-remote-093005.042");
  EXPECT_EQ(noteID(((23 * 60 + 59) * 60 + 59) * 1000LL + 999), "lunvo-remote-235959.999");
  EXPECT_EQ(noteID(0), "lunvo-remote-000000.000");
}

TEST(NoteID, NoTwoAlike) {
  constexpr long long day = 24 * 3600 * 1000;
  struct row {
    long long now, last, want;
  } rows[] = {
      {5000, -1, 5000},           // the first
      {5000, 4000, 5000},         // a later millisecond
      {5000, 5000, 5001},         // the same millisecond
      {5000, 5003, 5004},         // behind a burst's last id
      {5000, 6000, 5000},         // the clock set back by a second or more
      {day - 1, day - 1, 0},      // past midnight
      {day - 1, 0, 1},            // behind a burst that went past midnight
      {10, day - 1, 10},          // the next day
  };
  // If the last id is level with the clock or less than a second ahead, the next is last + 1,
  // wrapping at midnight; otherwise the clock is used. So 5003 at 5000 gives 5004, but 6000 is a
  // full second ahead and gives 5000.
  for (auto r : rows) EXPECT_EQ(nextNoteMs(r.now, r.last), r.want) << r.now << " after " << r.last;

  shell s;
  std::vector<std::string> ids;
  s.notes->send = [&](const std::string& id, const std::string&, const std::string&, const std::string&, bool) {
    ids.push_back(id);
  };
  // Fifty calls in a row will mostly share milliseconds, so distinct ids depend on the shell
  // remembering the last one.
  for (int i = 0; i < 50; i++) notifyNow(s, "t", "b");
  // std::unique finds equal neighbours only, hence the sort. It returns the end when there are
  // none.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

TEST(WriteJSON, Encoding) {
  EXPECT_EQ(encodeJSON(json::array()), "[]\n");
  EXPECT_EQ(encodeJSON(json{{"version", "1"}, {"console", "2"}}), "{\"console\":\"2\",\"version\":\"1\"}\n");
  // Keys come out in byte order, capitals before small letters, whatever order they were given in.
  EXPECT_EQ(encodeJSON(json{{"b", 1}, {"B", 2}, {"a", 3}}), "{\"B\":2,\"a\":3,\"b\":1}\n");
  EXPECT_EQ(encodeJSON("<a href=\"x\">&amp;</a>"), "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e\"\n");
  EXPECT_EQ(encodeJSON(std::string("bad \xff byte")), "\"bad \xef\xbf\xbd byte\"\n");
  response res;
  // Spelt in small letters on purpose: writeJSON must replace this header, not add a second
  // Content-Type beside it.
  res.setHeader("content-type", "text/html");
  writeJSON(res, json{{"path", "/x"}});
  EXPECT_EQ(res.headers, jsonHeaders);
  EXPECT_EQ(res.status, 200);
}

TEST(UpdateRoute, PostRestartsOnlyOnceUpdated) {
  shell s;
  int relaunched = 0;
  s.relaunch = [&] { ++relaunched; };
  // Built before the update is set below, so the route has to read it per request.
  routeTable routes = buildRoutes(s);
  { std::lock_guard l(s.mu); s.updated = "v1.0.5"; }
  request get{.method = "GET", .path = "/api/update"};
  response res = serve(routes, get);
  EXPECT_EQ(res.body, "{\"updated\":\"v1.0.5\"}\n");
  // Asking about the update must not schedule a restart.
  EXPECT_FALSE(res.after);
  request post{.method = "POST", .path = "/api/update"};
  res = serve(routes, post);
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");
  // Stops the test if nothing was scheduled, since it is called below.
  ASSERT_TRUE(res.after);
  EXPECT_EQ(relaunched, 0) << "the restart must wait until the answer is out";
  // The test plays the part of whoever sent the answer, and the restart must then happen exactly
  // once.
  res.after();
  EXPECT_EQ(relaunched, 1);
}

}  // namespace
