// The number index: for each number some record holds, the pool id of the first record
// in list order holding it, and the smallest non-negative number no record holds.
// Records are added in list order, so an earlier holder of a number is kept. The numbers
// from 0 to a little past the count of records are kept in a dense table (the ones the
// smallest free number can reach), the rest (negative or far, as a hand-edited file may
// have) in a sparse hash table; a number is in exactly one of the two. An added number
// is settled a few adds later, so that the place it is kept at can be fetched from
// memory meanwhile: holder() and smallest_free() read the settled numbers only, so call
// settle() before them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "store/store_array.hpp"
#include "store/fetch_ahead.hpp"
#include "store/index/index_sizes.hpp"
#include "store/record_pool.hpp"

// Record ids by number for the numbers 0 to size() - 1, NO_RECORD where no record holds
// one, kept in chunks that never move, so that growing copies nothing.
class DenseNumbers {
 public:
  DenseNumbers() = default;
  DenseNumbers(const DenseNumbers&) = delete;
  DenseNumbers& operator=(const DenseNumbers&) = delete;
  ~DenseNumbers() { clear(); }

  std::size_t size() const { return size_; }
  std::uint32_t at(std::size_t n) const { return chunks_[n >> CHUNK_BITS][n & CHUNK_MASK]; }
  std::uint32_t& at(std::size_t n) { return chunks_[n >> CHUNK_BITS][n & CHUNK_MASK]; }

  // Grows to at least `size` numbers, the new ones held by no record: 1, or 0 without
  // memory, and then size() is as before.
  bool grow(std::size_t size);

  void clear();

 private:
  static constexpr int CHUNK_BITS = INDEX_NUMBER_CHUNK_BITS;
  static constexpr std::size_t CHUNK = std::size_t{1} << CHUNK_BITS;
  static constexpr std::size_t CHUNK_MASK = CHUNK - 1;

  StoreArray<std::uint32_t*> chunks_;  // owned
  std::size_t size_ = 0;
};

// Record ids by number for any numbers, in an open-addressing table at most half full.
class SparseNumbers {
 public:
  // The id held for `n`, or NO_RECORD.
  std::uint32_t find(std::int32_t n) const;

  // Keeps `id` for `n` unless it holds one: 1, or 0 without memory (nothing changed).
  bool try_add(std::int32_t n, std::uint32_t id);

  // Calls `f(n, id)` for every number held, in no particular order.
  template <class F>
  void for_each(F f) const {
    for (const Entry& entry : slots_)
      if (entry.id != NO_RECORD) f(entry.n, entry.id);
  }

  std::size_t size() const { return size_; }
  void swap(SparseNumbers& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(size_, other.size_);
  }
  void clear() {
    slots_.clear();
    size_ = 0;
  }

 private:
  struct Entry {
    std::int32_t n;
    std::uint32_t id;  // NO_RECORD marks a free slot: it is never kept for a number
  };

  std::size_t slot(std::int32_t n) const;
  void place(std::int32_t n, std::uint32_t id);

  StoreArray<Entry> slots_;
  std::size_t size_ = 0;
};

class NumberIndex {
 public:
  // The first record in list order holding `n` among the settled numbers, or NO_RECORD.
  std::uint32_t holder(std::int32_t n) const {
    if (is_dense(n)) return dense_.at(n);
    return sparse_.find(n);
  }

  // Notes that the record `id` holds `n`, after every record added before it in list
  // order: 1, or 0 without memory, and then the index is to be cleared.
  bool add(std::int32_t n, std::uint32_t id) {
    if (waiting_size_ == WAITING && !settle()) return false;
    if (is_dense(n)) fetch_ahead(&dense_.at(n));
    waiting_[waiting_size_++] = {n, id};
    return true;
  }

  // Settles every number added: 1, or 0 without memory, and then the index is to be
  // cleared.
  bool settle();

  // The smallest non-negative number no settled record holds.
  std::int32_t smallest_free() const { return next_free_; }

  // Whether `n` is kept in the dense table.
  bool is_dense(std::int32_t n) const {
    return n >= 0 && static_cast<std::size_t>(n) < dense_.size();
  }

  void clear();

 private:
  bool settle(std::int32_t n, std::uint32_t id);
  bool widen(std::size_t size);

  struct Waiting {
    std::int32_t n;
    std::uint32_t id;
  };
  static constexpr std::uint32_t WAITING = 16;

  DenseNumbers dense_;
  SparseNumbers sparse_;      // negative and far numbers
  Waiting waiting_[WAITING];  // added, not settled yet, in the order they came
  std::uint32_t waiting_size_ = 0;
  std::int32_t next_free_ = 0;
  std::size_t records_ = 0;  // settled so far
};
