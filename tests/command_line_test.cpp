/*
 * Checks how command_line_parse turns an argument list into an action, a complaint and, for some
 * options, a list of files. The expectations sit in two tables, the first for lists that name no
 * file to work on, the second for options that take files. Each row runs through parse, and its
 * label goes into the trace so that a failure names the arguments behind it. Complaints are
 * compared as whole strings, so rewording a message in the parser means changing the rows that
 * quote it.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The arguments as a trace label: "[--check] [k.txt] ".
std::string label_of(const std::vector<const char*>& args) {
  // No arguments give an empty label, while one empty argument gives "[] ", so the two stay
  // distinct.
  std::string label;
  for (const char* arg : args) label += std::string("[") + arg + "] ";
  return label;
}

// Takes the list by value: the program name goes into a copy, and the table row stays as written.
CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "prata");
  // The count includes the program name, so {"--check", "k.txt"} arrives as 3. No null pointer
  // follows the last argument here, so the parser has to stop by the count.
  return command_line_parse(static_cast<int>(args.size()), args.data());
}

}  // namespace

TEST(CommandLineParse, EachArgumentListAsksForOneThing) {
  using A = CommandLineAction;
  // The offending argument decides the wording: a known option in second place is reported with
  // "after", an unknown one as unrecognized in either place, and a plain word, "-" or an empty
  // string as unexpected.
  const struct {
    std::vector<const char*> args;
    A want;
    const char* complaint;
  } cases[] = {
      {{}, A::RUN_DIALOGUE, ""},
      {{"--help"}, A::PRINT_HELP, ""},
      {{"-h"}, A::PRINT_HELP, ""},
      {{"--version"}, A::PRINT_VERSION, ""},
      // An option the program does not have, spelled almost right or not at all.
      {{"--Help"}, A::BAD_USAGE, "prata: unrecognized option '--Help'"},
      {{"--help="}, A::BAD_USAGE, "prata: unrecognized option '--help='"},
      {{"--hel"}, A::BAD_USAGE, "prata: unrecognized option '--hel'"},
      {{"-v"}, A::BAD_USAGE, "prata: unrecognized option '-v'"},
      {{"-hh"}, A::BAD_USAGE, "prata: unrecognized option '-hh'"},
      {{"--"}, A::BAD_USAGE, "prata: unrecognized option '--'"},
      // Not an option: the program takes no file or word arguments.
      {{"help"}, A::BAD_USAGE, "prata: unexpected argument 'help'"},
      {{"language.txt"}, A::BAD_USAGE, "prata: unexpected argument 'language.txt'"},
      {{"-"}, A::BAD_USAGE, "prata: unexpected argument '-'"},
      {{""}, A::BAD_USAGE, "prata: unexpected argument ''"},
      // One option at a time; the first thing wrong is the one named.
      {{"--help", "--version"}, A::BAD_USAGE,
       "prata: unexpected argument '--version' after '--help'"},
      {{"--version", "--version"}, A::BAD_USAGE,
       "prata: unexpected argument '--version' after '--version'"},
      {{"-h", ""}, A::BAD_USAGE, "prata: unexpected argument ''"},
      {{"--help", "--bogus"}, A::BAD_USAGE, "prata: unrecognized option '--bogus'"},
      {{"x", "--help"}, A::BAD_USAGE, "prata: unexpected argument 'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(label_of(c.args));
    const CommandLine got = parse(c.args);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(got.action, c.want);
    EXPECT_EQ(got.complaint, c.complaint);
  }
}

TEST(CommandLineParse, FileOptionsTakeTheirFilesAfterThemOrAfterAnEqualsSign) {
  using A = CommandLineAction;
  // --check and --stats accept no file or one; --learn needs at least one and takes everything
  // behind it.
  const struct {
    std::vector<const char*> args;
    A want;
    std::vector<std::string> files;
    const char* complaint;
  } cases[] = {
      {{"--check"}, A::CHECK_FILE, {}, ""},
      {{"--check", "k.txt"}, A::CHECK_FILE, {"k.txt"}, ""},
      {{"--check=k.txt"}, A::CHECK_FILE, {"k.txt"}, ""},
      {{"--check="}, A::CHECK_FILE, {""}, ""},
      // The name after an option is a file as it stands, also when it looks like an option.
      {{"--check", "--help"}, A::CHECK_FILE, {"--help"}, ""},
      {{"--check", "-x"}, A::CHECK_FILE, {"-x"}, ""},
      {{"--check", "-"}, A::CHECK_FILE, {"-"}, ""},
      {{"--check", ""}, A::CHECK_FILE, {""}, ""},
      {{"--check", "-x", "-h"}, A::BAD_USAGE, {},
       "prata: unexpected argument '-h' after '--check'"},
      {{"--check=a=b"}, A::CHECK_FILE, {"a=b"}, ""},
      {{"--stats"}, A::SHOW_STATS, {}, ""},
      {{"--stats", "-"}, A::SHOW_STATS, {"-"}, ""},
      {{"--stats=k.txt"}, A::SHOW_STATS, {"k.txt"}, ""},
      {{"--learn", "a.txt"}, A::LEARN_FILES, {"a.txt"}, ""},
      {{"--learn", "a.txt", "-", "--help"}, A::LEARN_FILES, {"a.txt", "-", "--help"}, ""},
      {{"--learn=a.txt", "b.txt"}, A::LEARN_FILES, {"a.txt", "b.txt"}, ""},
      {{"--learn="}, A::LEARN_FILES, {""}, ""},
      {{"--learn"}, A::BAD_USAGE, {}, "prata: option '--learn' requires a file"},
      {{"--check=k.txt", "b"}, A::BAD_USAGE, {}, "prata: unexpected argument 'b'"},
      {{"--stats", "a", "b"}, A::BAD_USAGE, {}, "prata: unexpected argument 'b'"},
      {{"--stats", "a", "--help"}, A::BAD_USAGE, {},
       "prata: unexpected argument '--help' after '--stats'"},
      {{"--help", "--learn", "a"}, A::BAD_USAGE, {},
       "prata: unexpected argument '--learn' after '--help'"},
      {{"--version=1"}, A::BAD_USAGE, {}, "prata: unrecognized option '--version=1'"},
      {{"--learnx=a"}, A::BAD_USAGE, {}, "prata: unrecognized option '--learnx=a'"},
      {{"-learn=a"}, A::BAD_USAGE, {}, "prata: unrecognized option '-learn=a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(label_of(c.args));
    const CommandLine got = parse(c.args);
    EXPECT_EQ(got.action, c.want);
    EXPECT_EQ(got.complaint, c.complaint);
    // In refused rows the empty list is only a filler, not an expectation.
    if (c.want != A::BAD_USAGE) {
      // Number and order count too: {} differs from {""}, which tells "--check" from "--check=".
      EXPECT_EQ(std::vector<std::string>(got.files.begin(), got.files.end()), c.files);
    }
  }
}
