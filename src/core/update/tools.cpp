// Runs of the outside tools and the detached restart shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/update/tools.hpp"

extern char** environ;

namespace lunvo {

namespace {

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal: ") + strsignal(WTERMSIG(status));
  return "exit status " + std::to_string(status);
}

std::vector<char*> argvOf(const std::string& name, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Spawn settings shared by every child: standard input on the null device, and no
// descriptor of ours past the standard three, so neither a tool nor the restarted
// app holds our pipes, sockets or files open.
struct spawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t at;
  explicit spawnSetup(short flags = 0) {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&at);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
#ifdef __APPLE__
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&at, flags);
  }
  // Call after the standard descriptors are set up.
  void closeTheRest() {
#ifdef __GLIBC__
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  }
  ~spawnSetup() {
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
  }
};

}  // namespace

std::string secondsText(std::chrono::milliseconds t) {
  long long ms = t.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", double(ms) / 1000);
  return buf;
}

toolRun runTool(const std::string& name, const std::vector<std::string>& args, bool catchOutput,
                std::chrono::milliseconds limit) {
  using clk = std::chrono::steady_clock;
  toolRun run;
  int fds[2] = {-1, -1};
  // Close-on-exec, so a tool started at the same time by another thread never
  // holds our pipe open; dup2 onto 1 and 2 clears the flag for our own child.
  if (catchOutput && pipe2(fds, O_CLOEXEC) != 0) {
    run.why = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  int rc;
  pid_t pid = 0;
  {
    // A process group of its own, so a tool that hangs is killed with its children.
    spawnSetup sp(POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&sp.at, 0);
    if (catchOutput) {
      posix_spawn_file_actions_adddup2(&sp.fa, fds[1], 1);
      posix_spawn_file_actions_adddup2(&sp.fa, fds[1], 2);
    } else {
      posix_spawn_file_actions_addopen(&sp.fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&sp.fa, 1, 2);
    }
    sp.closeTheRest();
    auto argv = argvOf(name, args);
    rc = posix_spawnp(&pid, name.c_str(), &sp.fa, &sp.at, argv.data(), environ);
  }
  if (catchOutput) close(fds[1]);
  if (rc != 0) {
    if (catchOutput) close(fds[0]);
    run.why = "exec " + name + ": " + std::strerror(rc);
    return run;
  }
  const auto until = clk::now() + limit;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - clk::now()).count();
  };
  auto killGroup = [&] {
    ::kill(-pid, SIGKILL);
    run.killed = true;
  };
  if (catchOutput) {
    char buf[8192];
    pollfd pfd{fds[0], POLLIN, 0};
    for (;;) {
      long long ms = left();
      if (ms <= 0) {
        killGroup();  // a child that escaped the group may keep the pipe open: stop reading
        break;
      }
      int n = poll(&pfd, 1, int(std::min<long long>(ms, 1000)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) continue;
      ssize_t got = read(fds[0], buf, sizeof buf);
      if (got > 0) run.output.append(buf, std::size_t(got));
      else if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      else break;
    }
    close(fds[0]);
  }
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, run.killed ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      run.why = std::string("wait: ") + std::strerror(errno);
      return run;
    }
    if (left() <= 0) killGroup();
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (run.killed) {
    run.why = "killed after " + secondsText(limit);
    return run;
  }
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) run.why = exitText(status);
  return run;
}

result<> startDetached(const std::string& command) { return startDetached(command, {}); }

result<> startDetached(const std::string& command, const std::vector<std::string>& env) {
  // A session of its own: the shell outlives the app and its process group.
  spawnSetup sp(POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&sp.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&sp.fa, 1, 2);
  sp.closeTheRest();
  const std::string sh = "/bin/sh";
  const std::vector<std::string> args = {"-c", command};  // outlives argv, which points into it
  auto argv = argvOf(sh, args);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, sh.c_str(), &sp.fa, &sp.at, argv.data(), env.empty() ? environ : envp.data());
  if (rc != 0) return fail(step::relaunch, "exec /bin/sh: " + std::string(std::strerror(rc)));
  return {};
}

}  // namespace lunvo
