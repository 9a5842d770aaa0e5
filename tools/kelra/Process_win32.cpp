#include <process.h>

#include <cerrno>
#include <cstring>

#include "Process.h"

namespace kelra {

int runProgram(const std::vector<std::string>& args, std::string& error) {
  // The C runtime joins the arguments into one command line: each is quoted
  // so that blanks in it stay inside it.
  std::vector<std::string> quoted;
  for (const std::string& a : args) {
    std::string q = "\"";
    for (char c : a) {
      if (c == '"') q += '\\';
      q += c;
    }
    quoted.push_back(q + "\"");
  }
  std::vector<const char*> argv;
  for (const std::string& q : quoted) argv.push_back(q.c_str());
  argv.push_back(nullptr);
  errno = 0;
  const intptr_t status = _spawnvp(_P_WAIT, args[0].c_str(), argv.data());
  if (status < 0) {
    error = std::strerror(errno != 0 ? errno : ENOENT);
    return -1;
  }
  return static_cast<int>(status);
}

}  // namespace kelra
