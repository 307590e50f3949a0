#include "terminal_key.hpp"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include "line_reader.hpp"

namespace {

// What a signal handler needs to put the terminal back.
int key_fd = -1;
struct termios found_settings {};

constexpr std::array<int, 4> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_terminal_and_end(int signal_number) {
  ::tcsetattr(key_fd, TCSANOW, &found_settings);
  // The handler was reset to the default on entry and the signal is not held back: the
  // program now ends as the signal would have ended it.
  ::raise(signal_number);
}

// Handlers that put the terminal back before an ending signal ends the program, for
// the signals nobody else handles; the ones found are put back afterwards.
class TerminalGuard {
 public:
  TerminalGuard() {
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) {
      struct sigaction current {};
      if (::sigaction(ENDING_SIGNALS[i], nullptr, &current) != 0 ||
          current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0)
        continue;
      struct sigaction action {};
      action.sa_handler = restore_terminal_and_end;
      sigemptyset(&action.sa_mask);
      action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
      installed_[i] = ::sigaction(ENDING_SIGNALS[i], &action, &previous_[i]) == 0;
    }
  }
  ~TerminalGuard() {
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i)
      if (installed_[i]) ::sigaction(ENDING_SIGNALS[i], &previous_[i], nullptr);
  }
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

 private:
  std::array<struct sigaction, ENDING_SIGNALS.size()> previous_{};
  std::array<bool, ENDING_SIGNALS.size()> installed_{};
};

int read_byte(int fd) {
  unsigned char byte = 0;
  return read_waiting(fd, &byte, 1) == 1 ? byte : -1;
}

}  // namespace

int terminal_read_key(int fd) {
  struct termios settings {};
  if (::tcgetattr(fd, &settings) != 0) return read_byte(fd);
  key_fd = fd;
  found_settings = settings;
  const TerminalGuard guard;
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return read_byte(fd);
  const int key = read_byte(fd);
  // The rest of the key (an arrow key's sequence, a letter's other bytes) goes with it,
  // not to whatever reads the terminal next.
  ::tcsetattr(fd, TCSAFLUSH, &found_settings);
  return key;
}
