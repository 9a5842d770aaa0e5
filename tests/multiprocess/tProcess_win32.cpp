// tProcess on Windows: CreateProcess with anonymous pipes whose parent ends
// are not inheritable (only the child's ends are, and only while it is being
// started), TerminateProcess for kill -9.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tProcess.h"

namespace nModel {

namespace {

// Children are started one at a time, so that one child's inheritable pipe
// ends never reach another child.
std::mutex& startMutex() {
  static std::mutex m;
  return m;
}

// One argument quoted the way the C runtime splits a command line.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

class tWin32Process final : public tProcess {
 public:
  tWin32Process(HANDLE process, DWORD pid, HANDLE input, HANDLE output)
      : process_(process), pid_(pid), input_(input), output_(output) {}
  ~tWin32Process() override {
    if (waitExit(0) == kRunning) {
      TerminateProcess(process_, 137);
      waitExit(10000);
    }
    closeInput();
    if (output_ != nullptr) CloseHandle(output_);
    CloseHandle(process_);
  }

  long pid() const override { return static_cast<long>(pid_); }

  bool write(const std::string& bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      if (!WriteFile(input_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                     nullptr) ||
          n == 0) {
        return false;
      }
      done += n;
    }
    return true;
  }

  size_t read(char* buffer, size_t capacity) override {
    DWORD n = 0;
    if (!ReadFile(output_, buffer, static_cast<DWORD>(capacity), &n, nullptr)) return 0;
    return n;
  }

  void closeInput() override {
    if (input_ != nullptr) CloseHandle(input_);
    input_ = nullptr;
  }

  void kill() override {
    if (!ended_) TerminateProcess(process_, 137);
  }

  void terminate() override { kill(); }

  int waitExit(int milliseconds) override {
    if (ended_) return result_;
    if (WaitForSingleObject(process_, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) {
      return kRunning;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    code_ = code;
    ended_ = true;
    result_ = code == 137 ? kKilled : static_cast<int>(code);
    return result_;
  }

  std::string howItEnded() override {
    if (waitExit(0) == kRunning) return "running";
    char text[32];
    std::snprintf(text, sizeof text, code_ >= 0xC0000000u ? "exception 0x%08lX" : "exit code %lu",
                  static_cast<unsigned long>(code_));
    return text;
  }

 private:
  HANDLE process_;
  DWORD pid_;
  HANDLE input_;
  HANDLE output_;
  bool ended_ = false;
  int result_ = 0;
  DWORD code_ = 0;
};

}  // namespace

std::unique_ptr<tProcess> tProcess::start(const std::vector<std::string>& argv, bool pipes,
                                          const std::string& errorFile,
                                          const std::vector<std::string>& environment,
                                          std::string& error) {
  std::lock_guard<std::mutex> lock(startMutex());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childIn = nullptr, parentIn = nullptr, parentOut = nullptr, childOut = nullptr;
  HANDLE childErr = nullptr;
  auto closeAll = [&] {
    for (HANDLE h : {childIn, parentIn, parentOut, childOut, childErr}) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  };
  if (pipes) {
    if (!CreatePipe(&childIn, &parentIn, &inherit, 0) ||
        !CreatePipe(&parentOut, &childOut, &inherit, 0)) {
      error = "CreatePipe failed: " + std::to_string(GetLastError());
      closeAll();
      return nullptr;
    }
    SetHandleInformation(parentIn, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(parentOut, HANDLE_FLAG_INHERIT, 0);
  }
  if (!errorFile.empty()) {
    childErr = CreateFileA(errorFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (childErr == INVALID_HANDLE_VALUE) childErr = nullptr;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = pipes ? childIn : nullptr;
  startup.hStdOutput = pipes ? childOut : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = childErr != nullptr ? childErr : GetStdHandle(STD_ERROR_HANDLE);
  std::string command;
  for (const std::string& a : argv) command += (command.empty() ? "" : " ") + quoted(a);
  // This process's environment, an entry of `environment` replacing one of
  // the same name; a block of NUL-terminated entries ending in an empty one.
  std::string block;
  for (const std::string& added : environment) block += added + '\0';
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* e = strings; *e != '\0'; e += std::strlen(e) + 1) {
      const std::string entry = e;
      const std::string name = entry.substr(0, entry.find('=', 1) + 1);
      bool replaced = false;
      for (const std::string& added : environment) {
        replaced = replaced || added.compare(0, name.size(), name) == 0;
      }
      if (!replaced) block += entry + '\0';
    }
    FreeEnvironmentStringsA(strings);
  }
  block += '\0';
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, &block[0], nullptr, &startup,
                      &info)) {
    error = "cannot start " + argv[0] + ": error " + std::to_string(GetLastError());
    closeAll();
    return nullptr;
  }
  CloseHandle(info.hThread);
  HANDLE in = parentIn, out = parentOut;
  parentIn = parentOut = nullptr;
  closeAll();
  return std::make_unique<tWin32Process>(info.hProcess, info.dwProcessId, in, out);
}

std::string programFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string full(path, n);
  return full.substr(0, full.find_last_of("\\/") + 1);
}

std::string executableName(const std::string& base) { return base + ".exe"; }

long currentPid() { return static_cast<long>(GetCurrentProcessId()); }

std::string privateEndpoint(const std::string& tag) {
  return "\\\\.\\pipe\\qzkelud-model-" + std::to_string(GetCurrentProcessId()) + "-" + tag;
}

void removePrivateEndpoint(const std::string& endpoint) {
  std::remove(logFileFor(endpoint, "service.log").c_str());
}

std::string logFileFor(const std::string& endpoint, const std::string& name) {
  char folder[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, folder);
  const std::string pipe = endpoint.substr(endpoint.find_last_of('\\') + 1);
  return std::string(folder, n) + pipe + "-" + name;
}

void prepareStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace nModel
