// Lines typed at a terminal, read through a line editor (libedit): the cursor keys, Home
// and End, Backspace and Delete, Ctrl-A/E/K/U/W edit the line, Up and Down walk through
// the lines typed in this run and Ctrl-R searches them. No key sends its escape sequence
// into the line. The history is kept in memory only. Ctrl-C drops the line being typed.
//
// The line given back is cut as LineReader cuts a line, so the dialogue's rules are the
// same whichever of the two reads it. A build without libedit (PRATA_LINE_EDITOR not
// defined) has no editor, and the dialogue reads through LineReader.
#pragma once
#include <memory>

class LineEditor {
 public:
  enum class Read {
    LINE,     // a line was typed (it may be empty)
    DROPPED,  // Ctrl-C: the line being typed was dropped
    END,      // Ctrl-D on an empty line, or the end of input
  };

  // An editor for the terminal on `fd`, which must be standard input's terminal with
  // standard output on a terminal too. Null when the build has none, or when the
  // locale for character types is one in which the editor would drop bytes it cannot
  // decode (the C locale): the terminal's own line editing is used then.
  static std::unique_ptr<LineEditor> open(int fd);

  virtual ~LineEditor() = default;

  // Draws the prompt ">" and reads a line into `line`, a LINE_SIZE buffer, cut as
  // LineReader::read_line cuts it. Its bytes are zero after the line, also after
  // DROPPED and END, which leave it empty.
  virtual Read read_line(char* line) = 0;
};
