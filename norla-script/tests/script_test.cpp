/*
 * Exercises script verification, signature-operation counts and cache keys with real signatures
 * over small hand-built transactions. The helpers at the top build keys, scripts, inputs and
 * outputs, and Fixture combines them into an editable transaction. A typical test signs with
 * Fixture::sign(), puts the result into an input's unlocking script and compares the text from
 * Fixture::verify(). Signing before the unlocking scripts are filled in works because the
 * signature hash does not cover them. Variants are made on copies of a fixture, so one case does
 * not disturb the next.
 */
#include <gtest/gtest.h>

#include <random>

#include <secp256k1.h>

#include "dravo_script/pattern.hpp"
#include "norla_script/script.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"

namespace norla_script {
namespace {

namespace tx = norla_chain::transaction;
namespace params = norla_chain::parameters;
using norla_chain::transparent::Output;
using dravo_script::Bytes;

// Gives a distinct, valid key for each n: the leading 0x42 keeps the number above zero and below
// the curve order, whose first byte is 0xff.
std::array<std::uint8_t, 32> secret(std::uint8_t n) {
  std::array<std::uint8_t, 32> s{};
  s[0] = 0x42;
  s[31] = n;
  return s;
}
Bytes pubkey(std::uint8_t n) {
  const auto k = platform::secp256k1_public_key(secret(n)).value();
  return Bytes(k.begin(), k.end());
}
Bytes hash160(const Bytes& b) {
  const auto h = platform::hash160(b);
  return Bytes(h.begin(), h.end());
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Lets the script library choose the push opcode, so the test scripts use its own encoding for
// data of any length used here.
Bytes push(const Bytes& data) { return dravo_script::serialize_opcode(*dravo_script::push_value_from_slice(data)); }
// DUP HASH160 <hash> EQUALVERIFY CHECKSIG: a wrong key aborts at EQUALVERIFY, while a wrong
// signature just leaves false.
Bytes p2pkh(const Bytes& key) { return cat({{0x76, 0xa9}, push(hash160(key)), {0x88, 0xac}}); }
// HASH160 <hash> EQUAL, the exact pattern that makes the P2SH flag run the pushed redeem script.
Bytes p2sh(const Bytes& redeem) { return cat({{0xa9}, push(hash160(redeem)), {0x87}}); }

Output output(std::int64_t value, Bytes script) {
  Output o;
  o.value = norla_chain::Amount<norla_chain::NonNegative>::from_i64(value).value();
  o.lock_script.bytes = std::move(script);
  return o;
}

// A non-zero n makes the previous output non-null, so the input is not taken for a coinbase. The
// default sequence is final, so lock-time tests have to pass another one.
tx::TxIn input(std::uint8_t n, Bytes script_sig = {}, std::uint32_t sequence = 0xffffffff) {
  tx::TxIn in;
  in.prevout.hash.fill(n);
  in.prevout.index = n;
  in.script_sig = std::move(script_sig);
  in.sequence = sequence;
  return in;
}

// Holds the raw transaction data rather than a finished transaction, so edits to data or spent
// take effect at the next cached(), sign() or verify(). Copies have their own data but share the
// spent list, which is const and gets replaced, not modified.
struct Fixture {
  tx::TransactionData data;
  params::SpentOutputs spent;
  // Only the constructor reads this, copying it into data; a test that wants another version sets
  // data.version.
  tx::TxVersion version = tx::TxVersion::v5();
  params::NetworkUpgrade upgrade = params::NetworkUpgrade::Nu5;

  Fixture(std::vector<tx::TxIn> ins, std::vector<Output> spent_outputs, std::uint32_t lock_time = 0) {
    data.version = version;
    data.consensus_branch_id = params::BranchId::Nu5;
    data.lock_time = lock_time;
    data.transparent_bundle = tx::TransparentBundle{};
    data.transparent_bundle->vin = std::move(ins);
    // There is a single output, so input 1 has no counterpart, which the Single hash type cases
    // rely on.
    tx::TxOut out;
    out.value = 1000;
    out.script_pubkey = p2pkh(pubkey(9));
    data.transparent_bundle->vout.push_back(out);
    spent = std::make_shared<const std::vector<Output>>(std::move(spent_outputs));
  }
  std::shared_ptr<const CachedScriptTransaction> cached() const {
    auto t = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(data));
    auto c = CachedScriptTransaction::create(t, upgrade, spent);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message());
    return c.value();
  }
  // Signs input i by key n over the script the interpreter will be evaluating.
  Bytes sign(std::size_t i, std::uint8_t n, const Bytes& script_code, std::uint8_t hash_type = 0x01) const {
    const auto c = cached();
    tx::ParsedHashType t;
    t.raw = hash_type;
    // The low five bits choose the outputs and 0x80 is the anyone-can-pay bit: 0x83 gives Single
    // with anyone-can-pay, and 0x41 gives All.
    const auto low = hash_type & 0x1f;
    t.outputs = low == 2 ? tx::ParsedHashType::Signed::None
                : low == 3 ? tx::ParsedHashType::Signed::Single
                           : tx::ParsedHashType::Signed::All;
    t.anyone_can_pay = hash_type & 0x80;
    auto digest = tx::script_sighash_callback(c->signing(), i, script_code, t);
    if (!digest) digest = std::array<std::uint8_t, 32>{};  // unsignable: any signature will do
    Bytes sig = platform::secp256k1_sign_der(secret(n), *digest).value();
    // Script signatures are DER followed by one hash type byte, which the interpreter reads back
    // from the end.
    sig.push_back(hash_type);
    return sig;
  }
  std::string verify(std::size_t i) const {
    auto r = is_valid(*cached(), i);
    return r.ok() ? "ok" : r.error().message();
  }
};

// The same DER signature (hash type byte kept) with s replaced by n - s; false when it was already high.
bool to_high_s(Bytes& sig) {
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_ecdsa_signature parsed;
  // The last byte is the hash type and not part of the DER data.
  if (!secp256k1_ecdsa_signature_parse_der(ctx, &parsed, sig.data(), sig.size() - 1)) return false;
  std::array<std::uint8_t, 64> c{};
  secp256k1_ecdsa_signature_serialize_compact(ctx, c.data(), &parsed);
  static constexpr std::uint8_t order[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                             0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                             0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
  // Subtracts s, bytes 32 to 63 of the compact form, from the order, beginning at the least
  // significant byte. With 0x41 in the order and 0x50 in s, d is -15, so 241 is stored and 1 is
  // borrowed from the next byte.
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const int d = order[i] - c[32 + i] - borrow;
    borrow = d < 0;
    c[32 + i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
  secp256k1_ecdsa_signature high;
  if (!secp256k1_ecdsa_signature_parse_compact(ctx, &high, c.data())) return false;
  // Normalizing reports whether the signature was high.
  secp256k1_ecdsa_signature check = high;
  // A result other than 1 means the new s is low, so the input was high already; sig is still
  // untouched at this point.
  if (secp256k1_ecdsa_signature_normalize(ctx, &check, &high) != 1) return false;
  // 72 bytes is the longest DER form: two integers of up to 33 bytes, each with a two-byte header,
  // plus the outer two. The serializer sets len to the size used.
  Bytes der(72);
  std::size_t len = der.size();
  secp256k1_ecdsa_signature_serialize_der(ctx, der.data(), &len, &high);
  der.resize(len);
  der.push_back(sig.back());
  sig = std::move(der);
  return true;
}

// Low s is a relay policy elsewhere, never a consensus rule here: a high-s signature is as valid as its
// low-s twin, in a P2PKH spend and inside a P2SH multisig, under the flags the node verifies with.
TEST(ScriptVerification, HighSSignaturesAreValid) {
  // A 2-of-2 multisig: 0x52 is the number 2, before and after the keys, and 0xae is CHECKMULTISIG.
  const Bytes redeem = cat({{0x52}, push(pubkey(2)), push(pubkey(3)), {0x52, 0xae}});
  Fixture f({input(1), input(2)}, {output(5000, p2pkh(pubkey(1))), output(7000, p2sh(redeem))});
  // The signed script differs by type: the locking script itself for P2PKH, but the redeem script
  // for P2SH.
  Bytes p2pkh_sig = f.sign(0, 1, p2pkh(pubkey(1)));
  Bytes multisig_2 = f.sign(1, 2, redeem);
  const Bytes multisig_3 = f.sign(1, 3, redeem);
  ASSERT_TRUE(to_high_s(p2pkh_sig));
  ASSERT_TRUE(to_high_s(multisig_2));
  f.data.transparent_bundle->vin[0].script_sig = cat({push(p2pkh_sig), push(pubkey(1))});
  // The leading 0x00 feeds the extra item that CHECKMULTISIG pops, and signatures must follow the
  // order of their keys. One is high-s and the other is left as signed, so both forms meet in one
  // check.
  f.data.transparent_bundle->vin[1].script_sig = cat({{0x00}, push(multisig_2), push(multisig_3), push(redeem)});
  EXPECT_EQ(f.verify(0), "ok");
  EXPECT_EQ(f.verify(1), "ok");

  // Still bound to what it signs: the high-s form of another key's signature fails as the low one does.
  Fixture g = f;
  // Key 4 signs but key 1 is presented, so the hash comparison passes and it is the signature
  // check that returns false.
  Bytes other = f.sign(0, 4, p2pkh(pubkey(1)));
  ASSERT_TRUE(to_high_s(other));
  g.data.transparent_bundle->vin[0].script_sig = cat({push(other), push(pubkey(1))});
  EXPECT_EQ(g.verify(0), "script verification failed");
}

TEST(ScriptVerification, PayToPublicKeyHashAndScriptHashInputs) {
  const Bytes redeem = cat({{0x51}, push(pubkey(2)), push(pubkey(3)), {0x52, 0xae}});
  Fixture f({input(1), input(2)}, {output(5000, p2pkh(pubkey(1))), output(7000, p2sh(redeem))});
  f.data.transparent_bundle->vin[0].script_sig = cat({push(f.sign(0, 1, p2pkh(pubkey(1)))), push(pubkey(1))});
  // This 1-of-2 script takes a signature by either key; here the second one signs.
  f.data.transparent_bundle->vin[1].script_sig = cat({{0x00}, push(f.sign(1, 3, redeem)), push(redeem)});
  EXPECT_EQ(f.verify(0), "ok");
  EXPECT_EQ(f.verify(1), "ok");
  EXPECT_EQ(f.verify(2), "input index out of bounds");

  // Failures, each with its text.
  Fixture g = f;
  g.data.transparent_bundle->vin[0].script_sig = cat({push(f.sign(0, 4, p2pkh(pubkey(1)))), push(pubkey(1))});
  EXPECT_EQ(g.verify(0), "script verification failed");
  // Key 4's signature fits its own key, but that key's hash is not the locked one, so EQUALVERIFY
  // aborts and the result is an interpreter error instead of a plain false.
  g.data.transparent_bundle->vin[0].script_sig = cat({push(f.sign(0, 4, p2pkh(pubkey(4)))), push(pubkey(4))});
  EXPECT_EQ(g.verify(0), "PubKey script failed: during interpretation: verify operation failed");
  // 0x61 is NOP, which does nothing but is not a push, and spending P2SH demands a push-only
  // unlocking script.
  g.data.transparent_bundle->vin[1].script_sig = cat({{0x61}, push(redeem)});
  EXPECT_EQ(g.verify(1), "Sig script failed: non-push opcode encountered in script sig when push-only required");
  g.data.transparent_bundle->vin[1].script_sig = cat({{0x00}, push(f.sign(1, 2, redeem)), push(p2pkh(pubkey(2)))});
  EXPECT_EQ(g.verify(1), "script verification failed");  // the pushed script does not match the hash

  // The signature commits to the spent value: another amount breaks it.
  Fixture h = f;
  h.spent = std::make_shared<const std::vector<Output>>(std::vector<Output>{output(5001, p2pkh(pubkey(1))), (*f.spent)[1]});
  EXPECT_EQ(h.verify(0), "script verification failed");
}

TEST(ScriptVerification, IndexCoinbaseAndUpgradeErrors) {
  Fixture fewer({input(1), input(2)}, {output(5000, p2pkh(pubkey(1)))});
  EXPECT_EQ(fewer.verify(0), "input index out of bounds");

  // The default hash together with index 0xffffffff forms the null previous output that marks a
  // coinbase.
  tx::TxIn cb;
  cb.prevout.index = 0xffffffff;
  cb.script_sig = {0x51, 0x51};
  // One spent output is supplied so that the length check passes and the coinbase check is
  // reached.
  Fixture coinbase({cb}, {output(0, {0x51})});
  EXPECT_EQ(coinbase.verify(0), "tx is a coinbase transaction and should not be verified");
  EXPECT_FALSE(coinbase.cached()->cache_key().has_value());

  Fixture wrong_upgrade({input(1)}, {output(5000, {0x51})});
  auto t = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(wrong_upgrade.data));
  // The data names the Nu5 branch, so preparing it for Nu6 fails before any input is looked at.
  auto c = CachedScriptTransaction::create(t, params::NetworkUpgrade::Nu6, wrong_upgrade.spent);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "tx is invalid: invalid consensus branch id");
}

TEST(ScriptVerification, HashTypesOfVersionFiveTransactions) {
  const Bytes lock = cat({push(pubkey(1)), {0xac}});  // pay to public key
  Fixture f({input(1), input(2)}, {output(5000, lock), output(6000, lock)});
  const struct {
    std::size_t input;
    std::uint8_t hash_type;
    std::string expected;
  } cases[] = {
      {0, 0x01, "ok"}, {0, 0x02, "ok"}, {0, 0x03, "ok"}, {0, 0x81, "ok"}, {0, 0x83, "ok"},
      {0, 0x04, "script verification failed"},  // allowed by the interpreter, but no signature hash
      {0, 0x41, "script verification failed"},
      {1, 0x03, "script verification failed"},  // Single without an output at index 1
      {1, 0x01, "ok"},
  };
  for (const auto& c : cases) {
    Fixture g = f;
    // Where a hash type has no digest, sign() still returns a well-formed signature, so the
    // failure comes from the missing digest and not from a decoding error.
    g.data.transparent_bundle->vin[c.input].script_sig = push(f.sign(c.input, 1, lock, c.hash_type));
    EXPECT_EQ(g.verify(c.input), c.expected) << c.input << " " << int(c.hash_type);
  }
}

TEST(ScriptVerification, VersionFourHashesEveryRawHashType) {
  const Bytes lock = cat({push(pubkey(1)), {0xac}});
  Fixture f({input(1), input(2)}, {output(5000, lock), output(6000, lock)});
  f.data.version = tx::TxVersion::v4();
  // Version 4 hashes the raw byte as it is, so 0x04 and 0x41, which version 5 refuses, verify
  // here.
  for (std::uint8_t ht : {0x01, 0x00, 0x04, 0x41, 0x80, 0xff}) {
    Fixture g = f;
    g.data.transparent_bundle->vin[0].script_sig = push(f.sign(0, 1, lock, ht));
    EXPECT_EQ(g.verify(0), "ok") << int(ht);
  }
  Fixture single = f;  // Single on an input without a matching output is still hashed
  single.data.transparent_bundle->vin[1].script_sig = push(f.sign(1, 1, lock, 0x03));
  EXPECT_EQ(single.verify(1), "ok");
}

TEST(ScriptVerification, RandomUnlockingScriptsNeverCrash) {
  // The fixed seed makes each run try the same scripts, so a failure can be repeated.
  std::mt19937_64 rng(99);
  const Bytes lock = cat({push(pubkey(1)), {0xac}});
  for (const bool v4 : {false, true}) {
    Fixture f({input(1)}, {output(5000, lock)});
    if (v4) f.data.version = tx::TxVersion::v4();
    const Bytes good = f.sign(0, 1, lock);
    for (int i = 0; i < 300; ++i) {
      Bytes sig = good;
      // Overwrites up to three positions; a byte may get its old value back, so a script could
      // remain valid and the test only asks that some result text is returned.
      for (int k = 0; k < 3; ++k) sig[rng() % sig.size()] = static_cast<std::uint8_t>(rng());
      Fixture g = f;
      // Odd rounds push the damaged signature, which reaches signature decoding; even rounds use a
      // random-length prefix of it as the script itself, which strains opcode parsing.
      g.data.transparent_bundle->vin[0].script_sig = i % 2 ? push(sig) : Bytes(sig.begin(), sig.begin() + rng() % sig.size());
      EXPECT_FALSE(g.verify(0).empty());
    }
  }
}

TEST(ScriptVerification, LockTimeChecks) {
  // The first two rows mix a height with a time, which fails in both directions. Equal locks pass,
  // a script lock one higher fails, and the final sequence 0xffffffff fails even with equal locks,
  // while 0xfffffffe is enough to pass.
  const struct {
    std::uint32_t tx_lock;
    std::int64_t script_lock;
    std::uint32_t sequence;
    std::string expected;
  } cases[] = {
      {500'000'000, 499'999'999, 0, "PubKey script failed: during interpretation: unsatisfied locktime condition"},
      {499'999'999, 500'000'000, 0, "PubKey script failed: during interpretation: unsatisfied locktime condition"},
      {1000, 1000, 0, "ok"},
      {1000, 1000, 0xffffffff, "PubKey script failed: during interpretation: unsatisfied locktime condition"},
      {1000, 999, 0xfffffffe, "ok"},
      {1000, 1001, 0, "PubKey script failed: during interpretation: unsatisfied locktime condition"},
      {600'000'000, 550'000'000, 0, "ok"},
  };
  for (const auto& c : cases) {
    // 0xb1 is CHECKLOCKTIMEVERIFY, which leaves its operand on the stack; as each lock here is
    // non-zero, that operand is also the true result the script ends with.
    const Bytes lock = cat({dravo_script::serialize_opcode(dravo_script::push_value_from_i64(c.script_lock)), {0xb1}});
    Fixture f({input(1, {}, c.sequence)}, {output(5000, lock)}, c.tx_lock);
    EXPECT_EQ(f.verify(0), c.expected) << c.tx_lock << " " << c.script_lock;
  }
}

TEST(SigOpCounts, LegacyAndPayToScriptHash) {
  const Bytes redeem = cat({{0x51}, push(pubkey(2)), push(pubkey(3)), {0x52, 0xae}});
  // Input 1 is a regular P2SH spend, input 2 begins with a NOP and so is not push-only, and input
  // 3 pushes the same script but spends a P2PKH output.
  Fixture f({input(1, cat({{0x00}, push(redeem)})), input(2, cat({{0x61}, push(redeem)})),
             input(3, cat({{0x00}, push(redeem)}))},
            {output(1, p2sh(redeem)), output(1, p2sh(redeem)), output(1, p2pkh(pubkey(1)))});
  const auto c = f.cached();
  EXPECT_EQ(p2sh_sigop_count(*c), 2u);  // the NOP input and the non-P2SH input count 0
  // Legacy: input 1 carries the redeem script as data only; the P2PKH output counts 1.
  EXPECT_EQ(legacy_sigop_count(c->transaction()), 1u);
  // Bare CHECKMULTISIG counts 20 and CHECKSIG 1, and the P2PKH output adds 1, which makes 22.
  f.data.transparent_bundle->vin[0].script_sig = {0xae, 0xac};
  EXPECT_EQ(legacy_sigop_count(tx::Transaction::from_data(f.data)), 22u);
  // Fewer spent outputs than inputs: only the inputs with one are counted.
  EXPECT_EQ(p2sh_sigop_count(c->transaction(), std::span(c->spent_outputs()).first(1)), 2u);
  EXPECT_EQ(p2sh_sigop_count(c->transaction(), {}), 0u);
  EXPECT_EQ(legacy_sigop_count(*f.data.transparent_bundle), 22u);
}

TEST(CoinbaseHeights, ChainEncodingAgreesWithTheScriptLibrary) {
  // The chain model writes coinbase heights itself; they must be the script library's minimal pushes.
  for (std::int64_t v : {0LL, 1LL, 16LL, 17LL, 127LL, 128LL, 255LL, 256LL, 65535LL, 65536LL, 8388607LL, 8388608LL,
                         2147483647LL, -1LL, -129LL}) {
    // The values sit on encoding boundaries: 16 is the last with an opcode of its own, and 128
    // needs a second byte because the top bit is the sign, giving 80 00.
    EXPECT_EQ(norla_chain::transparent::push_value_bytes(v),
              dravo_script::serialize_opcode(dravo_script::push_value_from_i64(v)))
        << v;
  }
}

TEST(CacheKey, PresenceAndWhatItCommitsTo) {
  Fixture f({input(1)}, {output(5000, {0x51})});
  const auto k1 = f.cached()->cache_key();
  ASSERT_TRUE(k1.has_value());
  // Each cached() call prepares the transaction anew, so this shows that equal contents give equal
  // keys.
  EXPECT_EQ(f.cached()->cache_key(), k1);
  // The transaction is identical and only the spent value differs, so the key must take the spent
  // outputs in.
  Fixture other_value({input(1)}, {output(5001, {0x51})});
  EXPECT_NE(other_value.cached()->cache_key(), k1);
  Fixture mismatch({input(1)}, {});
  EXPECT_FALSE(mismatch.cached()->cache_key().has_value());
  Fixture no_inputs({}, {});
  EXPECT_FALSE(no_inputs.cached()->cache_key().has_value());
}

}  // namespace
}  // namespace norla_script
