#include "line_editor.hpp"

#if defined(PRATA_LINE_EDITOR)

#include <histedit.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "line_reader.hpp"
#include "message_output.hpp"
#include "messages.hpp"
#include "store/strings.hpp"

namespace {

// The locale for character types stays "C" for the program; only the editor, which
// must know how many bytes a letter takes and how wide it is on screen, works in the
// terminal's. This puts it in force for one thread, for as long as it lives.
class LocaleInForce {
 public:
  explicit LocaleInForce(locale_t locale) : previous_(::uselocale(locale)) {}
  ~LocaleInForce() { ::uselocale(previous_); }
  LocaleInForce(const LocaleInForce&) = delete;
  LocaleInForce& operator=(const LocaleInForce&) = delete;

 private:
  locale_t previous_;
};

// True when the editor carries every byte the terminal may send through `locale`: a
// UTF-8 locale (every letter whole), or one that gives each byte a letter of its own.
// The C locale gives none to the bytes above 127, and the editor would drop them.
bool carries_every_byte(locale_t locale) {
  const char* codeset = ::nl_langinfo_l(CODESET, locale);
  if (codeset != nullptr && codeset_is_utf8(codeset))
    return true;
  const LocaleInForce in_force(locale);
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const char c = static_cast<char>(byte);
    std::mbstate_t state{};
    wchar_t letter = 0;
    if (std::mbrtowc(&letter, &c, 1, &state) != 1) return false;
  }
  return true;
}

// The environment's locale for character types; C.UTF-8 for a UTF-8 one this machine
// lacks. Null when neither gives one that carries every byte.
locale_t editor_locale() {
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == nullptr && locale_name_says_utf8(ctype_locale_name()))
    locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (locale == nullptr) return nullptr;
  if (carries_every_byte(locale)) return locale;
  ::freelocale(locale);
  return nullptr;
}

struct Binding {
  const char* keys;
  const char* function;
};

// Keys bound as the shells bind them, over the editor's own emacs keys; and the keys
// of common terminals that have no use here, so that none leaves part of its escape
// sequence in the line.
constexpr Binding BINDINGS[] = {
    {"^C", "prata-drop-line"},
    {"^Z", "prata-suspend"},
    {"^D", "prata-end-or-delete"},
    {"^R", "em-inc-search-prev"},
    {"^W", "ed-delete-prev-word"},
    {"^U", "vi-kill-line-prev"},
    {"\\e[1~", "ed-move-to-beg"},  // Home and End of the Linux console, screen, rxvt
    {"\\e[7~", "ed-move-to-beg"},
    {"\\e[4~", "ed-move-to-end"},
    {"\\e[8~", "ed-move-to-end"},
    {"\\e[3~", "ed-delete-next-char"},  // Delete
    {"\\e[1;5C", "em-next-word"},       // Ctrl and Alt with the arrows
    {"\\e[1;5D", "ed-prev-word"},
    {"\\e[1;3C", "em-next-word"},
    {"\\e[1;3D", "ed-prev-word"},
    {"\\e[1;5A", "ed-unassigned"},
    {"\\e[1;5B", "ed-unassigned"},
    {"\\e[1;3A", "ed-unassigned"},
    {"\\e[1;3B", "ed-unassigned"},
    {"\\e[2~", "ed-unassigned"},  // Insert, Page Up, Page Down
    {"\\e[5~", "ed-unassigned"},
    {"\\e[6~", "ed-unassigned"},
    {"\\e[Z", "ed-unassigned"},  // Shift-Tab
    {"\\eOP", "ed-unassigned"},  // F1 to F12
    {"\\eOQ", "ed-unassigned"},
    {"\\eOR", "ed-unassigned"},
    {"\\eOS", "ed-unassigned"},
    {"\\e[11~", "ed-unassigned"},
    {"\\e[12~", "ed-unassigned"},
    {"\\e[13~", "ed-unassigned"},
    {"\\e[14~", "ed-unassigned"},
    {"\\e[15~", "ed-unassigned"},
    {"\\e[17~", "ed-unassigned"},
    {"\\e[18~", "ed-unassigned"},
    {"\\e[19~", "ed-unassigned"},
    {"\\e[20~", "ed-unassigned"},
    {"\\e[21~", "ed-unassigned"},
    {"\\e[23~", "ed-unassigned"},
    {"\\e[24~", "ed-unassigned"},
};

constexpr int HISTORY_SIZE = 1000;

// A byte that is no letter of the locale (a Latin-1 letter typed on a UTF-8 terminal)
// travels through the editor as a letter of its own, one of the 128 code points that
// no decoding gives (the low surrogates U+DC80 to U+DCFF), and is given back as the
// byte it was: the line learned is every byte typed.
constexpr wchar_t STRAY_BYTE_BASE = 0xDC00;

bool is_stray_byte(wchar_t letter) { return letter >= 0xDC80 && letter <= 0xDCFF; }

class EditLineEditor final : public LineEditor {
 public:
  EditLineEditor(std::FILE* in, locale_t locale) : locale_(locale), in_(in) {
    const LocaleInForce in_force(locale_);
    editor_ = ::el_init("prata", in_, stdout, stderr);
    history_ = ::history_winit();
    if (editor_ == nullptr || history_ == nullptr) return;
    HistEventW event{};
    ::history_w(history_, &event, H_SETSIZE, HISTORY_SIZE);
    ::history_w(history_, &event, H_SETUNIQUE, 1);
    ::el_set(editor_, EL_CLIENTDATA, this);
    ::el_set(editor_, EL_GETCFN, &EditLineEditor::read_letter);
    ::el_set(editor_, EL_EDITOR, "emacs");
    ::el_set(editor_, EL_SIGNAL, 1);  // the terminal is put back before a signal ends us
    ::el_set(editor_, EL_PROMPT, &EditLineEditor::prompt);
    ::el_wset(editor_, EL_HIST, ::history_w, history_);
    // The wide form keeps the names as given: the narrow one copies them for good.
    ::el_wset(editor_, EL_ADDFN, L"prata-drop-line", L"Drop the line being typed",
              &EditLineEditor::drop_line);
    ::el_wset(editor_, EL_ADDFN, L"prata-end-or-delete",
              L"End the input on an empty line, else delete the letter under the cursor",
              &EditLineEditor::end_or_delete);
    ::el_wset(editor_, EL_ADDFN, L"prata-suspend", L"Suspend the program, as Ctrl-Z does",
              &EditLineEditor::suspend);
    // While a line is edited, Ctrl-C and Ctrl-Z are keys: the first drops the line, the
    // second suspends the program as its signal would. Elsewhere they are the signals
    // they always were.
    ::el_set(editor_, EL_SETTY, "-d", "-isig", nullptr);
    for (const Binding& binding : BINDINGS)
      ::el_set(editor_, EL_BIND, binding.keys, binding.function, nullptr);
    ::el_source(editor_, nullptr);  // the user's own ~/.editrc, when there is one
    ready_ = true;
  }

  ~EditLineEditor() override {
    const LocaleInForce in_force(locale_);
    if (editor_ != nullptr) ::el_end(editor_);
    if (history_ != nullptr) ::history_wend(history_);
    std::fclose(in_);
    ::freelocale(locale_);
  }

  EditLineEditor(const EditLineEditor&) = delete;
  EditLineEditor& operator=(const EditLineEditor&) = delete;

  bool ready() const { return ready_; }

  Read read_line(char* line) override {
    const LocaleInForce in_force(locale_);
    dropped_ = false;
    pending_length_ = 0;
    // The terminal stops echoing before the prompt can be seen, so that no key typed
    // after it is echoed twice, by the terminal and by the editor.
    ::el_set(editor_, EL_PREP_TERM, 1);
    int count = 0;
    const wchar_t* got = ::el_wgets(editor_, &count);
    if (got == nullptr || dropped_) {
      dirty_ = line_finish(line, 0, 0, dirty_);
      return got == nullptr ? Read::END : Read::DROPPED;
    }
    // The line ends at its first NUL or line break (Ctrl-V puts either in it), as a line
    // read from a pipe ends there.
    std::wstring letters(got);
    letters.erase(std::min(letters.find(L'\n'), letters.size()));
    if (!letters.empty()) {
      HistEventW event{};
      ::history_w(history_, &event, H_ENTER, letters.c_str());
    }
    std::size_t length = 0;  // the bytes the line has, also past what the buffer keeps
    for (const wchar_t letter : letters) {
      char bytes[MB_LEN_MAX];
      std::size_t size = 1;
      if (is_stray_byte(letter)) {
        bytes[0] = static_cast<char>(letter - STRAY_BYTE_BASE);
      } else {
        std::mbstate_t state{};
        size = std::wcrtomb(bytes, letter, &state);
        if (size == static_cast<std::size_t>(-1)) continue;  // decoded here: never
      }
      for (std::size_t i = 0; i < size; ++i, ++length)
        if (length < LINE_SIZE) line[length] = bytes[i];
    }
    const std::size_t kept = length < LINE_SIZE ? length : LINE_SIZE;
    dirty_ = line_finish(line, kept, length, dirty_);
    return Read::LINE;
  }

 private:
  static EditLineEditor* of(EditLine* editor) {
    void* self = nullptr;
    if (::el_get(editor, EL_CLIENTDATA, &self) != 0) return nullptr;
    return static_cast<EditLineEditor*>(self);
  }

  // The prompt after its line break, which the dialogue writes.
  static char* prompt(EditLine* /*editor*/) {
    static char text[sizeof MSG_PROMPT - 1];
    std::memcpy(text, MSG_PROMPT + 1, sizeof text);
    return text;
  }

  // The next letter typed: the locale's decoding of the bytes, and each byte that does
  // not decode as a stray byte. 1 with a letter, 0 at the end of input, -1 after an error.
  static int read_letter(EditLine* editor, wchar_t* letter) {
    EditLineEditor* self = of(editor);
    return self != nullptr ? self->next_letter(letter) : -1;
  }

  int next_letter(wchar_t* letter) {
    for (;;) {
      if (pending_length_ > 0) {  // decode what came, or give its first byte as stray
        std::mbstate_t state{};
        const std::size_t used = std::mbrtowc(letter, pending_, pending_length_, &state);
        if (used != static_cast<std::size_t>(-2) || pending_length_ == sizeof pending_) {
          std::size_t taken = used == 0 ? 1 : used;
          if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            *letter = STRAY_BYTE_BASE + static_cast<unsigned char>(pending_[0]);
            taken = 1;
          }
          pending_length_ -= taken;
          std::memmove(pending_, pending_ + taken, pending_length_);
          return 1;
        }
      }
      char byte = 0;
      const ssize_t got = read_waiting(::fileno(in_), &byte, 1);
      if (got == 1) {
        pending_[pending_length_++] = byte;
        continue;
      }
      if (pending_length_ > 0) {  // a letter cut short by the end: its bytes as they are
        *letter = STRAY_BYTE_BASE + static_cast<unsigned char>(pending_[0]);
        --pending_length_;
        std::memmove(pending_, pending_ + 1, pending_length_);
        return 1;
      }
      return got == 0 ? 0 : -1;
    }
  }

  // Ctrl-C: the line ends as Enter ends it (the editor moves below it), and is dropped.
  static unsigned char drop_line(EditLine* editor, int /*key*/) {
    if (EditLineEditor* self = of(editor); self != nullptr) self->dropped_ = true;
    ::el_push(editor, "\n");
    return CC_NORM;
  }

  // Ctrl-D: the end of input on an empty line, with nothing drawn (the goodbye follows
  // the prompt as it does at the end of piped input); elsewhere it deletes the letter
  // under the cursor.
  static unsigned char end_or_delete(EditLine* editor, int /*key*/) {
    const LineInfoW* line = ::el_wline(editor);
    if (line->buffer == line->lastchar) return CC_EOF;
    if (line->cursor == line->lastchar) return CC_ERROR;
    ::el_cursor(editor, 1);
    ::el_wdeletestr(editor, 1);
    return CC_REFRESH;
  }

  // Ctrl-Z: the terminal as it was found while the program is stopped, the line drawn
  // anew when it goes on.
  static unsigned char suspend(EditLine* editor, int /*key*/) {
    ::el_set(editor, EL_PREP_TERM, 0);
    ::kill(0, SIGTSTP);  // the whole foreground job, as the key would stop it
    ::el_set(editor, EL_PREP_TERM, 1);
    return CC_REDISPLAY;
  }

  locale_t locale_;
  std::FILE* in_;
  EditLine* editor_ = nullptr;
  HistoryW* history_ = nullptr;
  bool ready_ = false;
  bool dropped_ = false;
  char pending_[MB_LEN_MAX] = {};  // bytes read that make no letter yet
  std::size_t pending_length_ = 0;
  std::size_t dirty_ = 0;  // bytes of the line buffer the last line may have left nonzero
};

}  // namespace

std::unique_ptr<LineEditor> LineEditor::open(int fd) {
  if (::isatty(fd) == 0 || ::isatty(STDOUT_FILENO) == 0) return nullptr;
  const locale_t locale = editor_locale();
  if (locale == nullptr) return nullptr;
  const int copy = ::dup(fd);
  std::FILE* in = copy >= 0 ? ::fdopen(copy, "r") : nullptr;
  if (in == nullptr) {
    if (copy >= 0) ::close(copy);
    ::freelocale(locale);
    return nullptr;
  }
  auto editor = std::make_unique<EditLineEditor>(in, locale);
  if (!editor->ready()) return nullptr;
  return editor;
}

#else  // a build without a line editor

std::unique_ptr<LineEditor> LineEditor::open(int /*fd*/) { return nullptr; }

#endif
