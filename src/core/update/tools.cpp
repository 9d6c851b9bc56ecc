// Runs of the outside tools and the detached restart shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/update/update.hpp"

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

toolRun runTool(const std::string& name, const std::vector<std::string>& args, bool catchOutput) {
  toolRun run;
  int fds[2] = {-1, -1};
  // Close-on-exec, so a tool started at the same time by another thread never
  // holds our pipe open; dup2 onto 1 and 2 clears the flag for our own child.
  if (catchOutput && pipe2(fds, O_CLOEXEC) != 0) {
    run.err = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  int rc;
  pid_t pid = 0;
  {
    spawnSetup sp;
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
    run.err = "exec " + name + ": " + std::strerror(rc);
    return run;
  }
  if (catchOutput) {
    char buf[8192];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) run.output.append(buf, std::size_t(n));
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
    close(fds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      run.err = std::string("wait: ") + std::strerror(errno);
      return run;
    }
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) run.err = exitText(status);
  return run;
}

std::string startDetached(const std::string& command) {
  // A session of its own: the shell outlives the app and its process group.
  spawnSetup sp(POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&sp.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&sp.fa, 1, 2);
  sp.closeTheRest();
  const std::string sh = "/bin/sh";
  const std::vector<std::string> args = {"-c", command};  // outlives argv, which points into it
  auto argv = argvOf(sh, args);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, sh.c_str(), &sp.fa, &sp.at, argv.data(), environ);
  return rc == 0 ? "" : "exec /bin/sh: " + std::string(std::strerror(rc));
}

}  // namespace lunvo
