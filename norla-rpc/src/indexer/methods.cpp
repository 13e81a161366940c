/*
 * Looks up single blocks, decodes the chain tips a follower already knows, and runs the tasks
 * behind three change streams: best tip, non-finalized blocks and mempool. A task hands one
 * wake-up to both its source and its channel, then loops: it checks that the client is still
 * there, polls the source without blocking, and sleeps only when nothing is waiting. Items go out
 * through a send with a deadline, and a slow or departed client ends the task. Hashes cross the
 * interface in display order, the reverse of the byte order held in memory.
 */
#include "norla_rpc/indexer/methods.hpp"

#include <algorithm>
#include <thread>

#include "norla_chain/block/header.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_rpc::indexer {

namespace read = norla_state::service::read;
namespace chain_tip = norla_state::service::chain_tip;
using norla_chain::block::Height;
using norla_state::ReadRequest;
using norla_state::ReadResponse;

namespace {

constexpr const char* kUnexpectedResponse =
    "internal error: entered unreachable code: unexpected response type from ReadStateService";

// `closed` is logged and also sent to the client as the status text; `slow` and `gone` are only
// logged.
struct TaskMessages {
  const char* closed;
  const char* slow;
  const char* gone;
};
constexpr TaskMessages kTipMessages{"chain_tip_change channel has closed",
                                    "slow consumer, dropping chain_tip_change stream after send timed out",
                                    "client disconnected, dropping chain_tip_change task"};
constexpr TaskMessages kNonFinalizedMessages{
    "non-finalized state change channel has closed",
    "slow consumer, dropping non_finalized_state_change stream after send timed out",
    "client disconnected, dropping non_finalized_state_change task"};
constexpr TaskMessages kMempoolMessages{"mempool_change channel has closed",
                                        "slow consumer, dropping mempool_change stream after send timed out",
                                        "client disconnected, dropping mempool_change task"};

// The set is recognised by its address, so callers must pass the constants themselves by
// reference; a copy of the mempool set would miss this branch.
void log_gone(const TaskMessages& m) {
  if (&m == &kMempoolMessages) return log_mempool_change_client_disconnected();
  platform::log::info(kMethodsTarget, m.gone);
}

// Closes the sending side however the task ends.
template <class T>
struct SenderGuard {
  // Held by reference: the channel must outlive the task that declares the guard.
  StreamChannel<T>& channel;
  ~SenderGuard() { channel.close_sender(); }
};

// Returns nothing so that a task can end with it in one statement. The status is sent before the
// task's guard closes the sender, and the result of the send is ignored because the task ends
// either way.
template <class T>
void source_closed(StreamChannel<T>& channel, const TaskMessages& m) {
  platform::log::warn(kMethodsTarget, m.closed);
  (void)channel.send_status(CallStatus::unavailable(m.closed));
}

// Sends one message under the deadline; false when the task must end (logged here).
template <class T>
bool forward(StreamChannel<T>& channel, T message, const StreamSettings& settings, const TaskMessages& m) {
  switch (channel.send_message(std::move(message), settings.send_timeout)) {
    case SendResult::Sent: return true;
    case SendResult::TimedOut: platform::log::warn(kMethodsTarget, m.slow); return false;
    case SendResult::Closed: log_gone(m); return false;
  }
  return false;
}

// Logs the departure itself, so a caller that gets true just returns.
template <class T>
bool client_gone(StreamChannel<T>& channel, const TaskMessages& m) {
  if (!channel.receiver_closed()) return false;
  log_gone(m);
  return true;
}

}  // namespace

void log_mempool_change_client_disconnected() { platform::log::info(kMethodsTarget, kMempoolMessages.gone); }

// Reverses a copy, so byte 0 becomes byte 31; a second application gives the input back.
std::array<std::uint8_t, 32> display_order(const std::array<std::uint8_t, 32>& serialized) {
  std::array<std::uint8_t, 32> out = serialized;
  std::reverse(out.begin(), out.end());
  return out;
}

platform::Result<BlockAndHash, CallStatus> get_block(const read::ReadStateService& state,
                                                     std::span<const std::uint8_t> hash_or_height) {
  norla_state::request::BlockRef ref;
  std::optional<BlockHash> requested;
  // The length alone selects the form. Four bytes are a big-endian height: 00 01 00 02 gives 65536
  // + 2 = 65538. Thirty-two bytes are a hash in display order, and any other length, zero
  // included, is refused.
  if (hash_or_height.size() == 4) {
    const std::uint32_t h = (std::uint32_t{hash_or_height[0]} << 24) | (std::uint32_t{hash_or_height[1]} << 16) |
                            (std::uint32_t{hash_or_height[2]} << 8) | std::uint32_t{hash_or_height[3]};
    // Checked on the plain integer, before a Height is made from it.
    if (h > Height::MAX.value) {
      return platform::err(CallStatus::invalid_argument("block height out of range: " + std::to_string(h)));
    }
    ref = Height(h);
  } else if (hash_or_height.size() == 32) {
    BlockHash hash;
    // Undoes display_order, since the state is asked with the in-memory byte order.
    std::reverse_copy(hash_or_height.begin(), hash_or_height.end(), hash.bytes.begin());
    // Kept for the comparison with the stored header below; a request by height leaves it empty
    // and skips that check.
    requested = hash;
    ref = hash;
  } else {
    return platform::err(CallStatus::invalid_argument("block request must be a 32-byte hash or a 4-byte height, got " +
                                                      std::to_string(hash_or_height.size()) + " bytes"));
  }

  auto answer = state.call(ReadRequest::RawBlock{ref});
  // A failed read is reported as unavailable, while a read that worked but found no block is
  // not_found, so the client can tell the two apart.
  if (!answer.ok()) return platform::err(CallStatus::unavailable("failed to read block: " + answer.error().message));
  const auto* raw = answer.value().get_if<ReadResponse::RawBlock>();
  if (raw == nullptr) platform::panic(kUnexpectedResponse);
  if (!raw->bytes) return platform::err(CallStatus::not_found("block not found"));

  // Only the header is parsed, to compute the block's hash: a caller who asked by height has not
  // supplied one. The block itself goes out as the stored bytes, not serialized again.
  norla_chain::SliceReader reader(std::span<const std::uint8_t>(*raw->bytes));
  auto header = norla_chain::block::Header::dravo_deserialize(reader);
  if (!header.ok()) {
    return platform::err(CallStatus::internal("failed to deserialize stored block header: " + header.error().message()));
  }
  const BlockHash computed = header.value().hash();
  if (requested && computed != *requested) {
    return platform::err(CallStatus::internal("stored block header hash " + computed.to_string() +
                                              " does not match requested hash " + requested->to_string()));
  }
  BlockAndHash out;
  out.hash = display_order(computed.bytes);
  out.data = std::move(*raw->bytes);
  return out;
}

// The limit counts entries as sent, duplicates included, and is checked before any hash is
// decoded. One entry of the wrong length fails the whole request; an empty list gives an empty
// set.
platform::Result<BlockHashSet, CallStatus> known_chain_tips(const std::vector<Bytes>& chain_tip_hashes) {
  if (chain_tip_hashes.size() > MAX_KNOWN_CHAIN_TIP_HASHES) {
    return platform::err(CallStatus::invalid_argument("too many chain tip hashes: got " +
                                                      std::to_string(chain_tip_hashes.size()) + ", expected at most " +
                                                      std::to_string(MAX_KNOWN_CHAIN_TIP_HASHES)));
  }
  BlockHashSet known;
  for (const auto& h : chain_tip_hashes) {
    if (h.size() != 32) {
      return platform::err(CallStatus::invalid_argument("invalid block hash length: expected 32 bytes, got " +
                                                        std::to_string(h.size())));
    }
    BlockHash hash;
    std::reverse_copy(h.begin(), h.end(), hash.bytes.begin());
    known.insert(hash);
  }
  return known;
}

namespace {

// A task's wake-up, told by its source and by its client going away.
template <class T>
std::shared_ptr<platform::channel::Notifier> client_wake(StreamChannel<T>& channel) {
  // Sharing one notifier lets a task wait in a single place for either event; with two it could
  // sleep through the client's departure.
  auto wake = std::make_shared<platform::channel::Notifier>();
  channel.notify_receiver_closed(wake);
  return wake;
}

}  // namespace

void chain_tip_change_task(chain_tip::LatestTipWatcher watcher, StreamChannel<BlockHashAndHeight>& channel,
                           const StreamSettings& settings) {
  SenderGuard<BlockHashAndHeight> guard{channel};
  const auto wake = client_wake(channel);
  // Registered before the first poll, so a change that comes between that poll and the wait still
  // wakes the task.
  watcher.add_notifier(wake);
  for (;;) {
    // Read ahead of both checks. If a notification comes after them, the generation has moved past
    // `seen` and the wait does not sleep through it; reading it just before the wait would lose
    // that event.
    const auto seen = wake->generation();
    if (client_gone(channel, kTipMessages)) return;
    // A zero timeout makes this a poll; blocking here would leave the client's departure
    // unnoticed.
    auto changed = watcher.best_tip_changed_for(std::chrono::nanoseconds::zero());
    if (!changed) {
      (void)wake->wait(seen, std::stop_token());
      // The wake-up does not tell which side caused it, so both are checked again.
      continue;
    }
    if (!changed->ok()) return source_closed(channel, kTipMessages);
    const auto tip = watcher.chain_tip_height_and_hash();
    // A change can leave no best tip to report; nothing is sent and the stream goes on.
    if (!tip) continue;
    BlockHashAndHeight m{display_order(tip->second.bytes), tip->first.value};
    if (!forward(channel, m, settings, kTipMessages)) return;
  }
}

void non_finalized_state_change_task(read::ReadStateService state, BlockHashSet known,
                                     StreamChannel<BlockAndHash>& channel, const StreamSettings& settings) {
  // Stands before the subscription, so that a failed one also closes the channel, after its status
  // has been sent.
  SenderGuard<BlockAndHash> guard{channel};
  // The state's listener sends what the follower lacks and then every new block, each once.
  auto answer = state.call(ReadRequest::NonFinalizedBlocksListener{std::move(known)});
  // The cause goes to the log only; the client receives a fixed text.
  if (!answer.ok()) {
    platform::log::error(kMethodsTarget, "failed to subscribe to non-finalized state changes",
                         {{"error", answer.error().message}});
    (void)channel.send_status(CallStatus::unavailable("failed to subscribe to non-finalized state changes"));
    return;
  }
  const auto* listener = answer.value().get_if<ReadResponse::NonFinalizedBlocksListener>();
  if (listener == nullptr || !listener->listener) platform::panic(kUnexpectedResponse);
  // The receiver is handed over, not shared, so an empty result here means that something else
  // took it first.
  auto receiver = listener->listener->take();
  if (!receiver) platform::panic("the non-finalized blocks listener was taken before its stream started");
  const auto wake = client_wake(channel);
  receiver->set_notifier(wake);
  for (;;) {
    const auto seen = wake->generation();
    if (client_gone(channel, kNonFinalizedMessages)) return;
    std::optional<norla_state::service::read::NonFinalizedBlockItem> item;
    const auto got = receiver->try_recv(item);
    // Only Empty leads to a sleep. Closed ends the stream, and otherwise `item` holds a hash with
    // its block.
    if (got == platform::channel::TryRecv::Empty) {
      (void)wake->wait(seen, std::stop_token());
      continue;
    }
    if (got == platform::channel::TryRecv::Closed) return source_closed(channel, kNonFinalizedMessages);
    auto bytes = norla_chain::dravo_serialize_to_vec(*item->second);
    if (!bytes.ok()) platform::panic("block serialization should not fail");
    BlockAndHash m{display_order(item->first.bytes), std::move(bytes).value()};
    if (!forward(channel, std::move(m), settings, kNonFinalizedMessages)) return;
  }
}

// Splits each change into one message per transaction: a Mined change with three ids gives three
// Mined messages, in the order of the ids. The send deadline applies to each message separately,
// not to the change as a whole.
void mempool_change_task(norla_rpc::node::mempool::ChangeReceiver receiver,
                         StreamChannel<MempoolChangeMessage>& channel, const StreamSettings& settings) {
  namespace mp = norla_rpc::node::mempool;
  SenderGuard<MempoolChangeMessage> guard{channel};
  const auto wake = client_wake(channel);
  receiver.add_notifier(wake);
  for (;;) {
    const auto seen = wake->generation();
    if (client_gone(channel, kMempoolMessages)) return;
    auto item = receiver.try_recv();
    if (!item) {
      (void)wake->wait(seen, std::stop_token());
      continue;
    }
    // A subscriber that fell behind the broadcast cannot keep an exact copy any more: it ends as if closed.
    const auto* change = std::get_if<mp::MempoolChange>(&*item);
    if (change == nullptr) return source_closed(channel, kMempoolMessages);
    // Added also stands for any kind that the two tests below do not match.
    MempoolChangeKind kind = MempoolChangeKind::Added;
    if (change->kind == mp::MempoolChange::Kind::Invalidated) kind = MempoolChangeKind::Invalidated;
    if (change->kind == mp::MempoolChange::Kind::Mined) kind = MempoolChangeKind::Mined;
    for (const auto& id : change->ids) {
      MempoolChangeMessage m;
      m.change_type = kind;
      m.tx_hash = display_order(id.id.bytes);
      // Only a witnessed id fills in the digest; for other kinds the field stays as the message
      // was constructed.
      if (id.kind == norla_chain::transaction::MempoolTxId::Kind::Witnessed) {
        const auto digest = display_order(id.auth_digest.bytes);
        m.auth_digest.assign(digest.begin(), digest.end());
      }
      // A send that fails partway through a change drops its remaining ids together with the
      // stream.
      if (!forward(channel, std::move(m), settings, kMempoolMessages)) return;
    }
  }
}

}  // namespace norla_rpc::indexer
