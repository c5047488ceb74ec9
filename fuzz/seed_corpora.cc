// Writes a seed corpus for every fuzz target, one file per seed in <out>/<target>/: the cases
// of the unit tests, laid out as each target reads its input. The public keys of the package
// tests are read from the directory given as second argument.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/coding.h"
#include "platform/crypto.h"
#include "platform/package_names.h"
#include "talo-session/package/manifest.h"
#include "talo-session/package/rsa_public_key.h"
#include "talo-session/protocol/codec.h"

namespace {

namespace fs = std::filesystem;
using talo::Bytes;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes le16(std::size_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

Bytes le32(std::uint32_t v) {
  Bytes out;
  talo::put_u32(out, v);
  return out;
}

Bytes le64(std::uint64_t v) {
  Bytes out;
  talo::put_u64(out, v);
  return out;
}

Bytes body_of(const talo::Message& m) {
  const Bytes frame = talo::encode_message(m);
  return Bytes(frame.begin() + talo::kPrefixBytes, frame.end());
}

class Corpus {
 public:
  Corpus(const fs::path& out, std::string_view target) : dir_(out / target) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  void add(const Bytes& seed) {
    std::ofstream f(dir_ / std::to_string(count_++), std::ios::binary);
    f.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    if (!f) throw std::runtime_error("cannot write a seed in " + dir_.string());
  }

 private:
  fs::path dir_;
  int count_ = 0;
};

talo::State full_state() {
  talo::State s;
  s.seq = 7;
  s.tick = 9;
  s.attack_from = 3;
  s.pending = 4;
  s.last_ack = 2;
  s.target_hp = -1;
  s.results = 1;
  return s;
}

Bytes picture() {
  Bytes rgba(talo::kPictureBytes);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i);
  return rgba;
}

void decode_message_seeds(const fs::path& out) {
  using namespace talo;
  Corpus c(out, "decode_message");
  const Bytes frame = body_of(Frame{full_state(), picture()});
  for (const Message& m :
       {Message(Hello{1, 1, "A"}), Message(Hello{1, 1, ""}), Message(Hello{1, 1, std::string(64, 'b')}),
        Message(Hello{2, 7, "é\t\"\\"}),
        Message(Hello{1, 1, "\xC2\x85\xC2\xAD\xE2\x80\x8B\xE2\x81\xA4\xEF\xBB\xBF\x7F"}), Message(Action{1}),
        Message(Ack{90}), Message(Capture{}), Message(Delta{4, Tick{}}), Message(Delta{5, Sent{3}}),
        Message(Delta{7, Acked{3, -5}}), Message(Input{2}), Message(Commit{12}), Message(Standby{}), Message(Abort{}),
        Message(Retire{}), Message(Snapshot{State{}}), Message(Snapshot{full_state()})}) {
    c.add(body_of(m));
  }
  c.add(frame);
  c.add(Bytes(frame.begin(), frame.end() - 1));
  c.add(cat({frame, {0}}));
  c.add(cat({{1, 1, 0, 1, 0}, Bytes(65, 'x')}));  // 70 bytes
  c.add({1, 1, 0, 1, 0, 0xC3});
  c.add({});
  c.add({0});
  c.add({13});
  c.add(cat({{6}, le64(1), {3}}));
  c.add(cat({{6}, le64(1), {1}}));
  c.add(cat({{6}, le64(1), {1}, le64(2), {0}}));  // Sent with a byte too many
  c.add({5, 0});
  Bytes bad_presence = body_of(Snapshot{full_state()});
  bad_presence[1 + 12] = 2;
  c.add(Bytes(bad_presence.begin(), bad_presence.begin() + 1 + 16));  // cut inside attack_from
  Bytes wide_hp = body_of(Snapshot{full_state()});
  for (std::size_t i = 0; i < 8; ++i) wide_hp[1 + 39 + i] = 0xFF;
  c.add(wide_hp);
  Bytes dirty_absent = body_of(Snapshot{State{}});
  dirty_absent[1 + 22] = 0x55;  // value bytes of an absent field
  c.add(dirty_absent);
}

// read_message input: a flag byte (1: the stream fails at its end), a chunk pattern, the stream.
Bytes stream_seed(bool fails, const Bytes& pattern, const Bytes& stream) {
  return cat({{static_cast<std::uint8_t>(fails)}, {static_cast<std::uint8_t>(pattern.size())}, pattern, stream});
}

void read_message_seeds(const fs::path& out) {
  using namespace talo;
  Corpus c(out, "read_message");
  const Bytes greeting = encode_message(Hello{1, 1, "A"});
  const Bytes frame = encode_message(Frame{full_state(), picture()});
  const Bytes delta = encode_message(Delta{7, Acked{3, 80}});
  c.add(stream_seed(false, {}, {}));
  c.add(stream_seed(false, {}, {6, 0, 0}));
  c.add(stream_seed(true, {}, {6, 0}));
  c.add(stream_seed(false, {}, le32(0)));
  c.add(stream_seed(false, {}, cat({le32(65792), {4}, Bytes(100, 0)})));
  c.add(stream_seed(false, {}, le32(65793)));
  c.add(stream_seed(false, {}, cat({le32(9), {3, 1, 0}})));
  c.add(stream_seed(true, {3}, cat({le32(9), {3, 1, 0}})));
  c.add(stream_seed(false, {}, cat({frame, frame})));
  c.add(stream_seed(false, {1}, cat({greeting, frame})));
  c.add(stream_seed(false, {7, 0, 200}, cat({greeting, delta, le32(2), {5, 0}, delta})));
  c.add(stream_seed(true, {4, 1}, cat({delta, encode_message(Capture{}), delta})));
}

void validate_utf8_seeds(const fs::path& out) {
  Corpus c(out, "validate_utf8");
  const std::initializer_list<Bytes> seeds{
      {}, text("paquet scellé : €"), {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF},
      {0x80}, {0xC1, 0xBF}, {0xF5, 0x80}, {0xFF}, {0xE0, 0x9F, 0x80}, {0xED, 0xA0, 0x80}, {0xF0, 0x8F, 0x80, 0x80},
      {0xF4, 0x90, 0x80, 0x80}, {0xC3, 'x'}, {0xF0, 0x9F, 0x98, 'x'}, {0xC3}, {0xF0, 0x9F, 0x98}, {0x80, 0xC3},
      {'o', 'k', 0xE2, 0x82}};
  for (const Bytes& s : seeds) {
    c.add(s);
  }
}

// authority input: the start (0 fresh, 1 another generation, 2 a journal the holder has not
// seen, 3 stopped, 4 a journal it has seen), a generation byte for start 1, the number of
// recorded entries and each one (id, 8 bytes of hp), then the ids: one byte below 0x80, or
// 0x80 and eight bytes.
void authority_seeds(const fs::path& out) {
  Corpus c(out, "authority");
  const Bytes recorded = cat({{2}, {41}, le64(77), {0x80}, le64(~0ull), le64(50)});
  c.add({0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  c.add({0, 0, 1, 2, 1, 3, 3, 4, 5, 6, 7, 1, 8, 7});
  c.add(cat({{0, 0, 0x80}, le64(0), {0x80}, le64(~0ull), {0}}));
  c.add({1, 5, 0, 1, 2, 1});
  c.add(cat({{2}, recorded, {41, 1, 41, 2}}));
  c.add(cat({{3}, recorded, {41, 9, 0x80}, le64(~0ull)}));
  c.add(cat({{4}, recorded, {41, 1, 2, 3, 4, 5, 6, 7, 41}}));
}

void rsa_public_key_seeds(const fs::path& out, const fs::path& testdata, const Bytes& good_key) {
  Corpus c(out, "rsa_public_key");
  for (const auto& entry : fs::directory_iterator(testdata)) {
    if (entry.path().extension() != ".der" && entry.path().extension() != ".pem") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    c.add(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  c.add(good_key);
  c.add({0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00});
  c.add({0x30, 0x81, 0x06, 0x02, 0x01, 0x03, 0x02, 0x01, 0x03});
  c.add({0x30, 0x80, 0x02, 0x01, 0x03, 0x02, 0x01, 0x03, 0x00, 0x00});
}

// verify_package input: a choice byte (1: the fuzzer's good key, 2: the manifest signed with
// it, 4: the exact manifest of the executable changed by the manifest block as an edit, 8 and
// 16: build A, B, C, AB), an entry byte (two bits for manifest, signature, executable: 0 the
// file, 1 nothing, 2 a link to a copy, 3 a directory), the key, manifest and signature blocks
// with a 2-byte length each, then the executable.
Bytes package_seed(std::uint8_t choices, std::uint8_t entries, const Bytes& key, const Bytes& manifest,
                   const Bytes& signature, std::string_view executable) {
  return cat({{choices, entries}, le16(key.size()), key, le16(manifest.size()), manifest, le16(signature.size()),
              signature, text(executable)});
}

void verify_package_seeds(const fs::path& out, const fs::path& testdata) {
  Corpus c(out, "verify_package");
  const auto key_file = [&](std::string_view name) {
    std::ifstream in(testdata / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  constexpr std::uint8_t kGood = 1 | 2 | 4;
  const std::string engine = std::string(talo::platform::kExecutableMagic) + "engine build A\n";
  const std::string manifest_a = talo::manifest_text("A", engine.size(), std::string(64, '0'));
  c.add(package_seed(kGood, 0, {}, {}, {}, engine));
  c.add(package_seed(kGood | 8, 0, {}, {}, {}, engine));
  c.add(package_seed(kGood, 0, {}, {19, 1, '\r'}, {}, engine));            // CR LF line end
  c.add(package_seed(kGood, 0, {}, {200, 0, 'x', '\n'}, {}, engine));      // a line after the digest
  c.add(package_seed(kGood, 0, {}, {147, 2, 1}, {}, engine));              // no final line feed
  c.add(package_seed(kGood, 0, {}, {48, 2, 255}, {}, engine));             // four lines only
  c.add(package_seed(kGood, 0, {}, {38, 0, '2'}, {}, engine));             // schema=2
  c.add(package_seed(1 | 2 | 8, 0, {}, text(manifest_a), {}, engine));     // build A's manifest in B
  c.add(package_seed(1 | 2, 0, {}, {0xC3, '\n'}, {}, engine));             // not UTF-8
  c.add(package_seed(1, 0, {}, text(manifest_a), Bytes(256, 1), engine));  // signature by no one
  c.add(package_seed(1, 0, {}, text(manifest_a), Bytes(255, 1), engine));
  c.add(package_seed(1, 0, {}, text(manifest_a), Bytes(257, 1), engine));
  c.add(package_seed(1, 0, {}, Bytes(1025, 'x'), Bytes(256, 1), engine));
  c.add(package_seed(kGood, 0, {}, {}, {}, ""));                      // empty executable
  c.add(package_seed(kGood, 0, {}, {}, {}, "#!/bin/sh\nexit 0\n"));  // a sealed script
  c.add(package_seed(kGood, 1, {}, {}, {}, engine));
  c.add(package_seed(kGood, 1 << 2, {}, {}, {}, engine));
  c.add(package_seed(kGood, 2 << 4, {}, {}, {}, engine));
  c.add(package_seed(kGood, 3 | 3 << 2 | 3 << 4, {}, {}, {}, engine));
  c.add(package_seed(kGood | 16, 0, {}, {}, {}, engine));  // build C
  for (std::string_view name : {"rsa2048.der", "rsa2041.der", "rsa1024.der", "rsa2048.pem", "rsa8192.der"}) {
    c.add(package_seed(2 | 4, 0, key_file(name), {}, Bytes(256, 7), engine));
  }
  c.add(package_seed(2 | 4, 0, {}, {}, {}, engine));  // empty key
}

Bytes good_key_der() {
  auto pair = talo::platform::RsaKeyPair::generate();
  if (!pair) throw std::runtime_error(pair.error().one_line());
  auto numbers = pair->public_numbers();
  if (!numbers) throw std::runtime_error(numbers.error().one_line());
  return talo::encode_rsa_public_key(numbers->modulus, numbers->exponent);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR KEYS_DIR\n", argv[0]);
    return 2;
  }
  try {
    const fs::path out = argv[1];
    const fs::path keys = argv[2];
    decode_message_seeds(out);
    read_message_seeds(out);
    validate_utf8_seeds(out);
    authority_seeds(out);
    rsa_public_key_seeds(out, keys, good_key_der());
    verify_package_seeds(out, keys);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
