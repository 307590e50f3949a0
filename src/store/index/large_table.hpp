// A fixed-size table of plain entries in a large block (see large_block.hpp). It owns
// its block; a table that could not be allocated is empty.
#pragma once
#include <cstddef>
#include <memory>
#include <utility>

#include "store/large_block.hpp"

template <class T>
class LargeTable {
 public:
  LargeTable() = default;
  LargeTable(const LargeTable&) = delete;
  LargeTable& operator=(const LargeTable&) = delete;
  LargeTable& operator=(LargeTable&& other) noexcept {
    swap(other);
    return *this;
  }
  ~LargeTable() { large_block_release(entries_, size_ * sizeof(T)); }

  // A table of `size` entries, each `empty`; an empty table without memory.
  static LargeTable filled(std::size_t size, const T& empty) {
    LargeTable table;
    table.entries_ = static_cast<T*>(large_block_obtain(size * sizeof(T)));
    if (table.entries_ == nullptr) return table;
    std::uninitialized_fill_n(table.entries_, size, empty);
    table.size_ = size;
    return table;
  }

  LargeTable(LargeTable&& other) noexcept { swap(other); }

  void swap(LargeTable& other) noexcept {
    std::swap(entries_, other.entries_);
    std::swap(size_, other.size_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return entries_[i]; }
  const T& operator[](std::size_t i) const { return entries_[i]; }
  const T* data() const { return entries_; }
  T* begin() { return entries_; }
  T* end() { return entries_ + size_; }
  const T* begin() const { return entries_; }
  const T* end() const { return entries_ + size_; }

 private:
  T* entries_ = nullptr;
  std::size_t size_ = 0;
};
