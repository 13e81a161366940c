/*
 * Seals and opens one message at a time through OpenSSL's EVP interface. Both directions borrow
 * the calling thread's single cipher context through a scoped wrapper, so two wrappers must not be
 * alive on one thread at once. A wrong buffer size or a failing OpenSSL setup call panics; a tag
 * mismatch is the one failure handed back to the caller.
 */
#include "aead.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace dravo_note_encryption::detail {

namespace {

// Fetched once: an implicit fetch on every initialisation costs more than a short message.
const EVP_CIPHER* fetch(const char* name) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (c == nullptr) platform::panic(std::string("OpenSSL has no ") + name);
  return c;
}
const EVP_CIPHER* chacha20_poly1305() {
  static const EVP_CIPHER* c = fetch("ChaCha20-Poly1305");
  return c;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
// One context per thread (batches run on many); the reset after each message wipes the key schedule.
class Ctx {
 public:
  Ctx() : c_(thread_ctx()) {}
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx() { EVP_CIPHER_CTX_reset(c_); }
  operator EVP_CIPHER_CTX*() const { return c_; }

 private:
  static EVP_CIPHER_CTX* thread_ctx() {
    // The pointer frees the context at thread exit; between messages it is reset and reused.
    thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxFree> c(EVP_CIPHER_CTX_new());
    if (!c) platform::panic("EVP_CIPHER_CTX_new failed");
    return c.get();
  }
  EVP_CIPHER_CTX* c_;
};

// With a constant nonce a key must seal no more than one distinct message, since a second would
// reuse the same keystream.
constexpr std::array<std::uint8_t, 12> kZeroNonce{};

void check(int ok, const char* what) {
  if (ok != 1) platform::panic(std::string("ChaCha20-Poly1305 of a fixed-size buffer cannot fail: ") + what);
}

}  // namespace

void aead_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (out.size() != in.size() + kTagSize) platform::panic("sealed buffer carries the tag");
  Ctx c;
  check(EVP_EncryptInit_ex2(c, chacha20_poly1305(), key.data(), kZeroNonce.data(), nullptr), "init");
  int len = 0, fin = 0;
  check(EVP_EncryptUpdate(c, out.data(), &len, in.data(), static_cast<int>(in.size())), "encrypt");
  check(EVP_EncryptFinal_ex(c, out.data() + len, &fin), "final");
  // The tag exists only after the final step; a 564-byte plaintext puts it at offset 564 of a
  // 580-byte buffer.
  check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), out.data() + in.size()), "tag");
}

bool aead_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (in.size() != out.size() + kTagSize) platform::panic("sealed buffer carries the tag");
  Ctx c;
  check(EVP_DecryptInit_ex2(c, chacha20_poly1305(), key.data(), kZeroNonce.data(), nullptr), "init");
  std::array<std::uint8_t, kTagSize> tag;
  std::copy(in.end() - kTagSize, in.end(), tag.begin());
  // The expected tag has to be set before the final step, which compares it.
  check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag.data()), "tag");
  int len = 0, fin = 0;
  check(EVP_DecryptUpdate(c, out.data(), &len, in.data(), static_cast<int>(out.size())), "decrypt");
  // The update has already written unauthenticated plaintext to out, so a mismatch must erase it
  // before returning.
  if (EVP_DecryptFinal_ex(c, out.data() + len, &fin) != 1) {
    platform::secure_wipe(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace dravo_note_encryption::detail
