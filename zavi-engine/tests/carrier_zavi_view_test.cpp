// Session zAVI view and scan support: block headers, the wallet's notes in a carrier's Harvenel bundle,
// Bitcoin service transactions and their refusals, and the wallet's public outputs swept against the
// chain's unspent set and listed in spending order.
#include <gtest/gtest.h>

#include "carrier_fixture_test.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/serialization/io.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/envelope.hpp"

namespace zavi_engine {
namespace carrier_zavi_view_test {

namespace nt = norla_chain::transaction;
using testing::make_fee_notes;
using testing::byte_seed;

// Reads the genesis header from the front of a whole block and compares its hash with the one from
// the chain library's own header type.
TEST(CarrierZaviView, BlockHeadersReadFromACursor) {
  // The view is trimmed of trailing newlines before decoding, because they are not hex digits.
  std::string_view text = norla_chain::block::brelm_genesis_hex();
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const auto block = platform::hex_decode(text).value();
  norla_chain::SliceReader cursor(block);
  auto header = carrier::read_block_header(cursor);
  ASSERT_TRUE(header.ok()) << header.error().message();
  EXPECT_EQ(header->version, 4u);
  // The cursor must stop exactly at the end of the header, so a caller can go on to read the
  // block's transactions from it.
  EXPECT_EQ(cursor.position(), header->dravo_serialized_size());
  EXPECT_EQ(header->hash().bytes, norla_chain::block::Header(header.value()).hash().bytes);
  // One hundred bytes end inside the header, so the reader runs out of input and reports it.
  const std::vector<std::uint8_t> cut(block.begin(), block.begin() + 100);
  norla_chain::SliceReader short_cursor(cut);
  EXPECT_EQ(carrier::read_block_header(short_cursor).error().message(), "failed to fill whole buffer");
}

// A real proved carrier that spends one note of 9000 with a fee of 4000, leaving 9000 - 4000 =
// 5000 as change. Each instance makes its own proof, so tests build one and reuse it.
struct Carrier {
  std::vector<std::uint8_t> seed = byte_seed(0x71);
  // Starts as an empty transaction so that the member has a value; the constructor body replaces
  // it with the carrier read back from its bytes.
  nt::Transaction tx = nt::Transaction::from_data({});
  Carrier() {
    const auto notes = make_fee_notes(seed, {9000});
    const carrier::LeafListTree tree(notes.leaves);
    TransferRecord t;
    t.spends.push_back({1});
    t.authorizations.push_back({2});
    t.outputs.push_back({500, {3}});
    t.expiry_height = 30;
    auto raw = carrier::build_carrier(seed, &tree, notes.records, 4000, 40, transfer_carrier_script(t).value());
    tx = carrier::read_strict(raw.value()).value();
  }
};

TEST(CarrierZaviView, HarvenelActionsOpenForTheWalletWithTheirPositions) {
  const Carrier c;
  const tesmara::FullViewingKey fvk = brelm_token_primitives::account_keys_from_secret(c.seed).value();
  // The last argument is the tree size before this transaction, so its two actions take positions
  // 70 and 71.
  auto scan = carrier::scan_harvenel_actions(fvk, c.tx, 70);
  ASSERT_TRUE(scan.ok()) << scan.error().message();
  ASSERT_EQ(scan->nullifiers.size(), 2u);
  ASSERT_EQ(scan->commitments.size(), 2u);
  ASSERT_EQ(scan->notes.size(), 1u);  // the change; the padding action is nobody's
  EXPECT_EQ(scan->notes[0].note.value.inner(), 5000u);
  EXPECT_EQ(scan->notes[0].scope, tesmara::TesmaraKeyScope::Internal);
  // Either place is accepted, because the change may be in the first or the second action.
  EXPECT_TRUE(scan->notes[0].position == 70 || scan->notes[0].position == 71);
  // Taking the starting size off a note's position gives its index in `commitments`, which ties
  // the opened note to the published commitment in the same slot.
  EXPECT_EQ(scan->commitments[scan->notes[0].position - 70], tesmara::tesmara_note_cmx(scan->notes[0].note).to_bytes());
  // Another wallet sees nothing but the public lists.
  const auto other = brelm_token_primitives::account_keys_from_secret(byte_seed(0x72)).value();
  EXPECT_TRUE(carrier::scan_harvenel_actions(other, c.tx, 0)->notes.empty());

  const std::string refused = "unexpected BRELM Harvenel version or position";
  // Two actions: the size plus the action count must stay within 2^32 - 1.
  EXPECT_EQ(carrier::scan_harvenel_actions(fvk, c.tx, 0xFFFFFFFFull).error().message(), refused);  // last at 2^32
  // 4,294,967,294 + 2 = 2^32 is one too many; the next line's 4,294,967,293 + 2 = 2^32 - 1 is the
  // largest sum accepted.
  EXPECT_EQ(carrier::scan_harvenel_actions(fvk, c.tx, 0xFFFFFFFFull - 1).error().message(), refused);
  EXPECT_TRUE(carrier::scan_harvenel_actions(fvk, c.tx, 0xFFFFFFFFull - 2).ok());
  nt::TransactionData older = c.tx.data();
  older.consensus_branch_id = norla_chain::parameters::BranchId::Nu6_3;
  // A wrong consensus branch shares its text with a position out of range, so the message alone
  // does not say which of the two failed.
  EXPECT_EQ(carrier::scan_harvenel_actions(fvk, nt::Transaction::from_data(older), 0).error().message(), refused);
  // Without a Harvenel bundle: three empty lists, whatever the version.
  for (auto version : {nt::TxVersion::v4(), nt::TxVersion::v6()}) {
    nt::TransactionData plain;
    plain.version = version;
    plain.consensus_branch_id = norla_chain::parameters::BranchId::Nu7;
    plain.transparent_bundle = nt::TransparentBundle{{}, {nt::TxOut{0, {0x6a}}}};
    auto empty = carrier::scan_harvenel_actions(fvk, nt::Transaction::from_data(plain), 0);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->notes.empty() && empty->nullifiers.empty() && empty->commitments.empty());
  }
}

// A transaction with one zero-value output and no fee bundle. By default it has no inputs and a
// zero lock time; the two optional arguments each break one of those conditions.
nt::Transaction service_tx(std::vector<std::uint8_t> script, std::uint32_t lock_time = 0, bool with_input = false) {
  nt::TransactionData d;
  d.version = nt::TxVersion::v6();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu7;
  d.lock_time = lock_time;
  d.expiry_height = 12;
  nt::TransparentBundle t;
  t.vout.push_back({0, std::move(script)});
  if (with_input) t.vin.push_back({{Bytes32{5}, 0}, {0x51}, 0xFFFFFFFF});
  d.transparent_bundle = std::move(t);
  return nt::Transaction::from_data(d);
}

TEST(CarrierZaviView, ServiceTransactionsAreRecognisedOrRefused) {
  // OP_RETURN, the one-byte length form, and a length of 87: four tag bytes, three more bytes, and
  // one 80-byte Bitcoin header added by the resize below.
  std::vector<std::uint8_t> batch = {0x6a, 0x4c, 87, 'Z', 'A', 'V', 'I', 0x02, 0x00, 0x01};
  batch.resize(batch.size() + 80, 0);
  batch[10] = 1;  // a header version
  std::optional<brelm_zavi::ZaviState> none;
  const std::optional<Bytes32> tip = Bytes32{9};
  carrier::ServiceBudget budget;
  // A block that already carried its header batch.
  carrier::ServiceBudget full;
  full.header_batch = true;
  auto outcome = [&](const nt::Transaction& tx, carrier::ServiceBudget& b, const std::optional<Bytes32>& t,
                     std::optional<brelm_zavi::ZaviState>& state) -> std::string {
    // `state` and `b` are passed by reference, so what one call charges to a budget is seen by
    // later calls that share it.
    auto r = carrier::recognize_service_transaction(state, tx, 8, 1000, b, t);
    if (!r) return r.error().message();
    return r.value() == carrier::ServiceOutcome::None ? "none" : "applied";
  };
  // The non-zero lock time makes this a refusal. With a transparent input added, the next line
  // gets "none" despite the same lock time, so such a transaction is set aside before its lock
  // time is judged.
  EXPECT_EQ(outcome(service_tx(batch, 1), budget, tip, none), "invalid Bitcoin service transaction");
  EXPECT_EQ(outcome(service_tx(batch, 1, true), budget, tip, none), "none");
  EXPECT_EQ(outcome(service_tx({0x6a, 0x01, 0x00}), budget, tip, none), "ineligible service carrier");
  auto bad_push = batch;
  bad_push[1] = 0x4d;  // not the minimal push
  EXPECT_EQ(outcome(service_tx(bad_push), budget, tip, none), "ineligible service carrier");
  // This refusal must leave the shared budget uncharged: the last batch below uses the same
  // `budget` and has to get past the header batch limit to reach the missing state.
  EXPECT_EQ(outcome(service_tx(batch), budget, std::nullopt, none), "missing Bitcoin parent tip");
  EXPECT_EQ(outcome(service_tx(batch), full, tip, none), "Bitcoin header batch limit");
  EXPECT_EQ(outcome(service_tx(batch), budget, tip, none), "missing BTC service state");
  EXPECT_TRUE(budget.header_batch);  // charged before the state is needed
  EXPECT_TRUE(budget.fork_relay);    // its anchor is not the parent tip
  // A carrier with a fee bundle is no service transaction.
  const Carrier c;
  // `budget` has already spent its header batch here, and the answer is still "none" and not a
  // limit error.
  EXPECT_EQ(outcome(c.tx, budget, tip, none), "none");
}

// A reference that differs only in its first byte, so references sort by `b` in the listing test.
Bytes32 ref(std::uint8_t b) {
  Bytes32 r{};
  r[0] = b;
  return r;
}

// Sweeps one view against a series of chain sets. The result says whether the wallet's view
// changed, and the sweep adds newly found outputs as well as removing spent ones.
TEST(CarrierZaviView, SweepFollowsTheChainsSetPerOwner) {
  carrier::PublicZaviView view;
  const brelm_zavi::KeyHash first{1}, second{2}, stranger{3};
  view.owners[0] = carrier::PublicZaviView::Owner{first, {}, 0};
  view.owners[1] = carrier::PublicZaviView::Owner{second, {}, 0};
  carrier::ZaviUtxos chain;
  chain.insert(ref(1), {10, first});
  chain.insert(ref(2), {20, second});
  chain.insert(ref(3), {30, stranger});
  // Both owners start empty, so the first sweep picks up 10 and 20 from the chain and leaves out
  // the stranger's 30.
  EXPECT_TRUE(carrier::sweep_spent_outpoints(view, chain));
  EXPECT_EQ(view.owners[0]->balance, 10u);
  EXPECT_EQ(view.owners[1]->balance, 20u);
  EXPECT_FALSE(carrier::sweep_spent_outpoints(view, chain));  // the same set: nothing to do

  carrier::ZaviUtxos next = chain;
  next.erase(ref(2));                 // the second key's output is spent
  next.erase(ref(3));                 // a stranger's too: no change for the wallet
  EXPECT_TRUE(carrier::sweep_spent_outpoints(view, next));
  EXPECT_EQ(view.owners[0]->balance, 10u);
  EXPECT_EQ(view.owners[1]->balance, 0u);
  EXPECT_FALSE(view.owners[1]->outputs.contains(ref(2)));

  carrier::ZaviUtxos moved = next;
  // The reference stays the same and only its owner differs, so comparing references alone would
  // miss this change. The balance of 10 moves from the first owner to the second.
  moved.insert(ref(1), {10, second});  // a changed record leaves one owner and enters the other
  EXPECT_TRUE(carrier::sweep_spent_outpoints(view, moved));
  EXPECT_EQ(view.owners[0]->balance, 0u);
  EXPECT_EQ(view.owners[1]->balance, 10u);
  carrier::ZaviUtxos foreign = moved;
  foreign.insert(ref(9), {5, stranger});
  // The chain set did change, but not for either of the wallet's keys, so the sweep reports no
  // change.
  EXPECT_FALSE(carrier::sweep_spent_outpoints(view, foreign));
}

// The larger amount comes first, and equal amounts follow their reference across owners: 9 at
// reference 4, then 5 at reference 2 from the second key, then 5 at reference 7 from the first.
TEST(CarrierZaviView, PublicOutputsListInSpendingOrder) {
  carrier::PublicZaviView view;
  const brelm_zavi::KeyHash first{1}, second{2};
  view.owners[0] = carrier::PublicZaviView::Owner{first, {}, 0};
  view.owners[1] = carrier::PublicZaviView::Owner{second, {}, 0};
  // Outputs are inserted directly and the balances stay 0; the listing depends on the outputs
  // alone.
  view.owners[0]->outputs.insert(ref(7), {5, first});
  view.owners[0]->outputs.insert(ref(4), {9, first});
  view.owners[1]->outputs.insert(ref(2), {5, second});
  auto listed = carrier::list_public_outputs(view, 16);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].units, 9u);
  EXPECT_EQ(listed[1].reference, ref(2));
  EXPECT_EQ(listed[1].owner, second);
  EXPECT_EQ(listed[2].reference, ref(7));

  // Twenty outputs under one key: the first 16 in map order, though a later one holds more.
  carrier::PublicZaviView many;
  // Only the first owner is set, so the listing must also cope with an empty owner slot.
  many.owners[0] = carrier::PublicZaviView::Owner{first, {}, 0};
  for (std::uint8_t i = 0; i < 20; ++i) many.owners[0]->outputs.insert(ref(i), {i == 19 ? 1000u : 1u, first});
  auto limited = carrier::list_public_outputs(many, 16);
  ASSERT_EQ(limited.size(), 16u);
  // The output of 1000 is the twentieth in map order, so it falls outside the first 16. The limit
  // is applied before sorting by amount; the other way round it would head the list.
  EXPECT_TRUE(std::none_of(limited.begin(), limited.end(), [](const auto& o) { return o.units == 1000; }));
  EXPECT_EQ(limited.back().reference, ref(15));
}

}  // namespace carrier_zavi_view_test
}  // namespace zavi_engine
