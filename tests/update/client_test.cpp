// The release check and the download against a loopback HTTPS release server.
#include <gtest/gtest.h>

#include <chrono>

#include "fixture.hpp"

using namespace lunvo;
using namespace lunvo::test;

namespace {

// Runs checkUpdate and download against a release server on loopback and compares the failing step
// and the message, both empty on success. The checkFixture tests set the server's answer, call
// checkUpdate with the shared shell and installer, and read s.updated or the server's request
// count for side effects. The UpdateDownload tests hand download release records of their own, and
// the last one also times the check. The record below is newer than the fixture's V1.0.4, but no
// test here gets as far as fetching its URL.
const std::string goodRecord = R"({"version":"V1.0.5","sha256":")" + std::string(64, 'a') + R"(","size":3,"url":"https://x/y"})";

// gtest builds a new fixture for each test, so the request counts start at zero and a changed
// configuration does not reach the next test.
struct checkFixture : ::testing::Test {
  releaseServer srv;
  shell s;
  installer in;
  void SetUp() override {
    s.cfg = {srv.base(), "V1.0.4", LUNVO_TEST_TEAM};
    // The server's certificate is signed by the CA that certs() makes, so without this file the
    // requests end in the trust error that RedirectsAndTrust provokes.
    in.http.caFile = certs().ca;
    in.team = LUNVO_TEST_TEAM;
    // Outside any bundle: a newer release gets as far as bundlePath and no further.
    noteStartup("/usr/local/bin/lunvo-remote");
  }
};

}  // namespace

TEST_F(checkFixture, AnswersOfTheReleaseEndpoint) {
  // Puts both long bodies past 5000 bytes. In the first the object is complete after 20 bytes and
  // the rest is blank, which is accepted; in the second the closing brace comes after the padding,
  // which is refused.
  std::string pad(5000, ' ');
  struct row {
    const char* name;
    int status;
    std::string body;
    const char* step;  // "" for no failure
    std::string want;  // exact, or a prefix when it ends in "*" (what follows is the JSON reader's)
  } rows[] = {
      {"not newer", 200, R"({"version":"V1.0.4"})", "", ""},
      {"same reading", 200, R"({"version":"1.0.4-beta"})", "", ""},
      {"null", 200, "null", "", ""},
      {"empty object", 200, "{}", "", ""},
      {"newer: outside a bundle", 200, goodRecord, "bundle", "not running from an app bundle"},
      {"upper-case keys fill their fields", 200, R"({"VERSION":"V2"})", "bundle", "not running from an app bundle"},
      {"404 with html", 404, "<html><body>Not Found</body></html>", "release check", "release check: 404 *"},
      {"503 with a good record", 503, goodRecord, "release check", "release check: 503 <nil>"},
      {"long body, object closes in time", 200, R"({"version":"V1.0.3"})" + pad, "", ""},
      {"long body, object does not close in time", 200, R"({"version":"V9","x":")" + pad + "\"}", "release check",
       "release check: 200 *"},
      {"size as a string", 200, R"({"version":"V9","size":"3"})", "release check",
       "release check: 200 release field size: a string, want an integer"},
      {"size with a fraction", 200, R"({"version":"V9","size":3.0})", "release check",
       "release check: 200 release field size: a fraction, want an integer"},
  };
  for (const auto& r : rows) {
    srv.answer(r.status, r.body);
    outcomeText got(checkUpdate(s, in));
    EXPECT_EQ(got.step, r.step) << r.name;
    // The star is cut off before comparing: "release check: 404 *" asks for a message that starts
    // with "release check: 404 ".
    if (r.want.ends_with("*")) EXPECT_TRUE(got.message.starts_with(r.want.substr(0, r.want.size() - 1))) << r.name << ": " << got.message;
    else EXPECT_EQ(got.message, r.want) << r.name;
    // No row may record an installed version. A value here would also make the following rows
    // succeed without asking the server.
    EXPECT_EQ(s.updated, "") << r.name;
  }
}

// The rows pin down a case-sensitive search inside the version: "contested" holds "test" and does
// not fetch, while "DEV" in capitals does.
TEST_F(checkFixture, DevAndTestBuildsNeverFetch) {
  srv.answer(200, goodRecord);
  struct row {
    const char* version;
    bool fetches;
  } rows[] = {{"V1.0.4-dev", false}, {"V1.0.4-devel", false}, {"V1.0.4-contested", false}, {"V1.0.4-DEV", true}, {"V1.0.4", true}};
  for (const auto& r : rows) {
    s.cfg.version = r.version;
    // latestHits counts over the server's whole life, so a row looks at the difference.
    int before = srv.latestHits;
    (void)checkUpdate(s, in);  // only whether it asked counts here
    EXPECT_EQ(srv.latestHits - before, r.fetches ? 1 : 0) << r.version;
  }
}

// On a package install the package manager brings new versions: a newer release is
// only reported, and the loop reports each version once.
TEST_F(checkFixture, APackageInstallLeavesTheUpdateToThePackageManager) {
  in.packaged = [] { return true; };
  srv.answer(200, goodRecord);
  const failure notice{step::package, "version V1.0.5 is available; the package manager installs it"};
  EXPECT_EQ(checkUpdate(s, in), notice);
  // With updated still empty, later checks go on asking the server.
  EXPECT_EQ(s.updated, "");
  srv.answer(200, R"({"version":"V1.0.4"})");
  EXPECT_EQ(checkUpdate(s, in), result<>{});

  const failure other{step::package, "version V1.0.6 is available; the package manager installs it"};
  const failure down{step::releaseCheck, "get x: no answer"};
  // The memory holds one version. Round 4 stays silent because neither the success in round 2 nor
  // the failed check in round 3 clears the notice of round 0. Round 6 replaces it with V1.0.6, so
  // V1.0.5 is logged again in round 7.
  struct row {
    result<> f;
    bool logged;
  } rounds[] = {{notice, true}, {notice, false}, {{}, false}, {down, true}, {notice, false}, {down, true}, {other, true}, {notice, true}};
  std::optional<failure> last;
  for (std::size_t i = 0; i < std::size(rounds); ++i)
    EXPECT_EQ(worthLogging(rounds[i].f, last), rounds[i].logged) << "round " << i;
}

TEST_F(checkFixture, AnInstalledUpdateStopsFurtherChecks) {
  srv.answer(200, goodRecord);
  s.updated = "V1.0.5";
  EXPECT_EQ(checkUpdate(s, in), result<>{});
  EXPECT_EQ(srv.latestHits, 0);
}

TEST_F(checkFixture, RedirectsAndTrust) {
  srv.answer(200, R"({"version":"V1.0.4"})");
  // A chain of at most ten requests: nine redirects are followed, ten are not.
  // What follows "get <url>: " is the HTTP client's own wording.
  auto noAnswer = [&](const installer& with) {
    outcomeText f(checkUpdate(s, with));
    EXPECT_EQ(f.step, "release check") << s.cfg.console;
    EXPECT_TRUE(f.message.starts_with("get " + s.cfg.console + "/api/mac-app/latest: ")) << f.message;
  };
  // checkUpdate appends /api/mac-app/latest to the console address, so the server's redirect route
  // counts 9 down to 1 and then sends the client to the real endpoint, the tenth request.
  s.cfg.console = srv.base() + "/redirect/9";
  EXPECT_EQ(checkUpdate(s, in), result<>{});
  s.cfg.console = srv.base() + "/redirect/10";
  noAnswer(in);

  // Without the test CA the server is not trusted: the client's error, no response.
  s.cfg.console = srv.base();
  // A copy, so that the case after it still has the test CA and fails for its own reason.
  installer systemTrust = in;
  systemTrust.http.caFile.clear();
  noAnswer(systemTrust);

  // Nothing listening.
  s.cfg.console = "https://127.0.0.1:1";
  noAnswer(in);
}

TEST(UpdateDownload, SizeDigestStatusAndFailures) {
  releaseServer srv;
  tempDir t;
  client c{.caFile = certs().ca};
  std::string bytes = "the release disk image";
  // The record carries the true digest and the true size, 22 bytes; the rows below change one
  // field at a time.
  release good = srv.offer("a.dmg", bytes);
  std::string upper = good.SHA256;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));

  // The size must match exactly in both directions: the server sends 22 bytes while the records
  // claim 23 and 21. The digest is compared as lower-case hex, so the same digest in capitals is
  // refused.
  struct row {
    const char* name;
    release r;
    std::string want;
  } rows[] = {
      {"good", good, ""},
      {"through redirects", {good.Version, good.SHA256, good.Size, srv.base() + "/redirect/3/img/a.dmg"}, ""},
      {"one byte short", {good.Version, good.SHA256, good.Size + 1, good.URL}, "the download didn't match the release"},
      {"one byte long", {good.Version, good.SHA256, good.Size - 1, good.URL}, "the download didn't match the release"},
      {"capital digest", {good.Version, upper, good.Size, good.URL}, "the download didn't match the release"},
      {"wrong digest", {good.Version, std::string(64, '0'), good.Size, good.URL}, "the download didn't match the release"},
      {"404", {good.Version, good.SHA256, good.Size, srv.base() + "/img/missing.dmg"}, "download: 404"},
  };
  for (const auto& r : rows) {
    // The rows share one path, so a download also has to replace what an earlier row left there.
    std::string file = t.path + "/update.dmg";
    outcomeText got(download(r.r, file, c));
    EXPECT_EQ(got.step, r.want.empty() ? "" : "download") << r.name;
    EXPECT_EQ(got.message, r.want) << r.name;
    if (r.want.empty()) { EXPECT_EQ(readFile(file), bytes) << r.name; }
  }

  // download does not create missing folders; the message carries the path and the system's
  // reason.
  EXPECT_EQ(download(good, t.path + "/no/such/folder/update.dmg", c),
            fail(step::download, "open " + t.path + "/no/such/folder/update.dmg: No such file or directory"));

  // The record's size equals the 1000 bytes the server promises, so the only trouble is the
  // connection that ends after 500.
  outcomeText broken(download({"V9", good.SHA256, 1000, srv.base() + "/broken"}, t.path + "/b.dmg", c));
  EXPECT_EQ(broken.step, "download");
  // A broken transfer must be told apart from a complete one with the wrong content.
  EXPECT_NE(broken.message, "the download didn't match the release");
}

TEST(UpdateDownload, StopsAtTheBoundWhateverTheServerSends) {
  releaseServer srv;
  tempDir t;
  client c{.caFile = certs().ca};
  // One MiB more than the limit, and the record claims the same size, so a comparison of the two
  // sizes alone would not stop the transfer.
  std::int64_t sent = imageLimit + (1 << 20);
  std::string file = t.path + "/update.dmg";
  release big{"V9", std::string(64, 'a'), sent, srv.base() + "/stream/" + std::to_string(sent)};
  EXPECT_EQ(download(big, file, c), fail(step::download, "the download didn't match the release"));
  // Writing ends exactly at the limit. The partial file stays behind, so removing it is up to the
  // caller.
  EXPECT_EQ(std::int64_t(fs::file_size(file)), imageLimit);
}

TEST(UpdateDownload, ASenderThatTricklesFailsAtTheDeadline) {
  using namespace std::chrono;
  // The image's limit grows with its size from a floor rate, whatever size is claimed.
  client app;
  EXPECT_EQ(imageDeadline(app, 0), minutes(2));
  EXPECT_EQ(imageDeadline(app, -5), minutes(2));
  // At the limit the size adds 3200 s to the two minutes, 3320 s in all; a claim ten times larger
  // gets no more.
  EXPECT_EQ(imageDeadline(app, imageLimit), minutes(2) + seconds(3200));
  EXPECT_EQ(imageDeadline(app, imageLimit * 10), minutes(2) + seconds(3200));

  releaseServer srv;
  tempDir t;
  // At a floor rate of 2^40 bytes per second, 100000 bytes add far less than a microsecond, which
  // leaves the base time of 1 s as the whole limit.
  client c{.caFile = certs().ca, .checkTime = seconds(1), .imageBaseTime = seconds(1), .imageFloorRate = 1LL << 40};
  // The full body would take 10000 s. Bytes keep arriving, so a timeout on silence alone would not
  // end it.
  const std::string slow = srv.base() + "/trickle/100000";  // a byte every 100 ms
  auto start = steady_clock::now();
  EXPECT_EQ(download({"V9", std::string(64, 'a'), 100000, slow}, t.path + "/update.dmg", c),
            fail(step::download, "download: not finished within 1 s"));
  EXPECT_LT(steady_clock::now() - start, seconds(30));

  // The release check has a limit of its own.
  shell s;
  // checkUpdate appends its own path to this address; the trickle route accepts anything after the
  // number.
  s.cfg = {slow, "V1.0.4", LUNVO_TEST_TEAM};
  start = steady_clock::now();
  // The status is in the message because the headers arrived before the time ran out in the body.
  EXPECT_EQ(checkUpdate(s, installer{.http = c, .team = LUNVO_TEST_TEAM}),
            fail(step::releaseCheck, "release check: 200 not finished within 1 s"));
  EXPECT_LT(steady_clock::now() - start, seconds(30));
}

TEST(UpdateProxy, TheClientSpeaksTheResolversFirstProxyItKnows) {
  using list = std::vector<std::string>;
  struct row {
    const char* name;
    list answer;
    std::optional<std::string> want;
  } rows[] = {
      {"direct", {"direct://"}, ""},
      {"http", {"http://proxy:3128"}, "http://proxy:3128"},
      {"https, with a password", {"https://u:p@proxy:443"}, "https://u:p@proxy:443"},
      {"socks resolves remotely", {"socks://proxy:1080", "socks5://proxy:1080"}, "socks5h://proxy:1080"},
      {"socks5 resolves remotely", {"SOCKS5://proxy:1080"}, "socks5h://proxy:1080"},
      {"socks4a and socks4 as they are", {"socks4a://p:1", "socks4://p:2"}, "socks4a://p:1"},
      {"an unknown one is passed over", {"ftp://proxy:21", "not a proxy", "http://proxy:8080"}, "http://proxy:8080"},
      {"nothing it speaks", {"ftp://proxy:21"}, std::nullopt},
      {"no answer", {}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(curlProxy(r.answer), r.want) << r.name;
}

// The resolver's answer is final: it is asked with the request's URL, its proxy is
// used even where no_proxy exempts the host, and its direct:// beats https_proxy.
// (Its proxies here listen nowhere: a request that goes through one fails.)
TEST_F(checkFixture, TheResolversAnswerIsTheOneUsed) {
  srv.answer(200, R"({"version":"V1.0.4"})");
  const std::string latest = srv.base() + "/api/mac-app/latest";
  std::vector<std::string> asked;
  auto answering = [&](result<std::vector<std::string>> answer) {
    in.http.proxies = [&asked, answer](const std::string& url) {
      asked.push_back(url);
      return answer;
    };
  };
  scopedEnv proxy("https_proxy", "http://127.0.0.1:1"), exempt("no_proxy", "127.0.0.1");

  answering(std::vector<std::string>{"direct://"});
  EXPECT_EQ(checkUpdate(s, in), result<>{});
  EXPECT_EQ(asked, std::vector<std::string>{latest});
  EXPECT_EQ(srv.latestHits, 1);

  struct row {
    const char* name;
    result<std::vector<std::string>> answer;
    std::string want;  // after "get <url>: "; a prefix when it ends in "*"
  } rows[] = {
      {"a proxy, no_proxy notwithstanding", std::vector<std::string>{"http://127.0.0.1:1"}, "*"},
      {"nothing the client speaks", std::vector<std::string>{"ftp://u:secret@proxy:21"}, "proxy: the client speaks none of ftp"},
      {"the resolver fails", fail(step::releaseCheck, "no proxy configuration"), "proxy: no proxy configuration"},
  };
  for (const auto& r : rows) {
    answering(r.answer);
    outcomeText got(checkUpdate(s, in));
    EXPECT_EQ(got.step, "release check") << r.name;
    const std::string head = "get " + latest + ": ";
    if (r.want.ends_with("*")) EXPECT_TRUE(got.message.starts_with(head)) << r.name << ": " << got.message;
    else EXPECT_EQ(got.message, head + r.want) << r.name;
  }
  EXPECT_EQ(srv.latestHits, 1) << "only the direct request reached the server";

  // The download asks for its own URL, and each redirect for its address.
  tempDir t;
  release img = srv.offer("p.dmg", "image");
  img.URL = srv.base() + "/redirect/2/img/p.dmg";
  answering(std::vector<std::string>{"direct://"});
  asked.clear();
  EXPECT_EQ(download(img, t.path + "/update.dmg", in.http), result<>{});
  EXPECT_EQ(asked, (std::vector<std::string>{img.URL, srv.base() + "/redirect/1/img/p.dmg", srv.base() + "/img/p.dmg"}));
  EXPECT_EQ(readFile(t.path + "/update.dmg"), "image");

  // A redirect to an address the resolver fails for fails the request there.
  in.http.proxies = [&](const std::string& url) -> result<std::vector<std::string>> {
    if (url.find("/redirect/") != std::string::npos) return std::vector<std::string>{"direct://"};
    return fail(step::releaseCheck, "no answer for the last address");
  };
  EXPECT_EQ(download(img, t.path + "/update.dmg", in.http),
            fail(step::download, "get " + img.URL + ": proxy: no answer for the last address"));
}
