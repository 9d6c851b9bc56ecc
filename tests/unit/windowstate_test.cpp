#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/keptfile.hpp"
#include "core/windowstate.hpp"
#include "fakes/files.hpp"

using namespace lunvo;
namespace fs = std::filesystem;

namespace {

const std::vector<monitorArea> oneScreen = {{"screen", 0, 0, 1920, 1080}};
// A laptop's panel and, right of it, a larger monitor.
const std::vector<monitorArea> twoScreens = {{"eDP-1", 0, 0, 1366, 768}, {"HDMI-1", 1366, 0, 2560, 1440}};

}  // namespace

TEST(WindowState, DecodingTable) {
  windowState plain{.width = 1000, .height = 700, .monitor = "HDMI-1", .offset = point{40, 30}};
  struct row {
    const char* what;
    std::string text;
    std::optional<windowState> state;
    std::string problem;
  } rows[] = {
      {"what the app writes", encodeWindowState(plain), plain, ""},
      {"maximised, no place (Wayland)", R"({"width":1000,"height":700,"maximized":true,"monitor":""})",
       windowState{.width = 1000, .height = 700, .maximized = true}, ""},
      {"members it does not know stay unread", R"({"width":1000,"height":700,"tabs":[1,2]})",
       windowState{.width = 1000, .height = 700}, ""},
      {"a place off to the left and above", R"({"width":1000,"height":700,"x":-20,"y":-5})",
       windowState{.width = 1000, .height = 700, .offset = point{-20, -5}}, ""},
      {"empty", "", std::nullopt, "not a JSON object"},
      {"cut short", R"({"width":1000,"hei)", std::nullopt, "not a JSON object"},
      {"binary bytes", std::string("\x00\xff\x13", 3), std::nullopt, "not a JSON object"},
      {"an array", "[1360,860]", std::nullopt, "not a JSON object"},
      {"no size", R"({"maximized":true})", std::nullopt, "no size"},
      {"a fraction", R"({"width":1000.5,"height":700})", std::nullopt, "width: not a whole number"},
      {"a text", R"({"width":"1000","height":700})", std::nullopt, "width: not a whole number"},
      {"far beyond any screen", R"({"width":1000,"height":99999999999})", std::nullopt, "height: out of range"},
      {"beyond 64 bits", R"({"width":18446744073709551615,"height":700})", std::nullopt, "width: out of range"},
      {"far below", R"({"width":1000,"height":700,"x":-9999999999,"y":0})", std::nullopt, "x: out of range"},
      {"half a place", R"({"width":1000,"height":700,"x":10})", std::nullopt, "half a place"},
      {"maximized as a number", R"({"width":1000,"height":700,"maximized":1})", std::nullopt,
       "maximized: not true or false"},
      {"monitor as a number", R"({"width":1000,"height":700,"monitor":3})", std::nullopt, "monitor: not a text"},
  };
  for (const auto& r : rows) {
    decodedState d = decodeWindowState(r.text);
    EXPECT_EQ(d.state, r.state) << r.what;
    EXPECT_EQ(d.problem, r.problem) << r.what;
  }
}

TEST(WindowState, PlanningTable) {
  auto kept = [](int w, int h, std::string monitor = "screen", std::optional<point> at = std::nullopt, bool max = false) {
    return windowState{.width = w, .height = h, .maximized = max, .monitor = monitor, .offset = at};
  };
  auto plan = [](int w, int h, std::optional<point> at = std::nullopt, bool max = false) {
    return windowPlan{.width = w, .height = h, .maximized = max, .at = at, .kept = true};
  };
  struct row {
    const char* what;
    windowState state;
    std::vector<monitorArea> monitors;
    windowPlan plan;
    std::string problem;
  } rows[] = {
      {"kept where it was", kept(1000, 700, "screen", point{100, 50}), oneScreen, plan(1000, 700, point{100, 50}), ""},
      {"maximised", kept(1000, 700, "screen", point{100, 50}, true), oneScreen, plan(1000, 700, point{100, 50}, true), ""},
      {"the whole screen", kept(1920, 1080), oneScreen, plan(1920, 1080), ""},
      {"the smallest size", kept(720, 480), oneScreen, plan(720, 480), ""},
      {"on the second monitor, wherever it now lies", kept(1200, 800, "HDMI-1", point{300, 200}), twoScreens,
       plan(1200, 800, point{1666, 200}), ""},
      {"a monitor that shrank: moved onto it", kept(1000, 700, "HDMI-1", point{2000, 900}),
       {{"HDMI-1", 0, 0, 1920, 1080}}, plan(1000, 700, point{920, 380}), ""},
      {"dragged partly off to the left: kept on it", kept(1000, 700, "screen", point{-300, -20}), oneScreen,
       plan(1000, 700, point{0, 0}), ""},
      {"its monitor is gone: the size stays, centred", kept(1200, 800, "HDMI-1", point{300, 200}), oneScreen,
       plan(1200, 800), ""},
      {"its monitor is gone, too large for the rest", kept(2400, 1300, "HDMI-1"), oneScreen, windowPlan{},
       "size 2400 x 1300 is larger than the screen (1920 x 1080)"},
      {"too large for the largest that is there", kept(2600, 1300, "DP-3"), twoScreens, windowPlan{},
       "size 2600 x 1300 is larger than the screen (2560 x 1440)"},
      {"too large for its own monitor though another is larger", kept(1400, 700, "eDP-1", point{0, 0}), twoScreens,
       windowPlan{}, "size 1400 x 700 is larger than the screen (1366 x 768)"},
      {"too narrow", kept(719, 700), oneScreen, windowPlan{}, "size 719 x 700 is below 720 x 480"},
      {"no height", kept(1000, 0), oneScreen, windowPlan{}, "size 1000 x 0 is below 720 x 480"},
      {"negative", kept(-1000, -700), oneScreen, windowPlan{}, "size -1000 x -700 is below 720 x 480"},
  };
  for (const auto& r : rows) {
    startPlan p = planWindow(r.state, r.monitors);
    EXPECT_EQ(p.plan, r.plan) << r.what;
    EXPECT_EQ(p.problem, r.problem) << r.what;
  }
}

TEST(WindowState, TheMonitorThatHoldsMostOfTheWindow) {
  EXPECT_EQ(monitorOf(twoScreens, {0, 0}, 1000, 700)->name, "eDP-1");
  EXPECT_EQ(monitorOf(twoScreens, {1000, 100}, 1000, 700)->name, "HDMI-1");  // 366 on the panel, 634 beyond
  EXPECT_EQ(monitorOf(twoScreens, {-5000, -5000}, 1000, 700)->name, "eDP-1");  // on none: the first
  EXPECT_EQ(monitorOf({}, {0, 0}, 1000, 700), nullptr);
}

TEST(WindowState, AtStartAFileThatCannotBeUsedGivesTheDefaultsAndOneLogLine) {
  test::tempDir dir;
  std::string path = dir.path + "/window.json";
  auto startWith = [&](const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    testing::internal::CaptureStderr();
    windowStart s = windowAtStart(path, oneScreen);
    return std::pair{s, testing::internal::GetCapturedStderr()};
  };
  windowState good{.width = 1000, .height = 700, .monitor = "screen", .offset = point{10, 20}};
  auto [used, quiet] = startWith(encodeWindowState(good));
  EXPECT_EQ(used.plan, (windowPlan{.width = 1000, .height = 700, .at = point{10, 20}, .kept = true}));
  EXPECT_EQ(used.state, good);
  EXPECT_EQ(quiet, "");

  struct row {
    const char* what;
    std::string text, logged;
  } rows[] = {
      {"corrupt", "{\"width\":10", "not a JSON object"},
      {"larger than the screen", R"({"width":5000,"height":3000})", "size 5000 x 3000 is larger than the screen (1920 x 1080)"},
      {"too small", R"({"width":200,"height":100})", "size 200 x 100 is below 720 x 480"},
      {"oversized", std::string(windowStateLimit + 1, ' ') + encodeWindowState(good), "larger than 4096 bytes"},
  };
  for (const auto& r : rows) {
    auto [s, log] = startWith(r.text);
    EXPECT_EQ(s.plan, windowPlan{}) << r.what;
    EXPECT_EQ(s.state, windowState{}) << r.what;
    EXPECT_NE(log.find("window: ignored " + path + ": " + r.logged + "; the window opens at its default size\n"),
              std::string::npos)
        << r.what << ": " << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << r.what;
  }

  fs::remove(path);
  testing::internal::CaptureStderr();
  EXPECT_EQ(windowAtStart(path, oneScreen).plan, windowPlan{});  // the first start: no file, nothing to say
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  fs::create_directory(path);
  testing::internal::CaptureStderr();
  EXPECT_EQ(windowAtStart(path, oneScreen).plan, windowPlan{});
  EXPECT_NE(testing::internal::GetCapturedStderr().find(": not a regular file;"), std::string::npos);
}

TEST(KeptFile, WritesTheLatestTextWholeIntoAFolderItMakes) {
  test::tempDir dir;
  keptFile f{.path = dir.path + "/state/lunvo-remote/window.json"};
  offer(f, "first\n");
  offer(f, "second\n");
  EXPECT_EQ(flush(f), std::nullopt);
  EXPECT_EQ(test::readFile(f.path), "second\n");
  struct stat st;
  ASSERT_EQ(::stat((dir.path + "/state/lunvo-remote").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Unchanged text is not written again; a changed one replaces the file, which
  // is another file then (renamed over it), and no temporary stays.
  ::stat(f.path.c_str(), &st);
  ino_t before = st.st_ino;
  EXPECT_EQ(flush(f), std::nullopt);
  ::stat(f.path.c_str(), &st);
  EXPECT_EQ(st.st_ino, before);
  offer(f, "third\n");
  EXPECT_EQ(flush(f), std::nullopt);
  ::stat(f.path.c_str(), &st);
  EXPECT_NE(st.st_ino, before);
  EXPECT_EQ(test::readFile(f.path), "third\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path + "/state/lunvo-remote"), fs::directory_iterator()), 1);
}

TEST(KeptFile, AFailedWriteLeavesNothingBehindAndSaysWhy) {
  test::tempDir dir;
  // A folder where the file goes: the rename fails, the temporary goes.
  keptFile f{.path = dir.path + "/window.json"};
  fs::create_directories(f.path + "/taken");
  offer(f, "new\n");
  std::optional<std::string> failed = flush(f);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->rfind("rename " + f.path + ": ", 0), 0u) << *failed;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  fs::remove_all(f.path);
  EXPECT_EQ(flush(f), std::nullopt);  // still to be written, and written once it can be
  EXPECT_EQ(test::readFile(f.path), "new\n");
  // A file in the way of its folder.
  keptFile blocked{.path = f.path + "/inside/window.json"};
  offer(blocked, "x\n");
  failed = flush(blocked);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "mkdir " + f.path + "/inside: not a directory");
}
