// tLineReader with libedit (BSD licence): emacs key bindings, history in
// the user's state folder, tab completion through the shell's completer.
#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Console.h"
#include "Text.h"
#include "tLineReader.h"

namespace kelra {

struct tLineReader::tState {
  tCompleter completer;
  std::string historyFile;
  std::string prompt;
  EditLine* editor = nullptr;  // null: plain reading
  History* history = nullptr;
  HistEvent event{};
};

namespace {

const char* promptOf(EditLine* editor) {
  void* data = nullptr;
  el_get(editor, EL_CLIENTDATA, &data);
  return static_cast<tLineReader::tState*>(data)->prompt.c_str();
}

// Tab: one candidate is completed (with a blank after it unless it ends in
// '=' or ','), several extend the word to their common prefix, and when
// that adds nothing they are listed under the line.
unsigned char complete(EditLine* editor, int) {
  void* data = nullptr;
  el_get(editor, EL_CLIENTDATA, &data);
  auto* state = static_cast<tLineReader::tState*>(data);
  const LineInfo* info = el_line(editor);
  std::string before(info->buffer, static_cast<size_t>(info->cursor - info->buffer));
  tCompletion c = state->completer(before);
  if (c.candidates.empty() || c.wordStart > before.size()) return CC_REFRESH_BEEP;
  const std::string word = before.substr(c.wordStart);
  std::string insert;
  if (c.candidates.size() == 1) {
    insert = c.candidates.front().substr(std::min(word.size(), c.candidates.front().size()));
    const char last = c.candidates.front().empty() ? ' ' : c.candidates.front().back();
    if (last != '=' && last != ',' && last != '/') insert += ' ';
  } else {
    std::string prefix = commonPrefix(c.candidates);
    if (prefix.size() > word.size()) insert = prefix.substr(word.size());
  }
  if (!insert.empty()) {
    el_insertstr(editor, insert.c_str());
    return CC_REFRESH;
  }
  // Listed in columns across the terminal's width.
  size_t longest = 0;
  for (const std::string& candidate : c.candidates) longest = std::max(longest, candidate.size());
  const size_t width = terminalWidth(1) > 0 ? terminalWidth(1) : 80;
  const size_t perRow = std::max<size_t>(1, (width + 2) / (longest + 2));
  std::string list = "\n";
  for (size_t i = 0; i < c.candidates.size(); ++i) {
    const bool last = (i + 1) % perRow == 0 || i + 1 == c.candidates.size();
    list += last ? c.candidates[i] + "\n" : pad(c.candidates[i], longest + 2);
  }
  // The redraw starts as many rows up as the line being edited spans below
  // its first: room for them, so that the list stays whole.
  const size_t typed = state->prompt.size() + static_cast<size_t>(info->lastchar - info->buffer);
  list.append(typed / width, '\n');
  std::fputs(list.c_str(), stdout);
  std::fflush(stdout);
  return CC_REDISPLAY;
}

}  // namespace

tLineReader::tLineReader(const std::string& historyFile, tCompleter completer)
    : state_(std::make_unique<tState>()) {
  state_->completer = std::move(completer);
  state_->historyFile = historyFile;
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) return;
  state_->editor = el_init("kelra", stdin, stdout, stderr);
  if (state_->editor == nullptr) return;
  EditLine* e = state_->editor;
  el_set(e, EL_CLIENTDATA, state_.get());
  el_set(e, EL_EDITOR, "emacs");
  el_set(e, EL_SIGNAL, 1);
  el_set(e, EL_PROMPT, promptOf);
  // The wide form keeps the (static) texts as given; the narrow one copies
  // them and never frees the copies.
  el_wset(e, EL_ADDFN, L"kelra-complete", L"complete an op, member or name", complete);
  el_set(e, EL_BIND, "^I", "kelra-complete", nullptr);
  state_->history = history_init();
  history(state_->history, &state_->event, H_SETSIZE, 1000);
  history(state_->history, &state_->event, H_SETUNIQUE, 1);
  if (!historyFile.empty()) history(state_->history, &state_->event, H_LOAD, historyFile.c_str());
  el_set(e, EL_HIST, history, state_->history);
  el_source(e, nullptr);  // the user's ~/.editrc
}

tLineReader::~tLineReader() {
  if (state_->editor != nullptr) el_end(state_->editor);
  if (state_->history != nullptr) history_end(state_->history);
}

bool tLineReader::editing() const { return state_->editor != nullptr; }

bool tLineReader::read(const std::string& prompt, std::string& line) {
  line.clear();
  if (state_->editor == nullptr) {
    if (isatty(STDIN_FILENO) == 1) {
      std::fputs(prompt.c_str(), stdout);
      std::fflush(stdout);
    }
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  state_->prompt = prompt;
  int count = 0;
  errno = 0;
  const char* text = el_gets(state_->editor, &count);
  if (text == nullptr) {
    if (count < 0 && errno == EINTR) {  // Ctrl-C: a fresh line
      std::fputs("\n", stdout);
      return true;
    }
    std::fputs("\n", stdout);  // Ctrl-D leaves the prompt's line
    return false;
  }
  line.assign(text, static_cast<size_t>(count));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

void tLineReader::remember(const std::string& line) {
  if (state_->history == nullptr || line.empty()) return;
  history(state_->history, &state_->event, H_ENTER, line.c_str());
  if (!state_->historyFile.empty()) {
    history(state_->history, &state_->event, H_SAVE, state_->historyFile.c_str());
  }
}

std::string historyPath() {
  std::string folder;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    folder = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    folder = std::string(home) + "/.local/state";
  } else {
    return std::string();
  }
  // Each level made in turn, owner-only (a state folder holds what the
  // user typed).
  std::string path;
  for (const std::string& part : {folder, folder + "/kelra"}) {
    path = part;
    size_t from = 1;
    while (from <= path.size()) {
      size_t slash = path.find('/', from);
      if (slash == std::string::npos) slash = path.size();
      ::mkdir(path.substr(0, slash).c_str(), 0700);
      from = slash + 1;
    }
  }
  return folder + "/kelra/history";
}

}  // namespace kelra
