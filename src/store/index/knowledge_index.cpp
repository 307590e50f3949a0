#include "store/index/knowledge_index.hpp"

#include <algorithm>

#include "store/allocation.hpp"
#include "store/fetch_ahead.hpp"
#include "store/record_pool.hpp"

ordstruct_* KnowledgeIndex::record(std::uint32_t id) const { return record_pool_at(id); }

KnowledgeIndex::SoughtWord KnowledgeIndex::sought(std::uint32_t id) const {
  return SoughtWord{id, vocabulary_.key(id), vocabulary_.text(id)};
}

// Looks up word `slot` of a lookup by words: a line's windows overlap by two words, so
// most of them were met in the lookup before.
KnowledgeIndex::SoughtWord KnowledgeIndex::look_up_line_word(const char* text, int slot,
                                                             InsertPlace* place) {
  const WordBytes bytes = load_word(text);
  SoughtWord word{NO_WORD, 0, text};
  bool met = false;
  for (const InternedWord& seen : line_words_) {
    if (seen.id != NO_WORD && seen.bytes == bytes) {
      word.id = seen.id;
      word.key = seen.key;
      met = true;
      break;
    }
  }
  if (!met) {
    word.id = vocabulary_.find(bytes);
    word.key = order_key(bytes);
  }
  place->bytes[slot] = bytes;
  place->ids[slot] = word.id;
  return word;
}

// The order of member word `id` against `word`, as compare_strings_alpha gives it.
int KnowledgeIndex::word_order(std::uint32_t id, const SoughtWord& word) const {
  if (id == word.id) return 0;
  const std::uint64_t key = vocabulary_.key(id);
  if (key != word.key) return key < word.key ? -1 : 1;
  return compare_strings_alpha(vocabulary_.text(id), word.text);
}

// Position of the first member of `group` whose word is not below `word`.
std::uint32_t KnowledgeIndex::lower_bound(const MemberGroup& group, const SoughtWord& word) const {
  std::uint32_t low = 0;
  std::uint32_t high = group.size();
  const Member* many = group.members();
  while (low < high) {
    const std::uint32_t mid = (low + high) / 2;
    // Both places the next step may look at are asked for now, so that in a large group
    // the search does not wait for each line in turn.
    if (many != nullptr && high - low > 16) {
      fetch_ahead(many + (low + mid) / 2);
      fetch_ahead(many + (mid + 1 + high) / 2);
    }
    if (word_order(group.at(mid).word, word) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// Whether record `id` stands out of its own place (the list is out of word order).
bool KnowledgeIndex::displaced(std::uint32_t id) const {
  constexpr std::uint32_t BITS = 64;
  return id / BITS < displaced_.size() && (displaced_[id / BITS] >> (id % BITS) & 1) != 0;
}

// The order of the place of `member` of `pair`'s leading or trailing group against
// `words`. A member in its own place stands where its words are, known from the pair.
int KnowledgeIndex::place_order(const Pair& pair, bool leading, const Member& member,
                                const SoughtWord words[3]) const {
  const std::uint32_t* ids = nullptr;
  std::uint32_t own[3];
  if (displaced(member.record)) {
    ids = places_[place_of_[member.record]].ids;
  } else {
    own[0] = leading ? pair.x : member.word;
    own[1] = leading ? pair.y : pair.x;
    own[2] = leading ? member.word : pair.y;
    ids = own;
  }
  for (int i = 0; i < 3; ++i)
    if (const int order = word_order(ids[i], words[i]); order != 0) return order;
  return 0;
}

// Position of the first member of `pair`'s leading or trailing group whose place is not
// below `words` (the list is out of word order). Places ascend along the list: the
// members of a group, in list order, stand in ascending order of their places.
std::uint32_t KnowledgeIndex::lower_bound_by_place(const Pair& pair, bool leading,
                                                   const SoughtWord words[3]) const {
  const MemberGroup& group = leading ? pair.leading : pair.trailing;
  std::uint32_t low = 0;
  std::uint32_t high = group.size();
  while (low < high) {
    const std::uint32_t mid = (low + high) / 2;
    if (place_order(pair, leading, group.at(mid), words) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

void KnowledgeIndex::forget_found() {
  found_ = RecordWords{};
  query_ = GroupQuery{};
}

void KnowledgeIndex::words_off() {
  words_on_ = false;
  has_step_ = false;
  has_settled_step_ = false;
  step_has_place_ = false;
  in_word_order_ = true;
  displaced_.clear();
  place_of_.clear();
  places_.clear();
  for (InternedWord& word : line_words_) word = InternedWord{};
  append_leading_ = PairRef{};
  pairs_.clear(arena_);
  vocabulary_.clear();
  forget_found();
  ++changes_;
}

void KnowledgeIndex::all_off() {
  words_off();
  numbers_on_ = false;
  numbers_.clear();
  appended_ = 0;
  inserted_ = 0;
}

bool KnowledgeIndex::intern_words(const ordstruct_* t, std::uint32_t ids[3]) {
  for (int i = 0; i < 3; ++i)
    if ((ids[i] = vocabulary_.intern(t->ord[i])) == NO_WORD) return false;
  return true;
}

// Adds `t` to its two groups (words on; `t` is not the head), using what the lookup
// before it found out when `place` is given.
bool KnowledgeIndex::groups_insert(const ordstruct_* t, std::uint32_t id,
                                   const InsertPlace* place) {
  std::uint32_t ids[3];
  if (place != nullptr) {
    for (int i = 0; i < 3; ++i) {
      ids[i] = place->ids[i] != NO_WORD ? place->ids[i] : vocabulary_.intern(place->bytes[i]);
      if (ids[i] == NO_WORD) return false;
    }
  } else if (!intern_words(t, ids)) {
    return false;
  }
  if (!pairs_.reserve(2)) return false;  // the lookup made this room already
  // The lookup's pair and place stand while the pairs have not moved since.
  Pair* held = place != nullptr ? pairs_.get(place->leading) : nullptr;
  Pair& leading = held != nullptr ? *held : *pairs_.intern(ids[0], ids[1]);
  Pair& trailing = *pairs_.intern(ids[1], ids[2]);
  std::uint32_t leading_at = 0;
  std::uint32_t trailing_at = 0;
  if (in_word_order_) {
    leading_at = held != nullptr ? place->at : lower_bound(leading.leading, sought(ids[2]));
    trailing_at = lower_bound(trailing.trailing, sought(ids[0]));
  } else {
    const SoughtWord words[3] = {sought(ids[0]), sought(ids[1]), sought(ids[2])};
    leading_at = held != nullptr ? place->at : lower_bound_by_place(leading, true, words);
    trailing_at = lower_bound_by_place(trailing, false, words);
  }
  if (!leading.leading.insert(arena_, leading_at, Member{ids[2], id}) ||
      !trailing.trailing.insert(arena_, trailing_at, Member{ids[0], id}))
    return false;
  if (is_new_step(ids)) note_step(ids);
  return true;
}

// The ids of an appended record's words, interned. A loaded file's records stand in
// order, so neighbours share words: those of the last one are reused.
bool KnowledgeIndex::intern_appended_words(const ordstruct_* t, std::uint32_t ids[3]) {
  for (int i = 0; i < 3; ++i) {
    const WordBytes bytes = load_word(t->ord[i]);
    InternedWord& seen = line_words_[i];
    if (seen.id == NO_WORD || !(seen.bytes == bytes)) {
      const std::uint32_t id = vocabulary_.intern(bytes);
      if (id == NO_WORD) return false;
      seen = InternedWord{bytes, id, order_key(bytes)};
    }
    ids[i] = seen.id;
  }
  return true;
}

// The order of the words `ids` against `last`, as ordstruct_ordcompare gives it.
int KnowledgeIndex::ids_order(const std::uint32_t ids[3], const std::uint32_t last[3]) const {
  for (int i = 0; i < 3; ++i)
    if (const int order = word_order(ids[i], sought(last[i])); order != 0) return order;
  return 0;
}

// Whether a record after the head holding `ids` is greater than every step: as the last
// record of the list, it is a step itself.
bool KnowledgeIndex::is_new_step(const std::uint32_t ids[3]) const {
  return !has_step_ || ids_order(ids, step_ids_) > 0;
}

void KnowledgeIndex::note_step(const std::uint32_t ids[3]) {
  std::copy(ids, ids + 3, step_ids_);
  has_step_ = true;
  step_has_place_ = false;
}

// Adds the record `id`, whose words are `ids` and which is the last of the list, to its
// two groups: it goes at the end of both (in word order, it is greater than every record
// before it).
bool KnowledgeIndex::groups_append(std::uint32_t id, const std::uint32_t ids[3]) {
  if (!pairs_.reserve(2)) return false;
  Pair* leading = pairs_.get(append_leading_);
  if (leading == nullptr || leading->x != ids[0] || leading->y != ids[1]) {
    leading = pairs_.intern(ids[0], ids[1]);
    append_leading_ = pairs_.hold(leading);
  }
  Pair& trailing = *pairs_.intern(ids[1], ids[2]);
  return leading->leading.insert(arena_, leading->leading.size(), Member{ids[2], id}) &&
         trailing.trailing.insert(arena_, trailing.trailing.size(), Member{ids[0], id});
}

// Records that record `id`, just loaded and no step, stands out of its own place: in the
// place of the greatest step, which the records loaded since that step share. Each
// growth of the marks or the places counts as one request of the allocation seam.
bool KnowledgeIndex::displace(std::uint32_t id) {
  constexpr std::uint32_t BITS = 64;
  if (!step_has_place_) {
    if (store_should_fail() || !places_.make_room(1)) return false;
    WordIds place;
    std::copy(step_ids_, step_ids_ + 3, place.ids);
    places_.push_back(place);  // room was made
    step_has_place_ = true;
  }
  const std::size_t words = id / BITS + 1;
  if (words > displaced_.size() && (store_should_fail() || !displaced_.grow_to(words, 0)))
    return false;
  if (id >= place_of_.size() && (store_should_fail() || !place_of_.grow_to(id + 1, 0)))
    return false;
  place_of_[id] = static_cast<std::uint32_t>(places_.size() - 1);
  displaced_[id / BITS] |= std::uint64_t{1} << (id % BITS);
  return true;
}

bool KnowledgeIndex::append(ordstruct_* t, std::uint32_t id) {
  forget_found();
  ++changes_;
  ++appended_;
  if (id == NO_RECORD) return false;  // a record from elsewhere has no id to index it by
  if (numbers_on_ && !numbers_.add(t->number, id)) return false;
  if (words_on_) {
    if (head_ == t) {
      if (!intern_words(t, head_ids_)) return false;
    } else {
      std::uint32_t ids[3];
      if (!intern_appended_words(t, ids)) return false;
      // The last record stands in its own place when it is a step, else in the place of
      // the last step; either way at the end of its groups.
      const bool step = is_new_step(ids);
      if (!step) {
        in_word_order_ = false;  // from now on, groups are searched by place
        if (!displace(id)) return false;
      }
      if (!groups_append(id, ids)) return false;
      if (step) {
        note_step(ids);
        note_settled_step();  // a record is appended to a settled list
      }
    }
  }
  last_ = t;
  return true;
}

// Brings the index to the list headed by `head` when `t` has just joined it.
bool KnowledgeIndex::follows(const ordstruct_* head, const ordstruct_* t) {
  if (head_ == head) return true;
  if (head_ == nullptr && head == t) {
    head_ = head;
    return true;
  }
  rebuild(const_cast<ordstruct_*>(head));
  return false;
}

// Word ids of a record's words, from what is known about it or by looking them up.
void KnowledgeIndex::ids_of(const ordstruct_* t, std::uint32_t ids[3]) const {
  if (found_.record == t) {
    std::copy(found_.ids, found_.ids + 3, ids);
    return;
  }
  for (int i = 0; i < 3; ++i) ids[i] = vocabulary_.find(t->ord[i]);
}

// The group `probe` asks about and whether the head fits it.
const KnowledgeIndex::GroupQuery& KnowledgeIndex::query_for(const ordstruct_* probe, bool after) {
  GroupQuery& query = query_;
  if (query.probe == probe && query.after == after && query.moves == pairs_.moves())
    return query;
  std::uint32_t* ids = query.ids;
  ids_of(probe, ids);
  const std::uint32_t x = after ? ids[1] : ids[0];
  const std::uint32_t y = after ? ids[2] : ids[1];
  query.probe = probe;
  query.after = after;
  query.moves = pairs_.moves();
  static constexpr MemberGroup none{};
  const Pair* pair = pairs_.find(x, y);
  query.group = pair == nullptr ? &none : after ? &pair->leading : &pair->trailing;
  // The group's number is in the pair: its members are asked for while the draw is made.
  fetch_ahead(query.group->members());
  query.head_fits = head_ != nullptr && x != NO_WORD && y != NO_WORD &&
                    (after ? head_ids_[0] == x && head_ids_[1] == y
                           : head_ids_[1] == x && head_ids_[2] == y);
  return query;
}

void KnowledgeIndex::rebuild(ordstruct_* head) {
  all_off();
  head_ = head;
  last_ = nullptr;
  numbers_on_ = true;
  words_on_ = true;
  for (ordstruct_* t = head; t != nullptr; t = t->next) {
    if (!append(t, record_pool_id(t))) {
      all_off();
      return;
    }
  }
}

void KnowledgeIndex::note_appended(ordstruct_* head, ordstruct_* t, std::uint32_t id) {
  if (follows(head, t) && !append(t, id)) all_off();
}

void KnowledgeIndex::note_walk_inserted(ordstruct_* head, ordstruct_* t, std::uint32_t id) {
  if (!follows(head, t)) return;
  words_off();
  if (numbers_on_ && !numbers_.add(t->number, id)) all_off();
  if (t->next == nullptr) last_ = t;
}

std::int32_t KnowledgeIndex::smallest_free_number() {
  if (!numbers_.settle()) {
    all_off();
    return -1;
  }
  return numbers_.smallest_free();
}

ordstruct_* KnowledgeIndex::find_number(std::int32_t number) {
  if (!numbers_.settle()) {
    all_off();
    return nullptr;
  }
  const std::uint32_t id = numbers_.holder(number);
  return id == NO_RECORD ? nullptr : record(id);
}

// Asks for the members of `group` a search of them reads first.
static void fetch_group_ahead(const MemberGroup& group) {
  if (const Member* many = group.members(); many != nullptr) {
    fetch_ahead(many);
    fetch_ahead(many + group.size() / 2);
  }
}

// The lookup of words ending in (x, y) is done: the next lookup of the line searches the
// pair's leading group, and a new record here joins its trailing group. The pair was
// asked for when the lookup began, and is at hand by now: its groups are asked for.
void KnowledgeIndex::fetch_next_groups(std::uint32_t x, std::uint32_t y) {
  if (const Pair* pair = pairs_.find(x, y); pair != nullptr) {
    fetch_group_ahead(pair->leading);
    fetch_group_ahead(pair->trailing);
  }
}

ordstruct_* KnowledgeIndex::find_words(const char words[3][WORD_SIZE], InsertPlace* place) {
  place->valid = false;
  if (head_ == nullptr) return nullptr;
  // Room for the new record's pairs, so that the pair found stays where it is until
  // the record is inserted.
  if (!pairs_.reserve(2)) {
    all_off();
    return nullptr;  // the caller sees the words index off and walks
  }
  const SoughtWord a = look_up_line_word(words[0], 0, place);
  const SoughtWord b = look_up_line_word(words[1], 1, place);
  const SoughtWord c = look_up_line_word(words[2], 2, place);
  // The last two words are the first two of the line's next triple, and the pair of a
  // new record's trailing group: asked for now, while this lookup goes on.
  pairs_.prefetch(b.id, c.id);
  ordstruct_* found = find_in_groups(a, b, c, place);
  fetch_next_groups(b.id, c.id);
  return found;
}

// The rest of find_words, once the words are looked up.
ordstruct_* KnowledgeIndex::find_in_groups(const SoughtWord& a, const SoughtWord& b,
                                           const SoughtWord& c, InsertPlace* place) {
  const std::uint64_t keys[3] = {a.key, b.key, c.key};
  for (int i = 0; i < 3; ++i)
    line_words_[i] = InternedWord{place->bytes[i], place->ids[i], keys[i]};
  if (a.id == head_ids_[0] && b.id == head_ids_[1] && c.id == head_ids_[2] && a.id != NO_WORD &&
      b.id != NO_WORD && c.id != NO_WORD)
    return const_cast<ordstruct_*>(head_);
  Pair* p = pairs_.find(a.id, b.id);
  place->valid = true;
  place->leading = pairs_.hold(p);
  place->at = 0;
  place->changes = changes_;
  const std::uint32_t size = p == nullptr ? 0 : p->leading.size();
  if (size == 0) return nullptr;
  if (in_word_order_) {
    const std::uint32_t at = lower_bound(p->leading, c);
    place->at = at;
    if (at < size && p->leading.at(at).word == c.id) {
      place->valid = false;
      return record(p->leading.at(at).record);
    }
    return nullptr;
  }
  // Out of word order: the first member whose place is not below the words is the step
  // holding them, when there is one (the records standing in its place come after it).
  const SoughtWord words[3] = {a, b, c};
  const std::uint32_t at = lower_bound_by_place(*p, true, words);
  place->at = at;
  if (at < size) {
    const Member member = p->leading.at(at);
    if (member.word == c.id && !displaced(member.record)) {
      place->valid = false;
      return record(member.record);
    }
  }
  return nullptr;
}

void KnowledgeIndex::note_inserted(ordstruct_* t, std::uint32_t id, const InsertPlace& place) {
  const bool place_holds = place.valid && place.changes == changes_;
  forget_found();
  ++changes_;
  ++inserted_;
  if (head_ == nullptr) {
    head_ = t;
    last_ = t;
  }
  bool indexed = !numbers_on_ || numbers_.add(t->number, id);
  if (indexed)
    indexed = t == head_ ? intern_words(t, head_ids_)
                         : groups_insert(t, id, place_holds ? &place : nullptr);
  if (!indexed) all_off();
}

ordstruct_* KnowledgeIndex::find_before(const ordstruct_* first, int k) {
  const GroupQuery& query = query_for(first, false);
  const std::uint32_t* ids = query.ids;
  // Index 0 is the last of them in list order; the head, when it fits, is the first.
  const auto position = static_cast<std::uint32_t>(candidates(query) - 1 - k);
  ordstruct_* found = nullptr;
  std::uint32_t word = NO_WORD;
  if (query.head_fits && position == 0) {
    found = const_cast<ordstruct_*>(head_);
    word = head_ids_[0];
  } else {
    const Member member = query.group->at(position - query.head_fits);
    found = record(member.record);
    word = member.word;
  }
  found_ = RecordWords{found, {word, ids[0], ids[1]}};
  pairs_.prefetch(word, ids[0]);  // what a growing reply asks about `found` next
  return found;
}

ordstruct_* KnowledgeIndex::find_after(const ordstruct_* last, int k) {
  const GroupQuery& query = query_for(last, true);
  const std::uint32_t* ids = query.ids;
  ordstruct_* found = nullptr;
  std::uint32_t word = NO_WORD;
  if (query.head_fits && k == 0) {
    found = const_cast<ordstruct_*>(head_);
    word = head_ids_[2];
  } else {
    const Member member = query.group->at(static_cast<std::uint32_t>(k - query.head_fits));
    found = record(member.record);
    word = member.word;
  }
  found_ = RecordWords{found, {ids[1], ids[2], word}};
  pairs_.prefetch(ids[2], word);  // what a growing reply asks about `found` next
  return found;
}

bool KnowledgeIndex::after_settled_steps(const ordstruct_* head,
                                         const char words[3][WORD_SIZE]) const {
  if (!words_ready(head) || !has_settled_step_) return false;
  for (int i = 0; i < 3; ++i)
    if (const int order = compare_strings_alpha(words[i], vocabulary_.text(settled_step_ids_[i]));
        order != 0)
      return order > 0;
  return false;
}

const char* KnowledgeIndex::found_word(const ordstruct_* t, int i) const {
  if (!words_on_ || found_.record != t || t == nullptr) return nullptr;
  const std::uint32_t id = found_.ids[i];
  return id == NO_WORD ? nullptr : vocabulary_.text(id);
}
