// Fixed-width little-endian encoding: Put… appends to a byte buffer, Decode… reads from memory.
// Every codec of the system (protocol, authority records) goes through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace talo {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text as they are (UTF-8 stays UTF-8), for writing or hashing it.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }

template <class U>
inline void put_le(Bytes& out, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u16(Bytes& out, std::uint16_t v) { put_le(out, v); }
inline void put_u32(Bytes& out, std::uint32_t v) { put_le(out, v); }
inline void put_u64(Bytes& out, std::uint64_t v) { put_le(out, v); }
inline void put_i32(Bytes& out, std::int32_t v) { put_le(out, static_cast<std::uint32_t>(v)); }

// Writes v at p (sizeof(U) bytes), for fields patched after the fact such as a length prefix.
template <class U>
inline void encode_le(std::uint8_t* p, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <class U>
inline U decode_le(const std::uint8_t* p) {
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | static_cast<U>(static_cast<U>(p[i]) << (8 * i)));
  return v;
}
inline std::uint16_t decode_u16(const std::uint8_t* p) { return decode_le<std::uint16_t>(p); }
inline std::uint32_t decode_u32(const std::uint8_t* p) { return decode_le<std::uint32_t>(p); }
inline std::uint64_t decode_u64(const std::uint8_t* p) { return decode_le<std::uint64_t>(p); }
inline std::int32_t decode_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(decode_u32(p)); }

// A read position over a byte span; take(n) hands out the next n bytes or nothing.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t position() const { return pos_; }
  // The next n bytes, advancing past them; nullptr (and no advance) when fewer remain.
  const std::uint8_t* take(std::size_t n) {
    if (remaining() < n) return nullptr;
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace talo
