/*
 * Converts RSA public keys between DER, a SEQUENCE holding the modulus and then the exponent as
 * INTEGERs, and bare big-endian bytes. Decoding is strict about form: non-minimal lengths or
 * integers and trailing bytes are refused, so one key has one accepted encoding. It does not judge
 * the numbers; check_rsa_public_key does that afterwards and relies on the values having no
 * leading zeros, as decoding leaves them.
 */
#include "talo-session/package/rsa_public_key.h"

#include <algorithm>
#include <bit>

#include "base/format.h"

namespace talo {

namespace {

constexpr std::uint8_t kSequenceTag = 0x30;
constexpr std::uint8_t kIntegerTag = 0x02;
constexpr std::size_t kMaxModulusBits = 4096;
constexpr std::size_t kMaxExponentBits = 33;  // below 2^33

// The bytes 01 00 01 give 2 × 8 + 1 = 17 bits. A leading zero byte would be counted as 8 bits,
// hence the minimal form; zero is the empty span.
std::size_t bit_length(std::span<const std::uint8_t> minimal) {
  if (minimal.empty()) return 0;
  return (minimal.size() - 1) * 8 + static_cast<std::size_t>(std::bit_width(minimal[0]));
}

// The last byte holds the lowest bit; the empty span is zero and so even.
bool is_odd(std::span<const std::uint8_t> v) { return !v.empty() && (v.back() & 1) != 0; }

// a < b for unsigned big-endian numbers without leading zeros.
bool less_than(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Without leading zeros the longer number is the larger; only equal lengths need comparing byte
  // by byte.
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Reads one tag-length header and hands out the content that follows it.
Result<std::span<const std::uint8_t>> read_element(ByteCursor& in, std::uint8_t tag) {
  const std::size_t at = in.position();
  const std::uint8_t* t = in.take(1);
  if (!t) return Error(format_text("DER tronqué à l'octet {}", at));
  if (*t != tag) return Error(format_text("étiquette DER inattendue à l'octet {}", at));
  const std::uint8_t* first = in.take(1);
  if (!first) return Error(format_text("DER tronqué à l'octet {}", at + 1));
  std::size_t length = *first;
  // DER forbids the indefinite form, which BER allows.
  if (*first == 0x80) return Error(format_text("longueur DER indéfinie à l'octet {}", at + 1));
  if (*first > 0x80) {
    // The low seven bits count the length bytes that follow, at least one here, so digits[0]
    // exists. The cap of four keeps the length within 32 bits.
    const std::size_t count = *first & 0x7Fu;
    if (count > sizeof(std::uint32_t)) return Error(format_text("longueur DER trop grande à l'octet {}", at + 1));
    const std::uint8_t* digits = in.take(count);
    if (!digits) return Error(format_text("DER tronqué à l'octet {}", at + 2));
    length = 0;
    // Big-endian: after 82, the bytes 01 0A give 0x010A = 266.
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | digits[i];
    // Minimal form: no leading zero byte, and the long form only for 128 and more.
    if (digits[0] == 0 || length < 0x80) return Error(format_text("longueur DER non minimale à l'octet {}", at + 1));
  }
  const std::uint8_t* content = in.take(length);
  if (!content) return Error(format_text("longueur DER au-delà des données à l'octet {}", at + 1));
  return std::span<const std::uint8_t>(content, length);
}

// A non-negative INTEGER in its minimal two's-complement form, returned without its sign byte.
Result<Bytes> read_unsigned_integer(ByteCursor& in) {
  const std::size_t at = in.position();
  auto content = read_element(in, kIntegerTag);
  if (!content) return std::move(content).error();
  const auto v = *content;
  // Comes first because the checks below read v[0].
  if (v.empty()) return Error(format_text("entier DER vide à l'octet {}", at));
  if (v[0] & 0x80) return Error(format_text("entier DER négatif à l'octet {}", at));
  // A leading 00 is allowed only to keep the next byte's top bit from being read as a sign: 00 80
  // is 128, but 00 7F must be written 7F.
  if (v.size() > 1 && v[0] == 0 && (v[1] & 0x80) == 0) {
    return Error(format_text("entier DER non minimal à l'octet {}", at));
  }
  // Zero, the single byte 00, becomes an empty value.
  const std::size_t skip = v[0] == 0 ? 1 : 0;
  return Bytes(v.begin() + static_cast<std::ptrdiff_t>(skip), v.end());
}

// Writes the minimal form that read_element demands: 127 is 7F, 128 is 81 80 and 266 is 82 01 0A.
void put_length(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  int count = 0;
  for (std::size_t v = length; v != 0; v >>= 8) ++count;
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

// Leading zeros in the input are dropped, so the result is minimal whatever the caller passes: 00
// 80 is written as 02 02 00 80.
void put_unsigned_integer(Bytes& out, std::span<const std::uint8_t> value) {
  while (!value.empty() && value[0] == 0) value = value.subspan(1);
  // A sign byte when the top bit is set, and the single byte 00 for zero.
  const bool pad = value.empty() || (value[0] & 0x80) != 0;
  out.push_back(kIntegerTag);
  put_length(out, value.size() + (pad ? 1 : 0));
  if (pad) out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

std::size_t RsaPublicKey::modulus_bits() const { return bit_length(modulus); }

Result<RsaPublicKey> decode_rsa_public_key(std::span<const std::uint8_t> der) {
  ByteCursor outer(der);
  auto body = read_element(outer, kSequenceTag);
  if (!body) return std::move(body).error();
  if (outer.remaining() != 0) return Error(format_text("octets après la SEQUENCE DER à l'octet {}", outer.position()));
  // A cursor over the content alone keeps both integers inside the SEQUENCE; offsets in their
  // errors count from the start of that content.
  ByteCursor in(*body);
  auto modulus = read_unsigned_integer(in);
  if (!modulus) return std::move(modulus).error();
  auto exponent = read_unsigned_integer(in);
  if (!exponent) return std::move(exponent).error();
  if (in.remaining() != 0) return Error("éléments en trop dans la SEQUENCE DER");
  return RsaPublicKey{std::move(*modulus), std::move(*exponent)};
}

Status check_rsa_public_key(const RsaPublicKey& key) {
  // An odd modulus is also not empty, so zero is refused here too.
  if (!is_odd(key.modulus)) return Error("module RSA pair");
  if (key.modulus_bits() > kMaxModulusBits) {
    return Error(format_text("module RSA de {} bits, au plus {}", key.modulus_bits(), kMaxModulusBits));
  }
  if (!is_odd(key.exponent)) return Error("exposant RSA pair");
  // Odd with at least two bits means 3 or more; only 1 is refused here.
  if (bit_length(key.exponent) < 2) return Error("exposant RSA inférieur à 3");
  if (bit_length(key.exponent) > kMaxExponentBits) return Error("exposant RSA non inférieur à 2^33");
  if (!less_than(key.exponent, key.modulus)) return Error("exposant RSA non inférieur au module");
  return {};
}

// The body is built first because its length precedes it in the SEQUENCE header. The numbers are
// not checked here.
Bytes encode_rsa_public_key(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent) {
  Bytes body;
  body.reserve(modulus.size() + exponent.size() + 16);
  put_unsigned_integer(body, modulus);
  put_unsigned_integer(body, exponent);
  Bytes out;
  out.reserve(body.size() + 8);
  out.push_back(kSequenceTag);
  put_length(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace talo
