/*
 * Wraps and unwraps age file keys with X25519 and converts the keys to and from their Bech32 text.
 * The sender makes a one-time key pair, combines its secret half with the recipient's public key,
 * and puts the one-time public key in the stanza; the identity combines that public key with its
 * own secret and reaches the same shared secret. Both directions share shared_secret and
 * wrapping_key, so a change to either one affects reading as well as writing. Local arrays that
 * hold secret keys are wiped once they have been used.
 */
#include "age/x25519.hpp"

#include <openssl/evp.h>

#include "age_core/base64.hpp"
#include "age_core/primitives.hpp"
#include "platform/bech32.hpp"
#include "platform/panic.hpp"
#include "hrp.hpp"

namespace age {
namespace {

constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";
constexpr std::string_view kSecretHrp = "AGE-SECRET-KEY-";

// Frees the key at the end of the scope. EVP_PKEY_free accepts null, so a failed creation needs no
// special handling. Keep instances as plain locals: a copy would release the same key twice.
struct Pkey {
  EVP_PKEY* p = nullptr;
  ~Pkey() { EVP_PKEY_free(p); }
};

// Failure here is treated as a broken crypto library and not as bad input, since a 32-byte array
// is the right size for an X25519 secret key; hence the panic where shared_secret returns nothing.
std::array<std::uint8_t, 32> public_of(const std::array<std::uint8_t, 32>& sk) {
  Pkey k{EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, sk.data(), 32)};
  std::array<std::uint8_t, 32> pk{};
  std::size_t len = 32;
  if (!k.p || EVP_PKEY_get_raw_public_key(k.p, pk.data(), &len) != 1) platform::panic("X25519 public key");
  return pk;
}

// X25519(sk, peer); nothing when the result is all zero (a low-order peer point).
std::optional<platform::SecretVec> shared_secret(const std::array<std::uint8_t, 32>& sk, std::span<const std::uint8_t> peer) {
  Pkey mine{EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, sk.data(), 32)};
  Pkey theirs{EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size())};
  // A peer key that is not 32 bytes long ends up here too, because OpenSSL refuses to create the
  // key object and returns null.
  if (!mine.p || !theirs.p) return std::nullopt;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine.p, nullptr);
  platform::SecretVec out(32);
  std::size_t len = 32;
  // The chain stops at the first failing step and leaves the outcome in ok, so the context is
  // freed in one place for success and failure alike.
  bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, theirs.p) == 1 &&
            EVP_PKEY_derive(ctx, out.data(), &len) == 1 && len == 32;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return std::nullopt;
  // ORs all 32 bytes together without an early exit; acc stays 0 only if every byte was 0.
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < 32; ++i) acc |= out[i];
  if (acc == 0) return std::nullopt;
  return out;
}

// The salt is the one-time public key followed by the recipient's public key, 32 bytes each. Both
// sides must pass them in this order, or they derive different keys and decryption fails. Neither
// span may be longer than 32 bytes, as the copies do not check.
platform::SecretVec wrapping_key(std::span<const std::uint8_t> epk, std::span<const std::uint8_t> pk, const platform::SecretVec& ss) {
  std::array<std::uint8_t, 64> salt{};
  std::copy(epk.begin(), epk.end(), salt.begin());
  std::copy(pk.begin(), pk.end(), salt.begin() + 32);
  return age_core::age_hkdf(salt, kX25519Label, ss.span());
}

}  // namespace

platform::Result<X25519Recipient, KeyTextError> X25519Recipient::parse(std::string_view text) {
  auto d = platform::bech32_decode(text);
  if (!d.ok()) return platform::err(KeyTextError(key_text_error::InvalidBech32{}));
  if (!detail::hrp_equal(d->hrp, "age")) return platform::err(KeyTextError(key_text_error::IncorrectHrp{}));
  if (d->data.size() != 32) return platform::err(KeyTextError(key_text_error::IncorrectPubkeyLength{}));
  std::array<std::uint8_t, 32> pk{};
  std::copy(d->data.begin(), d->data.end(), pk.begin());
  return X25519Recipient(pk);
}

std::string X25519Recipient::to_string() const { return platform::bech32_encode("age", pk_); }

platform::Result<WrapOutput, AgeEncryptError> X25519Recipient::wrap_file_key(const FileKey& key) {
  std::array<std::uint8_t, 32> esk{};
  age_core::random_bytes(esk);
  auto epk = public_of(esk);
  auto ss = shared_secret(esk, pk_);
  // Wiped before the result is examined, so the error return is covered as well.
  platform::secure_wipe(esk.data(), esk.size());
  if (!ss) {
    // An all-zero shared secret: the key material must not be used and no stanza is written.
    return platform::err(AgeEncryptError::from_io(
        IoError(IoErrorKind::Other, "Generated the all-zero esk; OS RNG is likely failing!")));
  }
  auto wk = wrapping_key(epk, pk_, *ss);
  // The identity side accepts this stanza only with exactly one argument that decodes to 32 bytes
  // and with a 32-byte body.
  AgeStanza st{"X25519", {age_core::BASE64_NOPAD.encode(epk)}, age_core::age_aead_encrypt(wk.span(), key.bytes())};
  WrapOutput out;
  out.stanzas.push_back(std::move(st));
  return out;
}

X25519Identity X25519Identity::generate() {
  std::array<std::uint8_t, 32> sk{};
  age_core::random_bytes(sk);
  X25519Identity id(sk);
  platform::secure_wipe(sk.data(), sk.size());
  return id;
}

// The public key is computed once and kept, since unwrap_stanza needs it for the salt of each
// stanza it tries.
X25519Identity::X25519Identity(const std::array<std::uint8_t, 32>& sk) : sk_(sk), pk_(public_of(sk)) {}
X25519Identity::~X25519Identity() { platform::secure_wipe(sk_.data(), sk_.size()); }

platform::Result<X25519Identity, KeyTextError> X25519Identity::parse(std::string_view text) {
  auto d = platform::bech32_decode(text);
  if (!d.ok()) return platform::err(KeyTextError(key_text_error::InvalidBech32{}));
  if (!detail::hrp_equal(d->hrp, kSecretHrp)) return platform::err(KeyTextError(key_text_error::IncorrectHrp{}));
  if (d->data.size() != 32) return platform::err(KeyTextError(key_text_error::IncorrectIdentityLength{}));
  std::array<std::uint8_t, 32> sk{};
  std::copy(d->data.begin(), d->data.end(), sk.begin());
  X25519Identity id(sk);
  // The identity holds its own copy by now, so clearing the local array does not affect it.
  platform::secure_wipe(sk.data(), sk.size());
  return id;
}

platform::SecretString X25519Identity::to_string() const {
  std::string s = platform::bech32_encode(kSecretHrp, sk_);
  // Bech32 forbids mixed case, so the prefix and the data are raised together. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  platform::SecretString out(s);
  platform::secure_wipe(s.data(), s.size());
  return out;
}

// Has three outcomes: nullopt when the stanza is not for this identity, an InvalidHeader error
// when it carries the X25519 tag but is malformed, and otherwise the file key. The tag is checked
// first, so stanzas of other types are never judged by X25519 rules.
UnwrapResult X25519Identity::unwrap_stanza(const AgeStanza& st) {
  using K = AgeDecryptError::Kind;
  if (st.tag != "X25519") return std::nullopt;
  if (st.args.size() != 1) return platform::Result<FileKey, AgeDecryptError>(platform::err(AgeDecryptError(K::InvalidHeader)));
  auto epk = age_core::BASE64_NOPAD.decode(st.args[0]);
  if (!epk || epk->size() != 32 || st.body.size() != 32)
    return platform::Result<FileKey, AgeDecryptError>(platform::err(AgeDecryptError(K::InvalidHeader)));
  auto ss = shared_secret(sk_, *epk);
  if (!ss) return platform::Result<FileKey, AgeDecryptError>(platform::err(AgeDecryptError(K::InvalidHeader)));
  auto wk = wrapping_key(*epk, pk_, *ss);
  auto pt = age_core::age_aead_decrypt(wk.span(), 16, st.body);
  // A failed decryption is the ordinary sign of a stanza made for someone else's key, so it is
  // reported as no match and not as an error.
  if (!pt) return std::nullopt;
  return platform::Result<FileKey, AgeDecryptError>(FileKey::wrap_file_key_copy(std::move(*pt)));
}

}  // namespace age
