// The private scan steps: a private-pool transaction's share, the commitment append with its marks,
// deposit rights and the holdings order.
#include <gtest/gtest.h>

#include "brelm_zavi/deposit_keys.hpp"
#include "brelm_zavi/deposit_right.hpp"
#include "brelm_token_primitives/btc_spend_builder.hpp"
#include "brelm_token_primitives/token_keys.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/scan_steps.hpp"

namespace zavi_engine {
namespace scan_steps_test {

// At most the first two bytes are non-zero, which keeps the value far below the field modulus, so
// it can serve as a tree leaf.
ScanBytes32 b32(std::uint8_t first, std::uint8_t second = 0) {
  ScanBytes32 b{};
  b[0] = first;
  b[1] = second;
  return b;
}

// The nullifier carries a second byte of 0xEE, so it differs from the last field made from the
// same id. That last field need not equal the leaf at the note's position: the tests below mark
// note 7 on leaf b32(3).
PrivateNote note(std::uint8_t id, std::uint64_t value, std::uint32_t position) {
  return PrivateNote{b32(id, 0xEE), value, position, b32(id)};
}

// Each part is written in the order nullifiers, commitments, received notes, claimed rights. The
// calls share one state, so positions run on from one to the next: the tree holds 2 leaves, then
// 3, then 5.
TEST(ScanSteps, PrivatePoolTransactionShare) {
  WalletScanState s;
  // Nothing for the wallet: the leaves still grow the tree.
  auto none = scan_private_pool_part(s, {{b32(1, 1)}, {b32(1), b32(2)}, {}, {}});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_activity);
  EXPECT_EQ(none->net, 0);
  // Leaves 0 and 1 are now taken, which is why the next note must be at position 2.
  EXPECT_EQ(s.note_tree.size(), 2u);

  // Receive 5000 at position 2.
  const PrivateNote n1 = note(7, 5000, 2);
  auto got = scan_private_pool_part(s, {{}, {b32(3)}, {n1}, {}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->has_activity);
  EXPECT_EQ(got->net, 5000);
  // The mark is what makes the tree keep a path for this leaf, so the witness below can be asked
  // for.
  EXPECT_TRUE(s.note_tree.marks().contains(n1.nullifier));
  EXPECT_TRUE(s.note_tree.witness(2));

  // Spend it and take 3000 back as change: net -2000; the spent note's mark is forgotten.
  const PrivateNote change = note(8, 3000, 4);
  auto spend = scan_private_pool_part(s, {{n1.nullifier}, {b32(4), b32(5)}, {change}, {}});
  ASSERT_TRUE(spend) << spend.error().message();
  // 3000 received less 5000 spent. The change sits at position 4 because the tree held 3 leaves
  // and this part adds leaves 3 and 4.
  EXPECT_EQ(spend->net, -2000);
  EXPECT_FALSE(s.note_tree.marks().contains(n1.nullifier));
  // The nullifier moves from the tree's marks to the spent set, so a later part naming it again
  // can be recognised.
  EXPECT_TRUE(s.spent_nullifiers.contains(n1.nullifier));
  // A known note is spent once: named twice in one transaction, or again by a later one, it counts once.
  auto twice = scan_private_pool_part(s, {{change.nullifier, change.nullifier}, {}, {}, {}});
  ASSERT_TRUE(twice) << twice.error().message();
  // Counted twice, the repeated nullifier would give -6000.
  EXPECT_EQ(twice->net, -3000);
  auto again = scan_private_pool_part(s, {{n1.nullifier, change.nullifier}, {}, {}, {}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->has_activity);
  EXPECT_EQ(again->net, 0);
  // Spent notes are dropped by this call, and by now both the 5000 and the 3000 note are spent.
  order_wallet_holdings(s);
  EXPECT_TRUE(s.notes.empty());
}

TEST(ScanSteps, MarksMustLieAmongTheNewLeaves) {
  WalletScanState s;
  // With two leaves present, the next two get positions 2 and 3, and only those may be marked.
  ASSERT_TRUE(append_wallet_commitments(s, std::vector<ScanBytes32>{b32(1), b32(2)}, {}, {}));
  const std::vector<ScanBytes32> two{b32(3), b32(4)};
  struct Case {
    const char* name;
    std::vector<PrivateNote> marks;
  };
  // Position 1 belongs to an older leaf and 4 is one past the last new one. The last case uses
  // valid positions, but the shared id gives both notes the same nullifier.
  const Case cases[] = {
      {"below the size", {note(1, 1, 1)}},
      {"just past the new leaves", {note(1, 1, 4)}},
      {"one position twice", {note(1, 1, 2), note(2, 1, 2)}},
      {"one nullifier twice", {note(1, 1, 2), note(1, 1, 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = append_wallet_commitments(s, two, c.marks, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid wallet witness mark");
    // The cases share the state, so a refused call must leave the size at 2 or the positions in
    // the following cases would mean something else.
    EXPECT_EQ(s.note_tree.size(), 2u);  // nothing appended
  }
  // The same leaves pass with a valid mark, so it was the marks that were refused. The tree now
  // holds 4 leaves, which makes position 4 valid in the next call and leaves the repeated
  // nullifier as the only reason to refuse it.
  ASSERT_TRUE(append_wallet_commitments(s, two, std::vector<PrivateNote>{note(1, 1, 3)}, {}));
  // A nullifier the wallet already holds unspent cannot be marked again.
  auto again = append_wallet_commitments(s, std::vector<ScanBytes32>{b32(5)}, std::vector<PrivateNote>{note(1, 1, 4)}, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "invalid wallet witness mark");
  // A leaf that is no field element.
  ScanBytes32 big;
  // All bits set is above the field modulus, so the bytes encode no element.
  big.fill(0xFF);
  auto bad = append_wallet_commitments(s, std::vector<ScanBytes32>{big}, {}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid note commitment");
}

TEST(ScanSteps, TheTreeHoldsExactlyTwoToThe32Leaves) {
  std::array<std::optional<ScanBytes32>, 33> slots{};
  // A count of 2^32 - 1 has 32 one bits, so the frontier needs a node at each height from 0 to 31.
  // Slot 32 stays empty; it would stand for a full tree.
  for (unsigned h = 0; h < 32; ++h) slots[h] = b32(0);
  WalletScanState s;
  s.note_tree = brelm_token_primitives::WalletCommitmentTree::from_frontier((std::uint64_t{1} << 32) - 1, slots).value();
  // One place is left, so two leaves must be refused together. The single append that follows
  // succeeds only if the first of them was not kept.
  auto two = append_wallet_commitments(s, std::vector<ScanBytes32>{b32(1), b32(2)}, {}, {});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "wallet commitment tree full");
  ASSERT_TRUE(append_wallet_commitments(s, std::vector<ScanBytes32>{b32(1)}, {}, {}));
  EXPECT_EQ(s.note_tree.size(), std::uint64_t{1} << 32);
  auto more = append_wallet_commitments(s, std::vector<ScanBytes32>{b32(1)}, {}, {});
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message(), "wallet commitment tree full");
}

TEST(ScanSteps, DepositRightsOfTheWalletAndOfOthers) {
  const std::vector<std::uint8_t> seed(64, 3), other_seed(64, 4);
  const ScanBytes32 policy = b32(0x42);
  const auto root = brelm_zavi::derive_deposit_root_key(seed, b32(9));
  const auto other_root = brelm_zavi::derive_deposit_root_key(other_seed, b32(9));
  // Both receivers use the same policy and index 7, so only the root key tells the wallet's from
  // the other.
  const auto mine = brelm_zavi::deposit_receiver_at(root, policy, 7).value();
  const auto theirs = brelm_zavi::deposit_receiver_at(other_root, policy, 7).value();
  const ScanBytes32 txid = b32(0xAB);

  WalletScanState s;
  auto foreign = process_deposit_right(s, root, policy, theirs, txid, 0, 1000);
  ASSERT_TRUE(foreign) << foreign.error().message();
  EXPECT_FALSE(foreign->has_value());
  // Another owner's right still takes leaf 0, because the wallet's tree has to match a pool that
  // holds everyone's rights. Only the record list stays empty.
  EXPECT_EQ(s.deposit_tree.size(), 1u);
  EXPECT_TRUE(s.deposit_rights.empty());

  auto own = process_deposit_right(s, root, policy, mine, txid, 1, 2500);
  ASSERT_TRUE(own) << own.error().message();
  // The returned number is the receiver's index under the root key, not the leaf position, which
  // is 1 here.
  ASSERT_EQ(own.value(), std::optional<std::uint32_t>(7));
  ASSERT_EQ(s.deposit_rights.size(), 1u);
  const auto rec = s.deposit_rights[0];
  EXPECT_EQ(rec.amount, 2500u);
  EXPECT_EQ(rec.index, 7u);
  EXPECT_EQ(rec.position, 1u);
  EXPECT_EQ(rec.policy_id, policy);
  EXPECT_EQ(rec.nonce, brelm_zavi::deposit_right_nonce(policy, txid, 1));
  EXPECT_NE(rec.nonce, brelm_zavi::deposit_right_nonce(policy, txid, 0));  // the index alone changes it
  EXPECT_TRUE(s.deposit_tree.witness(1));

  // A zero amount is refused even for the wallet's own receiver.
  auto zero = process_deposit_right(s, root, policy, mine, txid, 2, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "invalid deposit-right amount");
  // The key schedule's refusal keeps its own kind under the scan's.
  ASSERT_TRUE(zero.error().is<deposit_scan_error::Right>());
  EXPECT_TRUE(zero.error().get_if<deposit_scan_error::Right>()->error.is<brelm_zavi::deposit_field_error::InvalidAmount>());

  // A claim of a right the wallet does not hold changes nothing; its own claim counts as spent.
  auto stranger = scan_private_pool_part(s, {{}, {}, {}, {b32(0x77)}});
  ASSERT_TRUE(stranger);
  EXPECT_FALSE(stranger->has_activity);
  EXPECT_EQ(s.deposit_rights.size(), 1u);
  // The note's position is 0 although two deposit rights were added: notes and rights live in
  // separate trees, and no note leaf has been appended yet.
  auto claim = scan_private_pool_part(s, {{}, {b32(9)}, {note(3, 2400, 0)}, {rec.nullifier}});
  ASSERT_TRUE(claim) << claim.error().message();
  EXPECT_EQ(claim->net, -100);  // 2400 received as a note for the 2500 right
  // A claimed right leaves the list at once, unlike a spent note, which stays until the holdings
  // are ordered.
  EXPECT_TRUE(s.deposit_rights.empty());
}

TEST(ScanSteps, TheWalletsDepositTreeMirrorsThePools) {
  const std::vector<std::uint8_t> seed(64, 3);
  const auto& policy = brelm_zavi::builtin_btc_policy();
  // The wallet state's deposit-key secret is the root key its receivers are made with.
  const auto root = brelm_zavi::derive_deposit_root_key(seed, policy.chain_genesis_hash);
  const auto secret = deposit_key_secret(seed, policy);
  // Compared byte for byte: if the two derivations differed, the wallet would not recognise
  // deposits made to its own receivers.
  EXPECT_TRUE(std::equal(root.span().begin(), root.span().end(), secret.span().begin()));

  const ScanBytes32 digest = b32(0x5D);
  const auto other_root = brelm_zavi::derive_deposit_root_key(std::vector<std::uint8_t>(64, 4), policy.chain_genesis_hash);
  auto pool = brelm_zavi::compile_btc_policy(policy).value();
  WalletScanState s;
  // Indexes 0, 2 and 4 belong to the wallet and 1 and 3 to the other key, which gives the three
  // records expected at the end.
  for (std::uint32_t i = 0; i < 5; ++i) {
    const bool mine = i % 2 == 0;
    const auto receiver = brelm_zavi::deposit_receiver_at(mine ? root : other_root, digest, i).value();
    ScanBytes32 field{};
    // The pool is credited with the receiver from byte 11 on, while the wallet step takes the
    // whole receiver. Both must still arrive at the same leaf.
    std::copy(receiver.begin() + 11, receiver.end(), field.begin());
    const ScanBytes32 txid = b32(0xA0, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(brelm_zavi::credit_private_deposit(pool, digest, txid, i, field, 1000 + i));
    auto got = process_deposit_right(s, root, digest, receiver, txid, i, 1000 + i);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->has_value(), mine);
    EXPECT_EQ(s.deposit_tree.size(), pool.deposit_rights.size);
    // Checked after each deposit, so a difference shows at the index where the trees first part
    // and not only at the end.
    EXPECT_EQ(s.deposit_tree.root_bytes(), brelm_zavi::deposit_right_root(pool.deposit_rights)) << i;
  }
  EXPECT_EQ(s.deposit_rights.size(), 3u);
}

TEST(ScanSteps, HoldingsOrder) {
  WalletScanState s;
  order_wallet_holdings(s);
  EXPECT_TRUE(s.notes.empty());
  // Two notes share the value 5, so their order must come from the nullifier, and they are listed
  // with the larger one first to make the sort swap them.
  s.notes = {{b32(2), 5, 0, {}}, {b32(1), 9, 1, {}}, {b32(1, 1), 5, 2, {}}, {b32(0xF0), 99, 3, {}}};
  s.spent_nullifiers.insert(b32(0xF0), {});  // the largest, but spent
  DepositRightRecord r1, r2, r3;
  r1.amount = 5, r1.nullifier = b32(3);
  r2.amount = 8, r2.nullifier = b32(9);
  r3.amount = 5, r3.nullifier = b32(1);
  s.deposit_rights = {r1, r2, r3};
  // Larger values come first and equal values go by ascending nullifier. The notes end as 9, then
  // 5 under b32(1, 1), then 5 under b32(2); the spent 99 is gone.
  order_wallet_holdings(s);
  ASSERT_EQ(s.notes.size(), 3u);
  EXPECT_EQ(s.notes[0].value, 9u);
  EXPECT_EQ(s.notes[1].nullifier, b32(1, 1));
  EXPECT_EQ(s.notes[2].nullifier, b32(2));
  // The 8 leads, and the two rights of 5 follow by nullifier, b32(1) before b32(3).
  EXPECT_EQ(s.deposit_rights, (std::vector<DepositRightRecord>{r2, r3, r1}));  // reordered, none removed
}

}  // namespace scan_steps_test
}  // namespace zavi_engine

// ---- the private-pool part of a real spend ----

namespace zavi_engine {
namespace scan_steps_test {

// The pool tree as the spend builder reads it; the spend below spends nothing, so no path is asked for.
class EmptyTokenTree final : public brelm_token_primitives::TokenTreeState {
 public:
  std::uint64_t size() const override { return 0; }
  // The root must be that of an empty tree at full depth to agree with a size of 0.
  platform::Result<tesmara::Anchor, brelm_token_primitives::WitnessTreeError> root() const override {
    return tesmara::tesmara_empty_root(tesmara::kMerkleDepth);
  }
  // Any request for a path is an error, so a builder that asked for one would be told the witness
  // is missing.
  platform::Result<tesmara::MerklePath, brelm_token_primitives::WitnessTreeError> path(std::uint32_t) const override {
    return platform::err(brelm_token_primitives::witness_tree_error::MissingWitness{});
  }
};

TEST(ScanSteps, APrivatePoolSpendPaysTheWallet) {
  const std::vector<std::uint8_t> seed(64, 6);
  const auto keys = brelm_token_primitives::account_keys_from_secret(seed).value();
  const auto receiver = brelm_token_primitives::token_receiver_from_secret(seed).value();
  const auto stranger = brelm_token_primitives::token_receiver_from_secret(std::vector<std::uint8_t>(64, 7)).value();
  std::array<std::uint8_t, 32> payer{};
  payer.fill(0x31);
  const EmptyTokenTree tree;
  const std::vector<brelm_token_primitives::TokenOutput> outputs{{receiver, 700}, {stranger, 300}};
  brelm_token_primitives::BtcBundleInputs inputs;
  inputs.payer_key = payer;
  // Only a pointer is stored, so the tree must stay alive until the spend has been built.
  inputs.tree = &tree;
  inputs.outputs = outputs;
  auto spend = brelm_token_primitives::build_token_spend(inputs, 0, b32(0xC0));
  ASSERT_TRUE(spend) << spend.error().message();

  // The last argument is the tree size before this spend; with 0, a note's position equals its
  // index among the spend's commitments.
  auto part = read_private_pool_part(keys, spend.value(), 0);
  ASSERT_TRUE(part) << part.error().message();
  // Only the 700 output opens with the wallet's keys. The 300 paid to the stranger shows up as a
  // commitment and nothing more.
  ASSERT_EQ(part->received.size(), 1u);
  EXPECT_EQ(part->received[0].value, 700u);
  // Each action reveals one nullifier and adds one commitment, even in a spend that consumes no
  // real note. Two outputs need at least two actions.
  EXPECT_EQ(part->commitments.size(), part->nullifiers.size());
  EXPECT_GE(part->commitments.size(), 2u);
  // The position is used for the lookup instead of a fixed index, so the test doesn't depend on
  // which action holds the wallet's output.
  EXPECT_EQ(part->commitments[part->received[0].position], part->received[0].commitment);
  EXPECT_TRUE(part->claimed_rights.empty());

  WalletScanState s;
  auto r = scan_private_pool_part(s, part.value());
  ASSERT_TRUE(r) << r.error().message();
  // The 700 counts in full because none of the revealed nullifiers belongs to a note the wallet
  // holds.
  EXPECT_EQ(r->net, 700);
  EXPECT_TRUE(s.note_tree.witness(part->received[0].position));
  // Positions count from the tree's size.
  auto later = read_private_pool_part(keys, spend.value(), 10);
  ASSERT_TRUE(later);
  // With 10 leaves already in the tree, the same note moves by exactly 10.
  EXPECT_EQ(later->received[0].position, part->received[0].position + 10);

  auto cut = spend.value();
  // Losing a single byte at the end must already stop the read.
  cut.resize(cut.size() - 1);
  auto refused = read_private_pool_part(keys, cut, 0);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message().empty());
  // The parse failure comes back as the Spend kind, which keeps it apart from the other pool
  // errors.
  EXPECT_TRUE(refused.error().is<brelm_token_primitives::pool_tree_error::Spend>()) << refused.error().debug();
}

}  // namespace scan_steps_test
}  // namespace zavi_engine
