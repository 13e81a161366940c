/*
 * Supplies the raw material for check tests: a network, transaction data that carries the branch
 * id in force at a chosen height, and bundles and joinsplits with recognisable filler bytes. The
 * data builders return a mutable TransactionData, which a test edits field by field before make
 * turns it into a Transaction. Coinbase data is derived from the ordinary spend data, so a change
 * to the latter reaches both. Signatures, proofs and most other fields are placeholders, which
 * suits checks of structure and not of cryptography.
 */
#pragma once
// Transactions and networks for the check tests: an early schedule where every upgrade activates within
// the first few dozen heights, and builders for the bundles the checks read.
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/transaction.hpp"

namespace norla_consensus::checks::testing {

namespace tx = norla_chain::transaction;
namespace p = norla_chain::parameters;
using p::NetworkUpgrade;

// Velmont..Worsel at 1, Nu5 10, Nu6 20, Nu6_1 30, Nu6_2 40, Nu6_3 50, Nu7 60.
inline p::Network early_network(std::optional<std::uint32_t> tesmara_disable = std::nullopt,
                                bool allow_unshielded_coinbase = false) {
  // The gaps of ten leave room for heights strictly inside an epoch: 25, for example, lies in the
  // Nu6 epoch [20, 30).
  p::ConfiguredActivationHeights h;
  h.set(NetworkUpgrade::BeforeCravensole, 1)
      .set(NetworkUpgrade::Cravensole, 1)
      .set(NetworkUpgrade::Velmont, 1)
      .set(NetworkUpgrade::Farrund, 1)
      .set(NetworkUpgrade::Lunderset, 1)
      .set(NetworkUpgrade::Worsel, 1)
      .set(NetworkUpgrade::Nu5, 10)
      .set(NetworkUpgrade::Nu6, 20)
      .set(NetworkUpgrade::Nu6_1, 30)
      .set(NetworkUpgrade::Nu6_2, 40)
      .set(NetworkUpgrade::Nu6_3, 50)
      .set(NetworkUpgrade::Nu7, 60);
  // Unwraps a builder result. ADD_FAILURE is used because the ASSERT macros return void and cannot
  // appear in a lambda that returns a value.
  auto must = [](auto r) {
    if (!r.ok()) ADD_FAILURE() << r.error().message();
    return std::move(r).value();
  };
  // Steps that can fail return a result and go through must; the others return the builder itself
  // and can be chained directly. Each step moves b out and assigns it back, so b is usable again
  // for the next one.
  auto b = must(must(must(p::ParametersBuilder().with_network_name("checks")).with_network_magic({9, 8, 7, 6}))
                    .with_slow_start_interval(0)
                    .with_activation_heights(h));
  b = must(std::move(b).with_funding_streams({}));
  b = must(std::move(b).with_checkpoints(p::ConfiguredCheckpoints::use_builtin(false)));
  b = std::move(b).with_lockbox_disbursements({}).with_should_allow_unshielded_coinbase_spends(allow_unshielded_coinbase);
  // Without a height this setter is not called at all, which leaves the builder's own setting in
  // place.
  if (tesmara_disable) b = std::move(b).with_temporary_tesmara_disabling_soft_fork_height(*tesmara_disable);
  return must(std::move(b).to_network());
}

// Upgrades without a case of their own, BeforeCravensole among them, fall through to Nu7, so a new
// upgrade needs its own line here.
inline p::BranchId branch_of(NetworkUpgrade u) {
  switch (u) {
    case NetworkUpgrade::Cravensole: return p::BranchId::Cravensole;
    case NetworkUpgrade::Velmont: return p::BranchId::Velmont;
    case NetworkUpgrade::Farrund: return p::BranchId::Farrund;
    case NetworkUpgrade::Lunderset: return p::BranchId::Lunderset;
    case NetworkUpgrade::Worsel: return p::BranchId::Worsel;
    case NetworkUpgrade::Nu5: return p::BranchId::Nu5;
    case NetworkUpgrade::Nu6: return p::BranchId::Nu6;
    case NetworkUpgrade::Nu6_1: return p::BranchId::Nu6_1;
    case NetworkUpgrade::Nu6_2: return p::BranchId::Nu6_2;
    case NetworkUpgrade::Nu6_3: return p::BranchId::Nu6_3;
    default: return p::BranchId::Nu7;
  }
}

inline tx::Bytes32 filled(std::uint8_t b) {
  tx::Bytes32 out{};
  out.fill(b);
  return out;
}

// A V5 transaction with one regular input and one output, carrying the branch id of the upgrade at height.
inline tx::TransactionData spend_data(const p::Network& n, std::uint32_t height) {
  tx::TransactionData d;
  d.version = tx::TxVersion::v5();
  // The version stays V5 whatever the height, so on early_network a height under 10 pairs it with
  // a branch id older than Nu5.
  d.consensus_branch_id = branch_of(p::current_network_upgrade(n, height));
  tx::TransparentBundle t;
  // The non-null prevout keeps this from being a coinbase input, and the maximum sequence makes
  // the input final, so a lock time has no effect until a test lowers it.
  t.vin.push_back(tx::TxIn{tx::RawOutPoint{filled(1), 0}, {0x51}, 0xFFFFFFFF});
  t.vout.push_back(tx::TxOut{1000, {0x76, 0xa9, 0x14}});
  d.transparent_bundle = t;
  return d;
}

// A coinbase at height with the expiry the Nu5 rule wants.
inline tx::TransactionData coinbase_data(const p::Network& n, std::uint32_t height) {
  tx::TransactionData d = spend_data(n, height);
  auto& in = d.transparent_bundle->vin[0];
  // An all-zero hash with the maximum index is the null prevout that marks a coinbase input.
  in.prevout = tx::RawOutPoint{tx::Bytes32{}, 0xFFFFFFFF};
  // The height as a minimal script number push, then one byte of extra data.
  in.script_sig.clear();
  // Heights 1 to 16 have single-opcode forms, so 16 becomes the one byte 0x60 with no length
  // prefix.
  if (height >= 1 && height <= 16) {
    in.script_sig = {static_cast<std::uint8_t>(0x50 + height), 0xaa};
  } else {
    // Little-endian bytes without leading zeros: 300 gives 2c 01, so the script is 02 2c 01 aa.
    std::vector<std::uint8_t> num;
    for (std::uint32_t v = height; v; v >>= 8) num.push_back(static_cast<std::uint8_t>(v));
    // The top bit of the last byte is the sign in a script number, so 200 (c8) needs a zero byte
    // after it and is pushed as 02 c8 00. Height 0 has no bytes at all and gets a single zero.
    if (num.empty() || (num.back() & 0x80)) num.push_back(0);
    in.script_sig.push_back(static_cast<std::uint8_t>(num.size()));
    in.script_sig.insert(in.script_sig.end(), num.begin(), num.end());
    in.script_sig.push_back(0xaa);
  }
  d.expiry_height = height;
  return d;
}

inline tx::ActionBundle action_bundle(tx::ActionPool pool, std::size_t actions, tx::Flags flags,
                                      std::int64_t value_balance = 0, std::optional<std::size_t> proof_size = {},
                                      std::uint8_t version = 3) {
  std::vector<tx::Action> as(actions);
  // Nullifiers run 10, 11, 12 and so on, distinct within a bundle of up to 256 actions. Two
  // bundles from this builder repeat each other's nullifiers unless a test changes them.
  for (std::size_t i = 0; i < actions; ++i) as[i].nf = filled(static_cast<std::uint8_t>(10 + i));
  // The default proof length follows the action count: two actions give 2720 + 2 * 2272 = 7264
  // zero bytes. Pass proof_size to get a bundle whose length breaks that formula.
  auto b = tx::ActionBundle::from_parts(std::move(as), flags, value_balance, {},
                                        std::vector<std::uint8_t>(proof_size.value_or(2720 + 2272 * actions)), {},
                                        pool, version);
  if (!b) ADD_FAILURE() << "bundle flags refused";
  return *b;
}

// The first flag enables spends and the second outputs; the third stays off in both helpers.
inline tx::Flags both() { return {true, true, false}; }
inline tx::Flags outputs_only() { return {false, true, false}; }

inline tx::JoinSplit joinsplit(std::uint64_t vpub_old, std::uint64_t vpub_new, std::uint8_t nf_seed) {
  tx::JoinSplit js;
  js.vpub_old = vpub_old;
  js.vpub_new = vpub_new;
  // Uses nf_seed and the value after it, so seeds of separate joinsplits must differ by at least
  // two to avoid a shared nullifier: seeds 5 and 6 would both yield 6.
  js.nullifiers = {filled(nf_seed), filled(static_cast<std::uint8_t>(nf_seed + 1))};
  js.proof.resize(tx::kGrothProofSize);
  return js;
}

inline tx::Transaction make(tx::TransactionData d) { return tx::Transaction::from_data(std::move(d)); }

}  // namespace norla_consensus::checks::testing
