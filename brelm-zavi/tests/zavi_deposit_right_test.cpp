/*
 * Tests the tree of private deposit rights, from its hashes up to the crediting step that uses
 * them. A credit derives a nonce from e and the outpoint, commits to the field, nonce and amount,
 * and appends that commitment as a leaf; the policy state then also holds the spent outpoint, the
 * new root and the raised totals. Expected values are rebuilt here from the hash definitions, so
 * the incrementally kept frontier is compared with a plain recursive tree. Refusals run on copies
 * of a prepared state, which are then compared with the original.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>

#include "brelm_zavi/deposit_right.hpp"
#include "brelm_zavi/service_operations.hpp"
#include "brelm_zavi/withdrawal.hpp"
#include "platform/sha256.hpp"
#include "vird2_poseidon/poseidon.hpp"

using namespace brelm_zavi;
using marso_curves::Fp;

namespace {

// One text covers both a repeated outpoint and an all-zero e or txid, so the message does not tell
// these cases apart.
const std::string kUsed = "invalid or already used private Bitcoin deposit";
const std::string kAmount = message(BtcError::Amount);

// The Moravi base field order, little-endian.
Hash32 field_order() {
  Hash32 p = (Fp::zero() - Fp::one()).to_bytes();  // p - 1
  // Adds one with carry: a byte of 0xFF wraps to 0 and the loop goes on, and the first byte that
  // does not wrap ends it. The result is the smallest value that is not a canonical encoding.
  for (auto& b : p) {
    if (++b != 0) break;
  }
  return p;
}

// Use this with canonical bytes; a failed parse is not handled here.
Fp fp(const Hash32& b) { return marso_curves::fp_from_repr_checked(b).unwrap(); }

// Root of `leaves` (left-aligned) in a subtree of height `level`, by the definition.
Fp naive_root(const std::vector<Fp>& leaves, unsigned level, std::size_t first = 0) {
  // A subtree that starts behind the last leaf is empty whatever its height, so its known root
  // replaces the recursion.
  if (first >= leaves.size()) return deposit_right_empty_root(level);
  if (level == 0) return leaves[first];
  const std::size_t half = std::size_t{1} << (level - 1);
  if (level > 20 && first + half >= leaves.size())  // the right half is empty: avoid walking huge ranges
    return deposit_right_node_hash(static_cast<std::uint8_t>(level - 1), naive_root(leaves, level - 1, first),
                                   deposit_right_empty_root(level - 1));
  // A node is hashed with the level of its children, so the parents of leaves use level 0.
  return deposit_right_node_hash(static_cast<std::uint8_t>(level - 1), naive_root(leaves, level - 1, first),
                                 naive_root(leaves, level - 1, first + half));
}

// The fixed last byte keeps the id from being all zero, which crediting refuses, even for n = 0.
Hash32 txid_of(std::uint8_t n) {
  Hash32 t{};
  t[0] = n;
  t[31] = 0xEE;
  return t;
}

CompiledBtcPolicy fresh() { return CompiledBtcPolicy{}; }

}  // namespace

TEST(ZaviDepositRight, EmptyRootsAreSuccessiveZeroHashes) {
  Fp node = Fp::zero();
  // Step l hashes two roots of height l into the one of height l + 1, and the constant grows with
  // l. The result of the last step, l = 31, is the root of the whole empty tree.
  for (std::uint64_t l = 0; l < 32; ++l) {
    node = vird2_poseidon::poseidon_hash<3>({Fp::from_u64(0x50425300 + l), node, node});
    EXPECT_EQ(deposit_right_empty_root(static_cast<unsigned>(l + 1)), node) << l;
  }
  EXPECT_EQ(deposit_right_empty_root(0), Fp::zero());
  EXPECT_EQ(deposit_right_root(DepositRightTree{}), node.to_bytes());
  EXPECT_THROW((void)deposit_right_empty_root(33), platform::Panic);
}

TEST(ZaviDepositRight, NonceIsTheWideReductionOfTheDomainDigest) {
  const Hash32 e{1, 2, 3}, t = txid_of(9);
  // Four different bytes make the byte order visible: the output index goes in as 04 03 02 01.
  const std::uint32_t v = 0x01020304;
  std::vector<std::uint8_t> input;
  const std::string domain = "Brelm/BTC/deposit-right/nonce/v1";
  input.insert(input.end(), domain.begin(), domain.end());
  input.push_back(0);
  input.insert(input.end(), e.begin(), e.end());
  input.insert(input.end(), t.begin(), t.end());
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  // 32 domain characters, a zero byte, two 32-byte values and 4 index bytes make 101.
  ASSERT_EQ(input.size(), 101u);
  std::array<std::uint8_t, 64> digest;
  SHA512(input.data(), input.size(), digest.data());
  const Hash32 nonce = deposit_right_nonce(e, t, v);
  EXPECT_EQ(nonce, marso_curves::fp_wide_reduce(digest).to_bytes());
  // The reduced nonce is canonical, so the commitment's field check will not refuse it.
  EXPECT_TRUE(marso_curves::fp_from_repr_checked(nonce).has_value_vartime());
  EXPECT_NE(nonce, deposit_right_nonce(e, t, v + 1));
  EXPECT_NE(nonce, deposit_right_nonce(Hash32{1, 2, 4}, t, v));
}

TEST(ZaviDepositRight, CommitmentChecksAmountAndCanonicalFields) {
  const Hash32 f{5}, n{6};
  auto c = deposit_right_commitment(f, n, 42);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, vird2_poseidon::poseidon_hash<4>({Fp::from_u64(0x50425202), fp(f), fp(n), Fp::from_u64(42)}).to_bytes());
  EXPECT_NE(*c, *deposit_right_commitment(f, n, 43));
  EXPECT_TRUE(deposit_right_commitment(f, n, kMaxBitcoinSupply).ok());
  Hash32 below = field_order();
  // The order is an odd prime, so its lowest byte is not zero and the subtraction needs no borrow.
  below[0] -= 1;  // p - 1 is the largest canonical encoding
  EXPECT_TRUE(deposit_right_commitment(below, n, 1).ok());
  Hash32 high{};
  high.fill(0xFF);
  const struct {
    Hash32 field, nonce;
    std::uint64_t amount;
    const char* message;
  } cases[] = {
      {f, n, 0, "invalid deposit-right amount"},
      {f, n, kMaxBitcoinSupply + 1, "invalid deposit-right amount"},
      {field_order(), n, 1, "noncanonical deposit-right field"},
      {high, n, 1, "noncanonical deposit-right field"},
      {f, field_order(), 1, "noncanonical deposit-right field"},
      // The amount is checked first.
      {field_order(), n, 0, "invalid deposit-right amount"},
  };
  for (const auto& k : cases) EXPECT_EQ(deposit_right_commitment(k.field, k.nonce, k.amount).error().message(), k.message);
}

TEST(ZaviDepositRight, CreditingAppendsLeavesAndRoots) {
  CompiledBtcPolicy s = fresh();
  const Hash32 e{0xE0}, f{0x0F};
  ASSERT_TRUE(credit_private_deposit(s, e, txid_of(1), 0, f, 1000).ok());
  // One leaf at position 0 hashed up with empty siblings.
  const Fp leaf = fp(*deposit_right_commitment(f, deposit_right_nonce(e, txid_of(1), 0), 1000));
  Fp path = leaf;
  // Leaf 0 is a left child at each level, so its right sibling is the empty root of the same
  // height.
  for (unsigned l = 0; l < 32; ++l)
    path = deposit_right_node_hash(static_cast<std::uint8_t>(l), path, deposit_right_empty_root(l));
  EXPECT_EQ(deposit_right_root(s.deposit_rights), path.to_bytes());
  EXPECT_TRUE(s.known_deposit_right_roots.contains(path.to_bytes()));
  EXPECT_TRUE(s.used_reserve_outpoints.contains(BitcoinOutpoint{txid_of(1), 0}));
  EXPECT_EQ(s.private_units, 1000u);
  EXPECT_EQ(s.reserve_backing, 1000u);

  // The frontier's root agrees with the full-tree definition at every size up to 9 leaves.
  std::vector<Fp> leaves = {leaf};
  // The sizes 2 to 9 cross 2, 4 and 8, where an append completes a whole subtree and carries
  // upwards. The amount equals i, so the loop adds 2 + 3 + ... + 9 = 44 units.
  for (std::uint8_t i = 2; i <= 9; ++i) {
    ASSERT_TRUE(credit_private_deposit(s, e, txid_of(i), i, f, i).ok());
    leaves.push_back(fp(*deposit_right_commitment(f, deposit_right_nonce(e, txid_of(i), i), i)));
    EXPECT_EQ(deposit_right_root(s.deposit_rights), naive_root(leaves, 32).to_bytes()) << int(i);
  }
  EXPECT_EQ(s.deposit_rights.size, 9u);
  // Earlier roots stay known after later credits: nine credits leave nine roots.
  EXPECT_EQ(s.known_deposit_right_roots.size(), 9u);
  EXPECT_EQ(s.private_units, 1000u + 44u);
}

TEST(ZaviDepositRight, CreditingRefusalsChangeNothing) {
  const Hash32 e{0xE0}, f{0x0F};
  CompiledBtcPolicy s = fresh();
  ASSERT_TRUE(credit_private_deposit(s, e, txid_of(1), 7, f, 10).ok());
  // Room for five units is left here, so 6 is refused in the table and 5 succeeds at the end of
  // the test.
  CompiledBtcPolicy near_full = fresh();
  near_full.private_units = kMaxBitcoinSupply - 5;
  // The backing total has a bound of its own; private_units is still zero in this state.
  CompiledBtcPolicy backed = fresh();
  backed.reserve_backing = kMaxBitcoinSupply - 5;
  CompiledBtcPolicy full = fresh();
  // A tree of height 32 holds 2^32 leaves, so this size means there is no free position.
  full.deposit_rights.size = std::uint64_t{1} << 32;
  const struct {
    const CompiledBtcPolicy* state;
    Hash32 e, t;
    std::uint32_t v;
    Hash32 f;
    std::uint64_t amount;
    std::string message;
  } cases[] = {
      {&s, e, txid_of(2), 0, f, 0, kAmount},
      {&s, e, txid_of(2), 0, f, kMaxBitcoinSupply + 1, kAmount},
      {&s, Hash32{}, txid_of(2), 0, f, 1, kUsed},
      {&s, e, Hash32{}, 0, f, 1, kUsed},
      // The same outpoint again, whatever its deposit-right field.
      {&s, e, txid_of(1), 7, f, 10, kUsed},
      {&s, e, txid_of(1), 7, Hash32{0x33}, 99, kUsed},
      {&near_full, e, txid_of(2), 0, f, 6, kAmount},
      {&backed, e, txid_of(2), 0, f, 6, kAmount},
      {&s, e, txid_of(2), 0, field_order(), 1, "noncanonical deposit-right field"},
      {&full, e, txid_of(2), 0, f, 1, "private Bitcoin deposit-right tree is full"},
  };
  for (const auto& k : cases) {
    // Crediting changes its argument, so each row works on a fresh copy and the shared states stay
    // as they were for later rows.
    CompiledBtcPolicy copy = *k.state;
    EXPECT_EQ(credit_private_deposit(copy, k.e, k.t, k.v, k.f, k.amount).error().message(), k.message) << k.message;
    EXPECT_EQ(copy.deposit_rights.size, k.state->deposit_rights.size);
    EXPECT_EQ(copy.used_reserve_outpoints.size(), k.state->used_reserve_outpoints.size());
    EXPECT_EQ(copy.private_units, k.state->private_units);
    EXPECT_EQ(copy.known_deposit_right_roots.size(), k.state->known_deposit_right_roots.size());
  }
  // The commitment's own refusal is carried, not only its text.
  CompiledBtcPolicy copy = s;
  auto noncanonical = credit_private_deposit(copy, e, txid_of(2), 0, field_order(), 1);
  // The pointer refers into the error held by noncanonical, so that result must outlive it.
  const auto* commitment = noncanonical.error().get_if<deposit_credit_error::Commitment>();
  ASSERT_NE(commitment, nullptr);
  EXPECT_TRUE(commitment->error.is<deposit_field_error::NoncanonicalField>());
  // Same txid, other output: a different outpoint.
  EXPECT_TRUE(credit_private_deposit(s, e, txid_of(1), 8, f, 10).ok());
  // Exactly up to the supply bound.
  CompiledBtcPolicy edge = fresh();
  // The whole supply in a single credit fits exactly, and the next unit is refused.
  EXPECT_TRUE(credit_private_deposit(edge, e, txid_of(3), 0, f, kMaxBitcoinSupply).ok());
  EXPECT_EQ(credit_private_deposit(edge, e, txid_of(4), 0, f, 1).error().message(), kAmount);
  EXPECT_TRUE(credit_private_deposit(near_full, e, txid_of(2), 0, f, 5).ok());
}

TEST(ZaviDepositRight, LastLeafFillsTheTree) {
  // A frontier one short of full: every ommer set. Appending completes the tree; one more is refused.
  CompiledBtcPolicy s = fresh();
  // The size 2^32 - 1 has its low 32 bits all set, so the last append combines with a stored ommer
  // at each of the 32 levels.
  s.deposit_rights.size = (std::uint64_t{1} << 32) - 1;
  // Empty roots are convenient ommers here: they are canonical and the expected root can be
  // computed from them without real leaves.
  for (unsigned l = 0; l < 32; ++l) s.deposit_rights.ommers[l] = deposit_right_empty_root(l).to_bytes();
  const Hash32 e{0xE0}, f{0x0F};
  ASSERT_TRUE(credit_private_deposit(s, e, txid_of(1), 0, f, 1).ok());
  Fp node = fp(*deposit_right_commitment(f, deposit_right_nonce(e, txid_of(1), 0), 1));
  // The last leaf is a right child at each level, so the stored ommer goes on the left, the
  // reverse of the first-leaf case.
  for (unsigned l = 0; l < 32; ++l)
    node = deposit_right_node_hash(static_cast<std::uint8_t>(l), deposit_right_empty_root(l), node);
  EXPECT_EQ(deposit_right_root(s.deposit_rights), node.to_bytes());
  EXPECT_EQ(credit_private_deposit(s, e, txid_of(2), 0, f, 1).error().message(), "private Bitcoin deposit-right tree is full");
}
