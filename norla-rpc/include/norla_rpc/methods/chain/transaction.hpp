#pragma once
// sendrawtransaction, getrawtransaction, getrawmempool, getmempoolinfo and gettxout over the mempool and
// the read state.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norla_rpc/methods/chain/services.hpp"
#include "norla_rpc/methods/types/block_results.hpp"
#include "norla_rpc/methods/types/node_results.hpp"

namespace norla_rpc::chain {

// The id of a transaction the mempool verified and stored; -22 for undecodable input, -25 for a refusal by
// verification, -1 for a failed mempool.
[[nodiscard]] MethodResult<norla_chain::transaction::Hash> send_raw_transaction(const ChainServices& s,
                                                                              std::string_view raw_transaction_hex);

// The transaction's bytes, or its verbose object.
using GetRawTransaction = std::variant<std::vector<std::uint8_t>, std::shared_ptr<const TransactionObject>>;
void write_get_raw_transaction(JsonWriter& w, const GetRawTransaction& r);

[[nodiscard]] MethodResult<GetRawTransaction> get_raw_transaction(const ChainServices& s, std::string_view txid,
                                                                  std::optional<std::uint8_t> verbose,
                                                                  const std::optional<std::string>& block_hash);

// Ids (internal order, sorted as their display texts) without verbose; id -> entry with it.
using RawMempool = std::variant<std::vector<Hash32>, std::vector<std::pair<Hash32, MempoolEntry>>>;
void write_raw_mempool_result(JsonWriter& w, const RawMempool& r);

[[nodiscard]] MethodResult<RawMempool> get_raw_mempool(const ChainServices& s, std::optional<bool> verbose);
[[nodiscard]] MethodResult<GetMempoolInfoResponse> get_mempool_info(const ChainServices& s);

// None for an unknown, side-chain-only or spent output, or an index past the outputs.
[[nodiscard]] MethodResult<std::optional<TxOutInfo>> get_tx_out(const ChainServices& s, std::string_view txid,
                                                                std::uint32_t n, std::optional<bool> include_mempool);

}  // namespace norla_rpc::chain
