#pragma once
// Stateless transaction checks run before any script, proof or signature work: they read only the
// transaction, the height of the block meant to hold it, the upgrade in force there and the network.
#include <functional>
#include <optional>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_consensus/error/transaction_error.hpp"
#include "platform/result.hpp"
#include "tesmara/proof_size.hpp"

namespace norla_consensus::checks {

using norla_chain::block::Height;
using norla_chain::parameters::Network;
using norla_chain::parameters::NetworkUpgrade;
using norla_chain::transaction::Transaction;

// What a block transaction is checked against.
struct BlockTxRequest {
  Height height;
  std::optional<norla_chain::DateTime> time;
  NetworkUpgrade upgrade = NetworkUpgrade::Genesis;
};

inline constexpr std::uint32_t kMaxExpiryHeightValue = 499'999'999;

// Proof size of an action bundle with n actions: the length the action prover emits.
constexpr std::size_t expected_action_proof_size(std::size_t n) { return tesmara::action_proof_size(n); }

// The checks every transaction passes, in order; the first failure decides.
[[nodiscard]] platform::Status<TransactionError> check_transaction_shape(const Transaction& tx, Height height,
                                                                          NetworkUpgrade upgrade,
                                                                          const Network& network);

// The transaction version against the upgrade in force: version 4 from Velmont until Nu7, 5 from Nu5, 6 from
// Nu6_3 (UnsupportedByNetworkUpgrade otherwise); the oldest form and version 3 are WrongVersion.
[[nodiscard]] platform::Status<TransactionError> check_version_for_upgrade(const Transaction& tx,
                                                                            NetworkUpgrade upgrade);

// The shape checks, then the lock time and the version against the block's upgrade. A time lock with no
// block time in the request is a broken invariant.
[[nodiscard]] platform::Status<TransactionError> check_block_transaction(const Transaction& tx,
                                                                          const BlockTxRequest& request,
                                                                          const Network& network);

// A height lock at or above `height` fails, and so does a time lock at or after `time` (with a time lock
// and no time the caller broke its contract).
[[nodiscard]] platform::Status<TransactionError> check_lock_time(const Transaction& tx, Height height,
                                                                  std::optional<norla_chain::DateTime> time);

// Whether every shielded output of a coinbase decrypts with the all-zero outgoing viewing key.
using CoinbaseOutputsDecrypt = std::function<bool(const Transaction&, const Network&, Height)>;
// The decryption test used when none is passed: Velmont outputs and Tesmara and Harvenel actions, each
// recovered with the pool library's output recovery under the all-zero outgoing viewing key.
CoinbaseOutputsDecrypt default_coinbase_outputs_decrypt();
// Replaces the built-in test of Tesmara and Harvenel coinbase actions (an empty function restores it).
void set_action_outputs_decrypt(std::function<bool(const Transaction&, const Network&, Height)> test);

// Shielded coinbase outputs from Lunderset on must decrypt with the all-zero outgoing viewing key.
[[nodiscard]] platform::Status<TransactionError> check_coinbase_output_decryption(
    const Transaction& tx, const Network& network, Height height,
    const CoinbaseOutputsDecrypt& decrypt = default_coinbase_outputs_decrypt());

// The upgrade named by a V5 or V6 transaction's branch id; none before V5 or for an unknown id.
std::optional<NetworkUpgrade> transaction_network_upgrade(const Transaction& tx);

// Witnessed id from V5 on, else the legacy id.
norla_chain::transaction::MempoolTxId unmined_id_of(const Transaction& tx);

// Pieces of the shape checks that other checks reuse.
bool is_brelm_network(const Network& network);
// Refused on the production network: an OP_RETURN output whose pushed data begins with "DADU".
bool script_has_dadu_marker(std::span<const std::uint8_t> script);
// A zAVI consensus transaction (exempt from the input and output presence rules on production).
bool is_zavi_transaction(const Transaction& tx);
bool has_shielded_outputs(const Transaction& tx);
// Tesmara actions are refused at the height (the temporary disable window).
bool tesmara_disabled_at(const Network& network, Height height);

}  // namespace norla_consensus::checks
