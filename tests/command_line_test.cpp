#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "prata");
  return command_line_parse(static_cast<int>(args.size()), args.data());
}

}  // namespace

TEST(CommandLineParse, EachArgumentListAsksForOneThing) {
  using A = CommandLineAction;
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
    std::string label;
    for (const char* arg : c.args) label += std::string("[") + arg + "] ";
    SCOPED_TRACE(label);
    const CommandLine got = parse(c.args);
    EXPECT_EQ(got.action, c.want);
    EXPECT_EQ(got.complaint, c.complaint);
  }
}
