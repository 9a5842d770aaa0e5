// tProcess on POSIX: posix_spawn with pipes made close-on-exec, so that no
// child inherits another child's pipe ends (a worker would then never see
// the end of its input), SIGKILL, waitpid.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tProcess.h"

extern char** environ;

namespace nModel {

namespace {

class tPosixProcess final : public tProcess {
 public:
  tPosixProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  ~tPosixProcess() override {
    if (waitExit(0) == kRunning) {
      ::kill(pid_, SIGKILL);
      waitExit(10000);
    }
    closeInput();
    if (output_ >= 0) ::close(output_);
  }

  long pid() const override { return static_cast<long>(pid_); }

  bool write(const std::string& bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  size_t read(char* buffer, size_t capacity) override {
    for (;;) {
      const ssize_t n = ::read(output_, buffer, capacity);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  void closeInput() override {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  void kill() override {
    if (!ended_) ::kill(pid_, SIGKILL);
  }

  void terminate() override {
    if (!ended_) ::kill(pid_, SIGTERM);
  }

  int waitExit(int milliseconds) override {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!ended_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        ended_ = true;
        result_ = WIFEXITED(status) ? WEXITSTATUS(status) : kKilled;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        break;
      }
      if (done < 0 && errno != EINTR) {
        ended_ = true;
        result_ = kKilled;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return kRunning;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return result_;
  }

  std::string howItEnded() override {
    if (waitExit(0) == kRunning) return "running";
    if (signal_ != 0) return "signal " + std::to_string(signal_) + " (" + strsignal(signal_) + ")";
    return "exit code " + std::to_string(result_);
  }

 private:
  pid_t pid_;
  int input_;
  int output_;
  bool ended_ = false;
  int result_ = 0;
  int signal_ = 0;
};

}  // namespace

std::unique_ptr<tProcess> tProcess::start(const std::vector<std::string>& argv, bool pipes,
                                          const std::string& errorFile,
                                          const std::vector<std::string>& environment,
                                          std::string& error) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) {
    error = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipes) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
  }
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(&a[0]);
  args.push_back(nullptr);
  // This process's environment, an entry of `environment` replacing one of
  // the same name.
  std::vector<std::string> entries = environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& added : environment)
      replaced = replaced || added.compare(0, name.size(), name) == 0;
    if (!replaced) entries.push_back(entry);
  }
  std::vector<char*> env;
  for (std::string& e : entries) env.push_back(&e[0]);
  env.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipes) {
    ::close(in[0]);
    ::close(out[1]);
  }
  if (failed != 0) {
    error = "cannot start " + argv[0] + ": " + std::strerror(failed);
    if (pipes) {
      ::close(in[1]);
      ::close(out[0]);
    }
    return nullptr;
  }
  return std::make_unique<tPosixProcess>(pid, in[1], out[0]);
}

std::string programFolder() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", &path[0], path.size());
  if (n <= 0) return "./";
  path.resize(static_cast<size_t>(n));
  return path.substr(0, path.find_last_of('/') + 1);
}

std::string executableName(const std::string& base) { return base; }

long currentPid() { return static_cast<long>(::getpid()); }

std::string privateEndpoint(const std::string& tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/qzkelud-model-" + tag + ".XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) return "";
  return pattern + "/s.sock";
}

void removePrivateEndpoint(const std::string& endpoint) {
  const std::string folder = endpoint.substr(0, endpoint.find_last_of('/'));
  ::unlink(endpoint.c_str());
  ::unlink((folder + "/service.log").c_str());
  ::rmdir(folder.c_str());
}

std::string logFileFor(const std::string& endpoint, const std::string& name) {
  return endpoint.substr(0, endpoint.find_last_of('/') + 1) + name;
}

void prepareStandardStreams() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace nModel
