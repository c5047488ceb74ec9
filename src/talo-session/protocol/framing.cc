#include "talo-session/protocol/framing.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "talo-session/protocol/codec.h"

namespace talo {

Result<std::size_t> BufferedReader::read(std::span<std::uint8_t> buf) {
  if (pos_ == end_) {
    if (buf.size() >= kCapacity) return inner_.read(buf);
    auto n = inner_.read(buf_);
    if (!n) return std::move(n).error();
    if (*n == 0) return std::size_t{0};
    pos_ = 0;
    end_ = *n;
  }
  const std::size_t n = std::min(end_ - pos_, buf.size());
  std::memcpy(buf.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::span<const std::uint8_t> BufferedReader::take_buffered(std::size_t n) {
  if (end_ - pos_ < n) return {};
  const std::span<const std::uint8_t> held(buf_.data() + pos_, n);
  pos_ += n;
  return held;
}

namespace {

using Prefix = std::optional<std::uint32_t>;

// The body length, or nullopt when the stream ends before all 4 bytes arrived.
Result<Prefix> read_prefix(Reader& in) {
  std::uint8_t bytes[kPrefixBytes];
  auto got = read_up_to(in, bytes);
  if (!got) return std::move(got).error();
  if (*got < kPrefixBytes) return Prefix();
  return Prefix(decode_u32(bytes));
}

Result<Prefix> read_prefix(BufferedReader& in) {
  const auto held = in.take_buffered(kPrefixBytes);
  if (!held.empty()) return Prefix(decode_u32(held.data()));
  return read_prefix(static_cast<Reader&>(in));
}

// A body of a frame's length is read in two parts, the picture straight into a buffer of its
// own: no copy of its 64 KiB out of an odd offset of the body (where the stream allows it). The
// buffer is a spare one from `pictures` where there is one of the picture's size.
Result<Message> read_body(Reader& in, std::uint32_t length, BufferPool* pictures) {
  if (length == kFrameBodyBytes && !in.reads_whole_bodies()) {
    std::array<std::uint8_t, kFrameHeadBytes> head;
    if (auto done = read_exact(in, head); !done) return Error("message interrompu", std::move(done).error());
    const bool pooled = pictures && pictures->buffer_size() == kPictureBytes;
    Bytes rest = pooled ? pictures->take() : Bytes(kPictureBytes);
    if (auto done = read_exact(in, rest); !done) return Error("message interrompu", std::move(done).error());
    if (head[0] == kFrameTag) return decode_frame(head, std::move(rest));
    Bytes body(head.begin(), head.end());
    body.insert(body.end(), rest.begin(), rest.end());
    if (pooled) pictures->give(std::move(rest));
    return decode_message(body);
  }
  Bytes body(length);
  if (auto done = read_exact(in, body); !done) return Error("message interrompu", std::move(done).error());
  return decode_message(body);
}

Result<Message> read_body(BufferedReader& in, std::uint32_t length, BufferPool* pictures) {
  const auto held = in.take_buffered(length);
  if (!held.empty()) return decode_message(held);
  return read_body(static_cast<Reader&>(in), length, pictures);
}

template <class In>
Result<std::optional<Message>> read_framed(In& in, BufferPool* pictures = nullptr) {
  auto prefix = read_prefix(in);
  if (!prefix) return std::move(prefix).error();
  if (!*prefix) return std::optional<Message>();
  const std::uint32_t length = **prefix;
  if (length == 0 || length > kMaxBodyBytes) return Error(format_text("taille de message refusée ({})", length));
  auto message = read_body(in, length, pictures);
  if (!message) return std::move(message).error();
  return std::optional<Message>(std::move(*message));
}

}  // namespace

Result<std::optional<Message>> read_message(Reader& in) { return read_framed(in); }
Result<std::optional<Message>> read_message(BufferedReader& in) { return read_framed(in); }
Result<std::optional<Message>> read_message(Reader& in, BufferPool& pictures) { return read_framed(in, &pictures); }

Status write_message(Writer& out, const Message& m) {
  Bytes scratch;
  return write_message(out, m, scratch);
}

Status write_message(Writer& out, const Message& m, Bytes& scratch) {
  // A frame's picture leaves from where it was drawn, gathered behind its head, where the
  // stream takes both in one call; elsewhere the message is one buffer, as every other one.
  const auto* frame = std::get_if<Frame>(&m);
  if (frame && out.gathers()) {
    encode_frame_head(scratch, *frame);
    return write_all(out, scratch, frame->rgba);
  }
  encode_message_into(scratch, m);
  return write_all(out, scratch);
}

}  // namespace talo
