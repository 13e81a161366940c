// The low-level OpenSSL digests avoid EVP's per-call allocation, which dominates on short inputs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

#include "platform/sha256.hpp"

namespace platform {

// OpenSSL frees its tables from an exit handler by default, while a pool worker may still be finishing a
// hash whose caller has gone (a verifier dropped with checks in flight): that worker then reads freed
// tables. Every program here links this file, so its initialiser runs before main and before any OpenSSL
// call; the process's exit returns the memory anyway.
[[maybe_unused]] static const bool kOpenSslKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

static_assert(sizeof(SHA256_CTX) <= 112, "Sha256 storage too small");
static_assert(sizeof(SHA512_CTX) <= 216, "Sha512 storage too small");

static SHA256_CTX* ctx256(unsigned char* s) { return reinterpret_cast<SHA256_CTX*>(s); }
static SHA512_CTX* ctx512(unsigned char* s) { return reinterpret_cast<SHA512_CTX*>(s); }

Sha256::Sha256() { SHA256_Init(ctx256(state_)); }
Sha256::Sha256(const Sha256& o) { std::memcpy(state_, o.state_, sizeof state_); }
Sha256& Sha256::operator=(const Sha256& o) {
  std::memcpy(state_, o.state_, sizeof state_);
  return *this;
}
Sha256::~Sha256() = default;

Sha256& Sha256::update(std::span<const std::uint8_t> data) {
  SHA256_Update(ctx256(state_), data.data(), data.size());
  return *this;
}
Sha256& Sha256::update(const void* data, std::size_t len) {
  SHA256_Update(ctx256(state_), data, len);
  return *this;
}
Digest32 Sha256::finalize() {
  Digest32 out;
  SHA256_Final(out.data(), ctx256(state_));
  return out;
}

// The one-shot SHA256() of OpenSSL 3 fetches an EVP method per call; the context API does not.
Digest32 sha256(std::span<const std::uint8_t> data) {
  SHA256_CTX c;
  SHA256_Init(&c);
  SHA256_Update(&c, data.data(), data.size());
  Digest32 out;
  SHA256_Final(out.data(), &c);
  return out;
}

Digest32 sha256d(std::span<const std::uint8_t> data) {
  Digest32 first = sha256(data);
  return sha256(first);
}

Sha512::Sha512() { SHA512_Init(ctx512(state_)); }
Sha512& Sha512::update(std::span<const std::uint8_t> data) {
  SHA512_Update(ctx512(state_), data.data(), data.size());
  return *this;
}
std::array<std::uint8_t, 64> Sha512::finalize() {
  std::array<std::uint8_t, 64> out;
  SHA512_Final(out.data(), ctx512(state_));
  return out;
}
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data) {
  return Sha512().update(data).finalize();
}

}  // namespace platform
