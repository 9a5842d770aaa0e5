// tLineReader without a line editor (Windows, and builds without libedit):
// lines as the console gives them (its own editing and history where it
// has them), no completion.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "Console.h"
#include "tLineReader.h"

namespace kelra {

struct tLineReader::tState {
  tCompleter completer;  // unused: nothing to complete with
};

tLineReader::tLineReader(const std::string&, tCompleter completer)
    : state_(std::make_unique<tState>()) {
  state_->completer = std::move(completer);
}

tLineReader::~tLineReader() = default;

bool tLineReader::editing() const { return false; }

bool tLineReader::read(const std::string& prompt, std::string& line) {
  line.clear();
  if (isTerminal(0)) {  // typed: a prompt
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
  }
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void tLineReader::remember(const std::string&) {}

std::string historyPath() { return std::string(); }

}  // namespace kelra
