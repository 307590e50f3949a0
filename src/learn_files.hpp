// Teaching whole files, for "prata --learn": every line of each file, in order, is
// learned and answered exactly as if it were typed in the dialogue (the replies are
// composed, for their draws and their answer links, and thrown away), then the
// knowledge is saved. A file holds no commands: "#save" and "#quit" in it are text.
// Nothing goes to standard output. Every file is opened before anything is learned, so
// that a name that cannot be read leaves language.txt as it was.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The name that stands for standard input.
inline constexpr char STANDARD_INPUT_NAME[] = "-";

// Teaches the files named in `files` ("-" for standard input) and saves. With
// `progress`, one line on standard error is redrawn as the work goes on, and a summary
// ends it. Returns the exit status: 0 after the save, 1 when a file could not be opened
// (each one is named on standard error, with the reason, and nothing is learned or
// saved) or when the save failed (the reason on standard error).
int learn_files(const std::vector<const char*>& files, bool progress);

// The progress line, without a line break: the part done of `total` bytes as a
// percentage (left out when `total` is not known, below 1), the lines learned, the
// seconds so far and, once some bytes are done, the seconds left at the pace so far.
std::string learn_progress_text(std::int64_t done, std::int64_t total, std::int64_t lines,
                                double seconds);
