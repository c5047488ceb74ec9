// read_message over a stream of fuzz bytes handed out in chunks of fuzzed sizes, read once
// plainly and once through the engine's BufferedReader: both must give, message after
// message, what the frames in the bytes say (message, codec error, refused length, broken
// body, end of stream), and a refused body must consume exactly its frame.
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "talo-session/protocol/codec.h"
#include "talo-session/protocol/framing.h"

namespace talo::fuzz {

namespace {

constexpr const char* kStreamFailure = "Input/output error (os error 5)";

// Hands out the bytes in chunks of the sizes of `pattern` in turn, then ends, or fails for
// good when `fails` is set. A pattern byte below 0x80 is a size in bytes (0 counts as 1),
// one above it that many KiB less 127, and 0x80 itself as much as is asked for.
class ChunkedStream final : public Reader {
 public:
  ChunkedStream(std::span<const std::uint8_t> data, std::span<const std::uint8_t> pattern, bool fails)
      : data_(data), pattern_(pattern), fails_(fails) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    check(!buf.empty(), "a read asks for at least one byte");
    if (pos_ == data_.size()) {
      if (fails_) return Error(kStreamFailure);
      return std::size_t{0};
    }
    std::size_t chunk = std::numeric_limits<std::size_t>::max();
    if (!pattern_.empty()) {
      const std::uint8_t size = pattern_[turn_++ % pattern_.size()];
      if (size < 0x80) chunk = std::max<std::size_t>(size, 1);
      if (size > 0x80) chunk = std::size_t{size - 0x7Fu} * 1024;
    }
    const std::size_t n = std::min({chunk, buf.size(), data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::span<const std::uint8_t> pattern_;
  bool fails_;
  std::size_t pos_ = 0;
  std::size_t turn_ = 0;
};

// One outcome of read_message: a message, an error, or (neither) the end of the stream.
struct Outcome {
  std::optional<Message> message;
  std::optional<Error> error;
};

// What the frames in `stream` say, up to the first outcome after which nothing more is read.
std::vector<Outcome> reference_read(std::span<const std::uint8_t> stream, bool fails) {
  std::vector<Outcome> outcomes;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t left = stream.size() - pos;
    if (left < kPrefixBytes) {
      outcomes.push_back(fails ? Outcome{std::nullopt, Error(kStreamFailure)} : Outcome{});
      return outcomes;
    }
    const std::uint32_t length = decode_u32(&stream[pos]);
    if (length == 0 || length > kMaxBodyBytes) {
      outcomes.push_back({std::nullopt, Error(format_text("taille de message refusée ({})", length))});
      return outcomes;
    }
    if (left - kPrefixBytes < length) {
      Error cause(fails ? kStreamFailure : "failed to fill whole buffer");
      outcomes.push_back({std::nullopt, Error("message interrompu", std::move(cause))});
      return outcomes;
    }
    auto decoded = decode_message(stream.subspan(pos + kPrefixBytes, length));
    if (decoded) {
      outcomes.push_back({std::move(*decoded), std::nullopt});
    } else {
      outcomes.push_back({std::nullopt, std::move(decoded).error()});
    }
    pos += kPrefixBytes + length;
  }
}

std::string shown(const Outcome& o) {
  if (o.error) return "error " + o.error->one_line();
  if (!o.message) return "end of stream";
  if (const auto* f = std::get_if<Frame>(&*o.message)) return "Frame(" + debug_text(f->state) + ", …)";
  return debug_text(*o.message);
}

template <class In>
void check_reads(In& in, const std::vector<Outcome>& expected, std::string_view reader) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto got = read_message(in);
    Outcome found = got ? Outcome{std::move(*got), std::nullopt} : Outcome{std::nullopt, std::move(got).error()};
    const bool same =
        found.error ? expected[i].error == found.error : !expected[i].error && found.message == expected[i].message;
    if (!same) {
      fail(format_text("{} reader, read {}: {} instead of {}", reader, i, shown(found), shown(expected[i])));
    }
  }
}

void run(std::span<const std::uint8_t> data) {
  FuzzInput input(data);
  const bool fails = (input.byte() & 1) != 0;
  const auto pattern = input.bytes(input.byte() & 0x0F);
  const auto stream = input.rest();
  const auto expected = reference_read(stream, fails);

  ChunkedStream plain(stream, pattern, fails);
  check_reads(plain, expected, "plain");
  ChunkedStream underlying(stream, pattern, fails);
  BufferedReader buffered(underlying);
  check_reads(buffered, expected, "buffered");
}

const TargetRegistration registration("read_message", run);

}  // namespace

}  // namespace talo::fuzz
