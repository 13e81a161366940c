/*
 * Wraps OpenSSL for random bytes, HKDF and HMAC with SHA-256, ChaCha20-Poly1305 and scrypt. The
 * two AEAD helpers with a fixed nonce sit on top of the seal and open functions, and hmac_sha256
 * is one pass through HmacWriter. Decryption and scrypt report failure as false or an empty
 * optional, so a bad tag or a cost set too high is left to the caller. In the other functions a
 * failing library call panics, because no usable result exists.
 */
#include "age_core/primitives.hpp"

#include <algorithm>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "platform/panic.hpp"

namespace age_core {

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) platform::panic("random source failed");
}

platform::SecretVec age_hkdf(std::span<const std::uint8_t> salt, std::string_view info, std::span<const std::uint8_t> ikm) {
  platform::SecretVec out(32);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  std::uint8_t zero_salt[32] = {0};
  OSSL_PARAM params[5];
  char digest[] = "SHA256";
  params[0] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[1] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size());
  // An empty salt is replaced by 32 zero bytes, which is what HKDF defines for a missing salt with
  // a 32-byte hash.
  params[2] = salt.empty() ? OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, zero_salt, sizeof zero_salt)
                           : OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                               const_cast<std::uint8_t*>(salt.data()), salt.size());
  params[3] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[4] = OSSL_PARAM_construct_end();
  bool ok = ctx && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  // Both free calls accept null, so one cleanup path serves success and failure alike, ahead of
  // the panic check.
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  if (!ok) platform::panic("okm is the correct length");
  return out;
}

HmacWriter::HmacWriter(std::span<const std::uint8_t> key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  EVP_MAC_free(mac);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  if (!ctx || EVP_MAC_init(ctx, key.data(), key.size(), params) != 1) platform::panic("HMAC-SHA-256 unavailable");
  ctx_ = ctx;
}
HmacWriter::~HmacWriter() { EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(ctx_)); }
void HmacWriter::update(std::span<const std::uint8_t> d) {
  if (EVP_MAC_update(static_cast<EVP_MAC_CTX*>(ctx_), d.data(), d.size()) != 1) platform::panic("HMAC update");
}
// Ends the computation: call it once, after the last update, since the context would need a new
// init before further use.
std::array<std::uint8_t, 32> HmacWriter::finish() {
  std::array<std::uint8_t, 32> out{};
  std::size_t len = 0;
  if (EVP_MAC_final(static_cast<EVP_MAC_CTX*>(ctx_), out.data(), &len, out.size()) != 1 || len != 32)
    platform::panic("HMAC final");
  return out;
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  HmacWriter h(key);
  h.update(data);
  return h.finish();
}

namespace {
struct CipherCtx {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(c); }
};
}  // namespace

// out receives the ciphertext followed by the 16-byte tag: 32 bytes of plaintext fill out[0] to
// out[31] and the tag goes to out[32] to out[47]. Other sizes are a caller error and trip the
// assertion.
void chacha20poly1305_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 12> nonce,
                           std::span<const std::uint8_t> pt, std::span<std::uint8_t> out) {
  BRELM_ASSERT(key.size() == 32 && out.size() == pt.size() + 16, "ChaCha20-Poly1305 sizes");
  CipherCtx ctx;
  int len = 0;
  bool ok = ctx.c && EVP_EncryptInit_ex(ctx.c, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) == 1;
  ok = ok && (pt.empty() || EVP_EncryptUpdate(ctx.c, out.data(), &len, pt.data(), static_cast<int>(pt.size())) == 1);
  ok = ok && EVP_EncryptFinal_ex(ctx.c, out.data() + pt.size(), &len) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + pt.size()) == 1;
  if (!ok) platform::panic("we won't overflow the ChaCha20 block counter");
}

bool chacha20poly1305_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 12> nonce,
                           std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  if (sealed.size() < 16 || out.size() != sealed.size() - 16 || key.size() != 32) return false;
  CipherCtx ctx;
  int len = 0;
  std::size_t n = sealed.size() - 16;
  std::uint8_t tag[16];
  std::copy_n(sealed.data() + n, 16, tag);
  bool ok = ctx.c && EVP_DecryptInit_ex(ctx.c, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) == 1;
  ok = ok && (n == 0 || EVP_DecryptUpdate(ctx.c, out.data(), &len, sealed.data(), static_cast<int>(n)) == 1);
  // The expected tag must be set before the final step, which does the comparison.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx.c, out.data() + n, &len) == 1;
  // The update has already written plaintext to out before the tag was checked, so a failure must
  // erase it.
  if (!ok && n) platform::secure_wipe(out.data(), n);
  return ok;
}

// The nonce is the same for every call, so a key may encrypt only one message; a second one under
// the same key would reuse the keystream.
std::vector<std::uint8_t> age_aead_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> pt) {
  static constexpr std::uint8_t zero[12] = {0};
  std::vector<std::uint8_t> out(pt.size() + 16);
  chacha20poly1305_seal(key, std::span<const std::uint8_t, 12>(zero, 12), pt, out);
  return out;
}

std::optional<platform::SecretVec> age_aead_decrypt(std::span<const std::uint8_t> key, std::size_t size,
                                        std::span<const std::uint8_t> ct) {
  static constexpr std::uint8_t zero[12] = {0};
  // size is the plaintext length the caller expects: for size 16, only a 32-byte ct goes on to
  // decryption.
  if (ct.size() != size + 16) return std::nullopt;
  platform::SecretVec out(size);
  if (!chacha20poly1305_open(key, std::span<const std::uint8_t, 12>(zero, 12), ct, out.span_mut())) return std::nullopt;
  return out;
}

std::optional<platform::SecretVec> age_scrypt(std::span<const std::uint8_t> salt, unsigned log_n,
                                  std::span<const std::uint8_t> pass) {
  // Refuse a large cost before the shift and before scrypt reserves memory for it.
  if (log_n >= kScryptMaxLogN) return std::nullopt;
  platform::SecretVec out(32);
  // With log_n 10, N is 1024, so the limit below comes to 1 MiB plus 1 MiB of slack. It is passed
  // explicitly because OpenSSL's default limit would reject larger costs.
  std::uint64_t n = std::uint64_t{1} << log_n;
  // Memory: 128 * r * N bytes plus slack.
  std::uint64_t maxmem = 128ull * 8 * n + (1u << 20);
  static const std::uint8_t empty = 0;
  int rc = EVP_PBE_scrypt(reinterpret_cast<const char*>(pass.empty() ? &empty : pass.data()), pass.size(),
                          salt.empty() ? &empty : salt.data(), salt.size(), n, 8, 1, maxmem, out.data(), out.size());
  if (rc != 1) return std::nullopt;
  return out;
}

}  // namespace age_core
