#pragma once
// getaddresswalletsummary: one canonical Brelm P2PKH address shown as a wallet (confirmed balance, mature
// and maturing coinbase rewards, spendable outputs, transaction ids) with the chain identity it belongs
// to. The state read, the mempool read and the tip watcher are checked against one another afterwards,
// so every member describes one tip.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_rpc/envelope.hpp"
#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/address/read_call.hpp"
#include "norla_rpc/node/mempool_requests.hpp"

namespace norla_chain::parameters {
class Network;
}

namespace norla_rpc {

using MempoolCall = std::function<platform::Result<norla_rpc::node::mempool::MempoolResponse, norla_rpc::node::mempool::MempoolServiceError>(
    norla_rpc::node::mempool::MempoolRequest)>;
// The latest chain tip's best height and hash from one reading; none before the first tip.
using BestTipReading = std::function<std::optional<std::pair<norla_chain::block::Height, norla_chain::block::Hash>>()>;

struct WalletSummaryUtxo {
  std::string address;
  std::uint32_t height = 0;
  std::uint32_t output_index = 0;
  std::uint64_t satoshis = 0;
  std::vector<std::uint8_t> script;
  norla_chain::transaction::Hash txid;  // as stored
};

// Written with its keys in ascending byte order.
struct AddressWalletSummary {
  std::string address;
  std::uint32_t branch = 0;
  std::uint64_t confirmed_atomic = 0;
  std::array<std::uint8_t, 32> genesis{};
  std::uint32_t height = 0;
  std::uint64_t reward_immature_atomic = 0;
  std::uint64_t reward_mature_atomic = 0;
  norla_chain::block::Hash tip;
  std::vector<norla_chain::transaction::Hash> txids;  // as stored
  std::vector<WalletSummaryUtxo> utxos;
  void write(JsonWriter& w) const;
};

// Whether a coinbase output at `output_height` may be spent with the tip at `tip_height` (100
// confirmations); the difference is taken with 32-bit wrapping, as heights are.
bool coinbase_reward_mature(std::uint32_t tip_height, std::uint32_t output_height);

[[nodiscard]] platform::Result<AddressWalletSummary, ErrorObject> get_address_wallet_summary(
    const ReadStateCall& read, const MempoolCall& mempool, const BestTipReading& best_tip,
    const norla_chain::parameters::Network& network, std::string_view address, std::size_t result_limit);

}  // namespace norla_rpc
