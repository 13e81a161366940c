#pragma once
// Wallet states for private payments made in process: private zAVI notes in the wallet's note tree with
// the pool agreeing, deposit rights credited in the pool and found by the scan, public zAVI outputs in the
// ledger view and private BRELM fee notes.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brelm_token_primitives/token_keys.hpp"
#include "brelm_zavi/deposit_keys.hpp"
#include "brelm_zavi/deposit_right.hpp"
#include "carrier_fixture_test.hpp"
#include "platform/hex.hpp"
#include "reddsa/random.hpp"
#include "tesmara/dummy.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine::testing {

namespace pp = private_pool;
using testing::make_fee_notes;

inline constexpr std::uint32_t kHeight = 10;
inline const Bytes32 kTip = [] {
  Bytes32 t;
  t.fill(0x77);
  return t;
}();

inline Bytes32 filled(std::uint8_t b) {
  Bytes32 out;
  out.fill(b);
  return out;
}

inline std::string shielded_address(std::uint8_t fill) {
  return fee_provider::token_receiver_from_key(testing::byte_seed(fill)).value();
}

// A seed's wallet at kHeight: private zAVI notes in its note tree (the pool agreeing), public zAVI
// outputs of its first owner in the ledger view, and private BRELM fee notes.
struct Wallet {
  std::vector<std::uint8_t> seed;
  BtcWalletState state;
  pp::NotePlaintexts plaintexts;

  pp::BuildServices services() const { return pp::BuildServices{&plaintexts, nullptr, nullptr}; }

  void add_note(std::uint64_t value) {
    const auto fvk = brelm_token_primitives::account_keys_from_secret(seed).value();
    const auto to = fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External);
    reddsa::RandomSource& rng = reddsa::os_random();
    tesmara::Note n = tesmara::tesmara_note_new(to, tesmara::NoteValue{value}, tesmara::tesmara_rho_dummy(rng),
                                                tesmara::NoteVersion::V2, rng);
    PrivateNote rec;
    rec.nullifier = fvk.nullifier(n).to_bytes();
    rec.value = value;
    rec.position = static_cast<std::uint32_t>(state.private_pool.note_tree.size());
    rec.commitment = tesmara::tesmara_note_cmx(n).inner.to_bytes();
    ASSERT_TRUE(state.private_pool.note_tree.append_leaf(rec.commitment, rec.nullifier).ok());
    state.private_pool.notes.push_back(rec);
    plaintexts.emplace(rec.nullifier, n);
    order_wallet_holdings(state.private_pool);
    pool_follows_wallet();
  }
  void pool_follows_wallet() {
    state.ledger.private_pool_size = state.private_pool.note_tree.size();
    state.ledger.private_pool_root = state.private_pool.note_tree.root_bytes();
    state.ledger.known_private_pool_roots.insert(state.private_pool.note_tree.root_bytes(), brelm_zavi::Unit{});
    std::uint64_t units = 0;
    for (const auto& n : state.private_pool.notes) units += n.value;
    state.ledger.private_units = units;
  }
  // A deposit to the wallet's receiver 0 under `policy`, credited in the pool and found by the scan.
  void add_right(const Bytes32& policy, std::uint8_t txid_fill, std::uint64_t amount) {
    const auto receiver = brelm_zavi::deposit_receiver_at(*state.deposit_key_secret, policy, 0).value();
    auto found = process_deposit_right(state.private_pool, *state.deposit_key_secret, policy, receiver,
                                       filled(txid_fill), 0, amount);
    ASSERT_TRUE(found.ok()) << found.error().message();
    ASSERT_TRUE(found->has_value());
    Bytes32 field{};
    std::copy(receiver.begin() + 11, receiver.end(), field.begin());
    auto credited = brelm_zavi::credit_private_deposit(state.ledger, policy, filled(txid_fill), 0, field, amount);
    ASSERT_TRUE(credited.ok()) << credited.error().message();
    state.ledger.known_deposit_right_roots.insert(brelm_zavi::deposit_right_root(state.ledger.deposit_rights),
                                                  brelm_zavi::Unit{});
    order_wallet_holdings(state.private_pool);
  }
  void add_public(std::uint8_t id, std::uint64_t value) {
    state.ledger.utxos.insert(filled(id), brelm_zavi::ZaviUtxo{value, state.owners[0]});
    sync_public_account(state);
  }
  void set_fee_notes(const std::vector<std::uint64_t>& values) {
    const auto notes = make_fee_notes(seed, values);
    state.fee_notes = notes.records;
    tidy_fee_notes(state);
    state.brelm_tree = std::make_shared<const carrier::LeafListTree>(notes.leaves);
  }
};

inline Wallet make_wallet(std::uint8_t fill) {
  Wallet w{testing::byte_seed(fill), open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), testing::byte_seed(fill)).value(), {}};
  w.state.scan_height = kHeight;
  w.pool_follows_wallet();
  return w;
}

inline Request payment(RequestOp op, RequestMode mode, std::uint64_t units, std::string to) {
  Request r;
  r.op = op;
  r.wallet = "brelm";
  r.height = kHeight;
  r.tip = platform::hex_encode(kTip);
  r.policy_id = platform::hex_encode(production_policy_id());
  r.pool_policy_id = platform::hex_encode(pp::private_pool_policy_id());
  r.mode = mode;
  r.units = units;
  r.to = std::move(to);
  r.expiry_height = kHeight + 20;
  return r;
}

}  // namespace zavi_engine::testing
