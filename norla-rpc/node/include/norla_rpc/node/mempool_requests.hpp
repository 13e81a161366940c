/*
 * Plain value types that carry a call to the mempool and its answer: a caller fills one
 * alternative of MempoolRequest and reads the answer out of a MempoolResponse. The two variants do
 * not line up by index: request::TransactionIds is alternative 0, response::TransactionIds is 1,
 * so match on the type. Queueing answers in two stages, first a result for the queueing itself and
 * later a QueueResult through a future. MempoolChange stands apart from both variants, as the item
 * of the change broadcast.
 */
#pragma once
// The mempool's requests and answers, one variant each, in the order callers number them, and the change
// it broadcasts. The node's mempool answers them; the RPC methods ask.
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_network/peer_services.hpp"
#include "norla_rpc/node/mempool_error.hpp"
#include "norla_rpc/node/mempool_ids.hpp"
#include "norla_rpc/node/mempool_service_error.hpp"
#include "norla_rpc/node/output_waiter.hpp"
#include "platform/result.hpp"

namespace norla_rpc::node::mempool {

using norla_network::PeerSocketAddr;
using BlockHash = norla_chain::block::Hash;

using GossipedTx = std::variant<UnminedTxKey, norla_chain::transaction::UnminedTx>;
// The key comes back by reference, so keep `g` alive while using it.
const UnminedTxKey& gossiped_id(const GossipedTx& g);

// Why a queued transaction did not make it: the mempool's refusal when it had one, always a message.
struct QueueError {
  std::string message;
  std::optional<MempoolError> mempool_error;
  // Braced initialisers run left to right, so the text is read from `e` before `e` is moved;
  // swapping the two fields would read a moved-from error.
  static QueueError of(MempoolError e) { return {e.message(), std::move(e)}; }
  static QueueError text(std::string m) { return {std::move(m), std::nullopt}; }
};
// The final result of one queued transaction; dropping the sender unanswered breaks the receiver's promise.
using QueueResult = platform::Status<QueueError>;
using ReplySender = std::shared_ptr<std::promise<QueueResult>>;
using ReplyReceiver = std::future<QueueResult>;

// One kind covers the whole set, so two added ids and one mined id take two changes.
struct MempoolChange {
  enum class Kind : std::uint8_t { Added, Invalidated, Mined };
  Kind kind = Kind::Added;
  UnminedTxKeySet ids;
};

struct QueueStatistics {
  std::size_t transaction_count = 0;
  std::uint64_t total_serialized_size = 0;
  std::uint64_t usage = 0;
  // Three states: none differs from false, and testing the optional itself only tells whether a
  // value is there.
  std::optional<bool> fully_notified;
};

struct OutputStatus {
  enum class Kind : std::uint8_t { Spent, Unknown, Created };
  Kind kind = Kind::Unknown;
  std::optional<norla_chain::transparent::Output> output;
  std::uint32_t version = 0;
  std::optional<BlockHash> tip_hash;
};

struct FullTransactionList {
  std::vector<VerifiedMempoolTx> transactions;
  // Keyed by TxHash, not UnminedTxKey: look a listed transaction up with its mined_id().
  TxLinks parents_of, children_of;
  BlockHash last_seen_tip_hash;
};

inline constexpr std::size_t kMaxBlockTransactionsRequest = 37'037;

// The request kinds, in the order callers number them.
namespace request {
// Several names recur in `response` with other fields, so keep the namespace when naming them.
struct TransactionIds {};
struct TransactionsByUnminedId { UnminedTxKeySet ids; };
struct TransactionsByMinedId { TxHashSet ids; };
struct VerifiedTransactionsForBlock { std::vector<TxHash> ids; BlockHash tip_hash; };
struct WaitForOutput { OutPoint outpoint; };
struct TransactionWithDependencies { TxHash id; };
struct FullTransactions {};
struct RejectedIds { UnminedTxKeySet ids; };
struct QueueWithReplies { std::vector<GossipedTx> txs; };
struct QueueFromPeer { std::vector<GossipedTx> txs; std::optional<PeerSocketAddr> advertiser; };
struct CheckQueue {};
struct QueueStats {};
// Same payload as WaitForOutput; only the alternative's type tells the two apart.
struct UnspentOutput { OutPoint outpoint; };
struct SpentOutpoints { std::vector<OutPoint> outpoints; };
}  // namespace request

using MempoolRequest =
    std::variant<request::TransactionIds, request::TransactionsByUnminedId, request::TransactionsByMinedId,
                 request::VerifiedTransactionsForBlock, request::WaitForOutput, request::TransactionWithDependencies,
                 request::FullTransactions, request::RejectedIds, request::QueueWithReplies, request::QueueFromPeer,
                 request::CheckQueue, request::QueueStats, request::UnspentOutput, request::SpentOutpoints>;

namespace response {
struct TransactionWithDependencies { VerifiedMempoolTx tx; TxHashSet dependencies; };
struct TransactionIds { UnminedTxKeySet ids; };
struct TransactionList { std::vector<norla_chain::transaction::UnminedTx> txs; };
// Ordered by hash, not by the order asked for, and a repeated id takes one entry: ids {b, a, b}
// give at most two, a first when a < b.
struct VerifiedTransactionsForBlock { std::map<TxHash, VerifiedMempoolTx> txs; };
struct UnspentOutput { OutputWaiter waiter; };  // resolves when the output is delivered
struct RejectedIds { UnminedTxKeySet ids; };
// An error in an entry means there is no future to wait on. Otherwise get() yields the final
// result once, and throws std::future_error if the last copy of the shared sender went unanswered.
struct QueueResults { std::vector<platform::Result<ReplyReceiver, MempoolError>> results; };
struct CheckedQueue {};
struct SpentOutpoints {
  // A set, so the order and repeats of the requested outpoints are not kept.
  std::unordered_set<OutPoint, norla_chain::transparent::OutPointHasher> outpoints;
  std::optional<BlockHash> tip_hash;
};
}  // namespace response

using MempoolResponse =
    std::variant<response::TransactionWithDependencies, response::TransactionIds, response::TransactionList,
                 response::VerifiedTransactionsForBlock, response::UnspentOutput, FullTransactionList,
                 response::RejectedIds, response::QueueResults, response::CheckedQueue, QueueStatistics, OutputStatus,
                 response::SpentOutpoints>;

}  // namespace norla_rpc::node::mempool
