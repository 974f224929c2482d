// TInlineBuffer: a byte buffer that keeps up to N bytes inside the object and
// moves to a heap block when it must hold more, growing by factors of 4 (N*4,
// N*16, ...) so that repeated growth stays rare. Used for the temporary bytes
// of record input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace qn {

template <size_t N>
class TInlineBuffer {
  static_assert(N > 0 && N <= 0xFFFFFFFFu);

 public:
  explicit TInlineBuffer(uint32_t initial_size = 0) { Resize(initial_size); }
  TInlineBuffer(const TInlineBuffer&) = delete;
  TInlineBuffer& operator=(const TInlineBuffer&) = delete;

  // Up to N bytes: back inline, keeping the first s bytes. Within the capacity:
  // only the size changes. Beyond it: a heap block of N times the smallest
  // power of 4 that holds s, keeping the bytes in use. std::bad_alloc when the
  // block cannot be had; the buffer may then only be destroyed.
  void Resize(uint32_t s) {
    if (s <= N) {
      if (heap_) {
        std::memcpy(inline_, heap_.get(), s);
        heap_.reset();
      }
      data_ = inline_;
      capacity_ = N;
      size_ = s;
      return;
    }
    if (s <= capacity_) {
      size_ = s;
      return;
    }
    uint64_t capacity = N;
    while (capacity < s) capacity *= 4;
    if (capacity > 0xFFFFFFFFu) throw std::bad_alloc();
    std::unique_ptr<uint8_t[]> block(new uint8_t[capacity]());
    std::memcpy(block.get(), data_, size_);
    heap_ = std::move(block);
    data_ = heap_.get();
    capacity_ = static_cast<uint32_t>(capacity);
    size_ = s;
  }

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }
  uint32_t Capacity() const { return capacity_; }
  bool IsInline() const { return data_ == inline_; }

 private:
  uint8_t inline_[N] = {};
  uint8_t* data_ = inline_;
  uint32_t capacity_ = N;
  uint32_t size_ = 0;
  std::unique_ptr<uint8_t[]> heap_;
};

}  // namespace qn
