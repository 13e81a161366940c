// A wallet of the oldest layout, with accounts made from a seed, scanned blocks carrying legacy
// commitment trees, note witnesses, transparent outputs and sent notes, brought through the whole chain.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dravo_keys/address.hpp"
#include "dravo_keys/key_strings.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "drp32/drp32.hpp"
#include "migration_fixture.hpp"
#include "released_chain.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/note.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing {
namespace full_chain_test {

namespace ids = wallet::init::migrations::ids;
using Bytes = std::vector<std::uint8_t>;
using Node32 = std::array<std::uint8_t, 32>;

Bytes seed_bytes() {
  Bytes s(32);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(7 + 13 * i);
  return s;
}

// One account of the seed as the oldest wallets stored it, and what later layouts derive from it.
struct LegacyAccount {
  std::uint32_t index;
  std::string extfvk;
  std::string velmont_address;      // the account's default Velmont address, as stored
  velmont_crypto::PaymentAddress pa;  // the same, decoded
  std::string transparent_address;  // its default external P2PKH address
  dravo_transparent::TransparentAddress taddr;
};

LegacyAccount legacy_account(const dravo_protocol::WalletNetwork& net, const Bytes& seed, std::uint32_t index) {
  auto usk = dravo_keys::usk_from_seed(net, seed, index);
  if (!usk.ok()) throw std::runtime_error("derivation failed");
  const auto ufvk = dravo_keys::usk_to_ufvk(usk.value());
  const auto [di, pa] = velmont_crypto::velmont_dfvk_default_address(*ufvk.velmont);
  (void)di;
  const auto* tpub = std::get_if<dravo_transparent::TransparentAccountPubKey>(&ufvk.transparent);
  if (!tpub) throw std::runtime_error("no transparent key");
  auto ivk = dravo_transparent::derive_transparent_external_ivk(*tpub);
  if (!ivk.ok()) throw std::runtime_error("no external key");
  const auto taddr = dravo_transparent::transparent_default_address(ivk.value()).first;
  LegacyAccount a{index,
                  dravo_keys::encode_extended_full_viewing_key(
                      dravo_keys::velmont_extended_full_viewing_key_hrp(net.network_type()),
                      velmont_crypto::velmont_extended_fvk(usk.value().velmont)),
                  dravo_keys::encode_address_for_network(dravo_keys::WalletAddress(pa), net),
                  pa,
                  dravo_transparent::encode_transparent_address(taddr, net),
                  taddr};
  return a;
}

// A received note of the oldest layout: its commitment is the tree leaf.
struct LegacyNote {
  Bytes diversifier;
  std::uint64_t value;
  Node32 rcm;
  Node32 cmu;
};

LegacyNote note_to(const velmont_crypto::PaymentAddress& pa, std::uint64_t value, std::uint64_t rcm_value) {
  const auto rcm = ternak::ternak_scalar_from_u64(rcm_value);
  const velmont_crypto::Note note(pa, velmont_crypto::NoteValue::from_raw(value),
                                  velmont_crypto::Rseed::before_drp212(rcm));
  const auto d = pa.diversifier().bytes;
  return {Bytes(d.begin(), d.end()), value, ternak::ternak_scalar_to_bytes(rcm),
          velmont_crypto::velmont_note_cmu(note).to_bytes()};
}

// The legacy tree and witness layouts: an optional node is a flag byte and the node; a list is a
// compact size and its elements.
void put_node(Bytes& out, const std::optional<Node32>& n) {
  out.push_back(n ? 1 : 0);
  if (n)
    for (std::uint8_t b : *n) out.push_back(b);
}
Bytes legacy_tree(std::optional<Node32> left, std::optional<Node32> right) {
  Bytes out;
  put_node(out, left);
  put_node(out, right);
  out.push_back(0);  // no parents
  return out;
}
Bytes legacy_witness(std::optional<Node32> left, std::optional<Node32> right, const std::vector<Node32>& filled) {
  Bytes out = legacy_tree(left, right);
  out.push_back(static_cast<std::uint8_t>(filled.size()));
  for (const auto& f : filled)
    for (std::uint8_t b : f) out.push_back(b);
  out.push_back(0);  // no cursor
  return out;
}

std::string hex_upper(std::span<const std::uint8_t> b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  return out;
}

Bytes filled(std::uint8_t b, std::size_t n = 32) { return Bytes(n, b); }

void exec(sql::Connection& c, std::string_view sql, sql::Params params = {}) {
  auto r = c.execute(sql, params);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error().text();
}

TEST(FullChain, OldestLayoutWithSeedAccountsReachesTheEnd) {
  const auto net = test_network();
  const Bytes seed = seed_bytes();
  const LegacyAccount a0 = legacy_account(net, seed, 0), a1 = legacy_account(net, seed, 1);
  const LegacyAccount stranger = legacy_account(net, Bytes(32, 0x99), 0);
  const LegacyNote n0 = note_to(a0.pa, 50'000, 11);
  const LegacyNote n1 = note_to(a1.pa, 30'000, 12);

  TempWalletDb w;
  w.migrate_ok({ids::initial_schema});
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto& c = w.conn();
  for (const auto* a : {&a0, &a1})
    exec(c, "INSERT INTO accounts (account, extfvk, address) VALUES (:account, :extfvk, :address)",
         {{":account", a->index}, {":extfvk", a->extfvk}, {":address", a->velmont_address}});
  // Block 1 holds n0, block 2 adds n1, block 3 adds nothing.
  exec(c, "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (1, :h, 1700000001, :t)",
       {{":h", filled(0x01)}, {":t", legacy_tree(n0.cmu, std::nullopt)}});
  exec(c, "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (2, :h, 1700000002, :t)",
       {{":h", filled(0x02)}, {":t", legacy_tree(n0.cmu, n1.cmu)}});
  exec(c, "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (3, :h, 1700000003, :t)",
       {{":h", filled(0x03)}, {":t", legacy_tree(n0.cmu, n1.cmu)}});
  exec(c, "INSERT INTO transactions (id_tx, txid, created, block, tx_index) VALUES (1, :txid, '2023-11-14', 1, 0)",
       {{":txid", filled(0xa1)}});
  exec(c, "INSERT INTO transactions (id_tx, txid, created, block, tx_index) VALUES (2, :txid, '2023-11-14', 2, 0)",
       {{":txid", filled(0xa2)}});
  // n0 is spent by transaction 2, which pays a stranger and gives n1 to account 1.
  Bytes memo = {'h', 'i'};
  memo.resize(512, 0);
  exec(c, "INSERT INTO received_notes (id_note, tx, output_index, account, diversifier, value, rcm, nf, is_change, memo, "
          "spent) VALUES (1, 1, 0, 0, :d, :v, :rcm, :nf, 0, :memo, 2)",
       {{":d", n0.diversifier}, {":v", static_cast<std::int64_t>(n0.value)}, {":rcm", n0.rcm}, {":nf", filled(0xf0)},
        {":memo", memo}});
  exec(c, "INSERT INTO received_notes (id_note, tx, output_index, account, diversifier, value, rcm, nf, is_change, memo, "
          "spent) VALUES (2, 2, 1, 1, :d, :v, :rcm, :nf, 0, NULL, NULL)",
       {{":d", n1.diversifier}, {":v", static_cast<std::int64_t>(n1.value)}, {":rcm", n1.rcm}, {":nf", filled(0xf1)}});
  exec(c, "INSERT INTO velmont_witnesses (note, block, witness) VALUES (1, 1, :w)",
       {{":w", legacy_witness(n0.cmu, std::nullopt, {})}});
  exec(c, "INSERT INTO velmont_witnesses (note, block, witness) VALUES (1, 2, :w)",
       {{":w", legacy_witness(n0.cmu, std::nullopt, {n1.cmu})}});
  exec(c, "INSERT INTO velmont_witnesses (note, block, witness) VALUES (2, 2, :w)",
       {{":w", legacy_witness(n0.cmu, n1.cmu, {})}});
  exec(c, "INSERT INTO sent_notes (id_note, tx, output_index, from_account, address, value, memo) "
          "VALUES (1, 2, 0, 0, :address, 15000, :memo)",
       {{":address", stranger.velmont_address}, {":memo", memo}});

  // Transparent outputs arrive with the next layout: two outputs of one funding transaction.
  w.migrate_ok({ids::receive_transparent_utxos});
  ASSERT_FALSE(::testing::Test::HasFailure());
  const Bytes script = dravo_transparent::transparent_address_script_bytes(a0.taddr).bytes;
  for (int idx : {0, 1})
    exec(c, "INSERT INTO utxos (address, prevout_txid, prevout_idx, script, value_drib, height) "
            "VALUES (:address, :txid, :idx, :script, :value, 3)",
         {{":address", a0.transparent_address}, {":txid", filled(0xb0)}, {":idx", idx}, {":script", script},
          {":value", std::int64_t{100'000 + idx}}});

  auto r = w.migrate({}, platform::SecretVec(std::span<const std::uint8_t>(seed)), true);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(dump_rows(c, "SELECT COUNT(*) FROM dadozir_migrations"),
            std::vector<std::string>{std::to_string(released_chain().size())});

  // The accounts are the seed's, by index, with its fingerprint.
  const auto fp = drp32::seed_fingerprint_from_seed(seed)->bytes;
  EXPECT_EQ(dump_rows(c, "SELECT account_kind, hex(hd_seed_fingerprint), hd_account_index, length(uuid), "
                         "ufvk IS NOT NULL, uivk IS NOT NULL, has_spend_key FROM accounts ORDER BY hd_account_index"),
            (std::vector<std::string>{"0|" + hex_upper(fp) + "|0|16|1|1|1",
                                      "0|" + hex_upper(fp) + "|1|16|1|1|1"}));
  for (const auto* a : {&a0, &a1}) {
    auto usk = dravo_keys::usk_from_seed(net, seed, a->index);
    ASSERT_TRUE(usk.ok());
    auto ufvk = dravo_keys::encode_ufvk_for_network(dravo_keys::usk_to_ufvk(usk.value()), net, dravo_address::Revision::R0);
    ASSERT_TRUE(ufvk.ok());
    EXPECT_EQ(dump_rows(c, "SELECT ufvk FROM accounts WHERE hd_account_index = " + std::to_string(a->index)),
              std::vector<std::string>{ufvk.value()});
  }
  // The notes keep their accounts and their spend, and were rebuilt from the tree as received by the
  // external key.
  EXPECT_EQ(dump_rows(c, "SELECT n.id, a.hd_account_index, n.recipient_key_scope, n.is_change FROM velmont_received_notes n "
                         "JOIN accounts a ON a.id = n.account_id ORDER BY n.id"),
            (std::vector<std::string>{"1|0|0|0", "2|1|0|0"}));
  EXPECT_EQ(dump_rows(c, "SELECT velmont_received_note_id, transaction_id FROM velmont_received_note_spends"),
            (std::vector<std::string>{"1|2"}));
  // The tree moved into the shard tables: sizes per block, positions per note. The scanned range is to
  // be scanned again for the action pools, which start empty.
  EXPECT_EQ(dump_rows(c, "SELECT height, velmont_commitment_tree_size FROM blocks ORDER BY height"),
            (std::vector<std::string>{"1|1", "2|2", "3|2"}));
  EXPECT_EQ(dump_rows(c, "SELECT id, commitment_tree_position, value FROM velmont_received_notes ORDER BY id"),
            (std::vector<std::string>{"1|0|50000", "2|1|30000"}));
  EXPECT_EQ(dump_rows(c, "SELECT block_range_start, block_range_end, priority FROM scan_queue ORDER BY block_range_start"),
            (std::vector<std::string>{"1|3|20", "3|4|20"}));
  EXPECT_FALSE(dump_rows(c, "SELECT shard_index FROM velmont_tree_shards").empty());
  // Both outputs of the one funding transaction survive, as outputs of the first account, beside one
  // record of that transaction.
  EXPECT_EQ(dump_rows(c, "SELECT COUNT(*) FROM transactions WHERE txid = x'" + hex_upper(filled(0xb0)) + "'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(dump_rows(c, "SELECT o.output_index, o.value_drib, a.hd_account_index FROM transparent_received_outputs o "
                         "JOIN accounts a ON a.id = o.account_id ORDER BY o.output_index"),
            (std::vector<std::string>{"0|100000|0", "1|100001|0"}));
  // The sent note keeps its recipient, value and memo; no stored transaction gives another memo.
  EXPECT_EQ(dump_rows(c, "SELECT to_address, value, hex(memo) FROM sent_notes"),
            (std::vector<std::string>{stranger.velmont_address + "|15000|" + hex_upper(memo)}));
}

}  // namespace full_chain_test
}  // namespace dravo_client_sqlite::testing
