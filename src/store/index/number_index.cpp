#include "store/index/number_index.hpp"

#include <algorithm>
#include <climits>
#include <new>

#include "store/index/word_key.hpp"
#include "store/record_pool.hpp"

bool DenseNumbers::grow(std::size_t size) {
  const std::size_t chunks = (size + CHUNK - 1) >> CHUNK_BITS;
  if (chunks > chunks_.size() && !chunks_.reserve(chunks)) return false;
  while (chunks_.size() < chunks) {
    auto* chunk = new (std::nothrow) std::uint32_t[CHUNK];
    if (chunk == nullptr) return false;  // the chunks added stay, unused: size() is as before
    std::fill_n(chunk, CHUNK, NO_RECORD);
    chunks_.push_back(chunk);  // room was made above
  }
  size_ = std::max(size_, size);
  return true;
}

void DenseNumbers::clear() {
  for (std::uint32_t* chunk : chunks_) delete[] chunk;
  chunks_.clear();
  size_ = 0;
}

std::size_t SparseNumbers::slot(std::int32_t n) const {
  return index_mix(static_cast<std::uint32_t>(n)) & (slots_.size() - 1);
}

std::uint32_t SparseNumbers::find(std::int32_t n) const {
  if (slots_.empty()) return NO_RECORD;
  for (std::size_t i = slot(n);; i = (i + 1) & (slots_.size() - 1)) {
    const Entry& entry = slots_[i];
    if (entry.id == NO_RECORD) return NO_RECORD;
    if (entry.n == n) return entry.id;
  }
}

void SparseNumbers::place(std::int32_t n, std::uint32_t id) {
  std::size_t i = slot(n);
  while (slots_[i].id != NO_RECORD) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = Entry{n, id};
}

bool SparseNumbers::try_add(std::int32_t n, std::uint32_t id) {
  if (find(n) != NO_RECORD) return true;
  if ((size_ + 1) * 2 > slots_.size()) {
    StoreArray<Entry> grown;
    if (!grown.assign(std::max<std::size_t>(16, slots_.size() * 2), Entry{0, NO_RECORD})) return false;
    grown.swap(slots_);
    for (const Entry& entry : grown)
      if (entry.id != NO_RECORD) place(entry.n, entry.id);
  }
  place(n, id);
  ++size_;
  return true;
}

bool NumberIndex::settle() {
  std::uint32_t settled = 0;
  bool ok = true;
  while (settled < waiting_size_ && ok) {
    ok = settle(waiting_[settled].n, waiting_[settled].id);
    settled += ok;
  }
  // What could not be settled still waits.
  std::copy(waiting_ + settled, waiting_ + waiting_size_, waiting_);
  waiting_size_ -= settled;
  return ok;
}

bool NumberIndex::settle(std::int32_t n, std::uint32_t id) {
  // Numbers up to a little past the count of records stay dense: those are the ones
  // the smallest free number can reach. A loaded file's numbers come in any order.
  if (n >= 0 && static_cast<std::size_t>(n) >= dense_.size() &&
      static_cast<std::size_t>(n) < 4 * (records_ + 1) + INDEX_DENSE_FREE_NUMBERS &&
      !widen(static_cast<std::size_t>(n) + 1))
    return false;
  if (is_dense(n)) {
    if (dense_.at(n) == NO_RECORD) dense_.at(n) = id;
  } else if (!sparse_.try_add(n, id)) {
    return false;
  }
  ++records_;
  while (next_free_ < INT_MAX && holder(next_free_) != NO_RECORD) ++next_free_;
  return true;
}

bool NumberIndex::widen(std::size_t size) {
  const std::size_t dense = std::max(size, dense_.size() + dense_.size() / 2);
  // The sparse numbers that stay sparse, in a table of their own, before anything moves.
  SparseNumbers kept;
  bool ok = true;
  sparse_.for_each([&](std::int32_t n, std::uint32_t id) {
    if (ok && !(n >= 0 && static_cast<std::size_t>(n) < dense)) ok = kept.try_add(n, id);
  });
  if (!ok || !dense_.grow(dense)) return false;
  sparse_.for_each([&](std::int32_t n, std::uint32_t id) {
    if (is_dense(n)) dense_.at(n) = id;
  });
  sparse_.swap(kept);
  return true;
}

void NumberIndex::clear() {
  dense_.clear();
  sparse_.clear();
  next_free_ = 0;
  records_ = 0;
  waiting_size_ = 0;
}
