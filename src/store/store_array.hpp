// A growable array of plain values (trivially copyable) for the store's tables, whose
// every growth reports failure instead of throwing, as the rest of the store does: a
// call that returns false has changed nothing. The values move when it grows: no
// pointer into it outlives a growth.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

template <class T>
class StoreArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  StoreArray() = default;
  StoreArray(const StoreArray&) = delete;
  StoreArray& operator=(const StoreArray&) = delete;
  StoreArray(StoreArray&& other) noexcept { swap(other); }
  StoreArray& operator=(StoreArray&& other) noexcept {
    swap(other);
    return *this;
  }
  ~StoreArray() { std::free(items_); }

  void swap(StoreArray& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  // Room for `capacity` values in all.
  bool reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > SIZE_MAX / sizeof(T)) return false;
    void* grown = std::realloc(items_, capacity * sizeof(T));
    if (grown == nullptr) return false;
    items_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }

  // Room for `more` values beyond those held, growing by doubling.
  bool make_room(std::size_t more) {
    if (more <= capacity_ - size_) return true;
    const std::size_t doubled = capacity_ < 8 ? 8 : capacity_ * 2;
    return reserve(size_ + more > doubled ? size_ + more : doubled);
  }

  // At least `size` values, those added being `value`, growing by doubling.
  bool grow_to(std::size_t size, const T& value) {
    if (size <= size_) return true;
    if (!make_room(size - size_)) return false;
    while (size_ < size) items_[size_++] = value;
    return true;
  }

  bool push_back(const T& value) {
    if (!make_room(1)) return false;
    items_[size_++] = value;
    return true;
  }

  // Inserts `value` before position `at` (at most size()).
  bool insert(std::size_t at, const T& value) {
    if (!make_room(1)) return false;
    std::memmove(static_cast<void*>(items_ + at + 1), static_cast<const void*>(items_ + at),
                 (size_ - at) * sizeof(T));
    items_[at] = value;
    ++size_;
    return true;
  }

  void pop_back() { --size_; }

  // `size` copies of `value`, replacing what it held.
  bool assign(std::size_t size, const T& value) {
    StoreArray fresh;
    if (!fresh.reserve(size)) return false;
    for (std::size_t i = 0; i < size; ++i) fresh.items_[i] = value;
    fresh.size_ = size;
    swap(fresh);
    return true;
  }

  // Empty, its memory given back.
  void clear() { StoreArray().swap(*this); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }
  T& back() { return items_[size_ - 1]; }

 private:
  T* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
