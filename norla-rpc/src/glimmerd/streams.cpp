// The mempool stream and the transparent-address methods of the light-wallet service.
#include <cstring>
#include <thread>
#include <unordered_set>

#include "norla_chain/transparent/address.hpp"
#include "norla_rpc/glimmerd/service.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "unexpected_response.hpp"

namespace norla_rpc::glimmerd {

namespace read = norla_state::service::read;
namespace mp = norla_rpc::node::mempool;
using norla_state::ReadRequest;
using norla_state::ReadResponse;

namespace {

// Closes the sending side on each return of a stream task, so the reader learns that nothing more
// will come. It is declared first in the task and so destroyed last, after everything else that
// may use the channel. It holds just a reference: the channel must outlive the task, which the
// spawning closure ensures with its shared pointer.
template <class T>
struct SenderGuard {
  StreamChannel<T>& c;
  ~SenderGuard() { c.close_sender(); }
};

// Transaction ids are hash output and already evenly spread, so their leading bytes serve as the
// table hash without further mixing. memcpy avoids an unaligned read; equality still compares full
// ids.
struct TxIdHasher {
  std::size_t operator()(const norla_chain::transaction::Hash& h) const noexcept {
    std::size_t v = 0;
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return v;
  }
};

// The mempool stream's sending side: each mined id at most once.
class MempoolSender {
 public:
  MempoolSender(StreamChannel<RawTransaction>& channel, const StreamSettings& settings)
      : channel_(channel), settings_(settings) {}

  // False when the send failed and the task must stop.
  bool send_mempool_transaction(const norla_chain::transaction::UnminedTx& tx) {
    const auto& id = tx.id.mined_id();
    // A repeat counts as success, since false would stop the task. Repeats are normal: snapshots
    // overlap with the change feed and with each other.
    if (sent_.count(id) != 0) return true;
    auto bytes = serialize_transaction(*tx.transaction);
    // Both branches name Item explicitly, since a transaction and a status have no common type for
    // the conditional. A serialization error is sent through the same channel as the data.
    StreamChannel<RawTransaction>::Item item =
        bytes.ok() ? StreamChannel<RawTransaction>::Item(RawTransaction{std::move(bytes).value(), 0})
                   : StreamChannel<RawTransaction>::Item(std::move(bytes).error());
    if (channel_.send(std::move(item), settings_.send_timeout) != indexer::SendResult::Sent) return false;
    // Recorded only after the send went through, so the set holds nothing the channel did not
    // accept.
    sent_.insert(id);
    return true;
  }

  // The whole mempool, minus what was sent; false when the task must stop.
  bool send_mempool_snapshot(const MempoolCall& mempool) {
    auto answer = mempool(mp::MempoolRequest(mp::request::FullTransactions{}));
    if (!answer.ok()) {
      (void)channel_.send(CallStatus::internal("failed to query mempool: " + answer.error().message()), settings_.send_timeout);
      return false;
    }
    const auto* list = std::get_if<mp::FullTransactionList>(&answer.value());
    // A different answer type breaks the contract between the mempool and this code, so it is
    // treated as a bug and not reported to the client.
    if (list == nullptr) platform::panic(kUnexpectedMempool);
    for (const auto& t : list->transactions)
      if (!send_mempool_transaction(t.unmined())) return false;
    return true;
  }

 private:
  StreamChannel<RawTransaction>& channel_;
  const StreamSettings& settings_;
  // Nothing is removed during the stream, so a transaction that leaves the mempool and comes back
  // is not sent again. The set lives as long as one stream, which a new tip ends.
  std::unordered_set<norla_chain::transaction::Hash, TxIdHasher> sent_;
};

}  // namespace

void mempool_stream_task(MempoolCall mempool, norla_state::service::chain_tip::LatestTipWatcher tip,
                         mp::ChangeReceiver changes, StreamChannel<RawTransaction>& channel,
                         const StreamSettings& settings) {
  SenderGuard<RawTransaction> guard{channel};
  MempoolSender sender(channel, settings);
  // The receiver was subscribed before this snapshot. A transaction added in between appears here
  // and again as a change, and the second one is dropped by its id.
  if (!sender.send_mempool_snapshot(mempool)) return;
  // One wake-up for the tip, the change feed and the client going away.
  const auto wake = std::make_shared<platform::channel::Notifier>();
  channel.notify_receiver_closed(wake);
  tip.add_notifier(wake);
  changes.add_notifier(wake);
  for (;;) {
    // Read before the sources are checked. An event that lands after the checks but before the
    // wait moves the generation on, so the wait returns at once; read any later, that event could
    // be slept through.
    const auto seen = wake->generation();
    if (channel.receiver_closed()) return;
    // With a new tip and a change both waiting, either may be taken first: a fixed order would let one
    // source always win.
    std::optional<mp::ChangeItem> item;
    // An odd number tries the feed first, an even one the tip. If the feed is empty, the tip is
    // checked as well, so both sources have been looked at before the loop sleeps.
    if ((platform::os_random_u64() & 1) != 0) item = changes.try_recv();
    if (!item) {
      // A new tip (or a closed tip watch) ends the stream.
      if (tip.best_tip_changed_for(std::chrono::nanoseconds::zero())) return;
      item = changes.try_recv();
    }
    if (!item) {
      (void)wake->wait(seen, std::stop_token());
      continue;
    }
    if (std::holds_alternative<mp::ChangeChannelClosed>(*item)) return;
    // Some changes were lost, and with them the ids to ask for. Reading the whole mempool again
    // recovers whatever is still there, and the sent set filters out the rest.
    if (std::holds_alternative<mp::ChangeLagged>(*item)) {
      if (!sender.send_mempool_snapshot(mempool)) return;
      continue;
    }
    const auto& change = std::get<mp::MempoolChange>(*item);
    if (change.kind != mp::MempoolChange::Kind::Added) continue;
    // The change carries ids only, so the transactions are fetched here. If that fails, the stream
    // just ends, whereas a failed snapshot sends a status first.
    auto answer = mempool(mp::MempoolRequest(mp::request::TransactionsByUnminedId{change.ids}));
    if (!answer.ok()) return;
    const auto* list = std::get_if<mp::response::TransactionList>(&answer.value());
    if (list == nullptr) return;
    for (const auto& tx : list->txs)
      if (!sender.send_mempool_transaction(tx)) return;
  }
}

// ---- transparent addresses ----

CallStatus rpc_error_to_status(const RpcError& e) {
  // These three codes are blamed on the caller's input; any other code becomes an internal error.
  // The node's message is passed on in both cases.
  if (e.code == -32602 || e.code == -8 || e.code == -5) return CallStatus::invalid_argument(e.message);
  return CallStatus::internal(e.message);
}

// An empty result means "no limit on this side", given for a missing id and for height 0 alike. An
// id with a hash is refused even if it has a height too.
platform::Result<std::optional<std::uint32_t>, CallStatus> listing_bound(const std::optional<BlockId>& id) {
  if (!id) return std::optional<std::uint32_t>{};
  if (!id->hash.empty()) return platform::err(CallStatus::invalid_argument("block range must be specified by height"));
  // Must precede the narrowing cast: 4294967296 would become 0 and pass for "no limit", while
  // 4294967295 still fits.
  if (id->height > 0xffffffffull) {
    return platform::err(CallStatus::invalid_argument("block height out of range: " + std::to_string(id->height)));
  }
  if (id->height == 0) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(id->height));
}

platform::Result<std::vector<std::string>, CallStatus> address_transaction_ids(
    NodeMethods& rpc, const std::string& address,
    const std::optional<std::pair<std::optional<BlockId>, std::optional<BlockId>>>& range) {
  if (!range) return platform::err(CallStatus::invalid_argument("block range not specified"));
  // Start is checked before end, so if both are bad the client hears about the start. Heights 0
  // and 500 reach the node as no lower bound and an upper bound of 500.
  auto start = listing_bound(range->first);
  if (!start.ok()) return platform::err(std::move(start).error());
  auto end = listing_bound(range->second);
  if (!end.ok()) return platform::err(std::move(end).error());
  auto ids = rpc.getaddresstxids({address}, start.value(), end.value());
  if (!ids.ok()) return platform::err(rpc_error_to_status(ids.error()));
  return std::move(ids).value();
}

void address_transactions_task(read::ReadStateService state, std::vector<std::string> ids,
                               StreamChannel<RawTransaction>& channel, const StreamSettings& settings) {
  SenderGuard<RawTransaction> guard{channel};
  for (const auto& text : ids) {
    // The send result is ignored because the task ends right after, whether or not the client got
    // the status. Transactions sent earlier stay delivered.
    auto fail = [&](CallStatus s) { (void)channel.send(std::move(s), settings.send_timeout); };
    auto bytes = platform::hex_decode(text);
    // The ids come from the node and not from the client, so a malformed one is an internal error.
    // The size test also protects the copy below, which writes as many bytes as were decoded.
    if (!bytes.ok() || bytes.value().size() != 32) {
      return fail(CallStatus::internal("transaction ids must be valid hex strings"));
    }
    norla_chain::transaction::Hash id;
    // The text form lists the bytes in reverse of the stored order: an id whose text ends in "01"
    // gets 0x01 as its first byte. Without the reversal the lookup would search for a different
    // id.
    std::copy(bytes.value().rbegin(), bytes.value().rend(), id.bytes.begin());
    auto answer = state.call(ReadRequest::Transaction{id});
    if (!answer.ok()) return fail(CallStatus::internal("failed to read transaction: " + answer.error().message));
    const auto* found = answer.value().get_if<ReadResponse::Transaction>();
    if (found == nullptr) platform::panic(kUnexpectedState);
    if (!found->transaction) return fail(CallStatus::not_found("transaction not found"));
    auto raw = found->transaction->tx->to_serialized().bytes();
    if (raw.empty()) return fail(CallStatus::internal("failed to serialize transaction"));
    // Each transaction is read only after the previous one was accepted, so a long history is not
    // loaded at once. A client that is gone or too slow ends the task here.
    if (channel.send(RawTransaction{std::move(raw), found->transaction->height.value}, settings.send_timeout) !=
        indexer::SendResult::Sent)
      return;
  }
}

// Limits the number of addresses but does not check their form; a bad one is left to the node,
// whose error rpc_error_to_status translates.
platform::Result<std::int64_t, CallStatus> address_balance(NodeMethods& rpc, const std::vector<std::string>& addresses) {
  if (addresses.size() > MAX_TRANSPARENT_ADDRESSES) {
    return platform::err(CallStatus::invalid_argument("too many addresses: the limit is 10000"));
  }
  auto b = rpc.getaddressbalance(addresses);
  if (!b.ok()) return platform::err(rpc_error_to_status(b.error()));
  return b.value().balance;
}

platform::Status<CallStatus> AddressCollector::add(const std::string& address) {
  // Tested before adding, hence >= here and > where a complete list is tested: a full collector
  // refuses the next address and never exceeds the limit.
  if (addresses_.size() >= MAX_TRANSPARENT_ADDRESSES) {
    return platform::err(CallStatus::invalid_argument("too many addresses: the limit is 10000"));
  }
  // The parsed address is discarded and the client's own text is kept, since that is what the node
  // is asked with.
  if (!norla_chain::transparent::transparent_address_from_str(address).ok()) {
    return platform::err(CallStatus::invalid_argument("invalid transparent address"));
  }
  addresses_.push_back(address);
  return {};
}

// Start height and entry limit go to the node unchanged, so the meaning of a zero in either is the
// node's to decide.
platform::Result<std::vector<UtxoAnswer>, CallStatus> address_utxos(NodeMethods& rpc,
                                                                    const std::vector<std::string>& addresses,
                                                                    std::uint64_t start_height, std::uint32_t max_entries) {
  if (addresses.size() > MAX_TRANSPARENT_ADDRESSES) {
    return platform::err(CallStatus::invalid_argument("too many addresses: the limit is 10000"));
  }
  auto u = rpc.getaddressutxos(addresses, start_height, max_entries);
  if (!u.ok()) return platform::err(rpc_error_to_status(u.error()));
  return std::move(u).value();
}

}  // namespace norla_rpc::glimmerd
