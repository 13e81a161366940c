/*
 * Follows a ZaviState from a policy to the full mainnet setup. A BtcPolicy is validated and
 * compiled, install_electrum_epoch turns it into a state, and the plain epoch, the receiver
 * directory, the multisig reserve and the deposit right are then installed in that order, each
 * relying on what came before. The helpers supply valid inputs, so a test can spoil one value and
 * expect a refusal.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "brelm_zavi/ed25519.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "bitcoin_test_support.hpp"

using namespace brelm_zavi;
using namespace brelm_zavi::test_bytes;

namespace {

// Needs exactly 64 hex digits, because the decoded bytes are copied into a 32-byte value without a
// length check. The byte order is kept, so a block hash written in display form stays in display
// form.
Hash32 hex32(std::string_view h) {
  auto b = platform::hex_decode(h).value();
  Hash32 out;
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// The public key of an Ed25519 private key taken from a fixed seed and a label.
Hash32 test_ed25519_key(std::string_view label) {
  // The label is hashed into the seed, so a label gives the same key on every run and different
  // labels give different keys, with no key material stored in the test.
  const std::string seed_text = "brelm zavi test policy seed/" + std::string(label);
  const Hash32 seed = platform::sha256(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(seed_text.data()), seed_text.size()));
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  Hash32 pub{};
  // In and out parameter: the buffer size going in, the number of bytes written coming out.
  std::size_t len = pub.size();
  EVP_PKEY_get_raw_public_key(key, pub.data(), &len);
  EVP_PKEY_free(key);
  return pub;
}

// A valid policy that the tests copy and then spoil. Hash32{0xB1} sets the first byte and leaves
// the rest zero; what matters is that the two genesis hashes differ.
BtcPolicy test_policy() {
  BtcPolicy p;
  p.chain_genesis_hash = Hash32{0xB1};
  p.bitcoin_genesis_hash = hex32("000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  p.activation_height = 1;
  p.policy_commitment = Hash32{0xC0};
  p.threshold = 2;
  std::array<Hash32, 3> keys = {test_ed25519_key("a"), test_ed25519_key("b"), test_ed25519_key("c")};
  // Policy keys must be in ascending order, and the order of keys derived from hashed labels
  // cannot be seen from the labels.
  std::sort(keys.begin(), keys.end());
  p.policy_keys = keys;
  return p;
}

BitcoinHeaderBootstrap genesis_bootstrap() {
  BitcoinHeaderBootstrap b;
  b.header = bitcoin_genesis_header();
  b.times = {1231006505};
  b.period_start_time = 1231006505;
  b.chainwork = block_work(target_from_bits(bitcoin_mainnet_params().pow_limit, 0x1d00ffff).value()).value().to_be_bytes();
  return b;
}


// The Bitcoin range is 100'000 blocks long, so the default covers heights from 979'673 up to an
// end of 1'079'673. Tests pass 227'931 to work near the lowest accepted height.
ZaviState electrum_state(std::uint32_t first_height = 979'673) {
  const auto first = compile_btc_policy(test_policy()).value();
  const ExtendedKey key = parse_extended_public_key(kM0h)->key;
  return install_electrum_epoch(first, 1, key, genesis_bootstrap(), first_height, 100'000, 1'000'000).value();
}

// Two signatures out of three keys, each taken from branch 4 with a wildcard index; sortedmulti
// orders the derived keys itself, so their order in this text does not affect the script.
ReserveDescriptor descriptor() {
  return parse_reserve_descriptor("wsh(sortedmulti(2," + kM0h + "/4/*," + kM0h1 + "/4/*," + kM0h12h + "/4/*))").value();
}

// A bad policy, a bad argument and an install out of order all return this one value. A case
// proves its rule only if the rest of its input is valid.
const auto kPolicyError = BtcSpvError::of(BtcSpvError::Kind::Policy);

}  // namespace

TEST(ZaviState, Ed25519KeyValidation) {
  // RFC 8032 test 1 public key.
  EXPECT_TRUE(ed25519_public_key_is_valid_vartime(hex32("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
  // Keys derived by test_ed25519_key have to pass as well, since test_policy is built from them.
  EXPECT_TRUE(ed25519_public_key_is_valid_vartime(test_ed25519_key("a")));
  // The identity, a point of order 8, the point (0, -1), and y = p (non-canonical).
  for (auto bad : {"0100000000000000000000000000000000000000000000000000000000000000",
                   "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
                   "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                   "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                   "0200000000000000000000000000000000000000000000000000000000000000"})
    EXPECT_FALSE(ed25519_public_key_is_valid_vartime(hex32(bad))) << bad;
}

TEST(ZaviState, PolicyValidityAndIds) {
  const BtcPolicy p = test_policy();
  EXPECT_TRUE(btc_policy_is_valid(p));
  BtcPolicy dup = p;
  // The keys are sorted, so a duplicate shows up as two equal neighbours: the order must be
  // strictly ascending.
  dup.policy_keys[1] = dup.policy_keys[0];
  BtcPolicy order = p;
  std::swap(order.policy_keys[0], order.policy_keys[2]);
  BtcPolicy zero_threshold = p;
  zero_threshold.threshold = 0;
  BtcPolicy same_genesis = p;
  same_genesis.chain_genesis_hash = p.bitcoin_genesis_hash;
  BtcPolicy bad_key = p;
  // This encodes y = p - 1, the point (0, -1) that the key test refuses. Sorting again afterwards
  // leaves the key itself, not the order, as the reason for refusal.
  bad_key.policy_keys[2] = hex32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  std::sort(bad_key.policy_keys.begin(), bad_key.policy_keys.end());
  // The predicate and the compiler must agree, so that no policy judged invalid can be compiled.
  for (const auto& q : {dup, order, zero_threshold, same_genesis, bad_key}) {
    EXPECT_FALSE(btc_policy_is_valid(q));
    EXPECT_EQ(compile_btc_policy(q).error(), kPolicyError);
  }
  // The activation height is part of what both ids commit to, so changing it alone gives another
  // policy and another pool.
  BtcPolicy other = p;
  other.activation_height = 2;
  EXPECT_NE(btc_policy_id(other), btc_policy_id(p));
  EXPECT_NE(private_pool_id_for(other), private_pool_id_for(p));
}

TEST(ZaviState, ElectrumEpoch) {
  const auto first = compile_btc_policy(test_policy()).value();
  const ExtendedKey key = parse_extended_public_key(kM0h)->key;
  const auto b = genesis_bootstrap();
  auto s = install_electrum_epoch(first, 1, key, b, 979'673, 100'000, 1'000'000);
  ASSERT_TRUE(s.ok());
  // 979'673 + 100'000 = 1'079'673. The bootstrap sits at height 0, so the next header expected is
  // at height 1.
  EXPECT_EQ(s->electrum.end_bitcoin_height, 1'079'673u);
  EXPECT_EQ(s->electrum.first_height_after_bootstrap, 1u);
  EXPECT_FALSE(s->frozen);
  EXPECT_FALSE(s->plain.has_value());
  // The first Bitcoin height must lie above the bootstrap (and above the BIP 34 height for the key).
  EXPECT_EQ(install_electrum_epoch(first, 0, key, b, 979'673, 100'000, 1'000'000).error(), kPolicyError);
  // A range of zero blocks is refused.
  EXPECT_EQ(install_electrum_epoch(first, 1, key, b, 979'673, 0, 1'000'000).error(), kPolicyError);
  BitcoinHeaderBootstrap broken = b;
  // The recorded time no longer matches the genesis header, and the failure is reported as a
  // header error rather than a policy error.
  broken.times = {1};
  EXPECT_EQ(install_electrum_epoch(first, 1, key, broken, 979'673, 10, 0).error(),
            BtcSpvError::of(BtcSpvError::Kind::BitcoinHeaders));
}

TEST(ZaviState, PinsInOrder) {
  ZaviState s = electrum_state();
  const Hash32 quote = test_ed25519_key("quote");
  // The plain range starts exactly where the Electrum range ends.
  EXPECT_EQ(install_plain_deposits_epoch(s, 1, 979'673, 1'667'499'999, 0x8000'0000u, quote).error(), kPolicyError);
  // 0x8000'0000 is 2^31, where hardened BIP 32 indexes begin; a public key cannot derive those,
  // and an end one higher is refused.
  EXPECT_EQ(install_plain_deposits_epoch(s, 1, 979'673, 1'667'500'000, 0x8000'0001u, quote).error(), kPolicyError);
  // 227'930 is refused where 227'931, used in the next test, is accepted.
  EXPECT_EQ(install_plain_deposits_epoch(s, 1, 227'930, 1'667'500'000, 0x8000'0000u, quote).error(), kPolicyError);
  // Hash32{1} is the byte 1 followed by zeros, the identity point refused by the Ed25519 key test.
  EXPECT_EQ(install_plain_deposits_epoch(s, 1, 979'673, 1'667'500'000, 0x8000'0000u, Hash32{1}).error(), kPolicyError);
  // The directory and reserve need the plain epoch first.
  EXPECT_EQ(install_funded_receiver_directory(s).error(), kPolicyError);
  EXPECT_EQ(install_private_multisig_reserve(s, 1, 979'673, Hash32{1}, descriptor()).error(), kPolicyError);
  ASSERT_TRUE(install_plain_deposits_epoch(s, 1, 979'673, 1'667'500'000, 0x8000'0000u, quote).ok());
  // Each pin is set once: the very arguments that just succeeded are refused the second time.
  EXPECT_EQ(install_plain_deposits_epoch(s, 1, 979'673, 1'667'500'000, 0x8000'0000u, quote).error(), kPolicyError);
  ASSERT_TRUE(install_funded_receiver_directory(s).ok());
  // The free index starts at the end of the plain range, and assignment counts down from there.
  EXPECT_EQ(s.directory->next_free_index, 0x8000'0000u);
  EXPECT_EQ(install_funded_receiver_directory(s).error(), kPolicyError);
  EXPECT_EQ(install_deposit_right_on_payment(s, 1).error(), kPolicyError);  // no reserve yet
  EXPECT_EQ(install_private_multisig_reserve(s, 1, 979'673, Hash32{}, descriptor()).error(), kPolicyError);
  ASSERT_TRUE(install_private_multisig_reserve(s, 1, 979'673, Hash32{1}, descriptor()).ok());
  EXPECT_EQ(s.reserve->descriptor_commitment, reserve_descriptor_commitment(descriptor()));
  EXPECT_EQ(install_private_multisig_reserve(s, 1, 979'673, Hash32{1}, descriptor()).error(), kPolicyError);
  // Having the reserve is not enough; version 2 becomes active only with the deposit right, from
  // the height given to that install, so height 1 is active below and height 0 is not.
  EXPECT_FALSE(spv_v2_active_at(s, 5));
  EXPECT_EQ(spv_v2_context_at(s, 5).error(), BtcSpvError::of(BtcSpvError::Kind::Inactive));
  ASSERT_TRUE(install_deposit_right_on_payment(s, 1).ok());
  EXPECT_TRUE(spv_v2_active_at(s, 1));
  EXPECT_FALSE(spv_v2_active_at(s, 0));
  EXPECT_EQ(install_deposit_right_on_payment(s, 1).error(), kPolicyError);
}

TEST(ZaviState, ReservePreviousHashAgainstTheChain) {
  // With the first height at 227'931 the block under it is 227'930, the height of the header
  // planted below.
  ZaviState t = electrum_state(227'931);
  ASSERT_TRUE(install_plain_deposits_epoch(t, 1, 227'931, 1'667'500'000, 0x8000'0000u, test_ed25519_key("q")).ok());
  ASSERT_TRUE(install_funded_receiver_directory(t).ok());
  // The chain is still far below 227,930: nothing to compare.
  ZaviState shorter = t;
  // The chain holds only genesis here, so an arbitrary previous hash is accepted without
  // comparison.
  EXPECT_TRUE(install_private_multisig_reserve(shorter, 1, 227'931, Hash32{9}, descriptor()).ok());
  // Once the active chain holds height 227,930, the previous hash must be that header's.
  BitcoinHeaderEntry tip;
  // The entry goes straight into the map and becomes the best header without any ancestors. That
  // is enough here because the height looked up is the tip's own.
  tip.point.height = 227'930;
  tip.point.hash = Hash32{0x42};
  t.headers.headers.insert(tip.point.hash, tip);
  t.headers.best_hash = tip.point.hash;
  // A copy takes the refusal so that t can still accept the right hash afterwards.
  ZaviState wrong = t;
  EXPECT_EQ(install_private_multisig_reserve(wrong, 1, 227'931, Hash32{9}, descriptor()).error(), kPolicyError);
  EXPECT_FALSE(wrong.reserve.has_value());
  EXPECT_TRUE(install_private_multisig_reserve(t, 1, 227'931, Hash32{0x42}, descriptor()).ok());
  // A first height below the plain epoch's is refused.
  ZaviState low = electrum_state(227'931);
  ASSERT_TRUE(install_plain_deposits_epoch(low, 1, 227'931, 1'667'500'000, 0x8000'0000u, test_ed25519_key("q")).ok());
  ASSERT_TRUE(install_funded_receiver_directory(low).ok());
  EXPECT_EQ(install_private_multisig_reserve(low, 1, 227'930, Hash32{9}, descriptor()).error(), kPolicyError);
}

TEST(ZaviState, MainnetState) {
  const BtcPolicy& p = builtin_btc_policy();
  EXPECT_TRUE(btc_policy_is_valid(p));
  EXPECT_EQ(platform::hex_encode(p.chain_genesis_hash), "014a8ad469ad3830cd915f7031d14dcfaf5d5e8d29f92dae437a1d77a7e7b2b8");
  // One call performs the whole install sequence tested above, so its checks cover every pin from
  // the Electrum range to the deposit right.
  auto s = mainnet_spv_state(compile_btc_policy(p).value());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->electrum.first_bitcoin_height, 979'673u);
  EXPECT_EQ(s->electrum.end_bitcoin_height, 1'079'673u);
  EXPECT_EQ(s->plain->first_index, 1'667'500'000u);
  EXPECT_EQ(s->plain->end_index, 0x8000'0000u);
  // The directory uses the upper part of the plain range. Counting down from 2'147'483'648 to
  // 2'100'000'000 leaves 47'483'648 indexes for receivers.
  EXPECT_EQ(s->directory->first_index, 2'100'000'000u);
  EXPECT_EQ(s->reserve->first_bitcoin_height, 979'673u);
  // The built-in header chain ends directly below the first reserve height, at block 979'672, so
  // its best hash is the hash the reserve pins.
  EXPECT_EQ(s->reserve->previous_bitcoin_hash, s->headers.best_hash);
  EXPECT_TRUE(spv_v2_active_at(*s, 1));
  EXPECT_NE(private_pool_id(), Hash32{});
  // Built twice, the pins are the same.
  auto again = mainnet_spv_state(compile_btc_policy(p).value());
  EXPECT_EQ(again->deposit_right.digest, s->deposit_right.digest);
}
