// Tool runs and the restart: the command text through a real /bin/sh, and the
// detached restart itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/update/update.hpp"

using namespace lunvo;
namespace fs = std::filesystem;

namespace {

struct tempDir {
  std::string path;
  tempDir() {
    std::string t = fs::temp_directory_path() / "lunvo-update-test-XXXXXX";
    path = mkdtemp(t.data());
  }
  ~tempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void writeScript(const std::string& path, const std::string& body) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits up to 5 s for a file to appear with content.
std::string waitFor(const std::string& path) {
  for (int i = 0; i < 100; ++i) {
    std::string s = slurp(path);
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
  EXPECT_EQ(r.err, "exit status 3");
  EXPECT_EQ(r.output, "out\nerr\n");

  toolRun ok = runTool("sh", {"-c", "cat; echo done"});  // standard input is the null device
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.output, "done\n");

  toolRun quiet = runTool("sh", {"-c", "echo out; echo err >&2; exit 1"}, false);
  EXPECT_EQ(quiet.err, "exit status 1");
  EXPECT_EQ(quiet.output, "");

  toolRun missing = runTool("lunvo-no-such-tool", {});
  EXPECT_NE(missing.err, "");

  // A descriptor of ours without close-on-exec does not reach the tool.
  int leaky = open("/dev/null", O_RDONLY);
  toolRun fds = runTool("sh", {"-c", "[ -e /proc/$$/fd/" + std::to_string(leaky) + " ] && echo leaked; true"});
  close(leaky);
  EXPECT_EQ(fds.output, "");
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
    std::string cmd = openCommand(opener, bundle);
    // Through a real /bin/sh, all at once so the second of waiting is paid once.
    runs.emplace_back([cmd, out] {
      toolRun r = runTool("env", {"OUT=" + out, "/bin/sh", "-c", cmd});
      EXPECT_EQ(r.err, "") << r.output;
    });
  }
  for (auto& th : runs) th.join();
  for (std::size_t i = 0; i < std::size(awkwardNames); ++i)
    EXPECT_EQ(slurp(outs[i]), "/Applications/" + std::string(awkwardNames[i])) << awkwardNames[i];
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
  relaunch(s);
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

TEST(UpdateRelaunch, OutsideABundleNothingHappens) {
  noteStartup("/usr/local/bin/lunvo-remote");
  shell s;
  int quits = 0;
  s.app = std::make_shared<application>(application{.quit = [&] { ++quits; }});
  relaunch(s);
  EXPECT_EQ(quits, 0);
}
#endif
