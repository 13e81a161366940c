#pragma once
// The retrieval queue's open requests and the recording of what the node said about a transaction.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/chain/depths.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

using TxIdBytes = std::array<std::uint8_t, 32>;

// Stored `tx_retrieval_queue.query_type` codes.
enum class RetrievalQueryType : std::uint8_t { Status = 0, Enhancement = 1 };

struct TransactionDataRequest {
  TxIdBytes txid{};
  RetrievalQueryType kind = RetrievalQueryType::Status;
  friend bool operator==(const TransactionDataRequest&, const TransactionDataRequest&) = default;
};

// The node's answer: mined at a height, not recognized (neither in its best chain nor in its mempool), or
// not in its main chain (waiting in its mempool).
struct TransactionStatus {
  enum class Kind : std::uint8_t { Mined, TxidNotRecognized, NotInMainChain };
  Kind kind = Kind::TxidNotRecognized;
  std::uint32_t height = 0;  // Mined
  static TransactionStatus mined(std::uint32_t h) { return {Kind::Mined, h}; }
};

// Every enhancement request, and each status request whose transaction is still pending.
[[nodiscard]] StoreResult<std::vector<TransactionDataRequest>> pending_data_requests(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network);

// Records the answer and retires the requests it settles; an unrecognized transaction counts as refused
// (`kNotKnownToNode`) until a later answer finds it again. A mined answer also records the exposure
// of the transparent addresses the transaction pays or spends from. `ChainHeightUnknown`, before anything is
// written, when the scan queue is empty.
[[nodiscard]] StoreResult<platform::Unit> record_transaction_status(sql::Connection& conn,
                                                                    const dravo_protocol::WalletNetwork& network,
                                                                    const TransparentGapLimits& gap_limits,
                                                                    const TxIdBytes& txid, TransactionStatus status);

// Records that the node refused the transaction for good (`reason`: the node's own text). Only an unmined
// transaction is marked; the refusal makes it count as expired: its inputs are unspent again (and any locks
// on them released) and its outputs never received, while it stays stored. False when no unmined
// transaction has that id.
[[nodiscard]] StoreResult<bool> record_broadcast_rejection(sql::Connection& conn, const TxIdBytes& txid,
                                                           std::string_view reason);
// The node's recorded refusal of the transaction, if any; nothing for a mined or unknown transaction.
[[nodiscard]] StoreResult<std::optional<std::string>> broadcast_rejection(sql::Connection& conn, const TxIdBytes& txid);
// Recorded in place of a refusal when the node, asked for the status of an unmined transaction, has it
// neither in its best chain nor in its mempool; cleared when it is seen there again.
inline constexpr std::string_view kNotKnownToNode = "Not in the node's best chain or mempool";
// The node's mempool holds the transaction after all (its stream showed it): a `kNotKnownToNode` mark is
// cleared, so it counts again, and its status is asked for again. Other recorded refusals stay.
[[nodiscard]] StoreResult<platform::Unit> record_seen_in_mempool(sql::Connection& conn, const TxIdBytes& txid);
// Why the unmined transaction can no longer be mined: the node's recorded refusal, or
// `kConflictFailure` when another transaction took one of its inputs as of the block after the scan
// queue's tip; nothing for a transaction that may still be mined, a mined one or an unknown one.
inline constexpr std::string_view kConflictFailure = "Another transaction spends the same inputs";
[[nodiscard]] StoreResult<std::optional<std::string>> transaction_failure(sql::Connection& conn, const TxIdBytes& txid);

// The transactions the wallet built to broadcast itself that are stored, not mined, not refused by the node
// (one it merely no longer holds is sent again) and still minable in the block after `tip` (no expiry, or an
// expiry above `tip`); oldest first. One built for a caller to send is the caller's.
[[nodiscard]] StoreResult<std::vector<TxIdBytes>> unmined_created_transactions(sql::Connection& conn, std::uint32_t tip);

// `chain_tip_height` as a store result: the scan queue's largest end less one, or nothing.
[[nodiscard]] StoreResult<std::optional<std::uint32_t>> scan_queue_tip(sql::Connection& conn);

}  // namespace dravo_client_sqlite::wallet
