// The Brelm pool transfer builder in process: the order of its checks and their texts, the balance rule,
// and built transactions that read back, carry a canonical proof, verify and open for their receivers.
#include <gtest/gtest.h>

#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/proof_size.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "pool_transfer_fixture.hpp"

namespace zavi_engine {
namespace pool_transfer_test {

using namespace zavi_engine::testing;

// The key is derived from the seed once, at construction, so a test that changes the seed must set
// the key again. The tree and the inputs grow together through add(), which keeps each input's
// position equal to its leaf's place in the tree.
struct Wallet {
  std::vector<std::uint8_t> seed = wallet_seed();
  tesmara::FullViewingKey fvk = wallet_fvk(seed);
  ListedTree tree;
  std::vector<PoolInput> inputs;

  // The reference points into the inputs vector and may dangle after the next add(), so tests that
  // keep an input copy it.
  PoolInput& add(std::uint64_t value, std::uint8_t salt) {
    const tesmara::Note note = wallet_note(fvk, value, salt);
    // The position is the leaf count before the append: the first note gets 0, the second 1.
    // Adding to the tree first would make every position one too high.
    inputs.push_back(PoolInput{fvk.nullifier(note).to_bytes(), value, note, static_cast<std::uint32_t>(tree.leaves.size())});
    tree.add(note);
    return inputs.back();
  }
};

// A tree that answers the root of another tree: its paths do not lead to the anchor it gives.
class StaleRootTree final : public PoolCommitmentTree {
 public:
  // Both trees are held by reference and must outlive this object.
  StaleRootTree(const ListedTree& current, const ListedTree& old) : current_(current), old_(old) {}
  PoolWitnessResult<tesmara::Anchor> root() const override { return old_.root(); }
  PoolWitnessResult<std::vector<tesmara::MerklePath>> paths(std::span<const PoolLeaf> leaves) const override { return current_.paths(leaves); }

 private:
  const ListedTree& current_;
  const ListedTree& old_;
};

// The receiver comes from a seed filled with 9, while the wallet's is filled with 7, so payment
// and change open under different keys.
PoolPayment payee(std::uint64_t amount) {
  return PoolPayment{brelm_token_primitives::token_receiver_from_secret(wallet_seed(9)).value(), amount};
}

// An empty key stands for the wallet's own seed, so this helper cannot pass an empty key to the
// builder. The signing set is empty too, so a transparent builder given here should carry outputs
// only.
platform::Result<std::vector<std::uint8_t>, PoolTransferError> build(const Wallet& w, std::span<const PoolInput> inputs, const std::optional<PoolPayment>& pay,
                                        std::uint64_t change, std::uint64_t fee, std::uint32_t expiry = 200,
                                        std::span<const std::uint8_t> key = {}, dravo_transparent::TransparentBuilder t = {}) {
  const dravo_transparent::TransparentSigningSet signing;
  return build_pool_transfer(key.empty() ? std::span<const std::uint8_t>(w.seed) : key, w.tree, inputs, pay, change, fee,
                             expiry, std::move(t), signing);
}

// Each case has one bad shape value and a 5-byte key as well. Getting Shape rather than Key proves
// the order; the last call keeps the bad key but has a good shape, and gets Key.
TEST(PoolTransfer, ShapeIsCheckedBeforeTheKeyMaterial) {
  Wallet w;
  w.add(10'000, 1);
  const std::vector<std::uint8_t> bad_key(5, 1);
  std::vector<PoolInput> nine;
  // Nine copies of one note are also duplicates, which alone would give Input, so the count is
  // checked before the inputs themselves.
  for (int i = 0; i < 9; ++i) nine.push_back(w.inputs[0]);
  // The spans look into w.inputs and nine, so neither vector may grow once this table is built.
  const struct {
    const char* what;
    std::span<const PoolInput> inputs;
    std::uint64_t fee;
    std::uint32_t expiry;
  } kCases[] = {
      {"fee 0", w.inputs, 0, 200},
      {"fee past the cap", w.inputs, 2'100'000'000'000'001, 200},
      {"expiry 0", w.inputs, 1000, 0},
      {"expiry at the lock-time threshold", w.inputs, 1000, 500'000'000},
      {"nine inputs", nine, 1000, 200},
  };
  for (const auto& c : kCases) {
    auto r = build(w, c.inputs, payee(9000), 0, c.fee, c.expiry, bad_key);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_TRUE(r.error().is<pool_transfer_error::Shape>()) << c.what;
    EXPECT_EQ(r.error().message(), "invalid BRELM pool transfer") << c.what;
  }
  const auto key = build(w, w.inputs, payee(9000), 0, 1000, 200, bad_key);
  ASSERT_FALSE(key.ok());
  EXPECT_TRUE(key.error().is<pool_transfer_error::Key>());
  EXPECT_EQ(key.error().message(), "expected a 32-byte token key or a 64-byte bRelm Wallet seed");
}

// Each case changes one thing about otherwise good inputs and expects the same error kind and
// text.
TEST(PoolTransfer, InputsMustBeTheKeysNotesDeclaredOnce) {
  Wallet w;
  const PoolInput a = w.add(10'000, 1);
  const PoolInput b = w.add(4'000, 2);
  Wallet other;
  other.seed = wallet_seed(3);
  // The key must be replaced before the note is added, or the note would belong to the first
  // wallet after all.
  other.fvk = wallet_fvk(other.seed);
  const PoolInput foreign = other.add(10'000, 1);
  auto zero = a;
  // Only the declared value changes; the note inside still holds 10,000.
  zero.value = 0;
  auto wrong_value = a;
  wrong_value.value = 9'999;
  auto wrong_nullifier = a;
  // Input b stands first in this case, so two different notes declare the same nullifier.
  wrong_nullifier.nullifier = b.nullifier;
  auto v1 = a;
  v1.note.version = tesmara::NoteVersion::V1;
  auto foreign_here = foreign;
  foreign_here.position = 0;
  const struct {
    const char* what;
    std::vector<PoolInput> inputs;
  } kCases[] = {
      {"the same note twice", {a, b, a}},
      {"declared value 0", {zero}},
      {"declared value differs", {wrong_value}},
      {"nullifier of another note", {b, wrong_nullifier}},
      {"a note of the first version", {v1}},
      {"another key's note", {foreign_here}},
  };
  // The first case declares 10,000 + 4,000 + 10,000 = 24,000 against 10,000 paid and in fees, yet
  // gets Input, so the inputs are checked before the balance.
  for (const auto& c : kCases) {
    auto r = build(w, c.inputs, payee(9000), 0, 1000);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_TRUE(r.error().is<pool_transfer_error::Input>()) << c.what;
    EXPECT_EQ(r.error().message(), "invalid or duplicate BRELM input") << c.what;
  }
  // The shape check comes first.
  EXPECT_EQ(build(w, std::vector<PoolInput>{a, a}, payee(9000), 0, 0).error().message(), "invalid BRELM pool transfer");
}

TEST(PoolTransfer, TreeAndOutputRefusalsPassTheirTexts) {
  Wallet w;
  const PoolInput a = w.add(10'000, 1);
  // A note the tree never took, and a tree whose leaf at the note's position is another commitment.
  Wallet sparse;
  sparse.add(10'000, 1);
  // The note gets position 1, then its leaf is removed, leaving one leaf. Position 1 is now past
  // the end, which the reference tree answers with MissingWitness.
  const PoolInput beyond = [&] {
    PoolInput p = sparse.add(5'000, 2);
    sparse.tree.leaves.pop_back();
    return p;
  }();
  Wallet swapped;
  swapped.add(10'000, 1);
  swapped.tree.leaves.clear();
  // The leaf at position 0 now comes from a note with another salt, while the input still holds
  // the first note, so the tree finds a different commitment there.
  swapped.tree.add(wallet_note(swapped.fvk, 10'000, 77));

  // A path that does not hash to the anchor is a bad witness: refused before any proof is made.
  ListedTree old = w.tree;
  // The copy holds the leaf twice, so its root differs from the one-leaf root that w.tree's path
  // leads to.
  old.leaves.push_back(old.leaves.front());
  const StaleRootTree stale(w.tree, old);
  const dravo_transparent::TransparentSigningSet no_keys;
  PoolPayment nowhere = payee(9000);
  // The amount stays valid and balanced, so only the receiver bytes can cause the refusal.
  nowhere.receiver.fill(0xFF);
  using Built = platform::Result<std::vector<std::uint8_t>, PoolTransferError>;
  // The builds run while the table is filled. Some rows break two rules and so fix the order: a
  // zero payment leaves 10,000 against a fee of 1,000 but gets PaymentAmount, and the row with
  // nothing in it gets Empty, not Unbalanced.
  const struct {
    const char* what;
    Built built;
    std::string_view kind;
    const char* error;
  } kCases[] = {
      {"a note the tree never took", build(sparse, std::vector<PoolInput>{beyond}, payee(4000), 0, 1000), "Tree",
       "missing wallet witness"},
      {"another commitment at the note's position", build(swapped, swapped.inputs, payee(9000), 0, 1000), "Tree",
       "wallet witness does not match the note"},
      {"a stale anchor", build_pool_transfer(w.seed, stale, w.inputs, payee(9000), 0, 1000, 200, {}, no_keys), "Spend",
       "All anchors must be equal."},
      {"a zero payment", build(w, w.inputs, payee(0), 0, 1000), "PaymentAmount", "invalid BRELM payment amount"},
      {"a payment past the cap", build(w, w.inputs, payee(2'100'000'000'000'001), 0, 1000), "PaymentAmount",
       "invalid BRELM payment amount"},
      {"no receiver point", build(w, w.inputs, nowhere, 0, 1000), "Receiver", "invalid Harvenel receiver"},
      // Nothing to spend, pay or return: no bundle.
      {"nothing at all", build(w, {}, std::nullopt, 0, 1000), "Empty", "empty BRELM pool transfer"},
      // 10,000 in, 9,000 out: only a fee of 1,000 balances.
      {"a fee too small", build(w, std::vector<PoolInput>{a}, payee(9000), 0, 999), "Unbalanced",
       "BRELM pool transfer does not balance"},
      {"a fee too large", build(w, std::vector<PoolInput>{a}, payee(9000), 0, 1001), "Unbalanced",
       "BRELM pool transfer does not balance"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.built.ok());
    EXPECT_EQ(c.built.error().name(), c.kind);
    EXPECT_EQ(c.built.error().message(), c.error);
  }
  // The tree's own refusal is kept whole.
  const auto* tree = kCases[1].built.error().get_if<pool_transfer_error::Tree>();
  // The row is picked by index, so a row inserted above it in the table would change which error
  // is examined.
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(tree->error.is<pool_witness_error::Witness>());
}

// The transaction read back, and its Harvenel bundle checked as a verifier would.
dravo_primitives::Transaction read_back_and_verify(const std::vector<std::uint8_t>& bytes, std::uint32_t expiry) {
  auto tx = dravo_primitives::read_transaction(bytes, dravo_primitives::BranchId::Nu7);
  EXPECT_TRUE(tx.ok()) << tx.error().message;
  const auto& d = tx->data();
  EXPECT_EQ(d.version, dravo_primitives::TxVersion::v6());
  EXPECT_EQ(d.consensus_branch_id, dravo_primitives::BranchId::Nu7);
  EXPECT_EQ(d.lock_time, 0u);
  EXPECT_EQ(d.expiry_height, expiry);
  EXPECT_FALSE(d.tesmara_bundle || d.velmont_bundle || d.mulvec_bundle);
  EXPECT_TRUE(d.harvenel_bundle.has_value());
  // The ASSERT macros need a function returning void. The missing bundle is already recorded as a
  // failure, and this return keeps the lines below from dereferencing it.
  if (!d.harvenel_bundle) return std::move(tx).value();
  const auto& b = *d.harvenel_bundle;
  // The proof must have exactly the length that belongs to this number of actions, so padding or
  // trailing bytes would fail.
  EXPECT_EQ(b.authorization().proof.size(), tesmara::action_proof_size(b.actions().size()));
  const auto cache = dravo_primitives::prepare_digest_cache(d);
  // The hash is computed from the transaction as read back, so the signatures are checked against
  // what the bytes say.
  const auto sighash = dravo_primitives::tx_signature_hash(cache, dravo_primitives::SighashInput::shielded());
  const auto& keys = tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::V3);
  EXPECT_TRUE(tesmara::verify_authorized_bundle(b, sighash, keys));
  // Any other signature hash fails: the signatures bind this transaction.
  auto other = sighash;
  // One flipped bit, with the bundle and keys unchanged, leaves the hash as the only possible
  // cause of the failure.
  other[0] ^= 1;
  EXPECT_FALSE(tesmara::verify_authorized_bundle(b, other, keys));
  // d and b refer into tx, so the move has to come last.
  return std::move(tx).value();
}

// Tries the key on every action and keeps the values that open, in action order. Outputs for other
// keys are skipped, so comparing the whole list also shows that nothing else opened. The
// transaction must have a Harvenel bundle.
std::vector<std::uint64_t> opened_values(const dravo_primitives::Transaction& tx, const tesmara::IncomingViewingKey& ivk) {
  std::vector<std::uint64_t> out;
  for (const auto& a : tx.data().harvenel_bundle->actions())
    if (auto n = tesmara::try_note_decryption(tesmara::NoteVersion::V2, ivk, tesmara::action_output_view(a)))
      out.push_back(n->note.value.inner());
  return out;
}

TEST(PoolTransfer, BalancedPaymentBuildsProvesAndVerifies) {
  Wallet w;
  w.add(10'000, 1);
  auto bytes = build(w, w.inputs, payee(9000), 0, 1000, 321);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  const auto tx = read_back_and_verify(*bytes, 321);
  EXPECT_FALSE(tx.data().transparent_bundle.has_value());
  ASSERT_TRUE(tx.data().harvenel_bundle.has_value());
  // One spend and one payment still make two actions; the payee's key opens just one of them.
  EXPECT_EQ(tx.data().harvenel_bundle->actions().size(), 2u);
  // The balance is what leaves the pool: 10,000 spent less 9,000 paid is 1,000, all of it the fee.
  EXPECT_EQ(tx.data().harvenel_bundle->value_balance(), 1000);
  EXPECT_EQ(opened_values(tx, wallet_fvk(wallet_seed(9)).ivk()), std::vector<std::uint64_t>{9000});
  // Change 0: nothing comes back to the wallet.
  EXPECT_TRUE(opened_values(tx, w.fvk.scoped_ivk(tesmara::TesmaraKeyScope::Internal)).empty());
  // The spent note's nullifier is revealed.
  bool revealed = false;
  // Searching all actions avoids relying on where the builder places the spend.
  for (const auto& a : tx.data().harvenel_bundle->actions()) revealed = revealed || a.nf.to_bytes() == w.inputs[0].nullifier;
  EXPECT_TRUE(revealed);
}

TEST(PoolTransfer, ChangeAndTransparentOutputShareTheBalance) {
  Wallet w;
  w.add(6'000, 1);
  w.add(4'000, 2);
  dravo_transparent::TransparentBuilder t;
  t.add_output(dravo_transparent::TransparentAddress::public_key_hash(KeyHash{9, 9, 9}), 1'000);
  // 10,000 in; 6,000 paid, 2,000 change, 1,000 out in the clear, 1,000 fee.
  auto bytes = build(w, w.inputs, payee(6000), 2000, 1000, 200, {}, std::move(t));
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  const auto tx = read_back_and_verify(*bytes, 200);
  ASSERT_TRUE(tx.data().transparent_bundle.has_value());
  // With no transparent inputs, the clear output can only be funded from the pool.
  EXPECT_TRUE(tx.data().transparent_bundle->vin.empty());
  ASSERT_EQ(tx.data().transparent_bundle->vout.size(), 1u);
  EXPECT_EQ(tx.data().transparent_bundle->vout[0].value, 1000u);
  // 10,000 spent less 6,000 paid and 2,000 change leaves 2,000, which covers the 1,000 clear
  // output and the 1,000 fee.
  EXPECT_EQ(tx.data().harvenel_bundle->value_balance(), 2000);
  // Change goes to the wallet's internal scope, so it is looked for with that key and not the
  // external one.
  EXPECT_EQ(opened_values(tx, w.fvk.scoped_ivk(tesmara::TesmaraKeyScope::Internal)), std::vector<std::uint64_t>{2000});
  EXPECT_EQ(opened_values(tx, wallet_fvk(wallet_seed(9)).ivk()), std::vector<std::uint64_t>{6000});
}

}  // namespace pool_transfer_test
}  // namespace zavi_engine

namespace zavi_engine {
namespace pool_transfer_test {

using namespace zavi_engine::testing;

// The wallet's persistent tree gives the same anchor as the reference tree and paths the builder takes;
// a note whose leaf was never marked has no witness there (the tree's own text).
TEST(PoolTransfer, WalletTreeViewAnchorsAndWitnessesTheSpends) {
  const auto seed = wallet_seed();
  const auto fvk = wallet_fvk(seed);
  ListedTree listed;
  brelm_token_primitives::WalletCommitmentTree tree;
  std::vector<PoolInput> inputs;
  // The salt also sets value and place: 1,000, 2,000 and 3,000 at positions 0, 1 and 2.
  for (std::uint8_t salt = 1; salt <= 3; ++salt) {
    const tesmara::Note note = wallet_note(fvk, 1000 * salt, salt);
    const auto cmx = tesmara::tesmara_note_cmx(note).to_bytes();
    listed.add(note);
    // The middle note is not the wallet's to spend here: no mark.
    ASSERT_TRUE(tree.append_leaf(cmx, salt == 2 ? std::nullopt : std::optional<Bytes32>(cmx)).ok());
    inputs.push_back(PoolInput{fvk.nullifier(note).to_bytes(), 1000u * salt, note, salt - 1u});
  }
  const WalletTreeView view(tree);
  ASSERT_EQ(view.root()->to_bytes(), listed.root()->to_bytes());
  const dravo_transparent::TransparentSigningSet no_keys;
  // 1,000 + 3,000 in, 2,000 paid, 1,000 change, 1,000 fee.
  const std::vector<PoolInput> spend{inputs[0], inputs[2]};
  auto bytes = build_pool_transfer(seed, view, spend, payee(2000), 1000, 1000, 200, {}, no_keys);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  read_back_and_verify(*bytes, 200);
  // 2,000 in, 1,000 paid and 1,000 fee balance, so the absent mark is what stops this build.
  EXPECT_EQ(build_pool_transfer(seed, view, std::vector<PoolInput>{inputs[1]}, payee(1000), 0, 1000, 200, {}, no_keys)
                .error()
                .message(),
            "wallet witness does not match the note");
}

}  // namespace pool_transfer_test
}  // namespace zavi_engine
