/*
 * Finds, parses, checks and hashes two kinds of payload carried in output scripts: private pool
 * payloads (tag 0x05) and UTXO transfers (tag 0x01). For each, a find function locates the push
 * and a parser turns its bytes into a struct; pool payloads then also pass a separate validation.
 * The hash functions rebuild bytes from the struct, so signer and verifier must agree on field
 * order and little-endian widths. Signatures are left out of what is signed.
 */
#include "brelm_zavi/payloads.hpp"

#include <openssl/evp.h>
#include <secp256k1.h>

#include <algorithm>

#include "platform/money.hpp"
#include "platform/panic.hpp"
#include "platform/sha256.hpp"
#include "le_read.hpp"
#include "secp_context.hpp"

namespace brelm_zavi {
namespace {

constexpr std::size_t kMaxPoolPayload = 32'768;
// Exactly the largest transfer: 7 header bytes, 16 inputs of 129, an output count, 3 outputs of 28
// and a 4-byte expiry give 7 + 2064 + 1 + 84 + 4 = 2160.
constexpr std::size_t kMaxTransferPayload = 2'160;
constexpr std::uint64_t kMaxDrib = static_cast<std::uint64_t>(platform::kMaxMoney);

// The size test comes first so that the four magic bytes and the tag at index 4 can be read.
bool starts_with_tag(std::span<const std::uint8_t> d, std::uint8_t tag) {
  return d.size() >= 5 && std::equal(kZaviMagic.begin(), kZaviMagic.end(), d.begin()) && d[4] == tag;
}

// Reads 28 bytes, a 20-byte key hash and an 8-byte amount; the caller must have checked that they
// are there.
PublicOutput read_output(std::span<const std::uint8_t> d, std::size_t p) {
  PublicOutput o;
  std::copy(d.begin() + static_cast<std::ptrdiff_t>(p), d.begin() + static_cast<std::ptrdiff_t>(p + 20), o.key_hash.begin());
  o.amount = rd64(d, p + 20);
  return o;
}

}  // namespace

std::string_view name(PoolWireError e) {
  static constexpr std::string_view n[] = {"Version", "Shape", "Length", "Tag"};
  return n[static_cast<std::size_t>(e)];
}
std::string_view name(TransferWireError e) {
  static constexpr std::string_view n[] = {"Version", "Action", "Length", "Framing", "Count"};
  return n[static_cast<std::size_t>(e)];
}
std::string message(TransferWireError e) { return "BTC wire: " + std::string(name(e)); }

// Each count is bounded and compared with the remaining bytes before anything is read. The
// subtraction d.size() - pos cannot wrap, because pos moves only past bytes already checked.
platform::Result<PrivatePoolPayload, PoolWireError> parse_private_pool_payload(std::span<const std::uint8_t> d) {
  using E = PoolWireError;
  if (d.size() > kMaxPoolPayload) return platform::err(E::Length);
  if (!starts_with_tag(d, 0x05)) return platform::err(E::Version);
  if (d.size() == 5) return platform::err(E::Length);
  PrivatePoolPayload p;
  p.kind = d[5];
  if (p.kind < 1 || p.kind > 3) return platform::err(E::Tag);
  // The fixed head is 19 bytes: magic and tag (5), kind (1), expiry (4), fee (8) and input count
  // (1).
  if (d.size() < 19) return platform::err(E::Length);
  p.expiry = rd32(d, 6);
  p.fee = rd64(d, 10);
  const std::size_t n = d[18];
  if (n > 16) return platform::err(E::Length);
  std::size_t pos = 19;
  if (d.size() - pos < 32 * n) return platform::err(E::Length);
  p.inputs.resize(n);
  for (auto& id : p.inputs) {
    std::copy(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + 32), id.begin());
    pos += 32;
  }
  if (d.size() - pos < 1) return platform::err(E::Length);
  const std::size_t m = d[pos++];
  if (m > 1) return platform::err(E::Length);
  if (d.size() - pos < 28 * m) return platform::err(E::Length);
  for (std::size_t i = 0; i < m; ++i, pos += 28) p.outputs.push_back(read_output(d, pos));
  if (d.size() - pos < 2) return platform::err(E::Length);
  const std::size_t L = std::size_t{d[pos]} | std::size_t{d[pos + 1]} << 8;
  pos += 2;
  if (L == 0 || L > kMaxPoolPayload) return platform::err(E::Length);
  // The 22 fixed bytes are the 19-byte head, the output count and the 2-byte proof length. Each
  // input costs 129 bytes, a 32-byte id here and a 97-byte authorization after the proof. One
  // input, one output and a 100-byte proof need 22 + 129 + 28 + 100 = 279 bytes.
  const std::size_t total = 22 + 129 * n + 28 * m + L;
  // Demanding equality refuses trailing bytes as well as short data.
  if (total > kMaxPoolPayload || total != d.size() || d.size() - pos < L) return platform::err(E::Length);
  p.proof.assign(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + L));
  pos += L;
  if (d.size() - pos < 97 * n) return platform::err(E::Length);
  p.authorizations.resize(n);
  for (auto& a : p.authorizations) {
    std::copy(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + 33), a.public_key.begin());
    std::copy(d.begin() + static_cast<std::ptrdiff_t>(pos + 33), d.begin() + static_cast<std::ptrdiff_t>(pos + 97), a.signature.begin());
    pos += 97;
  }
  if (auto st = validate_private_pool_payload(p); !st.ok()) return platform::err(st.error());
  return p;
}

// Repeats the parser's size limits because it takes a struct, which may not have come from the
// parser. Signatures are not verified here; only their number is compared with the inputs.
platform::Status<PoolWireError> validate_private_pool_payload(const PrivatePoolPayload& p) {
  using E = PoolWireError;
  const std::size_t n = p.inputs.size(), m = p.outputs.size(), L = p.proof.size();
  if (m > 1 || n > 16 || L < 1 || L > kMaxPoolPayload || 22 + 129 * n + 28 * m + L > kMaxPoolPayload)
    return platform::err(E::Length);
  // Kind 1 spends at least one input and may have an output, kind 2 has neither, and kind 3 has
  // one output and no inputs.
  const bool shape_ok = (p.kind == 1 && n >= 1) || (p.kind == 2 && n == 0 && m == 0) || (p.kind == 3 && n == 0 && m == 1);
  if (!shape_ok) return platform::err(E::Shape);
  if (p.fee < 1 || p.fee > kMaxDrib || p.expiry < 1 || p.expiry > 499'999'999 || p.authorizations.size() != n)
    return platform::err(E::Shape);
  for (const auto& id : p.inputs)
    if (id == Hash32{}) return platform::err(E::Shape);
  if (distinct_count(p.inputs) != n) return platform::err(E::Shape);
  for (const auto& o : p.outputs)
    if (o.key_hash == KeyHash{} || o.amount < 1 || o.amount > kMaxDrib) return platform::err(E::Shape);
  return {};
}

// A script without a matching push is a success holding an empty optional, so callers must tell
// that apart from an error. Failures of the search itself are reported as Length.
platform::Result<std::optional<PrivatePoolPayload>, PoolWireError> find_private_pool_push(std::span<const std::uint8_t> script) {
  using R = platform::Result<std::optional<PrivatePoolPayload>, PoolWireError>;
  auto push = find_zavi_push(script, zavi_tag(0x05), kMaxPoolPayload);
  if (!push.ok()) return platform::err(PoolWireError::Length);
  if (!*push) return R(std::optional<PrivatePoolPayload>{});
  auto parsed = parse_private_pool_payload(**push);
  if (!parsed.ok()) return platform::err(parsed.error());
  return R(std::optional<PrivatePoolPayload>(std::move(parsed).value()));
}

// Produces the same bytes as the start of the wire payload, up to but not including the proof
// length. Proof and authorizations are left out.
std::vector<std::uint8_t> public_effects_bytes(const PrivatePoolPayload& p) {
  std::vector<std::uint8_t> b;
  b.reserve(19 + 32 * p.inputs.size() + 1 + 28 * p.outputs.size());
  for (auto x : kZaviMagic) b.push_back(x);
  b.push_back(0x05);
  b.push_back(p.kind);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(p.expiry >> (8 * i)));
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(p.fee >> (8 * i)));
  b.push_back(static_cast<std::uint8_t>(p.inputs.size()));
  for (const auto& id : p.inputs)
    for (auto x : id) b.push_back(x);
  b.push_back(static_cast<std::uint8_t>(p.outputs.size()));
  for (const auto& o : p.outputs) {
    for (auto x : o.key_hash) b.push_back(x);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(o.amount >> (8 * i)));
  }
  return b;
}

Hash32 public_effects_hash(const PrivatePoolPayload& p, const Hash32& ctx) {
  const auto effects = public_effects_bytes(p);
  return zavi_tagged_hash("private-pool-v5/public-effects", {ctx, effects});
}

// Hashes the effects hash together with the proof, so changing either changes the result. The
// authorizations stay out, since a signature cannot cover itself.
Hash32 authorization_hash(const PrivatePoolPayload& p, const Hash32& ctx) {
  const Hash32 effects = public_effects_hash(p, ctx);
  return zavi_tagged_hash("private-pool-v5/authorization", {effects, p.proof});
}

// The index separates outputs of one payload. Because the id builds on authorization_hash,
// replacing a signature does not change it.
Hash32 pool_utxo_id(const PrivatePoolPayload& p, const Hash32& ctx, std::uint32_t index) {
  const Hash32 auth = authorization_hash(p, ctx);
  const auto i = le32(index);
  return zavi_tagged_hash("utxo", {auth, i});
}

// Data without the magic is somebody else's and gives an empty result. Once the magic matches, a
// wrong tag, length or push form is an error.
platform::Result<std::optional<Bytes>, TransferWireError> find_utxo_transfer_push(std::span<const std::uint8_t> script) {
  using E = TransferWireError;
  using R = platform::Result<std::optional<Bytes>, E>;
  const auto none = [] { return R(std::optional<Bytes>{}); };
  const auto push = op_return_push(script);
  if (!push) return none();
  const std::uint64_t len = push->declared_len;
  const auto data = script.subspan(push->data_pos);
  if (data.size() < 4 || !std::equal(kZaviMagic.begin(), kZaviMagic.end(), data.begin())) return none();
  if (data.size() == 4 || data[4] != 0x01) return platform::err(E::Version);
  if (data.size() < 6 || data.size() > kMaxTransferPayload || len != data.size()) return platform::err(E::Length);
  // Only the shortest push opcode for the length is accepted, so one payload has one script
  // encoding.
  if (push->op != minimal_push_opcode(len)) return platform::err(E::Framing);
  return R(std::optional<Bytes>(Bytes(data.begin(), data.end())));
}

// Checks structure only; amounts, repeated inputs and signatures are not examined here.
platform::Result<UtxoTransferPayload, TransferWireError> parse_utxo_transfer_payload(std::span<const std::uint8_t> d) {
  using E = TransferWireError;
  if (d.size() > kMaxTransferPayload) return platform::err(E::Length);
  if (!starts_with_tag(d, 0x01)) return platform::err(E::Version);
  if (d.size() == 5) return platform::err(E::Length);
  if (d[5] != 1) return platform::err(E::Action);
  if (d.size() == 6) return platform::err(E::Length);
  const std::size_t c = d[6];
  if (c == 0 || c > 16) return platform::err(E::Count);
  std::size_t pos = 7;
  if (d.size() - pos < 129 * c) return platform::err(E::Length);
  UtxoTransferPayload t;
  t.inputs.resize(c);
  for (auto& in : t.inputs) {
    auto at = [&](std::size_t off) { return d.begin() + static_cast<std::ptrdiff_t>(pos + off); };
    std::copy(at(0), at(32), in.utxo_id.begin());
    std::copy(at(32), at(65), in.public_key.begin());
    std::copy(at(65), at(129), in.signature.begin());
    pos += 129;
  }
  if (d.size() - pos < 1) return platform::err(E::Length);
  const std::size_t m = d[pos++];
  if (m == 0 || m > 3) return platform::err(E::Count);
  if (d.size() - pos < 28 * m) return platform::err(E::Length);
  for (std::size_t i = 0; i < m; ++i, pos += 28) t.outputs.push_back(read_output(d, pos));
  if (d.size() - pos < 4) return platform::err(E::Length);
  t.expiry = rd32(d, pos);
  pos += 4;
  // The expiry must be the last field, so extra bytes are refused.
  if (pos != d.size()) return platform::err(E::Length);
  return t;
}

// Takes its argument by value, so sorting leaves the caller's order alone. Three ids of which two
// are equal give 2.
std::size_t distinct_count(std::vector<Hash32> values) {
  std::sort(values.begin(), values.end());
  return static_cast<std::size_t>(std::unique(values.begin(), values.end()) - values.begin());
}

KeyHash hash160(std::span<const std::uint8_t> data) {
  const Hash32 sha = platform::sha256(data);
  KeyHash out{};
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_ripemd160(), nullptr) && EVP_DigestUpdate(ctx, sha.data(), sha.size()) &&
                  EVP_DigestFinal_ex(ctx, out.data(), &len) && len == 20;
  // Freed before the panic check so that both outcomes release it; OpenSSL accepts null here.
  EVP_MD_CTX_free(ctx);
  if (!ok) platform::panic("RIPEMD-160 is available");
  return out;
}

// Covers ids and public keys of the inputs, but not their signatures. The counts in front of both
// lists keep inputs and outputs from being read across their boundary.
Hash32 utxo_transfer_digest(const UtxoTransferPayload& t, const Hash32& ctx) {
  std::vector<std::uint8_t> body;
  body.push_back(static_cast<std::uint8_t>(t.inputs.size()));
  for (const auto& in : t.inputs) {
    for (auto x : in.utxo_id) body.push_back(x);
    for (auto x : in.public_key) body.push_back(x);
  }
  body.push_back(static_cast<std::uint8_t>(t.outputs.size()));
  for (const auto& o : t.outputs) {
    for (auto x : o.key_hash) body.push_back(x);
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<std::uint8_t>(o.amount >> (8 * i)));
  }
  const auto expiry = le32(t.expiry);
  return zavi_tagged_hash("utxo-transfer", {ctx, body, expiry});
}

// The key must hash to the owner before its signature counts; a valid signature by another key is
// refused.
bool input_authorizes_vartime(const CompressedKey& public_key, const CompactSignature& signature, const KeyHash& owner,
                              const Hash32& digest) {
  if (hash160(public_key) != owner) return false;
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_parse(secp(), &pk, public_key.data(), public_key.size())) return false;
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ecdsa_signature_parse_compact(secp(), &sig, signature.data())) return false;
  // libsecp256k1 refuses high-S signatures in verification.
  return secp256k1_ecdsa_verify(secp(), &sig, digest.data(), &pk) == 1;
}

}  // namespace brelm_zavi
