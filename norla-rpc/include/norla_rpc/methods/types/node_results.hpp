/*
 * Holds the plain records that RPC answers are assembled in and the functions that turn them into
 * JSON. A record starts from the defaults in its member initialisers, is filled by its caller, and
 * is then rendered through a const `write` or one of the free `write_` functions, so filling has
 * to be finished before writing. Small element types without a `write` are carried inside the
 * record that lists them. The two difficulty helpers yield the double that the `difficulty`
 * members carry. The members are public and nothing here cross-checks them, so agreement between
 * related ones rests on whoever fills the record.
 */
#pragma once
// Results of the chain, node, mempool, mining, network and peer methods.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain/transaction/coinbase_template.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/types/block_results.hpp"
#include "norla_rpc/methods/types/value_pools.hpp"

namespace norla_rpc {

// ---- chain, node and mempool ----

// The "difficulty" of the results: the network's proof-of-work limit over the expected target, both taken
// shifted right by 128 bits; 0.0 when the compact value expands to no valid target.
double difficulty_from_expected(norla_chain::work::CompactDifficulty expected,
                                const norla_chain::work::ExpandedDifficulty& pow_limit);
// The value used when the state cannot answer and the caller asked for a default.
double default_difficulty(const norla_chain::work::ExpandedDifficulty& pow_limit);

struct GetInfo {
  std::uint64_t version = 0;
  std::string build;
  std::string subversion;
  std::uint32_t protocol_version = 0;
  std::uint32_t blocks = 0;
  std::uint64_t connections = 0;
  std::optional<std::string> proxy;
  double difficulty = 0;
  bool testnet = false;
  double pay_tx_fee = 0;
  double relay_fee = 0;
  std::string errors;
  std::int64_t errors_timestamp = 0;
  void write(JsonWriter& w) const;
};

// Height and time travel together, so the one optional in the response makes both present or both
// absent.
struct EndOfService {
  std::uint32_t block_height = 0;
  std::int64_t estimated_time = 0;
};

struct GetDeprecationInfoResponse {
  std::optional<EndOfService> end_of_service;
  void write(JsonWriter& w) const;
};

// Zero is Active, so a value-initialised status reads as Active; `NetworkUpgradeInfo` starts at
// Pending through its own initialiser.
enum class NetworkUpgradeStatus : std::uint8_t { Active = 0, Disabled = 1, Pending = 2 };

struct NetworkUpgradeInfo {
  std::string name;
  std::uint32_t activation_height = 0;
  NetworkUpgradeStatus status = NetworkUpgradeStatus::Pending;
};

struct GetBlockchainInfoResponse {
  // Three states: empty, false and true. Test for presence before reading the flag.
  std::optional<bool> brelm_wallet_summary;
  std::optional<JsonValue> zavi;
  std::string chain;
  std::uint32_t blocks = 0;
  std::uint32_t headers = 0;
  double difficulty = 0;
  double verification_progress = 0;
  std::uint64_t chainwork = 0;
  bool pruned = false;
  std::uint64_t size_on_disk = 0;
  std::uint64_t commitments = 0;
  Hash32 best_block_hash{};
  std::uint32_t estimated_height = 0;
  ValuePoolBalance chain_supply;
  std::vector<ValuePoolBalance> value_pools;
  std::optional<ValuePoolBalance> nsm_value_balance;
  // A vector of pairs keeps the order of insertion, which a map keyed by branch id would replace
  // with numeric order; it does not reject a repeated id.
  std::vector<std::pair<std::uint32_t, NetworkUpgradeInfo>> upgrades;  // branch id, in the method's order
  std::uint32_t chain_tip_branch = 0;
  std::uint32_t next_block_branch = 0;
  void write(JsonWriter& w) const;
};

struct GetMempoolInfoResponse {
  std::uint64_t size = 0;
  std::uint64_t bytes = 0;
  std::uint64_t usage = 0;
  std::optional<bool> fully_notified;
  void write(JsonWriter& w) const;
};

struct MempoolEntry {
  std::uint64_t size = 0;
  std::int64_t fee_drib = 0;
  // Signed, as is `fee_drib`, while `descendant_fees` is unsigned: cast before mixing them,
  // because -1 converted to the unsigned type becomes 18446744073709551615.
  std::int64_t modified_fee_drib = 0;
  std::int64_t time = 0;
  std::uint32_t height = 0;
  std::uint64_t descendant_count = 0;
  std::uint64_t descendant_size = 0;
  std::uint64_t descendant_fees = 0;
  std::vector<std::string> depends;
  void write(JsonWriter& w) const;
};

// getrawmempool: ids (internal order) without verbose; id -> entry with it.
void write_raw_mempool(JsonWriter& w, const std::vector<Hash32>& ids);
// Entries are a sequence of pairs, so their order is the caller's and the type does not stop an id
// from appearing twice.
void write_raw_mempool_verbose(JsonWriter& w, const std::vector<std::pair<Hash32, MempoolEntry>>& entries);

// ---- mining, network and peers ----

struct GetMiningInfoResponse {
  std::uint32_t blocks = 0;
  // Empty is distinct from a size of 0; the same holds for the transaction count below.
  std::optional<std::uint64_t> current_block_size;
  std::optional<std::uint64_t> current_block_tx;
  // This and `network_hash_ps` share a type, so swapping them in a positional initialiser would
  // still compile.
  std::uint64_t network_sol_ps = 0;
  std::uint64_t network_hash_ps = 0;
  std::string chain;
  bool testnet = false;
  void write(JsonWriter& w) const;
};

struct FundingStreamEntry {
  std::string recipient;
  std::string specification;
  std::int64_t value_drib = 0;
  std::optional<std::string> address;
};

struct GetBlockSubsidyResponse {
  std::vector<FundingStreamEntry> funding_streams;
  std::vector<FundingStreamEntry> lockbox_streams;
  // The amounts from here down are stored, not derived from the two lists; a change to a stream's
  // value must be carried into them by the filler.
  std::int64_t miner_drib = 0;
  std::int64_t founders_drib = 0;
  std::int64_t funding_streams_total_drib = 0;
  std::int64_t lockbox_total_drib = 0;
  std::int64_t total_block_subsidy_drib = 0;
  void write(JsonWriter& w) const;
};

// Accepted blocks answer null.
enum class SubmitBlockResponse : std::uint8_t { Duplicate, DuplicateInconclusive, Inconclusive, Rejected };
// An empty `r` stands for acceptance, as the enum has no value for it; a value-initialised enum
// would mean Duplicate instead.
void write_submit_block_response(JsonWriter& w, const std::optional<SubmitBlockResponse>& r);

void write_template_transaction(JsonWriter& w, const norla_chain::transaction::TemplateTransaction& t);

// None of the roots is optional, so one left at its default cannot be told apart from one that was
// set.
struct TemplateRoots {
  Hash32 merkle_root{};
  Hash32 chain_history_root{};
  Hash32 auth_data_root{};
  Hash32 block_commitments_hash{};
  void write(JsonWriter& w) const;
};

struct NetworkEntry {
  std::string name;
  bool limited = false;
  bool reachable = false;
  std::string proxy;
  bool proxy_randomize_credentials = false;
};

struct LocalAddressEntry {
  std::string address;
  std::uint16_t port = 0;
  std::uint32_t score = 0;
};

struct GetNetworkInfoResponse {
  std::uint64_t version = 0;
  std::string subversion;
  std::uint32_t protocol_version = 0;
  std::string local_services;
  std::int64_t time_offset = 0;
  std::uint64_t connections = 0;
  std::vector<NetworkEntry> networks;
  double relay_fee = 0;
  std::vector<LocalAddressEntry> local_addresses;
  std::string warnings;
  void write(JsonWriter& w) const;
};

struct PeerInfo {
  std::string addr;
  std::string services;
  std::uint32_t last_recv = 0;
  bool inbound = false;
  std::uint32_t ban_score = 0;
  std::string subver;
  std::uint32_t version = 0;
  std::string connection_state;
  std::optional<std::uint32_t> reported_height;
  // Empty means no value, which 0.0 could not express; the same goes for `ping_wait`.
  std::optional<double> ping_time;
  std::optional<double> ping_wait;
  void write(JsonWriter& w) const;
};

}  // namespace norla_rpc
