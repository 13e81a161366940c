/*
 * Derives BIP 32 keys from a seed, serialises them, and wraps libsecp256k1 for key checks and
 * ECDSA. Each derivation step runs HMAC-SHA512 keyed by the parent's chain code; the left 32 bytes
 * of the result tweak the parent key and the right 32 become the child's chain code. The private
 * and public paths must hash the same 37 bytes for a non-hardened index, or their children would
 * not match. All curve calls share one lazily built context. Bad input comes back as an error,
 * while a broken internal assumption panics.
 */
#include "platform/bip32.hpp"

#include <openssl/evp.h>
#include <secp256k1.h>

#include <algorithm>
#include <cstring>

#include "platform/base58.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "platform/sha256.hpp"

namespace platform {

// The header names this struct as a friend, so it is the way for the free functions here to fill
// the private fields of ExtendedPrivateKey, which has no public setters.
struct Bip32Access {
  static ExtendedPrivateKey& mut(ExtendedPrivateKey& k) { return k; }
  static std::array<std::uint8_t, 32>& secret(ExtendedPrivateKey& k) { return k.secret_; }
  static std::array<std::uint8_t, 32>& chain(ExtendedPrivateKey& k) { return k.chain_code_; }
  static void set_meta(ExtendedPrivateKey& k, std::uint8_t depth, const Fingerprint& fp, std::uint32_t child) {
    k.depth_ = depth;
    k.parent_fp_ = fp;
    k.child_number_ = child;
  }
};

namespace {

using B = Bip32Error::Kind;

// The static initialiser runs once even when threads race to the first call. Randomisation needs a
// mutable context, so it happens inside; afterwards callers get a const pointer. The context lives
// until the process ends.
const secp256k1_context* ctx() {
  static secp256k1_context* c = [] {
    secp256k1_context* x = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    std::array<std::uint8_t, 32> seed{};
    // Blinding is defence in depth only; a fixed seed keeps start-up free of I/O.
    seed[0] = 0x42;
    if (!secp256k1_context_randomize(x, seed.data())) panic("secp256k1 context randomisation");
    return x;
  }();
  return c;
}

using Wiped64 = SecretBytes<64>;

// HMAC-SHA512 over the incremental hash: the one-shot OpenSSL entry point fetches its implementation on every
// call, which costs more than the hashing itself for these short messages. Keys are at most 128 bytes here.
void hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, std::uint8_t* out) {
  // HMAC hashes longer keys down first, a step this function leaves out. Its callers pass 12 or 32
  // bytes.
  if (key.size() > 128) panic("HMAC keys of BIP 32 are at most 128 bytes");
  SecretBytes<128> pad;
  // Bytes past the key must be zero, as HMAC pads short keys to the 128-byte SHA-512 block; the
  // code relies on a new SecretBytes being zeroed.
  std::copy(key.begin(), key.end(), pad.data());
  for (auto& b : pad.expose_mut()) b ^= 0x36;
  Sha512 inner;
  inner.update(pad.span()).update(data);
  const SecretBytes<64> ih(inner.finalize());
  // The pad already holds key ^ 0x36, so XOR with 0x36 ^ 0x5c = 0x6a turns it into key ^ 0x5c
  // without a second copy of the key.
  for (auto& b : pad.expose_mut()) b ^= 0x36 ^ 0x5c;
  Sha512 outer;
  outer.update(pad.span()).update(ih.span());
  const auto oh = outer.finalize();
  std::copy(oh.begin(), oh.end(), out);
}

std::array<std::uint8_t, 33> serialize(const secp256k1_pubkey& pk) {
  std::array<std::uint8_t, 33> out;
  // The length is read as the buffer's capacity and rewritten as the bytes used, which is 33 for
  // the compressed form.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx(), out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
  return out;
}

// Most significant byte first, as BIP 32 requires: 0x80000001 is stored as 80 00 00 01.
void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::string_view Bip32Error::message() const {
  switch (kind) {
    case B::SeedLength: return "seed length invalid";
    case B::ChildNumber: return "invalid child number";
    case B::MaxDepth: return "maximum derivation depth exceeded";
    case B::Crypto: return "cryptographic error";
  }
  // Reached only if kind holds a value that is no enumerator; the switch has no default, so
  // compilers can warn about a new kind left out.
  return "cryptographic error";
}

// The declared copy operations and destructor suppress implicit moves, so moving a key copies its
// arrays, and each instance wipes its own when destroyed.
ExtendedPrivateKey::~ExtendedPrivateKey() {
  secure_wipe(secret_.data(), secret_.size());
  secure_wipe(chain_code_.data(), chain_code_.size());
}

std::array<std::uint8_t, 20> hash160(std::span<const std::uint8_t> data) {
  // Fetched once: an implicit fetch on every digest would dominate the cost of hashing 32 bytes.
  static EVP_MD* const ripemd = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
  if (!ripemd) panic("RIPEMD-160 is available");
  const auto sha = sha256(data);
  std::array<std::uint8_t, 20> out;
  unsigned int len = 0;
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  const bool ok = c && EVP_DigestInit_ex(c, ripemd, nullptr) && EVP_DigestUpdate(c, sha.data(), sha.size()) &&
                  EVP_DigestFinal_ex(c, out.data(), &len);
  // Runs before the check so the context is released on failure too; freeing null does nothing.
  EVP_MD_CTX_free(c);
  if (!ok) panic("RIPEMD-160 is available");
  return out;
}

// For the compressed generator point, whose HASH160 starts 751e76e8, this gives 75 1e 76 e8. Four
// bytes can collide, so a match only hints at the parent.
Fingerprint bip32_fingerprint(std::span<const std::uint8_t, 33> key) {
  const auto h = hash160(key);
  return {h[0], h[1], h[2], h[3]};
}

bool secp256k1_compressed_key_valid(std::span<const std::uint8_t> key) {
  // The size is tested first, so key[0] is not read from an empty span. Without this line the
  // parser would also take 65-byte uncompressed keys.
  if (key.size() != 33 || (key[0] != 0x02 && key[0] != 0x03)) return false;
  secp256k1_pubkey pk;
  return secp256k1_ec_pubkey_parse(ctx(), &pk, key.data(), key.size()) == 1;
}

Result<std::array<std::uint8_t, 33>, Bip32Error> secp256k1_public_key(std::span<const std::uint8_t, 32> secret) {
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_create(ctx(), &pk, secret.data())) return err(Bip32Error{B::Crypto});
  return serialize(pk);
}

Result<std::vector<std::uint8_t>, Bip32Error> secp256k1_sign_der(std::span<const std::uint8_t, 32> secret,
                                                                 std::span<const std::uint8_t, 32> digest) {
  secp256k1_ecdsa_signature sig;
  // The null nonce function selects the library's RFC 6979 default, so the same secret and digest
  // give the same signature.
  if (!secp256k1_ecdsa_sign(ctx(), &sig, digest.data(), secret.data(), nullptr, nullptr))
    return err(Bip32Error{B::Crypto});
  // Two integers of at most 33 bytes plus 6 bytes of tags and lengths make 72. The call sets len
  // to the real size, and the resize drops the rest.
  std::vector<std::uint8_t> der(72);
  std::size_t len = der.size();
  if (!secp256k1_ecdsa_signature_serialize_der(ctx(), der.data(), &len, &sig)) panic("DER signatures fit 72 bytes");
  der.resize(len);
  return der;
}

bool secp256k1_verify_der(std::span<const std::uint8_t> der, std::span<const std::uint8_t, 32> digest,
                          std::span<const std::uint8_t> public_key) {
  secp256k1_ecdsa_signature sig;
  secp256k1_pubkey pk;
  if (!secp256k1_ecdsa_signature_parse_der(ctx(), &sig, der.data(), der.size())) return false;
  if (!secp256k1_ec_pubkey_parse(ctx(), &pk, public_key.data(), public_key.size())) return false;
  // The library's verifier accepts only low S, so without this step a valid high-S signature would
  // fail. The return value merely says whether S was changed.
  secp256k1_ecdsa_signature_normalize(ctx(), &sig, &sig);
  return secp256k1_ecdsa_verify(ctx(), &sig, digest.data(), &pk) == 1;
}

Result<ExtendedPrivateKey, Bip32Error> bip32_master_key(std::span<const std::uint8_t> seed) {
  if (seed.size() != 16 && seed.size() != 32 && seed.size() != 64) return err(Bip32Error{B::SeedLength});
  static constexpr std::uint8_t kKey[] = {'B', 'i', 't', 'c', 'o', 'i', 'n', ' ', 's', 'e', 'e', 'd'};
  Wiped64 i;
  hmac_sha512(kKey, seed, i.data());
  // The left half is the secret and must be neither zero nor at least the group order. Depth,
  // parent fingerprint and child number keep their zero defaults, which mark a master key.
  if (!secp256k1_ec_seckey_verify(ctx(), i.data())) return err(Bip32Error{B::Crypto});
  ExtendedPrivateKey k;
  std::memcpy(Bip32Access::secret(k).data(), i.data(), 32);
  std::memcpy(Bip32Access::chain(k).data(), i.data() + 32, 32);
  return k;
}

ExtendedPublicKey bip32_public_key(const ExtendedPrivateKey& key) {
  auto pk = secp256k1_public_key(key.secret_key());
  // A default-constructed key holds a zero secret and ends here, so pass only keys made by the
  // master or child functions.
  if (!pk.ok()) panic("extended private keys hold valid secret keys");
  return ExtendedPublicKey{pk.value(), key.chain_code(), key.depth(), key.parent_fingerprint(), key.child_number()};
}

Result<ExtendedPrivateKey, Bip32Error> bip32_derive_private_child(const ExtendedPrivateKey& parent,
                                                                  std::uint32_t index) {
  // Depth is a single byte; 255 + 1 would wrap to 0 and make the child look like a master key.
  if (parent.depth() == 255) return err(Bip32Error{B::MaxDepth});
  // Needed for hardened indexes as well, because the child records the parent's fingerprint.
  auto parent_pub = secp256k1_public_key(parent.secret_key());
  if (!parent_pub.ok()) return err(parent_pub.error());
  SecretBytes<37> data;
  // Both layouts fill 33 bytes before the 4-byte index. A hardened child hashes a zero byte and
  // the secret, so it cannot be derived from the public key; a normal one hashes the public key.
  if (index & kBip32Hardened) {
    data.data()[0] = 0;
    std::memcpy(data.data() + 1, parent.secret_key().data(), 32);
  } else {
    std::memcpy(data.data(), parent_pub.value().data(), 33);
  }
  put_be32(data.data() + 33, index);
  Wiped64 i;
  hmac_sha512(parent.chain_code(), data.span(), i.data());
  ExtendedPrivateKey child;
  auto& secret = Bip32Access::secret(child);
  // The tweak is added in place, so the child starts as a copy of the parent's secret and the
  // parent stays unchanged.
  std::memcpy(secret.data(), parent.secret_key().data(), 32);
  // Fails when I_L >= n or the sum is zero: BIP 32's invalid-key case.
  if (!secp256k1_ec_seckey_tweak_add(ctx(), secret.data(), i.data())) return err(Bip32Error{B::Crypto});
  std::memcpy(Bip32Access::chain(child).data(), i.data() + 32, 32);
  Bip32Access::set_meta(child, static_cast<std::uint8_t>(parent.depth() + 1), bip32_fingerprint(parent_pub.value()),
                        index);
  return child;
}

Result<ExtendedPublicKey, Bip32Error> bip32_derive_public_child(const ExtendedPublicKey& parent, std::uint32_t index) {
  if (parent.depth == 255) return err(Bip32Error{B::MaxDepth});
  // A hardened child needs the parent's secret. The depth test comes first, so a parent at depth
  // 255 reports MaxDepth even for a hardened index.
  if (index & kBip32Hardened) return err(Bip32Error{B::ChildNumber});
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_parse(ctx(), &pk, parent.public_key.data(), parent.public_key.size()))
    return err(Bip32Error{B::Crypto});
  std::array<std::uint8_t, 37> data;
  std::memcpy(data.data(), parent.public_key.data(), 33);
  put_be32(data.data() + 33, index);
  Wiped64 i;
  hmac_sha512(parent.chain_code, data, i.data());
  // parent + I_L * G: the generator multiplication uses the precomputed table, which is much faster than the
  // variable-base multiplication behind secp256k1_ec_pubkey_tweak_add.
  static constexpr std::array<std::uint8_t, 32> kZero{};
  ExtendedPublicKey child;
  // A zero I_L is allowed and leaves the point equal to the parent's, but
  // secp256k1_ec_pubkey_create refuses zero, so the addition is skipped. This matches the private
  // path, where adding zero succeeds.
  if (std::memcmp(i.data(), kZero.data(), 32) != 0) {
    secp256k1_pubkey tweak_point;
    // Fails exactly when I_L is at least the group order (BIP 32's invalid-key case).
    if (!secp256k1_ec_pubkey_create(ctx(), &tweak_point, i.data())) return err(Bip32Error{B::Crypto});
    const secp256k1_pubkey* terms[2] = {&pk, &tweak_point};
    secp256k1_pubkey sum;
    // Fails when the sum is the point at infinity.
    if (!secp256k1_ec_pubkey_combine(ctx(), &sum, terms, 2)) return err(Bip32Error{B::Crypto});
    pk = sum;
  }
  child.public_key = serialize(pk);
  std::memcpy(child.chain_code.data(), i.data() + 32, 32);
  child.depth = static_cast<std::uint8_t>(parent.depth + 1);
  child.parent_fingerprint = bip32_fingerprint(parent.public_key);
  child.child_number = index;
  return child;
}

namespace {
std::string serialize_ext(std::uint32_t version, std::uint8_t depth, const Fingerprint& fp, std::uint32_t child,
                          const std::array<std::uint8_t, 32>& chain, std::span<const std::uint8_t> key33) {
  SecretVec b(78);  // an xprv's payload holds the secret key
  // The offsets follow from the field sizes: version 4, depth 1, fingerprint 4, child number 4,
  // chain code 32 and key 33, which add up to 78.
  put_be32(b.data(), version);
  b.data()[4] = depth;
  std::memcpy(b.data() + 5, fp.data(), 4);
  put_be32(b.data() + 9, child);
  std::memcpy(b.data() + 13, chain.data(), 32);
  std::memcpy(b.data() + 45, key33.data(), 33);
  return base58check_encode(b.span());
}
}  // namespace

std::string bip32_serialize_xprv(const ExtendedPrivateKey& key) {
  SecretBytes<33> k;
  // The secret starts at offset 1; the byte before it must stay zero, filling the 33-byte key
  // field that a public key uses for its prefix.
  std::memcpy(k.data() + 1, key.secret_key().data(), 32);
  return serialize_ext(0x0488ADE4, key.depth(), key.parent_fingerprint(), key.child_number(), key.chain_code(),
                       k.span());
}

std::string bip32_serialize_xpub(const ExtendedPublicKey& key) {
  return serialize_ext(0x0488B21E, key.depth, key.parent_fingerprint, key.child_number, key.chain_code,
                       key.public_key);
}

}  // namespace platform
