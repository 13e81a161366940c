#pragma once
// The native X25519 recipient and identity, and their Bech32 key texts.
#include <array>
#include <string>

#include "age/key_text_error.hpp"
#include "age/protocol.hpp"
#include "platform/secret_memory.hpp"

namespace age {

class X25519Recipient final : public Recipient {
 public:
  explicit X25519Recipient(const std::array<std::uint8_t, 32>& pk) : pk_(pk) {}
  // "age1..." (lower case); errors "invalid Bech32 encoding", "incorrect HRP", "incorrect pubkey length".
  [[nodiscard]] static platform::Result<X25519Recipient, KeyTextError> parse(std::string_view text);
  std::string to_string() const;
  const std::array<std::uint8_t, 32>& public_key() const { return pk_; }
  platform::Result<WrapOutput, AgeEncryptError> wrap_file_key(const FileKey& key) override;

 private:
  std::array<std::uint8_t, 32> pk_;
};

class X25519Identity final : public Identity {
 public:
  static X25519Identity generate();
  explicit X25519Identity(const std::array<std::uint8_t, 32>& sk);
  ~X25519Identity() override;
  X25519Identity(const X25519Identity& o) : X25519Identity(o.sk_) {}
  X25519Identity& operator=(const X25519Identity& o) {
    sk_ = o.sk_;
    pk_ = o.pk_;
    return *this;
  }
  // "AGE-SECRET-KEY-1..." in either case; errors "invalid Bech32 encoding", "incorrect HRP",
  // "incorrect identity length".
  [[nodiscard]] static platform::Result<X25519Identity, KeyTextError> parse(std::string_view text);
  platform::SecretString to_string() const;  // upper case
  X25519Recipient to_public() const { return X25519Recipient(pk_); }
  UnwrapResult unwrap_stanza(const AgeStanza& stanza) override;

  // An identity held on the heap (the key store's unlocked list) lives in the locked pages that core dumps
  // leave out, and is wiped when freed.
  static void* operator new(std::size_t n) { return platform::secret_alloc(n); }
  static void operator delete(void* p, std::size_t n) noexcept { platform::secret_free(p, n); }

 private:
  std::array<std::uint8_t, 32> sk_;
  std::array<std::uint8_t, 32> pk_;
};

}  // namespace age
