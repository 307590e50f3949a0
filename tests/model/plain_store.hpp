// A plain knowledge store, used only by the model test: its own records in its own
// list, and every lookup, insertion, numbering and candidate search a walk over the
// whole list from its head, exactly as the program worked before its store had
// indexes. Learning, replying, saving and loading are written out plainly over it, so
// that the real program can be run side by side with it and compared.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/strings.hpp"

namespace plain {

struct Record {
  std::int32_t number = 0;
  char ord[3][WORD_SIZE] = {};
  std::int32_t count = 0;
  std::vector<std::int32_t> svar;  // in the order the values first came, none twice
  Record* next = nullptr;
};

// A knowledge list; owns its records.
struct Store {
  Record* head = nullptr;

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() { clear(); }
  void clear();
};

// -1 when `t` is null, else the first nonzero comparison of the three words.
int ordcompare(const char words[3][WORD_SIZE], const Record* t);

// The numbering walk: the candidate starts at 0; each record holding it raises it and
// restarts the walk from `list`; the walk that meets no holder ends it.
std::int32_t free_number(const Record* list);

// The counting or inserting walk from the head link `list`; a new record is numbered
// by free_number(numbering).
Record* add_to_list(const char words[3][WORD_SIZE], Record** list, const Record* numbering);

// The first record in list order holding `number`, or null.
Record* find_number(const Store& store, std::int32_t number);

// The candidates that can stand before `first`, each pushed at the front while the
// whole list is walked (index 0 is the last match in list order); and those that can
// stand after `last`, appended (list order).
std::vector<Record*> candidates_before(const Store& store, const Record* first);
std::vector<Record*> candidates_after(const Store& store, const Record* last);

// Appends `value` to an answer list unless it is there: true when appended.
bool answer_add(std::int32_t value, std::vector<std::int32_t>& svar);

// What learning a line gave: for "#save" the file written (and no chain), else the
// line's triples in sentence order.
struct Learned {
  bool saved = false;
  std::string file;
  std::vector<Record*> chain;
};

// Learns `line` (a LINE_SIZE buffer, zero after the line).
Learned remember(Store& store, const char* line, Record* reply_key);

// Gets the number of choices (at least 1), returns an index below it.
using Draw = std::function<int(int choices)>;

// Composes the reply to `chain` (null: no chain) into `reply`; returns the reply key.
Record* prata(const Store& store, const std::vector<Record*>* chain, std::string* reply,
              const Draw& draw);

// The knowledge file's bytes for the list.
std::string save(const Store& store);

// Reads a knowledge file's bytes into the empty store; false for a wrong version.
bool load(Store& store, std::string_view bytes);

// True when, from its second record on, the list strictly ascends.
bool sorted_from_second(const Store& store);

}  // namespace plain
