// Random blocks through the decryptor and the scanner: the invariants the write path relies on hold for
// every block. The seed is printed; rerun one with SCAN_INVARIANT_SEED=<n>.
#include <gtest/gtest.h>

#include <cstdlib>

#include "chain_fixture.hpp"
#include "decryptor_harness.hpp"
#include "dravo_client_backend/scanning/full.hpp"

namespace dravo_client_backend::scanning {
namespace invariants_test {

using namespace dcb_scan_test;
using dravo_client_backend::data_api::ll::wallet::TransparentReceivers;

// Checks one pool's record of a scanned block against the wallet outputs found in it. It returns
// void because the ASSERT macros need that. A note's tree position becomes an index by taking off
// the block's start: with a final size of 23 and 3 commitments the start is 20, so a note at
// position 21 is commitments[1].
template <class Pool, class Outputs>
void check_pool(const Pool& pool, const Outputs& outputs_of_block, std::size_t n_tx) {
  ASSERT_EQ(pool.unlinked_nullifiers.size(), n_tx);
  const std::uint64_t start = pool.start_position();
  for (const auto* o : outputs_of_block) {
    // Both bounds must hold before the lookup below: a position under the start would wrap in the
    // unsigned subtraction, and one at the final size would index past the last commitment.
    ASSERT_LT(o->position, pool.final_tree_size);
    ASSERT_GE(o->position, start);
    EXPECT_TRUE(pool.commitments[o->position - start].second.is_marked()) << "a wallet note's leaf is marked";
  }
  std::size_t marked = 0;
  for (const auto& c : pool.commitments) marked += c.second.is_marked() ? 1 : 0;
  // With each note's leaf already found marked, an equal count leaves no marked leaf that belongs
  // to a stranger. Two notes sharing one position would make the count too small and fail as well.
  EXPECT_EQ(marked, outputs_of_block.size()) << "only the wallet's notes are marked";
  std::size_t checkpoints = 0;
  for (const auto& c : pool.commitments) checkpoints += c.second.is_checkpoint() ? 1 : 0;
  // A pool with no commitments in the block has no leaf to carry the checkpoint, so zero is
  // expected. Otherwise the last leaf carries it, and when that leaf is also a wallet note it must
  // answer true to both is_marked and is_checkpoint.
  EXPECT_EQ(checkpoints, pool.commitments.empty() ? 0u : 1u);
  if (!pool.commitments.empty()) {
    EXPECT_TRUE(pool.commitments.back().second.is_checkpoint());
  }
}

// Builds four chained blocks of random transactions, sends each through the decryptor and the
// scanner, and compares the record with the transactions it was built from. Block metadata from
// one round seeds the next, so tree sizes and parent hashes carry across blocks.
TEST(ScanInvariants, RandomBlocksKeepEveryInvariantOfTheRecords) {
  const char* env = std::getenv("SCAN_INVARIANT_SEED");
  const std::uint64_t seed = env ? std::strtoull(env, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE("SCAN_INVARIANT_SEED=" + std::to_string(seed));
  std::mt19937_64 pick(seed);
  SeededRandom rng(seed);
  const auto net = all_upgrades_network();
  const TestAccount a = TestAccount::make(net, 0xB1, uuid(0x01));
  const TestAccount b = TestAccount::make(net, 0xB2, uuid(0x02));
  const auto stranger_v = stranger_velmont(0xB3);
  const auto stranger_t = stranger_tesmara(rng);
  DecryptorHarness h(net, fixed_keys({{a.id, a.ufvk}, {b.id, b.ufvk}}),
                     dec::decryptor_settings_for(dravo_protocol::WalletNetwork::Kind::Regtest));

  TrackedNullifiers tracked;
  for (int i = 0; i < 20; ++i) {
    tracked.velmont.emplace_back(i % 2 ? a.id : b.id, random_velmont_nullifier(rng));
    tracked.tesmara.emplace_back(i % 2 ? a.id : b.id, tesmara::Nullifier{tesmara::tesmara_rho_dummy(rng).inner});
    tracked.harvenel.emplace_back(i % 2 ? b.id : a.id, tesmara::Nullifier{tesmara::tesmara_rho_dummy(rng).inner});
  }
  auto coin = [&](int percent) { return static_cast<int>(pick() % 100) < percent; };
  // About 15 percent go to a's external address, 15 percent to b's internal one and 70 percent to
  // a stranger.
  auto velmont_to = [&]() { return coin(30) ? (coin(50) ? a.velmont_external : b.velmont_internal) : stranger_v; };
  auto tesmara_to = [&]() { return coin(30) ? (coin(50) ? a.tesmara_external : b.tesmara_internal) : stranger_t; };
  auto tracked_or_fresh_v = [&]() {
    // The tracked lists don't shrink between blocks, so one nullifier may be drawn several times;
    // the counts at the end must hold even then.
    return coin(40) ? tracked.velmont[pick() % tracked.velmont.size()].second : random_velmont_nullifier(rng);
  };
  auto tracked_or_fresh_t = [&](const auto& list) {
    return coin(40) ? list[pick() % list.size()].second : tesmara::Nullifier{tesmara::tesmara_rho_dummy(rng).inner};
  };

  // The first block scanned is 50. The three sizes differ and are above zero, so mixing up pools
  // or treating a position as an index shows.
  BlockMetadata prior{49, dravo_primitives::BlockHash{}, 10, 20, 30};
  for (int block = 0; block < 4; ++block) {
    const std::size_t n_tx = 1 + pick() % 6;
    std::vector<TransactionRef> txs;
    for (std::size_t t = 0; t < n_tx; ++t) {
      TxParts p;
      const int vs = static_cast<int>(pick() % 3), vo = static_cast<int>(pick() % 3);
      for (int i = 0; i < vo; ++i) p.velmont_outputs.push_back(velmont_output(velmont_to(), 1 + pick() % 99, rng));
      const auto any = velmont_output(stranger_v, 1, rng);
      for (int i = 0; i < vs; ++i) p.velmont_spends.push_back(velmont_spend(tracked_or_fresh_v(), any));
      // An action holds a spend and an output together, so two actions add two nullifiers and two
      // commitments to their pool.
      const int ta = static_cast<int>(pick() % 3), ha = static_cast<int>(pick() % 3);
      for (int i = 0; i < ta; ++i)
        p.tesmara_actions.push_back(
            action_to(tesmara_to(), 1 + pick() % 99, tesmara::NoteVersion::V1, rng, tracked_or_fresh_t(tracked.tesmara)));
      for (int i = 0; i < ha; ++i)
        p.harvenel_actions.push_back(
            action_to(tesmara_to(), 1 + pick() % 99, tesmara::NoteVersion::V2, rng, tracked_or_fresh_t(tracked.harvenel)));
      if (coin(50))
        p.vout.push_back(pay(coin(50) ? a.transparent : dravo_transparent::TransparentAddress::public_key_hash({4}), 5));
      // Keeps a transaction from being wholly empty when all the counts came out zero and the coin
      // gave no payment.
      if (p.vout.empty() && p.velmont_outputs.empty() && p.velmont_spends.empty() && p.tesmara_actions.empty() &&
          p.harvenel_actions.empty())
        p.vout.push_back(pay(a.transparent, 1));
      txs.push_back(make_tx(std::move(p)));
    }
    const BlockHeight height = prior.height + 1;
    BlockRecord record = block_record(static_cast<std::uint8_t>(height), prior.hash.bytes);
    auto rx = h.handle().decrypt_block(record, height, txs[0], std::vector<TransactionRef>(txs.begin() + 1, txs.end()));
    ASSERT_TRUE(rx.ok());
    auto d = std::move(rx).value().recv();
    ASSERT_TRUE(d.ok());
    auto decrypted = std::move(d).value();
    const TransparentReceivers receivers{{a.transparent, {a.id, std::nullopt}}};
    auto r = scan_full_block(net, height, decrypted.block, std::move(decrypted.transactions), *decrypted.keys, tracked,
                             prior, receivers);
    ASSERT_TRUE(r.ok()) << r.error().text();
    const ScannedBlock& sb = r.value();

    std::vector<const VelmontScannedOutput*> vouts;
    std::vector<const TesmaraScannedOutput*> touts, houts;
    std::size_t last_index = 0;
    bool first = true;
    for (const auto& t : sb.transactions) {
      // Index 0 is valid for the first record, so the comparison with last_index starts from the
      // second.
      if (!first) {
        EXPECT_GT(t.block_index, last_index) << "recorded transactions in block order";
      }
      first = false;
      last_index = t.block_index;
      const bool any = !t.transparent_spends.empty() || !t.transparent_outputs.empty() || !t.velmont_spends.empty() ||
                       !t.velmont_outputs.empty() || !t.tesmara_spends.empty() || !t.tesmara_outputs.empty() ||
                       !t.harvenel_spends.empty() || !t.harvenel_outputs.empty();
      EXPECT_TRUE(any);
      for (const auto& o : t.velmont_outputs) vouts.push_back(&o);
      for (const auto& o : t.tesmara_outputs) touts.push_back(&o);
      for (const auto& o : t.harvenel_outputs) houts.push_back(&o);
    }
    check_pool(sb.velmont, vouts, n_tx);
    check_pool(sb.tesmara, touts, n_tx);
    check_pool(sb.harvenel, houts, n_tx);
    ASSERT_EQ(sb.transparent_unlinked_outpoints.size(), n_tx);

    // Every spend nullifier stands exactly once: in a spend record or in the unlinked list.
    for (std::size_t t = 0; t < n_tx; ++t) {
      const auto& data = txs[t]->data();
      // Stays null when the transaction has no record; then the unlinked list alone must account
      // for its nullifiers.
      const ScannedTransaction* rec = nullptr;
      for (const auto& s : sb.transactions)
        if (s.block_index == t) rec = &s;
      const std::size_t v_spends = data.velmont_bundle ? data.velmont_bundle->spends.size() : 0;
      const std::size_t t_spends = data.tesmara_bundle ? data.tesmara_bundle->actions().size() : 0;
      const std::size_t h_spends = data.harvenel_bundle ? data.harvenel_bundle->actions().size() : 0;
      // For two Velmont spends, one tracked and one fresh, one stands in the record and one in the
      // unlinked list: 1 + 1 = 2.
      EXPECT_EQ(sb.velmont.unlinked_nullifiers[t].items.size() + (rec ? rec->velmont_spends.size() : 0), v_spends);
      EXPECT_EQ(sb.tesmara.unlinked_nullifiers[t].items.size() + (rec ? rec->tesmara_spends.size() : 0), t_spends);
      EXPECT_EQ(sb.harvenel.unlinked_nullifiers[t].items.size() + (rec ? rec->harvenel_spends.size() : 0), h_spends);
    }
    prior = block_metadata_of(sb);
  }
}

}  // namespace invariants_test
}  // namespace dravo_client_backend::scanning
