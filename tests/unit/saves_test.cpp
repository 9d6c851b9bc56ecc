// Saves whose content comes in parts, and which of the engine's own downloads
// may be saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/routes.hpp"
#include "core/saves.hpp"
#include "core/webdownloads.hpp"
#include "unit/temp_home.hpp"

using namespace lunvo;
namespace fs = std::filesystem;

namespace {

struct parts : tempHome {
  shell s;
  void TearDown() override {
    abandonSaves();
    tempHome::TearDown();
  }
  response post(const std::string& query, bodyStream body = {}) {
    request req{"POST", "/api/save", query, {}, std::move(body)};
    response res;
    routeSave(s, req, res);
    return res;
  }
  std::string start(const std::string& name) {
    response r = post("stream=start&name=" + name);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).value("id", "");
  }
};

TEST_F(parts, PartsInOrderMakeOneFile) {
  std::ofstream(downloads / "big.bin") << "old";
  std::string id = start("big.bin");
  // Reserved at once, numbered as a save is, under its partial name until complete.
  EXPECT_TRUE(fs::exists(downloads / "big (1).bin.part"));
  EXPECT_FALSE(fs::exists(downloads / "big (1).bin"));
  EXPECT_EQ(post("stream=" + id + "&at=0", memoryBody("hello ")).status, 204);
  EXPECT_EQ(post("stream=" + id + "&at=6", memoryBody("world")).status, 204);
  response end = post("stream=" + id + "&end=11");
  ASSERT_EQ(end.status, 200) << end.body;
  EXPECT_EQ(json::parse(end.body)["path"], (downloads / "big (1).bin").string());
  std::ifstream in(downloads / "big (1).bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello world");
  EXPECT_FALSE(fs::exists(downloads / "big (1).bin.part"));
  // A finished save takes no more parts.
  EXPECT_EQ(post("stream=" + id + "&at=11", memoryBody("!")).status, 500);
}

TEST_F(parts, EveryFailureLeavesNoFile) {
  bodyStream broken = [](char*, std::size_t) { return chunk{0, "unexpected EOF"}; };
  bodyStream pageGone = [](char*, std::size_t) {
    abandonSaves();  // the page's web process dies while its part is written
    return chunk{};
  };
  struct row {
    const char* what;
    std::string second;  // the query after "stream=ID&"
    bodyStream body;
    int status;
  };
  const row rows[] = {
      {"a part out of order", "at=0", memoryBody("again"), 500},
      {"a part past the end", "at=9", memoryBody("gap"), 500},
      {"an end with another total", "end=4", {}, 500},
      {"a part that breaks off", "at=5", broken, 500},
      {"a cancel", "cancel=1", {}, 204},
      {"the page gone during a part", "at=5", pageGone, 500},
  };
  for (const auto& r : rows) {
    std::string id = start("x.txt");
    EXPECT_EQ(post("stream=" + id + "&at=0", memoryBody("first")).status, 204) << r.what;
    response res = post("stream=" + id + "&" + r.second, r.body);
    EXPECT_EQ(res.status, r.status) << r.what << ": " << res.body;
    EXPECT_TRUE(fs::is_empty(downloads)) << r.what;
    EXPECT_EQ(post("stream=" + id + "&end=5").status, 500) << r.what << ": the save is gone";
  }
  EXPECT_EQ(post("stream=nosuch&at=0", memoryBody("x")).body, "no unfinished save nosuch\n");

  // The page that started saves is gone: they are cancelled, their files removed.
  start("a.txt");
  start("b.txt");
  EXPECT_EQ(abandonSaves(), 2);
  EXPECT_TRUE(fs::is_empty(downloads));

  fs::remove(downloads);
  std::ofstream(downloads) << "a file where the folder should be";
  response r = post("stream=start&name=x.txt");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("not a directory"), std::string::npos) << r.body;
}

// A tab has one unfinished save at a time; closing it removes what it left
// unfinished, a save being written at that moment included, and the engine's
// downloads from it and from no known tab.
TEST_F(parts, ClosingATabRemovesItsSaves) {
  std::string a = start("a.txt&tab=AAAAAA");
  EXPECT_EQ(post("stream=start&name=a2.txt&tab=AAAAAA").status, 500);  // one at a time
  std::string b = start("b.txt&tab=BBBBBB");
  std::vector<std::string> cancelled;
  trackDownload("AAAAAA", [&] { cancelled.push_back("A"); });
  trackDownload("", [&] { cancelled.push_back("unknown"); });
  trackDownload("BBBBBB", [&] { cancelled.push_back("B"); });

  EXPECT_EQ(post("closed=AAAAAA").status, 204);
  EXPECT_EQ(cancelled, (std::vector<std::string>{"A", "unknown"}));
  EXPECT_FALSE(fs::exists(downloads / "a.txt.part"));
  EXPECT_TRUE(fs::exists(downloads / "b.txt.part"));
  EXPECT_EQ(post("stream=" + a + "&end=0").status, 500);

  // A whole save of tab B written while B closes leaves nothing.
  bodyStream closing = [&, n = 0](char* buf, std::size_t) mutable {
    if (n++) return chunk{};
    post("closed=BBBBBB");
    buf[0] = 'x';
    return chunk{1, {}};
  };
  EXPECT_EQ(post("stream=" + b + "&cancel=1").status, 204);
  response whole = post("name=w.txt&tab=BBBBBB", closing);
  EXPECT_EQ(whole.status, 500) << whole.body;
  EXPECT_TRUE(fs::is_empty(downloads));
  EXPECT_EQ(cancelled.back(), "B");
  EXPECT_EQ(post("name=w.txt&tab=BBBBBB", memoryBody("again")).status, 200);  // the tab may save again
}

// A streamed save that no request touches for the idle limit is removed by the
// timer, without waiting for another request.
TEST_F(parts, IdleSavesAreRemoved) {
  setSaveIdleLimit(std::chrono::milliseconds(200));
  std::string id = start("idle.bin");
  EXPECT_EQ(post("stream=" + id + "&at=0", memoryBody("x")).status, 204);
  auto t0 = std::chrono::steady_clock::now();
  while (fs::exists(downloads / "idle.bin.part") && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(downloads / "idle.bin.part"));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
  setSaveIdleLimit(std::chrono::minutes(1));
  EXPECT_EQ(post("stream=" + id + "&end=1").status, 500);
}

TEST(WebDownloads, OnlyTheConsolesOriginMaySave) {
  const std::string console = "https://console.lunvo.example";
  struct row {
    const char* uri;
    bool allowed;
  };
  const row rows[] = {
      {"https://console.lunvo.example/files/tool.sh", true},
      {"HTTPS://Console.Lunvo.Example:443/x", true},
      {"blob:https://console.lunvo.example/5f0c6a1e-0000-4000-8000-000000000000", true},
      {"http://console.lunvo.example/x", false},
      {"https://console.lunvo.example:8443/x", false},
      {"https://evil.example/x", false},
      {"https://console.lunvo.example.evil.example/x", false},
      {"blob:https://evil.example/5f0c6a1e", false},
      {"blob:null/5f0c6a1e", false},
      {"data:text/plain,hello", false},
      {"lunvo://app/x", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(downloadAllowed(console, r.uri), r.allowed) << r.uri;
  EXPECT_TRUE(downloadAllowed("http://127.0.0.1:47613", "blob:http://127.0.0.1:47613/1"));
}

}  // namespace
