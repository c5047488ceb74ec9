// digest_file on a 256 MiB file against OpenSSL hashing the same file read in 64 KiB blocks (and,
// for the hashing speed alone, the same bytes already in memory),
// seal_package against `openssl genpkey` making one RSA-2048 key (key generation is most of
// sealing), and the check made before every launch (strict DER key read, key checks, signature verification) against
// OpenSSL's own DER reader and verification of the same signature.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/coding.h"
#include "platform/crypto.h"
#include "talo-session/package/package_files.h"
#include "talo-session/package/package_target.h"
#include "talo-session/package/rsa_public_key.h"
#include "talo-session/package/seal_package.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 256u << 20;

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d(TALO_BENCH_SCRATCH_DIR);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Writes `bytes` of pseudo-random data (not zeros, so nothing can be skipped) once.
void write_data_file(const fs::path& path, std::size_t bytes) {
  if (fs::exists(path) && fs::file_size(path) == bytes) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 13);
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (std::size_t written = 0; written < bytes; written += block.size() * sizeof(block[0])) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(block[0])));
  }
}

const std::string& data_file() {
  static const std::string path = [] {
    const fs::path p = scratch() / "engine-256MiB.bin";
    write_data_file(p, kFileBytes);
    return p.string();
  }();
  return path;
}

void run_shell(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_DigestFile(benchmark::State& state) {
  const std::string& path = data_file();
  for (auto _ : state) {
    auto digest = talo::digest_file(path);
    if (!digest) state.SkipWithError(digest.error().one_line().c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_DigestFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file hashed by OpenSSL as a program reading it would: read() in 64 KiB blocks, each
// fed to one SHA-256 context. The reference for digest_file, which does the same job.
void BM_OpensslDigestFile(benchmark::State& state) {
  const std::string& path = data_file();
  std::vector<unsigned char> block(64 << 10);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    std::size_t total = 0;
    while (ok) {
      const ssize_t n = ::read(fd, block.data(), block.size());
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      total += static_cast<std::size_t>(n);
      ok = EVP_DigestUpdate(context, block.data(), static_cast<std::size_t>(n)) == 1;
    }
    if (fd >= 0) ::close(fd);
    if (!ok || total != kFileBytes || EVP_DigestFinal_ex(context, digest, &length) != 1) {
      state.SkipWithError("cannot digest the data file");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_OpensslDigestFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file's bytes already in memory, hashed by OpenSSL in one call: the hashing speed
// alone (with SHA extensions where the processor has them), without any reading.
void BM_OpensslDigestInMemory(benchmark::State& state) {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(kFileBytes);
    std::ifstream in(data_file(), std::ios::binary);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (in.gcount() != static_cast<std::streamsize>(b.size())) b.clear();
    return b;
  }();
  if (bytes.empty()) {
    state.SkipWithError("cannot read the data file");
    return;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
      state.SkipWithError("EVP_Digest failed");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_OpensslDigestInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& small_package() {
  static const std::string dir = [] {
    const fs::path d = scratch() / "pkg";
    for (const char* build : {"A", "B"}) {
      fs::create_directories(d / build);
      std::ofstream(d / build / talo::kEngineFileName, std::ios::binary) << std::string(1 << 20, build[0]);
    }
    return d.string();
  }();
  return dir;
}

void BM_SealPackage(benchmark::State& state) {
  const std::string& dir = small_package();
  for (auto _ : state) {
    auto key = talo::seal_package(dir);
    if (!key) state.SkipWithError(key.error().one_line().c_str());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_SealPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void BM_OpensslGenpkey(benchmark::State& state) {
  const std::string command = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" +
                              (scratch() / "genpkey.pem").string() + "' 2> /dev/null";
  for (auto _ : state) run_shell(state, command);
}
BENCHMARK(BM_OpensslGenpkey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// One key pair's public key in DER, a digest and its signature, made once.
struct SignedDigest {
  talo::Bytes der;
  talo::platform::Sha256Digest digest{};
  talo::Bytes signature;
};

const SignedDigest* signed_digest() {
  static const std::optional<SignedDigest> made = []() -> std::optional<SignedDigest> {
    auto pair = talo::platform::RsaKeyPair::generate();
    if (!pair) return std::nullopt;
    auto numbers = pair->public_numbers();
    const std::string manifest = "a manifest's worth of text";
    auto digest = talo::platform::sha256(talo::text_bytes(manifest));
    if (!numbers || !digest) return std::nullopt;
    auto signature = pair->sign_sha256(*digest);
    if (!signature) return std::nullopt;
    return SignedDigest{talo::encode_rsa_public_key(numbers->modulus, numbers->exponent), *digest, std::move(*signature)};
  }();
  return made ? &*made : nullptr;
}

void BM_KeyReadVerify(benchmark::State& state) {
  const SignedDigest* input = signed_digest();
  if (!input) {
    state.SkipWithError("no key pair");
    return;
  }
  for (auto _ : state) {
    auto key = talo::decode_rsa_public_key(input->der);
    if (!key || !talo::check_rsa_public_key(*key) ||
        !talo::platform::rsa_verify_sha256(key->modulus, key->exponent, input->digest, input->signature)) {
      state.SkipWithError("signature refused");
      break;
    }
  }
}
BENCHMARK(BM_KeyReadVerify)->Unit(benchmark::kMicrosecond);

// The same work with OpenSSL's DER reader: the floor for reading the key and verifying.
void BM_OpensslKeyReadVerify(benchmark::State& state) {
  const SignedDigest* input = signed_digest();
  if (!input) {
    state.SkipWithError("no key pair");
    return;
  }
  for (auto _ : state) {
    const unsigned char* p = input->der.data();
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(input->der.size()));
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    const bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
                    EVP_PKEY_verify(ctx, input->signature.data(), input->signature.size(), input->digest.data(),
                                    input->digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) {
      state.SkipWithError("signature refused");
      break;
    }
  }
}
BENCHMARK(BM_OpensslKeyReadVerify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
