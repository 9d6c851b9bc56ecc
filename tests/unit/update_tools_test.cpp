// Tool runs and the restart: the command text through a real /bin/sh, and the
// detached restart itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/update/relaunch.hpp"
#include "core/update/tools.hpp"
#include "core/update/update.hpp"
#include "fakes/files.hpp"

extern char** environ;

using namespace lunvo;
using lunvo::test::readFile;
using lunvo::test::tempDir;
namespace fs = std::filesystem;

namespace {

void writeScript(const std::string& path, const std::string& body) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// Waits up to 5 s for a file to appear with content.
std::string waitFor(const std::string& path) {
  for (int i = 0; i < 100; ++i) {
    std::string s = readFile(path);
    if (!s.empty()) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

const char* awkwardNames[] = {
    "Lunvo Remote.app",
    "a\"quote.app",
    "back\\slash.app",
    "$HOME and ${PATH}.app",
    "`id` and $(id).app",
    "\\\"$`all.app",
    "it's; echo hi > x.app",
    "new\nline.app",
};

}  // namespace

TEST(UpdateToolRun, OutputErrorAndStatus) {
  toolRun r = runTool("sh", {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.why, "exit status 3");
  EXPECT_EQ(r.output, "out\nerr\n");

  toolRun ok = runTool("sh", {"-c", "cat; echo done"});  // standard input is the null device
  EXPECT_TRUE(ok.ok) << ok.why;
  EXPECT_EQ(ok.output, "done\n");

  toolRun quiet = runTool("sh", {"-c", "echo out; echo err >&2; exit 1"}, false);
  EXPECT_FALSE(quiet.ok);
  EXPECT_EQ(quiet.why, "exit status 1");
  EXPECT_EQ(quiet.output, "");

  toolRun missing = runTool("lunvo-no-such-tool", {});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.why.rfind("exec lunvo-no-such-tool: ", 0), 0u) << missing.why;

  // A descriptor of ours without close-on-exec does not reach the tool.
  int leaky = open("/dev/null", O_RDONLY);
  toolRun fds = runTool("sh", {"-c", "[ -e /proc/$$/fd/" + std::to_string(leaky) + " ] && echo leaked; true"});
  close(leaky);
  EXPECT_EQ(fds.output, "");
}

TEST(UpdateToolRun, AToolPastItsLimitIsKilledWithItsChildren) {
  using namespace std::chrono;
  struct row {
    const char* name;
    std::vector<std::string> args;
    bool catchOutput;
  } rows[] = {
      // The background sleep keeps the output pipe open after its shell is gone.
      {"output caught, a child holds the pipe", {"-c", "sleep 600 & echo $!; wait"}, true},
      {"output not caught", {"-c", "sleep 600"}, false},
  };
  for (const auto& r : rows) {
    auto start = steady_clock::now();
    toolRun run = runTool("sh", r.args, r.catchOutput, milliseconds(1500));
    EXPECT_LT(steady_clock::now() - start, seconds(30)) << r.name;
    EXPECT_TRUE(run.killed) << r.name;
    EXPECT_FALSE(run.ok) << r.name;
    EXPECT_EQ(run.why, "killed after 1.5 s") << r.name;
    if (!r.catchOutput) continue;
    // The child went with its shell: gone, or a zombie waiting for its new parent.
    std::string child = run.output.substr(0, run.output.find('\n'));
    ASSERT_FALSE(child.empty());
    std::string state;
    for (int i = 0; i < 100; ++i) {
      std::string stat = readFile("/proc/" + child + "/stat");
      state = stat.empty() ? "gone" : stat.substr(stat.rfind(')') + 2, 1);
      if (state == "gone" || state == "Z") break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_TRUE(state == "gone" || state == "Z") << state;
  }
}

TEST(UpdateRelaunch, WaitsForTheOldProcessThenStartsOnce) {
  using namespace std::chrono;
  tempDir t;
  std::string opener = t.path + "/open";
  // Notes, once per start, whether the old process was still there.
  writeScript(opener, "if kill -0 \"$OLD\" 2>/dev/null; then echo alive; else echo gone; fi >> \"$OUT\"\n");
  struct row {
    const char* name;
    const char* oldLives;     // seconds the old process takes to quit
    milliseconds wait;        // the bound
    const char* want;
  } rows[] = {
      {"quits slowly", "2", seconds(20), "gone\n"},
      {"never quits: starts anyway at the bound", "600", milliseconds(1000), "alive\n"},
  };
  for (const auto& r : rows) {
    pid_t old = 0;
    const char* argv[] = {"sleep", r.oldLives, nullptr};
    ASSERT_EQ(posix_spawnp(&old, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    std::thread reaper([old] { waitpid(old, nullptr, 0); });  // as the old app's parent does
    std::string out = t.path + "/" + r.oldLives;
    std::string cmd = openCommand(opener, "/Applications/Lunvo Remote.app", long(old), r.wait);
    toolRun run = runTool("env", {"OUT=" + out, "OLD=" + std::to_string(old), "/bin/sh", "-c", cmd});
    EXPECT_TRUE(run.ok) << run.output;
    EXPECT_EQ(readFile(out), r.want) << r.name;
    kill(old, SIGKILL);
    reaper.join();
  }
}

TEST(UpdateRelaunch, CommandTextHandsAwkwardPathsToTheOpenerUnchanged) {
  tempDir t;
  std::string opener = t.path + "/open";
  writeScript(opener, "printf '%s' \"$1\" > \"$OUT\"\n[ $# -eq 1 ] || echo extra >> \"$OUT\"\n");
  std::vector<std::thread> runs;
  std::vector<std::string> outs;
  for (std::size_t i = 0; i < std::size(awkwardNames); ++i) {
    std::string bundle = "/Applications/" + std::string(awkwardNames[i]);
    std::string out = t.path + "/out" + std::to_string(i);
    outs.push_back(out);
    std::string cmd = openCommand(opener, bundle, long(getpid()), std::chrono::milliseconds(0));
    // Through a real /bin/sh, all at once so the second of waiting is paid once.
    runs.emplace_back([cmd, out] {
      toolRun r = runTool("env", {"OUT=" + out, "/bin/sh", "-c", cmd});
      EXPECT_TRUE(r.ok) << r.output;
    });
  }
  for (auto& th : runs) th.join();
  for (std::size_t i = 0; i < std::size(awkwardNames); ++i)
    EXPECT_EQ(readFile(outs[i]), "/Applications/" + std::string(awkwardNames[i])) << awkwardNames[i];
}

#ifndef __APPLE__
TEST(UpdateRelaunch, RunsTheBundlesExecutableDetachedAndQuits) {
  // The bundle's own name is awkward too: the executable's path must survive the shell.
  tempDir t;
  std::string bundle = t.path + "/" + awkwardNames[5];
  std::string exe = bundle + "/Contents/MacOS/lunvo-remote";
  std::string out = t.path + "/started";
  // Records the path it was started by, its session id (field 6 of stat), and
  // whether a descriptor of the old app reached it.
  int leaky = open("/dev/null", O_RDONLY);
  std::string fdPath = "/proc/$$/fd/" + std::to_string(leaky);
  writeScript(exe, "{ printf '%s\\n' \"$0\"; awk '{print $6}' /proc/$$/stat; [ -e " + fdPath +
                       " ] && echo leaked; } > '" + out + ".tmp'; mv '" + out + ".tmp' '" + out + "'\n");
  noteStartup(exe.c_str());

  shell s;
  int quits = 0;
  s.app = std::make_shared<application>(application{.quit = [&] { ++quits; }});
  relaunch(s, std::chrono::milliseconds(0));  // this process stays: start at once
  close(leaky);
  EXPECT_EQ(quits, 1);
  std::string got = waitFor(out);
  ASSERT_FALSE(got.empty()) << "the restart command never ran the executable";
  std::istringstream lines(got);
  std::string started, sid;
  std::getline(lines, started);
  std::getline(lines, sid);
  EXPECT_EQ(started, exe);
  EXPECT_NE(sid, std::to_string(getsid(0)));  // a session of its own
  EXPECT_EQ(got.find("leaked"), std::string::npos);
}

TEST(UpdateRelaunch, OutsideABundleTheFailureIsLoggedAndTheAppRunsOn) {
  noteStartup("/usr/local/bin/lunvo-remote");
  shell s;
  int quits = 0;
  s.app = std::make_shared<application>(application{.quit = [&] { ++quits; }});
  testing::internal::CaptureStderr();
  relaunch(s);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(log.ends_with(" update: not running from an app bundle\n")) << log;
}
#endif
