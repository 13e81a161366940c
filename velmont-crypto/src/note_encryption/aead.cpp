/*
 * Seals and opens messages with OpenSSL's ChaCha20-Poly1305, and can decrypt a prefix with the
 * bare stream cipher. The operations share cached cipher handles and a per-thread context, which a
 * guard borrows and resets. A failing OpenSSL call panics, except in the final step of opening,
 * where it is reported as a wrong tag. The nonce is fixed, so a key must not seal two different
 * messages.
 */
#include "note_encryption/aead.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace velmont_crypto::detail {

namespace {

constexpr int kTag = 16;

// Fetched once: an implicit fetch on every initialisation costs more than a short message.
const EVP_CIPHER* cipher(const char* name) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (c == nullptr) platform::panic(std::string("OpenSSL has no ") + name);
  return c;
}
const EVP_CIPHER* chacha20_poly1305() {
  static const EVP_CIPHER* c = cipher("ChaCha20-Poly1305");
  return c;
}
const EVP_CIPHER* chacha20() {
  static const EVP_CIPHER* c = cipher("ChaCha20");
  return c;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
// One context per thread; the guard resets it after each message, which wipes the key schedule.
EVP_CIPHER_CTX* thread_ctx() {
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxFree> c(EVP_CIPHER_CTX_new());
  if (!c) platform::panic("EVP_CIPHER_CTX_new failed");
  return c.get();
}
struct Ctx {
  // Guards on one thread share a context, so they must not be nested: the inner one would reset
  // the state the outer one is still using.
  EVP_CIPHER_CTX* c = thread_ctx();
  Ctx() = default;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx() { EVP_CIPHER_CTX_reset(c); }
  operator EVP_CIPHER_CTX*() const { return c; }
};

constexpr std::array<std::uint8_t, 12> kZeroNonce{};

void check(int ok, const char* what) {
  if (ok != 1) platform::panic(std::string("ChaCha20-Poly1305: ") + what + " failed");
}

}  // namespace

void aead_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  BRELM_ASSERT(out.size() == in.size() + kTag, "sealed output is the plaintext and its tag");
  Ctx c;
  check(EVP_EncryptInit_ex2(c, chacha20_poly1305(), key.data(), kZeroNonce.data(), nullptr), "init");
  int len = 0;
  check(EVP_EncryptUpdate(c, out.data(), &len, in.data(), static_cast<int>(in.size())), "encrypt");
  int fin = 0;
  check(EVP_EncryptFinal_ex(c, out.data() + len, &fin), "final");
  // The tag exists only after the final step. It goes right behind the ciphertext: for a 64-byte
  // plaintext, into bytes 64 to 79.
  check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTag, out.data() + in.size()), "tag");
}

bool aead_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  BRELM_ASSERT(in.size() == out.size() + kTag, "sealed input is the plaintext and its tag");
  Ctx c;
  check(EVP_DecryptInit_ex2(c, chacha20_poly1305(), key.data(), kZeroNonce.data(), nullptr), "init");
  std::array<std::uint8_t, kTag> tag;
  std::copy(in.end() - kTag, in.end(), tag.begin());
  // The expected tag has to be in place before the final step, which compares it.
  check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTag, tag.data()), "tag");
  int len = 0;
  check(EVP_DecryptUpdate(c, out.data(), &len, in.data(), static_cast<int>(out.size())), "decrypt");
  int fin = 0;
  if (EVP_DecryptFinal_ex(c, out.data() + len, &fin) != 1) {
    // The update has already written plaintext before the tag was checked, so a mismatch must
    // erase it.
    platform::secure_wipe(out.data(), out.size());
    return false;
  }
  return true;
}

void aead_decrypt_prefix_unauthenticated(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> in,
                                         std::span<std::uint8_t> out) {
  BRELM_ASSERT(in.size() == out.size(), "stream decryption keeps the length");
  // OpenSSL's ChaCha20 IV: the 32-bit block counter (little-endian) and then the 96-bit nonce.
  std::array<std::uint8_t, 16> iv{};
  // The counter is little-endian, so setting byte 0 alone makes it 1.
  iv[0] = 1;
  Ctx c;
  check(EVP_DecryptInit_ex2(c, chacha20(), key.data(), iv.data(), nullptr), "init");
  int len = 0;
  // No tag is checked, so the caller must validate the result; compact decryption does so through
  // the note commitment.
  check(EVP_DecryptUpdate(c, out.data(), &len, in.data(), static_cast<int>(in.size())), "decrypt");
}

}  // namespace velmont_crypto::detail
