/*
 * Checks the GLib side of the desktop shell in two parts. The SchemeRequest tests turn a method,
 * URI, header list and input stream into a request, then pull its body through drain until it ends
 * or fails. The MainThread test passes closures between a worker and the thread that turns the
 * default main context, so that thread has to keep iterating, here through turnUntil, while the
 * worker waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "desktop/glib/mainthread.hpp"
#include "desktop/glib/request_glib.hpp"

using namespace lunvo;
using namespace lunvo::desktop;

namespace {

// Collects the body in pulls of the given size, which must not exceed the 64 bytes of buf. On a
// failure it returns what came before it.
std::string drain(const bodyStream& body, std::size_t pull, std::string* err = nullptr) {
  std::string out;
  char buf[64];
  while (true) {
    chunk c = body(buf, pull);
    // The error is tested before the count, since a failed read can also carry zero bytes and
    // would pass for the end.
    if (!c.err.empty()) {
      if (err) *err = c.err;
      return out;
    }
    if (c.n == 0) return out;
    out.append(buf, c.n);
  }
}

// Turns the default main context until `done` or a generous limit.
bool turnUntil(const std::atomic<bool>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  // Reading the flag again makes a timeout come back as false.
  return done;
}

}  // namespace

TEST(SchemeRequest, TranslatesMethodPathAndQuery) {
  struct row {
    const char* name;
    const char* method;
    const char* uri;
    std::string wantMethod, wantPath, wantQuery;
  };
  const row rows[] = {
      {"plain", "POST", "lunvo://app/api/save?name=a%20b.txt", "POST", "/api/save", "name=a%20b.txt"},
      {"no method means GET", nullptr, "lunvo://app/api/opens", "GET", "/api/opens", ""},
      {"lower-case method kept", "post", "lunvo://app/api/title", "post", "/api/title", ""},
      {"escaped path decoded", "GET", "lunvo://app/app%2Dicon.svg", "GET", "/app-icon.svg", ""},
      {"bad escape kept as written", "GET", "lunvo://app/a%zzb", "GET", "/a%zzb", ""},
      {"escaped NUL kept as written", "GET", "lunvo://app/a%00b", "GET", "/a%00b", ""},
      {"no path", "GET", "lunvo://app", "GET", "/", ""},
      {"query stays raw", "GET", "lunvo://app/x?u=%2F&v", "GET", "/x", "u=%2F&v"},
      {"no URI", "GET", nullptr, "GET", "/", ""},
  };
  for (const row& r : rows) {
    request req = translateRequest(r.method, r.uri, nullptr, nullptr);
    EXPECT_EQ(req.method, r.wantMethod) << r.name;
    EXPECT_EQ(req.path, r.wantPath) << r.name;
    EXPECT_EQ(req.query, r.wantQuery) << r.name;
    EXPECT_FALSE(req.body) << r.name;
  }
}

TEST(SchemeRequest, CopiesHeadersInOrderAndStreamsTheBody) {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
  soup_message_headers_append(h, "Content-Type", "text/plain");
  soup_message_headers_append(h, "X-Two", "2");
  // Pulls of 7 do not divide 1000: 142 full ones give 994 bytes and a last one 6. The differing
  // final byte shows up a lost tail.
  std::string bytes(1000, 'x');
  bytes[999] = 'y';
  // With no destroy function the stream only borrows the bytes, so the string must outlive every
  // read.
  GInputStream* in = g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr);
  request req = translateRequest("POST", "lunvo://app/api/save", h, in);
  g_object_unref(in);  // the stream keeps its own reference
  soup_message_headers_unref(h);
  EXPECT_EQ(req.headers, (headerList{{"Content-Type", "text/plain"}, {"X-Two", "2"}}));
  EXPECT_EQ(drain(req.body, 7), bytes);
}

TEST(SchemeRequest, AReadFailureIsReportedAsABodyError) {
  GInputStream* in = g_memory_input_stream_new_from_data("abc", 3, nullptr);
  request req = translateRequest("POST", "lunvo://app/api/save", nullptr, in);
  // Reading a closed GInputStream fails, which provokes the error without a special stream.
  g_input_stream_close(in, nullptr, nullptr);
  g_object_unref(in);
  std::string err;
  EXPECT_EQ(drain(req.body, 8, &err), "");
  EXPECT_EQ(err.rfind("request body: ", 0), 0u) << err;
}

TEST(MainThread, HandOffRunsOnTheMainThread) {
  markMainThread();
  const auto mainID = std::this_thread::get_id();

  // On the main thread the blocking hand-off runs at once; the queued one waits
  // for a turn of the loop.
  bool ranNow = false, queued = false;
  runOnMainAndWait([&] { ranNow = true; });
  postToMain([&] { queued = true; });
  EXPECT_TRUE(ranNow);
  EXPECT_FALSE(queued);
  // Iterates without blocking until no source is ready.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(queued);

  // From another thread: fn runs on the main thread, and the caller goes on only
  // once it has run.
  std::atomic<bool> done{false};
  // Plain variables suffice: they are read only after the join.
  std::thread::id ranOn;
  bool sawRun = false;
  std::thread worker([&] {
    bool ran = false;
    runOnMainAndWait([&] {
      ranOn = std::this_thread::get_id();
      EXPECT_TRUE(onMainThread());
      ran = true;
    });
    sawRun = ran;
    EXPECT_FALSE(onMainThread());
    postToMain([&] { done = true; });
  });
  // The loop must turn before the join, or the worker would wait for its hand-off while this
  // thread waits for the worker.
  EXPECT_TRUE(turnUntil(done));
  worker.join();
  EXPECT_EQ(ranOn, mainID);
  EXPECT_TRUE(sawRun);
}
