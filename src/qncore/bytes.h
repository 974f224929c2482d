// Little-endian loads and stores: every byte layout of the system (wire frames,
// packets, record buffers, the descriptor image) is read and written through
// these helpers, never by casting received bytes to a struct.
//
// The pointer forms are unchecked and are for buffers whose size the caller has
// already checked. ByteView and MutableByteView check every access against the
// view's size: a load outside the view fails instead of reading past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

inline uint8_t LoadU8(const uint8_t* p) { return p[0]; }
inline uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadU24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16);
}
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadU64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}

inline void StoreU8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A read-only window over bytes with checked loads. Every load takes an offset
// from the start of the view and fails (std::nullopt) when any byte of the value
// lies outside it; offsets and sizes are checked without overflow.
class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  ByteView(std::span<const uint8_t> s) : ByteView(s.data(), s.size()) {}
  explicit ByteView(std::string_view s)
      : ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // True when [offset, offset + count) lies inside the view.
  bool Contains(size_t offset, size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }

  std::optional<uint8_t> U8(size_t off) const {
    if (!Contains(off, 1)) return std::nullopt;
    return LoadU8(data_ + off);
  }
  std::optional<uint16_t> U16(size_t off) const {
    if (!Contains(off, 2)) return std::nullopt;
    return LoadU16(data_ + off);
  }
  std::optional<uint32_t> U24(size_t off) const {
    if (!Contains(off, 3)) return std::nullopt;
    return LoadU24(data_ + off);
  }
  std::optional<uint32_t> U32(size_t off) const {
    if (!Contains(off, 4)) return std::nullopt;
    return LoadU32(data_ + off);
  }

  // The sub-view [offset, offset + count), or an empty view when it does not fit.
  std::optional<ByteView> Sub(size_t off, size_t count) const {
    if (!Contains(off, count)) return std::nullopt;
    return ByteView(data_ + off, count);
  }
  // The rest of the view from offset on (empty when offset is at or past the end).
  ByteView From(size_t off) const {
    if (off >= size_) return ByteView();
    return ByteView(data_ + off, size_ - off);
  }

  // The NUL-terminated text that starts at offset, without its NUL; fails when
  // no NUL ends it inside the view.
  std::optional<std::string_view> CStr(size_t off) const {
    if (off >= size_) return std::nullopt;
    const void* nul = std::memchr(data_ + off, 0, size_ - off);
    if (!nul) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(data_ + off),
                            static_cast<const uint8_t*>(nul) - (data_ + off));
  }

  // Copies count bytes from offset into out; false when they do not all fit.
  bool Copy(size_t off, void* out, size_t count) const {
    if (!Contains(off, count)) return false;
    if (count) std::memcpy(out, data_ + off, count);
    return true;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A writable window over bytes with checked stores: a store that would leave
// the view writes nothing and returns false.
class MutableByteView {
 public:
  MutableByteView() = default;
  MutableByteView(uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  MutableByteView(std::span<uint8_t> s) : MutableByteView(s.data(), s.size()) {}

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  ByteView view() const { return ByteView(data_, size_); }
  operator ByteView() const { return view(); }

  bool Contains(size_t offset, size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }

  bool PutU8(size_t off, uint8_t v) const { return Put(off, 1, [&] { StoreU8(data_ + off, v); }); }
  bool PutU16(size_t off, uint16_t v) const { return Put(off, 2, [&] { StoreU16(data_ + off, v); }); }
  bool PutU24(size_t off, uint32_t v) const { return Put(off, 3, [&] { StoreU24(data_ + off, v); }); }
  bool PutU32(size_t off, uint32_t v) const { return Put(off, 4, [&] { StoreU32(data_ + off, v); }); }
  bool PutBytes(size_t off, const void* src, size_t count) const {
    if (!Contains(off, count)) return false;
    if (count) std::memmove(data_ + off, src, count);
    return true;
  }
  // Writes the text and its terminating NUL.
  bool PutCStr(size_t off, std::string_view text) const {
    if (!Contains(off, text.size()) || !Contains(off + text.size(), 1)) return false;
    std::memmove(data_ + off, text.data(), text.size());
    data_[off + text.size()] = 0;
    return true;
  }

  std::optional<uint8_t> U8(size_t off) const { return view().U8(off); }
  std::optional<uint16_t> U16(size_t off) const { return view().U16(off); }
  std::optional<uint32_t> U24(size_t off) const { return view().U24(off); }
  std::optional<uint32_t> U32(size_t off) const { return view().U32(off); }

 private:
  template <class F>
  bool Put(size_t off, size_t count, F&& store) const {
    if (!Contains(off, count)) return false;
    store();
    return true;
  }

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Appends little-endian values to a growing byte string (building packets and
// images in tests and in the simulated server).
class ByteWriter {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { uint8_t b[2]; StoreU16(b, v); Append(b, 2); }
  void U24(uint32_t v) { uint8_t b[3]; StoreU24(b, v); Append(b, 3); }
  void U32(uint32_t v) { uint8_t b[4]; StoreU32(b, v); Append(b, 4); }
  void Bytes(const void* p, size_t n) { Append(static_cast<const uint8_t*>(p), n); }
  void CStr(std::string_view s) { Bytes(s.data(), s.size()); U8(0); }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }

  size_t size() const { return out_.size(); }
  const std::vector<uint8_t>& bytes() const { return out_; }
  std::vector<uint8_t> Take() { return std::move(out_); }
  MutableByteView view() { return MutableByteView(out_.data(), out_.size()); }

 private:
  void Append(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  std::vector<uint8_t> out_;
};

}  // namespace qn
