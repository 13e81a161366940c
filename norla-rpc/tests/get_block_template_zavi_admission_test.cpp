/*
 * Checks which offered transactions admit_zavi_claims removes and which state reads it makes. If
 * kind-0 claims are present, the state is read once; a failed or mismatching read removes the
 * flagged transactions and ends admission there. Otherwise claims are walked by order key, then by
 * id, against limits on their number, bytes and counts. Most cases supply claims through a reader
 * of their own, so limits can be tested without real payloads, and the last test uses the default
 * reader.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "norla_chain/transaction/transaction.hpp"
#include "norla_rpc/methods/types/get_block_template/zavi_admission.hpp"

namespace {

using namespace norla_rpc;
namespace tx = norla_chain::transaction;
using brelm_zavi::ZaviClaimSummary;
using norla_chain::parameters::Network;

// Used to drive the count sum to its end: 100 + (kMax - 50) would wrap to 49 and pass a limit of
// 192, while a saturating sum stays at kMax and is refused.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

Hash32 filled(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

// One offered transaction of a case: the id its claim is walked under, its claim and its screening.
struct Offer {
  std::uint8_t id = 0;
  std::optional<ZaviClaimSummary> claim;
  bool flagged = false;
};
Offer none(std::uint8_t id, bool flagged = false) { return {id, std::nullopt, flagged}; }
// A kind-0 claim carries a reference for the state read; its bytes, count and order key are zero.
Offer ref(std::uint8_t id, std::uint8_t reference, bool flagged = false) {
  return {id, ZaviClaimSummary{0, filled(reference), 0, 0, {}}, flagged};
}
// A kind-1 claim carries the amounts that the limits apply to. The default key of 0 makes claims
// tie, and then the id decides their order.
Offer sized(std::uint8_t id, std::uint64_t bytes, std::uint64_t count, std::uint8_t key = 0, bool flagged = false) {
  return {id, ZaviClaimSummary{1, {}, bytes, count, filled(key)}, flagged};
}
// All claims share key 0, so they are walked in the order of their consecutive ids, and the last
// id is the first to exceed the number limit.
std::vector<Offer> many(std::uint8_t first_id, std::size_t n, std::uint64_t bytes = 1, std::uint64_t count = 1) {
  std::vector<Offer> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(sized(static_cast<std::uint8_t>(first_id + i), bytes, count));
  return out;
}
std::vector<Offer> join(std::vector<Offer> a, const std::vector<Offer>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct StateRead : ZaviStateSource {
  std::optional<Hash32> answer;  // nothing: the read fails
  std::vector<Hash32> asked;
  std::optional<Hash32> zavi_state_value(const Hash32& reference) override {
    // Recorded before the answer is given, so a failed read still shows up in the list.
    asked.push_back(reference);
    return answer;
  }
};

struct Case {
  std::string name;
  std::vector<Offer> offers;
  std::vector<std::uint8_t> removed;  // ids, in any order of the offers
  std::optional<std::uint8_t> state;  // the value the state read answers, filled with this byte
  std::optional<std::uint8_t> asked;  // the reference the state is read with
  Network network = Network::brelm();
  std::uint32_t next_height = 10;
};

// Runs admission over offers whose transactions carry their position as their size, so the kept ones can
// be named afterwards.
std::vector<std::uint8_t> removed_by_admission(const Case& c, StateRead& state) {
  // One empty transaction serves all offers, because the reader finds the claim by encoded_size
  // and does not look at the contents.
  const auto shared = std::make_shared<const tx::Transaction>(tx::Transaction::from_data({}));
  std::vector<tx::AcceptedMempoolTx> offered;
  for (std::size_t i = 0; i < c.offers.size(); ++i) {
    tx::AcceptedMempoolTx a;
    a.unmined.transaction = shared;
    a.unmined.encoded_size = i;
    offered.push_back(a);
  }
  // Admission must leave encoded_size alone, since it is the index back into the offers; at()
  // throws if it is out of range.
  const ZaviClaimReader reader = [&](const tx::AcceptedMempoolTx& t) {
    const Offer& o = c.offers.at(t.unmined.encoded_size);
    return ZaviClaimEntry{filled(o.id), o.claim, o.flagged};
  };
  admit_zavi_claims(c.network, c.next_height, offered, state, reader);
  std::vector<bool> kept(c.offers.size(), false);
  std::size_t last = 0;
  for (const auto& t : offered) {
    EXPECT_TRUE(t.unmined.encoded_size >= last) << "kept transactions change order";
    last = t.unmined.encoded_size;
    kept.at(t.unmined.encoded_size) = true;
  }
  std::vector<std::uint8_t> removed;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!kept[i]) removed.push_back(c.offers[i].id);
  // The expected lists are compared element by element, so they have to be written in ascending
  // order.
  std::sort(removed.begin(), removed.end());
  return removed;
}

TEST(GetBlockTemplateZaviAdmission, AdmitsClaimsWithinTheLimits) {
  // Limits seen in these cases: eight kind-1 claims, 1'001'073 bytes for one claim, a byte sum of
  // 100'000 + 31'072 = 131'072 and a count sum of 100 + 92 = 192. The byte sum is not checked for
  // the first admitted claim but does include it: after 200'000 bytes even a claim of 0 bytes is
  // refused. A refused claim adds nothing, so later smaller ones can still pass. Kind-0 claims
  // take none of the eight places.
  const std::vector<Case> cases = {
      {"without claims nothing is read or removed", {none(1, true), none(2)}, {}, {}, {}},
      {"a single kind-1 claim is never limited", {sized(1, 2'000'000, 1'000), none(2, true)}, {}, {}, {}},
      {"eight kind-1 claims are admitted, the ninth is not", many(1, 9), {9}, {}, {}},
      {"the walk follows the order key, not the mempool order",
       join({sized(1, 1, 1, 9)}, many(2, 8)), {1}, {}, {}},
      {"equal keys fall back to ascending ids",
       {sized(9, 1, 1), sized(3, 1, 1), sized(7, 1, 1), sized(1, 1, 1), sized(5, 1, 1), sized(2, 1, 1),
        sized(8, 1, 1), sized(4, 1, 1), sized(6, 1, 1)},
       {9}, {}, {}},
      {"claim bytes at the limit pass, one more does not",
       {sized(1, 1'001'074, 1, 1), sized(2, 1'001'073, 1, 2)}, {1}, {}, {}},
      {"the byte sum skips only the first admitted claim",
       {sized(1, 1'001'074, 1, 1), sized(2, 200'000, 1, 2), sized(3, 1, 1, 3), sized(4, 0, 1, 4)}, {1, 3, 4}, {}, {}},
      {"the byte sum may reach the limit, not pass it",
       {sized(1, 100'000, 1, 1), sized(2, 31'072, 1, 2), sized(3, 1, 1, 3), sized(4, 0, 1, 4)}, {3}, {}, {}},
      {"the count sum holds for the first claim too",
       {sized(1, 1, 193, 1), sized(2, 1, 100, 2), sized(3, 1, 92, 3), sized(4, 1, 1, 4), sized(5, 1, 0, 5)},
       {1, 4}, {}, {}},
      {"the count sum saturates rather than wrapping",
       {sized(1, 1, 100, 1), sized(2, 1, kMax - 50, 2), sized(3, 1, kMax, 3), sized(4, 1, 92, 4)}, {2, 3}, {}, {}},
      {"kind-0 claims are read with the last reference and, when it matches, go on to the walk",
       join({ref(1, 0xA1, true), none(2, true), ref(3, 0xB2)}, many(4, 9)), {12}, 0xB2, 0xB2},
      {"a mismatching state drops the flagged transactions and nothing else",
       join(join({ref(1, 0xA1, true), sized(2, 1, 1, 0, true), ref(3, 0xB2)}, many(4, 9)), {none(13, true)}),
       {1, 2, 13}, 0xA1, 0xB2},
      {"a failed read drops the flagged transactions", {ref(1, 0xA1), none(2, true), none(3)}, {2}, std::nullopt, 0xA1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRead state;
    if (c.state) state.answer = filled(*c.state);
    EXPECT_EQ(removed_by_admission(c, state), c.removed);
    std::vector<Hash32> asked;
    if (c.asked) asked.push_back(filled(*c.asked));
    // At most one read is expected even with two kind-0 claims, and it uses the reference that
    // comes last in mempool order.
    EXPECT_EQ(state.asked, asked);
  }
}

TEST(GetBlockTemplateZaviAdmission, DoesNothingOffThePinnedNetworkOrBeforeActivation) {
  // Offers that would trip several rules at once: a kind-0 claim whose read fails, a flagged
  // transaction and nine kind-1 claims. An untouched list therefore means that admission did not
  // run.
  const std::vector<Offer> offers = join({ref(1, 0xA1), none(2, true)}, many(3, 9));
  for (Case c : {Case{"main network", offers, {}, std::nullopt, std::nullopt, Network::mainnet()},
                 Case{"regtest", offers, {}, std::nullopt, std::nullopt, Network::default_regtest()},
                 Case{"before activation", offers, {}, std::nullopt, std::nullopt, Network::brelm(), 0}}) {
    SCOPED_TRACE(c.name);
    StateRead state;
    EXPECT_TRUE(removed_by_admission(c, state).empty());
    EXPECT_TRUE(state.asked.empty());
  }
  // The same offers at the first active height are admitted.
  StateRead state;
  const Case active{"active", offers, {}, std::nullopt, std::nullopt, Network::brelm(), 1};
  // The failed read removes the flagged transaction 2 and ends admission, so the ninth kind-1
  // claim stays although it is over the limit.
  EXPECT_EQ(removed_by_admission(active, state), (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(state.asked.size(), 1u);
}

TEST(GetBlockTemplateZaviAdmission, NoZaviPayloadCarriesAClaim) {
  // The zAVI summaries of real transactions: with and without a transparent bundle, with a zAVI push.
  std::vector<tx::AcceptedMempoolTx> offered;
  for (std::vector<std::uint8_t> script : {std::vector<std::uint8_t>{0x6a, 0x05, 'Z', 'A', 'V', 'I', 0x01},
                                           std::vector<std::uint8_t>{0x51}}) {
    tx::TransactionData d;
    d.version = tx::TxVersion::v5();
    d.transparent_bundle.emplace();
    d.transparent_bundle->vout.push_back({0, std::move(script)});
    tx::AcceptedMempoolTx a;
    a.unmined = tx::unmined_tx_new(std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d))));
    offered.push_back(a);
  }
  // The copy keeps the id of the second offer while its transaction is replaced by one without a
  // transparent bundle.
  offered.push_back(offered.back());
  offered.back().unmined.transaction = std::make_shared<const tx::Transaction>(tx::Transaction::from_data({}));
  for (const auto& t : offered) {
    const ZaviClaimEntry e = zavi_claim_entry(t);
    // For the third offer this holds only if the id is taken from the unmined record instead of
    // being computed from the transaction.
    EXPECT_EQ(e.txid, t.unmined.id.mined_id().bytes);
    EXPECT_FALSE(e.claim.has_value());
    EXPECT_FALSE(e.flagged);
  }
  StateRead state;
  const std::size_t n = offered.size();
  // No reader is passed, so the default one is used. Height 1 is already active on this network,
  // so the unchanged list is not due to the activation check.
  admit_zavi_claims(Network::brelm(), 1, offered, state);
  EXPECT_EQ(offered.size(), n);
  EXPECT_TRUE(state.asked.empty());
}

}  // namespace
