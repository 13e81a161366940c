/*
 * Builds two payload formats by hand, one for the private pool and one for UTXO transfers, and
 * checks what their parsers, hash functions and script finders accept or refuse. Pool::build and
 * transfer write the fields in wire order from adjustable values, so a test can change one value
 * and expect one particular error. op_return wraps such bytes in a script for the finders. The
 * last test replaces filler with a real key, signs the transfer digest with libsecp256k1 and
 * checks key ownership and signature together.
 */
#include <gtest/gtest.h>

#include <secp256k1.h>

#include "brelm_zavi/payloads.hpp"
#include "platform/hex.hpp"
#include "bitcoin_test_support.hpp"

using namespace brelm_zavi;
using namespace brelm_zavi::test_bytes;
using PoolE = PoolWireError;
using TransferE = TransferWireError;

namespace {

// The defaults build a payload the parser accepts, so a test can copy a Pool, change a field and
// tie the refusal to that change.
struct Pool {
  std::uint8_t kind = 1;
  std::uint32_t expiry = 100;
  std::uint64_t fee = 10;
  std::vector<Hash32> inputs = {Hash32{1}};
  std::vector<PublicOutput> outputs;
  Bytes proof = {0xEE};
  Bytes build() const {
    Bytes b = {'Z', 'A', 'V', 'I', 0x05, kind};
    put32(b, expiry);
    put64(b, fee);
    // The count is a single byte, so a Pool must not hold more than 255 inputs. The head up to and
    // including it takes 4 + 1 + 1 + 4 + 8 + 1 = 19 bytes.
    b.push_back(static_cast<std::uint8_t>(inputs.size()));
    for (const auto& i : inputs) b.insert(b.end(), i.begin(), i.end());
    b.push_back(static_cast<std::uint8_t>(outputs.size()));
    for (const auto& o : outputs) {
      // On the wire the key hash comes before the amount, the reverse of the order in which
      // PublicOutput is initialized.
      b.insert(b.end(), o.key_hash.begin(), o.key_hash.end());
      put64(b, o.amount);
    }
    // The proof length takes two bytes, low byte first: 300 would be written as 0x2C, 0x01.
    b.push_back(static_cast<std::uint8_t>(proof.size()));
    b.push_back(static_cast<std::uint8_t>(proof.size() >> 8));
    b.insert(b.end(), proof.begin(), proof.end());
    // The authorizations have no count of their own; the number of inputs fixes their length at 97
    // bytes apiece. This filler is not a real signature, so a successful parse says nothing about
    // authorization.
    b.insert(b.end(), 97 * inputs.size(), 0x02);
    return b;
  }
};

// Success becomes an empty optional, so one comparison checks both that parsing failed and with
// which error.
std::optional<PoolE> pool_error(const Bytes& b) {
  auto r = parse_private_pool_payload(b);
  return r.ok() ? std::nullopt : std::optional(r.error());
}

// An input takes 32 + 33 + 64 = 129 bytes and an output 20 + 8 = 28, so transfer(1, 1) is 7 + 129
// + 1 + 28 + 4 = 169 bytes. The extra bytes land after the expiry, where the format has already
// ended.
Bytes transfer(std::size_t inputs, std::size_t outputs, std::size_t extra = 0) {
  Bytes b = {'Z', 'A', 'V', 'I', 0x01, 1, static_cast<std::uint8_t>(inputs)};
  for (std::size_t i = 0; i < inputs; ++i) {
    b.insert(b.end(), 32, static_cast<std::uint8_t>(i + 1));
    b.insert(b.end(), 33, 0x02);
    b.insert(b.end(), 64, 0x03);
  }
  b.push_back(static_cast<std::uint8_t>(outputs));
  for (std::size_t i = 0; i < outputs; ++i) {
    b.insert(b.end(), 20, 0x0A);
    put64(b, 5);
  }
  put32(b, 1000);
  b.insert(b.end(), extra, 0);
  return b;
}

Bytes op_return(const Bytes& data, bool pushdata1 = false) {
  Bytes s = {0x6a};
  // Up to 75 bytes, the length itself is the push opcode; beyond that, OP_PUSHDATA1 (0x4c) comes
  // first. Both forms hold the length in one byte, so data must not exceed 255 bytes. The flag
  // forces the longer form on short data.
  if (pushdata1 || data.size() > 75) {
    s.push_back(0x4c);
  }
  s.push_back(static_cast<std::uint8_t>(data.size()));
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

}  // namespace

TEST(ZaviPayloads, PrivatePoolParsing) {
  Pool p;
  const Bytes b = p.build();
  // 19 head bytes, 32 for the input, 1 output count, 2 for the proof length, 1 of proof and 97 of
  // authorization.
  ASSERT_EQ(b.size(), 152u);
  auto parsed = parse_private_pool_payload(b);
  ASSERT_TRUE(parsed.ok()) << name(parsed.error());
  EXPECT_EQ(parsed->kind, 1);
  EXPECT_EQ(parsed->inputs.size(), 1u);
  EXPECT_EQ(parsed->authorizations.size(), 1u);
  EXPECT_EQ(parsed->proof, p.proof);
  // The public effects are the payload's prefix up to the proof length.
  const auto effects = public_effects_bytes(*parsed);
  EXPECT_TRUE(std::equal(effects.begin(), effects.end(), b.begin()));
  EXPECT_EQ(effects.size(), 19u + 32u + 1u);

  Bytes trailing = b;
  trailing.push_back(0);
  EXPECT_EQ(pool_error(trailing), PoolE::Length);
  // A known kind with the wrong mix of inputs and outputs is a Shape error, while an unknown kind
  // is a Tag error.
  Pool kind3 = p;
  kind3.kind = 3;
  EXPECT_EQ(pool_error(kind3.build()), PoolE::Shape);
  Pool kind4 = p;
  kind4.kind = 4;
  EXPECT_EQ(pool_error(kind4.build()), PoolE::Tag);
  Pool dup = p;
  dup.inputs = {Hash32{1}, Hash32{1}};
  EXPECT_EQ(pool_error(dup.build()), PoolE::Shape);
  Pool zero_id = p;
  zero_id.inputs = {Hash32{}};
  EXPECT_EQ(pool_error(zero_id.build()), PoolE::Shape);
  Pool no_fee = p;
  no_fee.fee = 0;
  EXPECT_EQ(pool_error(no_fee.build()), PoolE::Shape);
  Pool late = p;
  late.expiry = 500'000'000;
  EXPECT_EQ(pool_error(late.build()), PoolE::Shape);
  Pool kind2 = p;
  kind2.kind = 2;
  kind2.inputs.clear();
  EXPECT_FALSE(pool_error(kind2.build()).has_value());
  // Kind 2 passes with neither inputs nor outputs; kind 3 passes here with one output and no
  // input.
  Pool kind3_ok = kind2;
  kind3_ok.kind = 3;
  kind3_ok.outputs = {PublicOutput{7, KeyHash{1}}};
  EXPECT_FALSE(pool_error(kind3_ok.build()).has_value());
  Pool zero_owner = kind3_ok;
  zero_owner.outputs = {PublicOutput{7, KeyHash{}}};
  EXPECT_EQ(pool_error(zero_owner.build()), PoolE::Shape);
  Pool no_proof = p;
  no_proof.proof.clear();
  EXPECT_EQ(pool_error(no_proof.build()), PoolE::Length);

  // A missing version byte counts as a wrong version, not as a short payload. The 32'769 zero
  // bytes fail on Length although they lack the magic, so the size limit is checked first.
  EXPECT_EQ(pool_error(Bytes{'Z', 'A', 'V', 'I'}), PoolE::Version);
  EXPECT_EQ(pool_error(Bytes{'Z', 'A', 'V', 'I', 0x01, 1}), PoolE::Version);
  EXPECT_EQ(pool_error(Bytes{'Z', 'A', 'V', 'I', 0x05}), PoolE::Length);
  EXPECT_EQ(pool_error(Bytes(32'769, 0)), PoolE::Length);
  // Every truncation of a good payload is refused without reading past its end.
  for (std::size_t n = 0; n < b.size(); ++n) EXPECT_TRUE(pool_error(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n))).has_value());
}

TEST(ZaviPayloads, PrivatePoolHashesAndPush) {
  const Hash32 ctx{0x77};
  auto p = parse_private_pool_payload(Pool{}.build()).value();
  const Hash32 auth = authorization_hash(p, ctx);
  EXPECT_NE(auth, authorization_hash(p, Hash32{0x78}));
  EXPECT_NE(pool_utxo_id(p, ctx, 0), pool_utxo_id(p, ctx, 1));
  // The proof is outside the public effects but inside the authorization hash, so changing it must
  // move the second hash and leave the first alone.
  auto other = p;
  other.proof = {0xEF};
  EXPECT_EQ(public_effects_hash(other, ctx), public_effects_hash(p, ctx));
  EXPECT_NE(authorization_hash(other, ctx), auth);

  auto found = find_private_pool_push(op_return(Pool{}.build()));
  ASSERT_TRUE(found.ok() && found->has_value());
  // A transfer shares the magic but carries version 1, which this finder passes over as not its
  // own instead of reporting an error.
  auto none = find_private_pool_push(op_return(transfer(1, 1)));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  Bytes small = Pool{}.build();
  small.resize(60);  // a push the finder accepts but the parser refuses
  // The fields before the authorization take 55 bytes, so the cut at 60 leaves 5 of its 97 bytes.
  EXPECT_EQ(find_private_pool_push(op_return(small)).error(), PoolE::Length);
  EXPECT_EQ(distinct_count({Hash32{1}, Hash32{2}, Hash32{1}}), 2u);
}

TEST(ZaviPayloads, UtxoTransferParsing) {
  auto t = parse_utxo_transfer_payload(transfer(2, 1));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->inputs.size(), 2u);
  EXPECT_EQ(t->inputs[1].utxo_id[0], 2);
  EXPECT_EQ(t->outputs[0].amount, 5u);
  EXPECT_EQ(t->expiry, 1000u);
  // The largest accepted shape: 7 + 16 * 129 + 1 + 3 * 28 + 4 = 2160. One byte more is refused on
  // size alone in the cases below.
  EXPECT_EQ(transfer(16, 3).size(), 2160u);
  EXPECT_TRUE(parse_utxo_transfer_payload(transfer(16, 3)).ok());
  // The 17-input case ends right at its count byte and still yields Count, so the count is judged
  // before the bytes it calls for.
  struct Case {
    Bytes data;
    TransferE error;
  } cases[] = {
      {transfer(1, 4), TransferE::Count},         {transfer(0, 1), TransferE::Count},  {Bytes{'Z', 'A', 'V', 'I', 0x01, 1, 17}, TransferE::Count},
      {transfer(1, 0), TransferE::Count},         {transfer(1, 1, 1), TransferE::Length}, {Bytes{'Z', 'A', 'V', 'I', 0x01}, TransferE::Length},
      {Bytes{'Z', 'A', 'V', 'I', 0x01, 2}, TransferE::Action}, {Bytes{'Z', 'A', 'V', 'I', 0x02, 1}, TransferE::Version},
      {Bytes(2161, 0), TransferE::Length},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_utxo_transfer_payload(c.data).error(), c.error) << c.data.size();
  const Bytes good = transfer(1, 1);
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(parse_utxo_transfer_payload(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))).ok());
  EXPECT_EQ(message(TransferE::Framing), "BTC wire: Framing");
}

TEST(ZaviPayloads, TransferPushes) {
  auto found = find_utxo_transfer_push(op_return(transfer(1, 1)));
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ(**found, transfer(1, 1));
  EXPECT_EQ(find_utxo_transfer_push(op_return(Bytes{'Z', 'A', 'V', 'I', 0x02, 1})).error(), TransferE::Version);
  EXPECT_EQ(find_utxo_transfer_push(op_return(Bytes{'Z', 'A', 'V', 'I'})).error(), TransferE::Version);
  Bytes forty(40, 0);
  const char magic[] = {'Z', 'A', 'V', 'I', 0x01};
  std::copy(magic, magic + 5, forty.begin());
  // 40 bytes fit a direct push, so the longer OP_PUSHDATA1 form is refused even though the data is
  // the same.
  EXPECT_EQ(find_utxo_transfer_push(op_return(forty, true)).error(), TransferE::Framing);
  Bytes declared_long = op_return(forty);
  // Byte 1 is the direct push length; it now promises 41 bytes while 40 follow.
  declared_long[1] = 41;
  EXPECT_EQ(find_utxo_transfer_push(declared_long).error(), TransferE::Length);
  auto none = find_utxo_transfer_push(Bytes{0x6a, 0x04, 'A', 'B', 'C', 'D'});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(ZaviPayloads, TransferInputOwnershipAndSignature) {
  // RIPEMD-160(SHA-256) of the generator's compressed key (the famous address 1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH).
  auto g = platform::hex_decode("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798").value();
  EXPECT_EQ(platform::hex_encode(hash160(g)), "751e76e8199196d454941c45d1b3a323f1433bd6");

  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  std::array<std::uint8_t, 32> seckey{};
  seckey[31] = 7;
  secp256k1_pubkey pub;
  ASSERT_TRUE(secp256k1_ec_pubkey_create(ctx, &pub, seckey.data()));
  CompressedKey key;
  std::size_t len = 33;
  secp256k1_ec_pubkey_serialize(ctx, key.data(), &len, &pub, SECP256K1_EC_COMPRESSED);

  UtxoTransferPayload t = parse_utxo_transfer_payload(transfer(1, 1)).value();
  // The key must be in place before the digest is taken, so that the signed transfer is the one
  // being checked.
  t.inputs[0].public_key = key;
  const Hash32 pool{5};
  const Hash32 digest = utxo_transfer_digest(t, pool);
  secp256k1_ecdsa_signature sig;
  // With a null nonce function the library uses its deterministic default, so runs give the same
  // signature.
  ASSERT_TRUE(secp256k1_ecdsa_sign(ctx, &sig, digest.data(), seckey.data(), nullptr, nullptr));
  CompactSignature compact;
  secp256k1_ecdsa_signature_serialize_compact(ctx, compact.data(), &sig);
  const KeyHash owner = hash160(key);

  EXPECT_TRUE(input_authorizes_vartime(key, compact, owner, digest));
  // Another owner, another digest, a tampered signature, the high-S twin: all refused.
  EXPECT_FALSE(input_authorizes_vartime(key, compact, KeyHash{1}, digest));
  EXPECT_FALSE(input_authorizes_vartime(key, compact, owner, utxo_transfer_digest(t, Hash32{6})));
  CompactSignature tampered = compact;
  // Byte 10 lies in r, which fills the first 32 bytes; s fills the last 32.
  tampered[10] ^= 1;
  EXPECT_FALSE(input_authorizes_vartime(key, tampered, owner, digest));
  secp256k1_ecdsa_signature high;
  secp256k1_ecdsa_signature_parse_compact(ctx, &high, compact.data());
  // s' = n - s
  static const std::uint8_t n[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                     0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  // Plain ECDSA accepts (r, n - s) wherever it accepts (r, s), so refusing this twin rests on the
  // low-S rule. The library signs with low S, which makes the twin high.
  CompactSignature high_s = compact;
  int borrow = 0;
  // Big-endian subtraction from the last byte up. If s ended in 0x50, 0x41 - 0x50 = -15 would be
  // stored as 241 and 1 borrowed from the next byte. As s is below n, no borrow remains at the
  // end.
  for (int i = 31; i >= 0; --i) {
    int v = n[i] - compact[32 + i] - borrow;
    borrow = v < 0;
    high_s[32 + i] = static_cast<std::uint8_t>(v + (borrow ? 256 : 0));
  }
  EXPECT_FALSE(input_authorizes_vartime(key, high_s, owner, digest));
  // The digest binds the outputs and the expiry.
  UtxoTransferPayload moved = t;
  moved.outputs[0].amount += 1;
  EXPECT_NE(utxo_transfer_digest(moved, pool), digest);
  secp256k1_context_destroy(ctx);
}
