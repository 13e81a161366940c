/*
 * Parses the two tagged recipient kinds from their bech32 text and wraps a file key for them. One
 * uses P-256 alone, the other joins ML-KEM-768 with P-256. Parsing validates the public key, so
 * wrapping can treat a failure as a panic instead of an error. Both wraps follow the same path:
 * encapsulate, run the HPKE key schedule under the kind's label, seal the file key, and let
 * stanza_of add the hint and encode the arguments.
 */
#include "age/tag.hpp"

#include <openssl/evp.h>

#include "age_core/base64.hpp"
#include "age_core/primitives.hpp"
#include "platform/bech32.hpp"
#include "platform/hpke.hpp"
#include "platform/mlkem.hpp"
#include "platform/panic.hpp"
#include "platform/sha256.hpp"
#include "hrp.hpp"

namespace age {
namespace {

std::span<const std::uint8_t> label_bytes(std::string_view l) {
  return {reinterpret_cast<const std::uint8_t*>(l.data()), l.size()};
}

// The hint is computed from the raw encapsulation bytes, while the stanza carries them in base64.
// The argument order, hint first and encapsulation second, is part of the stanza's format.
WrapOutput stanza_of(std::string_view tag, std::string_view label, const std::vector<std::uint8_t>& enc,
                     const std::array<std::uint8_t, 65>& point, std::vector<std::uint8_t> body, Labels labels) {
  auto hint = tag_hint(label, enc, point);
  WrapOutput out;
  out.stanzas.push_back(AgeStanza{std::string(tag), {age_core::BASE64_NOPAD.encode(hint), age_core::BASE64_NOPAD.encode(enc)},
                                  std::move(body)});
  out.labels = std::move(labels);
  return out;
}

}  // namespace

// Computes a MAC under the label over the encapsulation followed by the first 4 bytes of the
// point's SHA-256, and keeps 4 bytes of it. A 65-byte encapsulation thus gives a 69-byte message.
// Because the encapsulation is fresh for each wrap, the hint changes between files for the same
// recipient.
std::array<std::uint8_t, 4> tag_hint(std::string_view label, std::span<const std::uint8_t> enc,
                                     std::span<const std::uint8_t, 65> point) {
  auto digest = platform::sha256(point);
  std::vector<std::uint8_t> msg(enc.begin(), enc.end());
  msg.insert(msg.end(), digest.begin(), digest.begin() + 4);
  auto mac = age_core::hmac_sha256(label_bytes(label), msg);
  std::array<std::uint8_t, 4> out{};
  std::copy(mac.begin(), mac.begin() + 4, out.begin());
  return out;
}

// Hashes both shared secrets, both public points and the label into one 32-byte secret. The input
// is 32 + 32 + 65 + 65 + 13 = 207 bytes, and its order must not change, or the two sides would
// derive different secrets.
std::array<std::uint8_t, 32> hybrid_kem_combine(std::span<const std::uint8_t, 32> ss_mlkem,
                                                std::span<const std::uint8_t, 32> ecdh_x,
                                                std::span<const std::uint8_t, 65> ephemeral,
                                                std::span<const std::uint8_t, 65> recipient) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  static constexpr std::string_view kLabel = "MLKEM768-P256";
  std::array<std::uint8_t, 32> out{};
  unsigned len = 0;
  // The chain stops at the first failure, so a null digest or context never reaches the calls
  // behind it. Both are freed before the panic check, and freeing null is allowed.
  bool ok = md && ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
            EVP_DigestUpdate(ctx, ss_mlkem.data(), 32) == 1 && EVP_DigestUpdate(ctx, ecdh_x.data(), 32) == 1 &&
            EVP_DigestUpdate(ctx, ephemeral.data(), 65) == 1 && EVP_DigestUpdate(ctx, recipient.data(), 65) == 1 &&
            EVP_DigestUpdate(ctx, kLabel.data(), kLabel.size()) == 1 && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  if (!ok || len != 32) platform::panic("SHA3-256 unavailable");
  return out;
}

platform::Result<P256TagRecipient, KeyTextError> P256TagRecipient::parse(std::string_view text) {
  auto d = platform::bech32_decode(text);
  if (!d.ok()) return platform::err(KeyTextError(key_text_error::InvalidBech32{}));
  if (!detail::hrp_equal(d->hrp, "age1tag")) return platform::err(KeyTextError(key_text_error::IncorrectHrp{}));
  const auto& p = d->data;
  // SEC1: the first byte gives the form, the length must match it.
  bool well_formed = !p.empty() && (((p[0] == 2 || p[0] == 3) && p.size() == 33) || ((p[0] == 4 || p[0] == 6 || p[0] == 7) && p.size() == 65) ||
                                    (p[0] == 0 && p.size() == 1));
  if (!well_formed) return platform::err(KeyTextError(key_text_error::InvalidSec1{}));
  // Separates a well-formed encoding of the wrong kind from a malformed one. 65 bytes starting
  // with 4 get this error, while 33 bytes starting with 4 already failed above. What passes is
  // exactly 33 bytes long, as the fixed-size span below requires.
  if (p[0] != 2 && p[0] != 3) return platform::err(KeyTextError(key_text_error::UncompressedSec1{}));
  auto point = platform::hpke::p256_decompress(std::span<const std::uint8_t, 33>(p.data(), 33));
  if (!point) return platform::err(KeyTextError(key_text_error::InvalidP256Point{}));
  return P256TagRecipient(*point);
}

platform::Result<HybridTagRecipient, KeyTextError> HybridTagRecipient::parse(std::string_view text) {
  auto d = platform::bech32_decode(text);
  if (!d.ok()) return platform::err(KeyTextError(key_text_error::InvalidBech32{}));
  if (!detail::hrp_equal(d->hrp, "age1tagpq")) return platform::err(KeyTextError(key_text_error::IncorrectHrp{}));
  const auto& p = d->data;
  constexpr std::size_t kEk = platform::mlkem768::kEncapsulationKeySize;
  // The data is the ML-KEM key followed directly by the 65-byte uncompressed point. The exact size
  // has to be settled before the two spans are cut from it.
  if (p.size() != kEk + 65) return platform::err(KeyTextError(key_text_error::InvalidRecipient{}));
  std::span<const std::uint8_t> ek(p.data(), kEk), point(p.data() + kEk, 65);
  // The ML-KEM key check is applied too, so that wrapping cannot fail later.
  if (!platform::hpke::p256_is_valid_uncompressed(point) || !platform::mlkem768::encapsulation_key_valid(ek))
    return platform::err(KeyTextError(key_text_error::InvalidRecipient{}));
  std::array<std::uint8_t, 65> pt{};
  std::copy(point.begin(), point.end(), pt.begin());
  return HybridTagRecipient(std::vector<std::uint8_t>(ek.begin(), ek.end()), pt);
}

platform::Result<WrapOutput, AgeEncryptError> P256TagRecipient::wrap_file_key(const FileKey& key) {
  auto e = platform::hpke::dhkem_p256_encap(point_);
  auto ctx = platform::hpke::key_schedule_base(platform::hpke::kKemP256HkdfSha256, e.shared_secret, label_bytes(kP256TagLabel));
  auto body = platform::hpke::seal_first(ctx, {}, key.bytes());
  // The empty label set lets this recipient share a file with others that return no labels.
  return stanza_of("p256tag", kP256TagLabel, e.enc, point_, std::move(body), {});
}

platform::Result<WrapOutput, AgeEncryptError> HybridTagRecipient::wrap_file_key(const FileKey& key) {
  auto kem = platform::mlkem768::encaps(ek_);
  if (!kem) platform::panic("no errors should occur with these HPKE parameters");
  auto esk = platform::hpke::p256_random_scalar();
  auto epk = platform::hpke::p256_public_key(esk);
  auto x = platform::hpke::p256_ecdh_x(esk, point_);
  // The ephemeral scalar has done its work once the public key and the shared x-coordinate exist,
  // so it is wiped before the check that may panic.
  platform::secure_wipe(esk.data(), esk.size());
  if (!epk || !x) platform::panic("no errors should occur with these HPKE parameters");
  auto ss = hybrid_kem_combine(kem->shared_secret, *x, *epk, point_);
  platform::secure_wipe(x->data(), x->size());
  // The ciphertext comes first and the ephemeral point after it. The hint is computed over this
  // joined value, so the order affects both stanza arguments.
  std::vector<std::uint8_t> enc = kem->ciphertext;
  enc.insert(enc.end(), epk->begin(), epk->end());
  auto ctx = platform::hpke::key_schedule_base(kHybridKemId, ss, label_bytes(kHybridTagLabel));
  platform::secure_wipe(ss.data(), ss.size());
  auto body = platform::hpke::seal_first(ctx, {}, key.bytes());
  // The label makes encrypt_to refuse a mix with recipients that lack it, such as
  // P256TagRecipient, whose stanza would expose the same file key without the ML-KEM part.
  return stanza_of("mlkem768p256tag", kHybridTagLabel, enc, point_, std::move(body), {"postquantum"});
}

}  // namespace age
