// The check of a knowledge file (--check) on arbitrary bytes: it returns, its exit status
// says whether load read the file whole, it reports the records load read and the stop
// load reported, the stop's line and byte offset are where the bytes put them, and the
// knowledge list is empty afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "persistence/knowledge_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_empty_directory();
  ordstruct_release_all();
  fuzz::write_file(KNOWLEDGE_FILE, data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  LoadReport report;
  std::int64_t linked = 0;
  {
    fuzz::Capture quiet;  // the loader's messages
    load();
    report = load_report();
    for (const ordstruct_* t = language; t != nullptr; t = t->next) ++linked;
    ordstruct_release_all();
  }
  if (!report.opened) fuzz::fail("the file was not opened");
  if (report.records != linked) fuzz::fail("the report counts other records than were linked");
  if (report.read_whole != (report.version_ok && report.end_mark)) fuzz::fail("read_whole");
  if (!report.read_whole) {
    if (report.byte > size) fuzz::fail("stop past the end of the file");
    std::uint64_t line = 1;
    for (std::size_t i = 0; i < report.byte; ++i) line += bytes[i] == '\n';
    if (report.line != line) fuzz::fail("stop on another line than its byte offset");
    if (report.found == "the end of the file") {
      if (report.byte != size) fuzz::fail("the end of the file stands elsewhere");
    } else if (!report.out_of_memory) {
      if (report.byte >= size) fuzz::fail("a token found at the end of the file");
      const char before = report.byte == 0 ? ' ' : bytes[report.byte - 1];
      if (before != ' ' && before != '\n' && before != '\0')
        fuzz::fail("the token found does not start where a token can start");
    }
  }
  int status = -1;
  std::string out;
  {
    fuzz::Capture report_text;
    status = knowledge_check(KNOWLEDGE_FILE);
    out = report_text.text();
  }
  if (status != (report.read_whole ? 0 : 1)) fuzz::fail("exit status");
  if (language != nullptr) fuzz::fail("the check left records behind");
  std::string head = "file: language.txt\nrecords read: " + std::to_string(report.records) +
                     "\nend mark: " + (report.read_whole ? "reached\n" : "not reached\n");
  if (!report.read_whole)
    head += "stopped at: line " + std::to_string(report.line) + ", byte offset " +
            std::to_string(report.byte) + "\nexpected: " + report.expected + "\nfound: " +
            report.found + "\n";
  if (out.compare(0, head.size(), head) != 0) fuzz::fail("the check reports another reading");
  if (out.find("\nfindings: ") == std::string::npos) fuzz::fail("no findings line");
  return 0;
}
