#pragma once
// The transaction methods: the legacy verbose rendering of a parsed transaction (shared by
// getrawtransaction and decoderawtransaction), the raw lookup over the chain backend and the wallet's
// view of one of its own transactions. Private to the method bodies and their tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_primitives/transaction.hpp"
#include "kirrow_chain/chain_view.hpp"
#include "kirrow_core/database/keystore.hpp"

namespace kirrow_core::json_rpc {

using Members = std::vector<std::pair<std::string, JsonValue>>;

// A signed 64-bit integer as a JSON number.
JsonValue json_int(std::int64_t v);

// ---- rendering ----

// The scriptSig's assembly: the describer's text with each signature push shown as its DER hex and the
// hash type in brackets ("...[ALL|ANYONECANPAY]").
std::string script_sig_assembly(const dravo_protocol::WalletNetwork& network, std::span<const std::uint8_t> script);

// "vShieldedSpend" / "vShieldedOutput" of a Velmont bundle, and the record of an action bundle (the
// empty form for none).
JsonValue velmont_spends_value(const dravo_primitives::VelmontBundle& bundle);
JsonValue velmont_outputs_value(const dravo_primitives::VelmontBundle& bundle);
JsonValue action_bundle_value(const dravo_primitives::ActionBundle* bundle);

// The members of `TransactionDetails` in their order; `size` is the serialized length.
Members transaction_details_members(const dravo_primitives::Transaction& tx, std::uint64_t size,
                                    const dravo_protocol::WalletNetwork& network);

// ---- raw lookup ----

// How a method reads the chain: a fresh view pinned at the node's tip for each call.
using ChainHandle = std::function<kirrow_chain::ChainResult<kirrow_chain::ChainView>()>;
ChainHandle chain_handle_of(kirrow_chain::ChainBackend backend);

// -22 "TX decode failed" for anything but the hex of one transaction.
OperationResult decoderawtransaction(const dravo_protocol::WalletNetwork& network, std::string_view hexstring);
OperationResult getrawtransaction(const dravo_protocol::WalletNetwork& network, const ChainHandle& chain,
                                  std::string_view txid, std::optional<std::uint64_t> verbose,
                                  std::optional<std::string> blockhash);

// ---- the wallet's view ----

// What the view may ask of the key store: listings and seeds, never a write. A locked store answers
// the seed reads with an error, and the view then goes on without that seed.
class SeedReader {
 public:
  virtual ~SeedReader() = default;
  // Each reads over the caller's connection.
  virtual database::KsResult<std::set<database::SeedFingerprint>> mnemonic_fingerprints(database::DbConnection& conn) const = 0;
  virtual database::KsResult<std::set<database::SeedFingerprint>> legacy_fingerprints(database::DbConnection& conn) const = 0;
  // The seed bytes, checked against the fingerprint; any failure only means "not available".
  virtual std::optional<platform::SecretVec> mnemonic_seed(database::DbConnection& conn,
                                                           const database::SeedFingerprint& fp) const = 0;
  virtual std::optional<platform::SecretVec> legacy_seed(database::DbConnection& conn,
                                                           const database::SeedFingerprint& fp) const = 0;
};

// The seed outgoing key: BLAKE2b-512 "DrTaddrToVelmont" over the seed, then the first half of
// PRF^expand(I[0..32], [0x02]).
std::array<std::uint8_t, 32> seed_outgoing_key(std::span<const std::uint8_t> seed);

// The transaction's status word from its mining state, expiry and the tip height. An unmined transaction
// the node refused for good (`refused`) is "failed": it can never be mined, whatever its expiry.
std::string transaction_status(bool mined, bool refused, bool coinbase, std::uint32_t expiry_height,
                               std::uint32_t tip_height);

OperationResult z_viewtransaction(database::DbConnection& conn, const ChainHandle& chain, const SeedReader* seeds,
                                  std::string_view txid);

// What the transaction methods read besides the database: the node's chain and, for the view, the key
// store's seeds (none: only viewing keys are used).
struct TransactionMethodsState {
  std::shared_ptr<const BaseRpcState> base;
  ChainHandle chain;
  std::shared_ptr<const SeedReader> seeds;
};

}  // namespace kirrow_core::json_rpc
