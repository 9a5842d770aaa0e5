// The shell's input: one line at a time, with line editing, history and tab
// completion where the terminal allows (libedit on POSIX), else a plain
// reader (Windows, no terminal, or a build without libedit). Main thread
// only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelra {

// What the completion gets: the line up to the cursor. It answers the
// candidates for the word that ends at the cursor, and where that word
// starts (an offset into the text).
struct tCompletion {
  size_t wordStart = 0;
  std::vector<std::string> candidates;
};
using tCompleter = std::function<tCompletion(const std::string& beforeCursor)>;

class tLineReader {
 public:
  // `historyFile` empty: no history kept across runs.
  tLineReader(const std::string& historyFile, tCompleter completer);
  ~tLineReader();
  tLineReader(const tLineReader&) = delete;
  tLineReader& operator=(const tLineReader&) = delete;

  // One line without its line break; false at the end of input (Ctrl-D).
  // An interrupted line (Ctrl-C) comes back empty.
  bool read(const std::string& prompt, std::string& line);
  // Adds a line to the history (and its file).
  void remember(const std::string& line);
  // True when lines are edited (a terminal and a line editor).
  bool editing() const;

  struct tState;  // the implementation's (tLineReader_edit.cpp, _plain.cpp)

 private:
  std::unique_ptr<tState> state_;
};

// Where the history of kelra shell lies: $XDG_STATE_HOME/kelra/history,
// else ~/.local/state/kelra/history (%LOCALAPPDATA%\kelra\history on
// Windows); its folder is made. "" when there is no such place.
std::string historyPath();

}  // namespace kelra
