// Spend matching and received-note collection for one bundle at a time.
#include <gtest/gtest.h>

#include "chain_fixture.hpp"
#include "dravo_client_backend/scanning/batch_decryption/decryptor.hpp"
#include "dravo_client_backend/scanning/find.hpp"

namespace dravo_client_backend::scanning {
namespace find_test {

using namespace dcb_scan_test;
using incrementalmerkletree::LeafMarking;
using R = CommitmentRetention;
namespace dec = dravo_client_backend::sync::decryptor;

// A key built from an incoming viewing key alone: it cannot derive nullifiers.
class IvkOnlyKey final : public AccountScanKey<TesmaraProtocol> {
 public:
  // The key map holds scan keys by shared pointer, so this stand-alone key owns copies of the
  // account id and the viewing key and borrows nothing from the fixture.
  IvkOnlyKey(AccountUuid a, tesmara::IncomingViewingKey ivk) : account_(a), ivk_(std::move(ivk)) {}
  TesmaraProtocol::PreparedIvk prepare() const override { return TesmaraProtocol::PreparedIvk(ivk_); }
  AccountUuid account_id() const override { return account_; }
  // With no scope and no nullifier to offer, this key lets a test check that a received note is
  // still reported, with both fields left empty.
  std::optional<Scope> key_scope() const override { return std::nullopt; }
  std::optional<tesmara::Nullifier> nullifier(const tesmara::Note&, std::uint64_t) const override { return std::nullopt; }

 private:
  AccountUuid account_;
  tesmara::IncomingViewingKey ivk_;
};

// Matches come back in the order of the spends, not of the tracked list, and the index in a match
// is the spend's place in the bundle. Here n1 is spend 0 although it is tracked second, and n2 is
// spend 1.
TEST(SpendMatching, FirstTrackedEntryWinsAndUnmatchedAreKept) {
  SeededRandom rng(11);
  const auto n1 = random_velmont_nullifier(rng), n2 = random_velmont_nullifier(rng), n3 = random_velmont_nullifier(rng);
  const auto out = velmont_output(stranger_velmont(1), 1, rng);
  const std::vector<velmont_crypto::SpendDescription> spends = {velmont_spend(n1, out), velmont_spend(n2, out),
                                                                velmont_spend(n3, out)};
  // n2 is tracked twice, for two accounts: the first occurrence names the account.
  const std::vector<std::pair<AccountUuid, velmont_crypto::Nullifier>> tracked = {
      {uuid(7), n2}, {uuid(3), n1}, {uuid(1), n2}};
  // Spend 1 carries n2, which is tracked for uuid(7) and later for uuid(1). A lookup where later
  // entries overwrite earlier ones would report uuid(1) and fail below.
  const auto m = find_spent_nullifiers(std::span(spends), std::span(tracked));
  ASSERT_EQ(m.matched.size(), 2u);
  EXPECT_EQ(m.matched[0], (VelmontScannedSpend{0, n1, uuid(3)}));
  EXPECT_EQ(m.matched[1], (VelmontScannedSpend{1, n2, uuid(7)}));
  EXPECT_EQ(m.unmatched, (std::vector<velmont_crypto::Nullifier>{n3}));

  // With nothing tracked, the three nullifiers must still come back as unmatched, so an empty
  // wallet does not lose them.
  const auto none = find_spent_nullifiers(std::span(spends), std::span<const std::pair<AccountUuid, velmont_crypto::Nullifier>>());
  EXPECT_TRUE(none.matched.empty());
  EXPECT_EQ(none.unmatched.size(), 3u);

  // The action-pool instance over the actions' nullifiers.
  const auto to = stranger_tesmara(rng);
  // The nullifier is passed to the second action only. The first action is built without it, so
  // its own nullifier must end up in the unmatched list.
  const tesmara::Nullifier tn{tesmara::tesmara_rho_dummy(rng).inner};
  std::vector<ActionT> actions = {action_to(to, 1, tesmara::NoteVersion::V1, rng),
                                  action_to(to, 2, tesmara::NoteVersion::V1, rng, tn)};
  const std::vector<std::pair<AccountUuid, tesmara::Nullifier>> ttracked = {{uuid(9), tn}};
  // The element type is spelled out because the vector is not const: std::span(actions) would
  // deduce a span of mutable actions.
  const auto tm = find_spent_nullifiers(std::span<const ActionT>(actions), std::span(ttracked));
  ASSERT_EQ(tm.matched.size(), 1u);
  EXPECT_EQ(tm.matched[0].index, 1u);
  EXPECT_EQ(tm.matched[0].account, uuid(9));
  EXPECT_EQ(tm.unmatched.size(), 1u);
}

// A nullifier one byte away from a tracked one is somebody else's spend: a comparison that skips any
// part of the 32 bytes (a word, the last byte) would take it for the wallet's. Each pool's bundle, in
// the shape the block scan hands over.
TEST(SpendMatching, NearMissNullifiersAreNotTheWalletsSpends) {
  SeededRandom rng(21);
  // The first and the last byte of every 8-byte word.
  const std::size_t flipped[] = {0, 7, 8, 15, 16, 23, 24, 31};
  const auto out = velmont_output(stranger_velmont(2), 1, rng);
  const auto to = stranger_tesmara(rng);
  for (const auto pool : {tesmara::ValuePool::Tesmara, tesmara::ValuePool::Harvenel}) {
    const char* name = pool == tesmara::ValuePool::Harvenel ? "Harvenel" : "Tesmara";
    const tesmara::Nullifier tracked_nf{tesmara::tesmara_rho_dummy(rng).inner};
    const std::vector<std::pair<AccountUuid, tesmara::Nullifier>> tracked = {{uuid(4), tracked_nf}};
    // A fresh bundle is built for each flipped byte, so a failure message names the one byte
    // position that the comparison ignored.
    for (const std::size_t at : flipped) {
      auto bytes = tracked_nf.to_bytes();
      bytes[at] ^= 0x01;  // the low bit keeps the top byte below the modulus: still a canonical encoding
      // Decoding gives an optional value, because not all 32-byte strings encode a field element.
      // The assertion must come before the dereferences below.
      const auto near = tesmara::Nullifier::from_bytes(bytes).to_optional();
      ASSERT_TRUE(near) << name << " byte " << at;
      // The near miss sits at index 0 and the true nullifier at index 1. A comparison that ignores
      // the flipped byte would match both actions, so the match count of 1 and the index of 1
      // would both fail.
      const auto bundle = action_bundle({action_to(to, 1, tesmara::NoteVersion::V2, rng, *near),
                                         action_to(to, 2, tesmara::NoteVersion::V2, rng, tracked_nf)},
                                        pool);
      const auto m = find_spent_nullifiers(std::span(bundle.actions()), std::span(tracked));
      ASSERT_EQ(m.matched.size(), 1u) << name << " byte " << at;
      EXPECT_EQ(m.matched[0].index, 1u) << name << " byte " << at;
      EXPECT_EQ(m.matched[0].account, uuid(4)) << name << " byte " << at;
      ASSERT_EQ(m.unmatched.size(), 1u) << name << " byte " << at;
      EXPECT_EQ(m.unmatched[0], *near) << name << " byte " << at;
    }
  }
  const auto tracked_nf = random_velmont_nullifier(rng);
  const std::vector<std::pair<AccountUuid, velmont_crypto::Nullifier>> tracked = {{uuid(5), tracked_nf}};
  for (const std::size_t at : flipped) {
    auto near = tracked_nf;
    // Here the nullifier's bytes are edited in place with no decoding step, so the high bit can be
    // flipped without checking that the result is a valid encoding.
    near.bytes[at] ^= 0x80;
    const std::vector<velmont_crypto::SpendDescription> spends = {velmont_spend(near, out),
                                                                  velmont_spend(tracked_nf, out)};
    const auto m = find_spent_nullifiers(std::span(spends), std::span(tracked));
    ASSERT_EQ(m.matched.size(), 1u) << "Velmont byte " << at;
    EXPECT_EQ(m.matched[0], (VelmontScannedSpend{1, tracked_nf, uuid(5)})) << "Velmont byte " << at;
    EXPECT_EQ(m.unmatched, (std::vector<velmont_crypto::Nullifier>{near})) << "Velmont byte " << at;
  }
}

// The inputs differ from the tracked outpoint in one part at a time where it matters: other_index
// has the same txid but index 3 instead of 2, so a match on txid alone would wrongly claim it.
// Unmatched outpoints keep their input order.
TEST(SpendMatching, OutpointsByTxidAndIndex) {
  OutPoint known{}, other_index{}, unknown{};
  known.txid.fill(1);
  known.index = 2;
  other_index = known;
  other_index.index = 3;
  unknown.txid.fill(4);
  std::unordered_map<OutPoint, AccountUuid, OutPointHash> tracked{{known, uuid(5)}};
  const std::vector<dravo_transparent::TxIn> vin = {spend_of(unknown), spend_of(known), spend_of(other_index)};
  const auto m = find_spent_outpoints(vin, tracked);
  ASSERT_EQ(m.matched.size(), 1u);
  EXPECT_EQ(m.matched[0], (TransparentSpend{1, known, uuid(5)}));
  EXPECT_EQ(m.unmatched, (std::vector<OutPoint>{unknown, other_index}));
}

// Three actions: one to the account's external address, one to a stranger, one to its internal
// address. Members initialise in declaration order, so network must precede the account, and the
// account must precede the keys derived from it.
struct ReceivedFixture {
  dravo_protocol::WalletNetwork network = all_upgrades_network();
  SeededRandom rng{12};
  TestAccount a = TestAccount::make(network, 0x61, uuid(0x06));
  std::shared_ptr<const AccountScanKeys> keys = dec::build_account_scan_keys({{a.id, a.ufvk}});
  // The vector needs its three slots before the constructor body runs, since action_to receives
  // pointers into it. Slot 1 stays empty because the stranger's note is not requested.
  std::vector<std::optional<tesmara::Note>> notes = std::vector<std::optional<tesmara::Note>>(3);
  std::vector<ActionT> actions;
  ReceivedFixture() {
    const auto stranger = stranger_tesmara(rng);
    actions.push_back(action_to(a.tesmara_external, 1, tesmara::NoteVersion::V2, rng, {}, {}, 1, &notes[0]));
    actions.push_back(action_to(stranger, 2, tesmara::NoteVersion::V2, rng));
    actions.push_back(action_to(a.tesmara_internal, 3, tesmara::NoteVersion::V2, rng, {}, {}, 1, &notes[2]));
  }
  // Builds decryption results by hand, keyed by action index, so no decryptor is needed. Index 1
  // is absent as the stranger's output, index 2 is optional, and index 9 lies outside the
  // three-action bundle.
  DecryptionResults<TesmaraProtocol> results(bool with_last = true) const {
    DecryptionResults<TesmaraProtocol> r;
    r.emplace(0, DecryptedOutput<TesmaraProtocol>{KeyTag{a.id, Scope::External}, *notes[0], a.tesmara_external, {},
                                                  std::nullopt});
    if (with_last)
      r.emplace(2, DecryptedOutput<TesmaraProtocol>{KeyTag{a.id, Scope::Internal}, *notes[2], a.tesmara_internal, {},
                                                    std::nullopt});
    r.emplace(9, DecryptedOutput<TesmaraProtocol>{KeyTag{a.id, Scope::External}, *notes[0], a.tesmara_external, {},
                                                  std::nullopt});
    return r;
  }
};

TEST(ReceivedNotes, RetentionPositionsScopeAndChange) {
  ReceivedFixture f;
  struct Case {
    bool last_commitments;
    bool last_decrypted;
    std::vector<R> retentions;
  };
  // Only the last action's retention varies. If it holds the block's last commitment it becomes a
  // checkpoint at height 40, marked only when it was also decrypted. Otherwise it is marked when
  // decrypted and ephemeral when not.
  const std::vector<Case> cases = {
      {true, true, {R::marked(), R::ephemeral(), R::checkpoint(40, LeafMarking::Marked)}},
      {true, false, {R::marked(), R::ephemeral(), R::checkpoint(40, LeafMarking::None)}},
      {false, true, {R::marked(), R::ephemeral(), R::marked()}},
      {false, false, {R::marked(), R::ephemeral(), R::ephemeral()}},
  };
  for (const auto& c : cases) {
    // The scan removes the entries it uses from this map, so each case needs a new one.
    auto results = f.results(c.last_decrypted);
    const AccountSet spending{f.a.id};
    // The third argument, 100, is the tree position of the bundle's first commitment. Action 0
    // therefore lands at 100 and action 2 at 102: the stranger's action takes up position 101
    // although it yields no output.
    const auto r = find_received_notes(40, c.last_commitments, 100, f.keys->harvenel, spending,
                                       std::span<const ActionT>(f.actions), results, BundleKind::Harvenel);
    std::vector<R> got;
    for (const auto& cm : r.commitments) got.push_back(cm.second);
    EXPECT_EQ(got, c.retentions);
    // Entries 0..n-1 are taken; one beyond the bundle stays in the map.
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(results.contains(9));
    ASSERT_EQ(r.outputs.size(), c.last_decrypted ? 2u : 1u);
    EXPECT_EQ(r.outputs[0].position, 100u);
    EXPECT_EQ(r.outputs[0].recipient_key_scope, Scope::External);
    EXPECT_TRUE(r.outputs[0].is_change);  // the account spent in this transaction, whatever the scope
    EXPECT_EQ(r.outputs[0].bundle_kind, BundleKind::Harvenel);
    if (c.last_decrypted) {
      EXPECT_EQ(r.outputs[1].position, 102u);
      EXPECT_EQ(r.outputs[1].recipient_key_scope, Scope::Internal);
      // The expected nullifier comes from the account's tesmara viewing key even though the bundle
      // is Harvenel, as the fixture uses the same key for both.
      EXPECT_EQ(r.outputs[1].nullifier, f.a.ufvk.tesmara->nullifier(*f.notes[2]));
    }
  }
}

TEST(ReceivedNotes, TesmaraAndHarvenelInstancesDifferOnlyInBundleKind) {
  ReceivedFixture f;
  auto r1 = f.results();
  auto r2 = f.results();
  // With no spending account, no output is change. This includes the note sent to the internal
  // address, so the internal scope alone does not make a note change.
  const AccountSet nobody;
  const auto t = find_received_notes(5, true, 0, f.keys->tesmara, nobody, std::span<const ActionT>(f.actions), r1,
                                     BundleKind::Tesmara);
  const auto h = find_received_notes(5, true, 0, f.keys->harvenel, nobody, std::span<const ActionT>(f.actions), r2,
                                     BundleKind::Harvenel);
  // This must be an assertion that stops the test, because the loop indexes both lists by the
  // length of the first.
  ASSERT_EQ(t.outputs.size(), h.outputs.size());
  for (std::size_t i = 0; i < t.outputs.size(); ++i) {
    EXPECT_EQ(t.outputs[i].bundle_kind, BundleKind::Tesmara);
    EXPECT_EQ(h.outputs[i].bundle_kind, BundleKind::Harvenel);
    EXPECT_EQ(t.outputs[i].position, h.outputs[i].position);
    EXPECT_EQ(t.outputs[i].nullifier, h.outputs[i].nullifier);
    EXPECT_EQ(t.outputs[i].account, h.outputs[i].account);
    EXPECT_FALSE(t.outputs[i].is_change);
  }
  EXPECT_EQ(t.commitments.size(), h.commitments.size());
}

TEST(ReceivedNotes, KeyWithoutNullifiersAndAMissingKey) {
  ReceivedFixture f;
  // Holds the external key only. That is enough for the first call, whose single result is tagged
  // External, and leaves the second call without a match for the Internal tag.
  ScanKeyMap<TesmaraProtocol> ivk_only;
  ivk_only.emplace(KeyTag{f.a.id, Scope::External},
                   std::make_shared<IvkOnlyKey>(f.a.id, f.a.ufvk.tesmara->scoped_ivk(tesmara::TesmaraKeyScope::External)));
  DecryptionResults<TesmaraProtocol> only_first;
  // Only result 0 is copied over, so the lookup of the missing internal key is not reached in this
  // call.
  only_first.emplace(0, f.results().at(0));
  const auto r = find_received_notes(5, false, 0, ivk_only, AccountSet{}, std::span<const ActionT>(f.actions),
                                     only_first, BundleKind::Tesmara);
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_FALSE(r.outputs[0].nullifier);
  EXPECT_FALSE(r.outputs[0].recipient_key_scope);

  // A result naming the account's internal key while the map holds only its external key.
  auto results = f.results();
  // Result 0 finds its key, but result 2 is tagged Internal and does not. A try block is used
  // instead of EXPECT_THROW so that the panic's message can be checked too.
  try {
    (void)find_received_notes(5, false, 0, ivk_only, AccountSet{}, std::span<const ActionT>(f.actions), results,
                              BundleKind::Tesmara);
    FAIL() << "a result without its key is a broken invariant";
  } catch (const platform::Panic& p) {
    EXPECT_EQ(p.message(), "Key is available for decrypted output");
  }
}

// The position is the start plus the index. 0xFFFFFFFE + 1 gives 0xFFFFFFFF, the largest 32-bit
// value, and is accepted. 0xFFFFFFFF + 1 would need a 33rd bit, so it must panic rather than wrap
// to 0 and name the wrong leaf.
TEST(ReceivedNotes, OutputPositionStaysWithin32Bits) {
  EXPECT_EQ(output_position(10, 5), 15u);
  EXPECT_EQ(output_position(0xFFFFFFFEu, 1), 0xFFFFFFFFu);
  EXPECT_THROW((void)output_position(0xFFFFFFFFu, 1), platform::Panic);
}

}  // namespace find_test
}  // namespace dravo_client_backend::scanning
