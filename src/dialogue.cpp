#include "dialogue.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "conversation/prata.hpp"
#include "conversation/turn.hpp"
#include "line_editor.hpp"
#include "line_reader.hpp"
#include "message_output.hpp"
#include "messages.hpp"
#include "persistence/knowledge_file.hpp"
#include "terminal_key.hpp"

namespace {

void print_reply(const char* reply) {
  std::fputs(MSG_REPLY_PREFIX, stdout);
  std::fputs(reply, stdout);
}

void say_line_break() {
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// `line_break` after the end of input on a terminal: no Enter was echoed there, and
// the shell's prompt would stand behind the goodbye.
void say_goodbye(bool line_break) {
  print_message(MSG_GOODBYE);
  if (line_break)
    say_line_break();
  else
    std::fflush(stdout);
}

// No knowledge file at all, as in a directory where the program never saved.
bool knowledge_file_missing() {
  struct stat info {};
  return ::stat(KNOWLEDGE_FILE, &info) != 0 && errno == ENOENT;
}

// Where the lines come from: the line editor at a terminal where there is one (it draws
// the prompt's ">" itself), else the plain reader.
class DialogueInput {
 public:
  DialogueInput(int fd, bool interactive)
      : fd_(fd),
        interactive_(interactive),
        plain_(fd),
        editor_(interactive ? LineEditor::open(fd) : nullptr) {}

  // The prompt's line break; the editor draws its ">" itself.
  void prompt() {
    if (editor_ != nullptr)
      std::fputc(MSG_PROMPT[0], stdout);
    else
      std::fputs(MSG_PROMPT, stdout);
  }

  // The next line that is not empty; false at the end of input.
  bool next_line(char* line) {
    if (editor_ == nullptr) {
      do {
        if (!plain_.read_line(line)) return false;
      } while (line[0] == '\0');
      return true;
    }
    for (;;) {  // an empty or dropped line gives the editor's prompt again
      if (editor_->read_line(line) == LineEditor::Read::END) return false;
      if (line[0] != '\0') return true;
    }
  }

  // The byte after "#quit": on a terminal the next key, typed or already read.
  int key() {
    if (!interactive_ || plain_.buffered()) return plain_.read_char();
    std::fflush(stdout);
    return terminal_read_key(fd_);
  }

 private:
  int fd_;
  bool interactive_;
  LineReader plain_;
  std::unique_ptr<LineEditor> editor_;
};

// On standard error: how many lines were learned since the start or the last save, then
// `singular` or `plural` to end the sentence.
void say_unsaved(unsigned long lines, const char* singular, const char* plural) {
  std::fprintf(stderr, "prata: %lu %s learned since %s %s", lines, lines == 1 ? "line" : "lines",
               saves_made() > 0 ? "the last save" : "the start", lines == 1 ? singular : plural);
}

}  // namespace

int run_dialogue(int input_fd, const DialogueTerminal& terminal) {
  char line[LINE_SIZE] = {};
  char reply[LINE_SIZE] = {};
  DialogueInput input(input_fd, terminal.interactive);
  ordstruct_* reply_key = nullptr;
  unsigned long unsaved = 0;  // lines learned since the start or the last whole save

  load();
  // A file not read whole is kept at the next save; say so where the dialogue is not,
  // after the loader's own message.
  std::fflush(stdout);
  if (load_report().opened && !load_report().read_whole) {
    if (terminal.notice_own_line) std::fputc('\n', stderr);  // not behind the loader's message
    say_load_notice(load_report(), KNOWLEDGE_FILE);
  }
  if (terminal.newcomer_hint && knowledge_file_missing()) std::fputs(MSG_NEWCOMER_HINT, stderr);
  prata(nullptr, reply, &reply_key);
  print_reply(reply);
  for (;;) {
    input.prompt();
    if (!input.next_line(line)) {  // the end of input ends the dialogue as "#quit" does
      say_goodbye(terminal.line_break_at_end);
      if (terminal.interactive && unsaved > 0)
        say_unsaved(unsaved, "was not saved.\n", "were not saved.\n");
      return 0;
    }
    if (compare_strings(line, "#quit") == 2) {
      say_goodbye(false);
      // The question is asked only where it can be seen.
      const bool asked = terminal.interactive && terminal.notice_own_line && unsaved > 0;
      if (asked) {
        std::fputc('\n', stderr);
        say_unsaved(unsaved, "is not saved; s saves it, another key quits.",
                    "are not saved; s saves them, another key quits.");
      }
      const int key = input.key();
      if (!terminal.interactive) {
        // The user presses Enter, or ends the input, which echoes nothing.
        if (key < 0 && terminal.line_break_at_end) say_line_break();
        return 0;
      }
      // The key is not echoed: the line ends here. A failed save's message ends its line
      // with the reason after it, on the screen too.
      say_line_break();
      if (key == 's' && asked) save();
      return 0;
    }
    const bool saving = compare_strings(line, "#save") == 2;
    const int saves_before = saves_made();
    take_turn(line, LineUse::TYPED, reply, &reply_key);
    if (!saving)
      ++unsaved;
    else if (saves_made() != saves_before)
      unsaved = 0;
    print_reply(reply);
  }
}
