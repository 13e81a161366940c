// Brelm payments over a BTC wallet state (what a signing session holds): its fee-note records and its
// Brelm note tree give the same quote as the equivalent session view; spent records are left out, a
// malformed one is refused, and a tree whose path misses the note builds nothing.
#include <gtest/gtest.h>

#include "dravo_primitives/serialize.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "pool_transfer_fixture.hpp"
#include "zavi_engine/carrier.hpp"

namespace zavi_engine::brelm_payment {
namespace brelm_payment_state_test {

using namespace zavi_engine::testing;
using platform::json::JsonValue;
using platform::json::json_string;
using platform::json::json_uint;

std::string text_of(const JsonValue& v) {
  platform::json::JsonWriter w;
  w.sorted_value(v);
  return w.str();
}

std::vector<std::uint8_t> record_of(const SessionNote& n) {
  carrier::FeeInputRecord r;
  r.nullifier = n.id;
  r.value = n.value;
  r.recipient = n.note.recipient.to_raw_bytes();
  r.note_value = n.note.value.inner();
  r.rho = n.note.rho.to_bytes();
  r.rseed = n.note.rseed.as_bytes();
  r.note_version = static_cast<std::uint8_t>(n.note.version);
  r.position = n.position;
  return carrier::encode_fee_input_record(r);
}

// The state holding the fixture's notes (in the session's order) over a tree of the same leaves.
BtcWalletState state_of(const SessionFixture& f) {
  BtcWalletState s;
  for (const auto& n : f.session.notes) s.fee_notes.push_back(record_of(n));
  s.brelm_tree = std::make_shared<carrier::LeafListTree>(f.tree.leaves);
  return s;
}

TEST(BrelmPaymentState, QuotesTheSameAsTheSessionViewAndLeavesSpentNotesOut) {
  SessionFixture f({10'000, 6'000, 3'000});
  const JsonValue request = payment_request({{"units", json_uint(12'000)}});
  auto from_session = run_brelm_payment(request, f.seed, f.view());
  auto from_state = run_brelm_payment(request, f.seed, state_of(f));
  ASSERT_TRUE(from_session.ok()) << from_session.error().message();
  ASSERT_TRUE(from_state.ok()) << from_state.error().message();
  EXPECT_EQ(text_of(*from_state), text_of(*from_session));

  // The largest note spent: the next two pay instead, and the quote names them.
  BtcWalletState spent = state_of(f);
  spent.spent_notes.push_back(f.session.notes[0].id);
  auto q = run_brelm_payment(payment_request({{"units", json_uint(6'000)}}), f.seed, spent);
  ASSERT_TRUE(q.ok()) << q.error().message();
  const auto& used = q->find("brelm_fee_inputs")->array;
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0].string, platform::hex_encode(f.session.notes[1].id));
  EXPECT_EQ(used[1].string, platform::hex_encode(f.session.notes[2].id));

  // No tree yet: the empty tree's root, so a shield quote still works.
  BtcWalletState bare;
  const JsonValue shield = payment_request({{"mode", json_string("shield")},
                                            {"inputs", platform::json::json_array({coin_json(hex_fill('3'), 0, 20'000)})}});
  SessionFixture none;
  auto a = run_brelm_payment(shield, f.seed, bare);
  auto b = run_brelm_payment(shield, f.seed, none.view());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(text_of(*a), text_of(*b));

  BtcWalletState broken = state_of(f);
  broken.fee_notes[1].resize(100);
  const auto unread = run_brelm_payment(request, f.seed, broken);
  ASSERT_FALSE(unread.ok());
  EXPECT_TRUE(unread.error().is<brelm_payment_error::NoteRecord>());
  EXPECT_EQ(unread.error().message(), "invalid BRELM note record");
}

TEST(BrelmPaymentState, BuildsFromTheStateAndRefusesAPathThatMissesTheNote) {
  SessionFixture f({10'000});
  const JsonValue preview = payment_request({});
  auto q = run_brelm_payment(preview, f.seed, state_of(f));
  ASSERT_TRUE(q.ok()) << q.error().message();
  JsonValue build = payment_request({{"op", json_string("brelm-build")}, {"expected_review", *q->find("review_id")}});
  auto built = run_brelm_payment(build, f.seed, state_of(f));
  ASSERT_TRUE(built.ok()) << built.error().message();
  auto raw = platform::hex_decode(built->find("raw")->string);
  ASSERT_TRUE(raw.ok());
  auto tx = dravo_primitives::read_transaction(*raw, dravo_primitives::BranchId::Nu7);
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ(tx->txid().to_string(), built->find("txid")->string);
  EXPECT_EQ(tx->data().harvenel_bundle->value_balance(), 2000);

  // The state's tree holds another commitment where the note should be.
  BtcWalletState wrong = state_of(f);
  wrong.brelm_tree = std::make_shared<carrier::LeafListTree>(
      std::vector<tesmara::MerkleHashTesmara>{*tesmara::MerkleHashTesmara::from_bytes(
          tesmara::tesmara_note_cmx(wallet_note(f.fvk, 10'000, 77)).to_bytes()).to_optional()});
  auto q2 = run_brelm_payment(preview, f.seed, wrong);
  ASSERT_TRUE(q2.ok()) << q2.error().message();
  JsonValue build2 = payment_request({{"op", json_string("brelm-build")}, {"expected_review", *q2->find("review_id")}});
  const auto misplaced = run_brelm_payment(build2, f.seed, wrong);
  ASSERT_FALSE(misplaced.ok());
  EXPECT_EQ(misplaced.error().message(), "wallet witness anchor mismatch");
  // The refusal comes up from the pool transfer's tree whole: the payment, the transfer and the tree each
  // keep the layer below.
  const auto* transfer = misplaced.error().get_if<brelm_payment_error::Transfer>();
  ASSERT_NE(transfer, nullptr) << misplaced.error().debug();
  const auto* tree = transfer->error.get_if<pool_transfer_error::Tree>();
  ASSERT_NE(tree, nullptr) << transfer->error.debug();
  const auto* witness = tree->error.get_if<pool_witness_error::Witness>();
  ASSERT_NE(witness, nullptr) << tree->error.debug();
  const auto* mismatch = witness->error.get_if<note_witness_error::AnchorMismatch>();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->position, 0u);
}

}  // namespace brelm_payment_state_test
}  // namespace zavi_engine::brelm_payment
