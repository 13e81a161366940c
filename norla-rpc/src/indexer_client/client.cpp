// The indexer client over gRPC's callback API. Each stream is a read reactor that asks the node for one
// message at a time, when the reader waits; a hold keeps the call alive between reads so the reactor is
// never finished under a read the reader is about to start.
#include "norla_rpc/indexer_client/client.hpp"

#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/log.hpp"
// gRPC's Abseil defines three of the lock-annotation macros under the same names (the same attributes);
// ours take their place here rather than redefine them.
#undef GUARDED_BY
#undef PT_GUARDED_BY
#undef NO_THREAD_SAFETY_ANALYSIS
#include "platform/thread_annotations.hpp"
#include "proto/indexer.grpc.pb.h"

namespace norla_rpc::indexer_client {

namespace rpc = norla::indexer::rpc;

struct IndexerChannel::Impl {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<rpc::Indexer::Stub> stub;
};

namespace {

const char* code_name(int code) {
  static constexpr const char* kNames[] = {"OK",
                                           "Cancelled",
                                           "Unknown",
                                           "InvalidArgument",
                                           "DeadlineExceeded",
                                           "NotFound",
                                           "AlreadyExists",
                                           "PermissionDenied",
                                           "ResourceExhausted",
                                           "FailedPrecondition",
                                           "Aborted",
                                           "OutOfRange",
                                           "Unimplemented",
                                           "Internal",
                                           "Unavailable",
                                           "DataLoss",
                                           "Unauthenticated"};
  if (code < 0 || code >= static_cast<int>(std::size(kNames))) return "Unknown";
  return kNames[code];
}

Status from_grpc(const grpc::Status& s) { return Status{static_cast<int>(s.error_code()), s.error_message()}; }

BlockHashAndHeight from_proto(const rpc::BlockHashAndHeight& m) {
  return {Bytes(m.hash().begin(), m.hash().end()), m.height()};
}
BlockAndHash from_proto(const rpc::BlockAndHash& m) {
  return {Bytes(m.hash().begin(), m.hash().end()), Bytes(m.data().begin(), m.data().end())};
}

// Waits on `cv` until `ready` holds, the time is up or `stop` is asked; false unless ready.
template <class Pred>
bool wait_until_ready(std::condition_variable_any& cv, platform::UniqueMutexLock& lock, std::stop_token& stop,
                      std::chrono::milliseconds timeout, Pred ready) {
  return cv.wait_for(lock, stop, timeout, ready);
}

enum class Connect { Ready, Failed, TimedOut, Stopped };

// Waits for `channel` to connect, until `deadline` or a stop. A first attempt that fails (nothing listens
// there, or what answers is no gRPC service) ends the wait at once: the framework would only retry it. The framework's state watch takes no stop,
// so a stop wakes its queue through an alarm instead; a watch still pending then is ended by dropping the
// channel (its shutdown counts as a change), because the queue may only go once it holds nothing.
Connect wait_connected(std::shared_ptr<grpc::Channel>& channel, std::chrono::system_clock::time_point deadline,
                       const std::stop_token& stop) {
  grpc::CompletionQueue queue;
  grpc::Alarm stop_alarm;
  int watch_tag = 0;
  int stop_tag = 0;
  Connect outcome = Connect::Stopped;
  bool watching = false;
  {
    std::stop_callback on_stop(stop, [&] { stop_alarm.Set(&queue, gpr_now(GPR_CLOCK_MONOTONIC), &stop_tag); });
    for (auto state = channel->GetState(true); !stop.stop_requested();) {
      if (state == GRPC_CHANNEL_READY) {
        outcome = Connect::Ready;
        break;
      }
      if (state == GRPC_CHANNEL_TRANSIENT_FAILURE) {
        outcome = Connect::Failed;
        break;
      }
      channel->NotifyOnStateChange(state, deadline, &queue, &watch_tag);
      watching = true;
      void* tag = nullptr;
      bool ok = false;
      if (!queue.Next(&tag, &ok)) break;
      if (tag == &stop_tag) break;
      watching = false;
      if (!ok) {
        outcome = Connect::TimedOut;
        break;
      }
      state = channel->GetState(true);
    }
  }  // no alarm is set after this
  if (watching) channel.reset();
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }
  return outcome;
}

}  // namespace

std::string Status::text() const { return std::string("status: ") + code_name(code) + ", message: \"" + message + "\""; }

platform::Result<IndexerChannel, ConnectError> IndexerChannel::connect(const std::string& uri,
                                                                       std::chrono::milliseconds connect_timeout,
                                                                       ChannelSettings settings,
                                                                       std::stop_token stop) {
  constexpr std::string_view kScheme = "http://";
  auto invalid = [&] { return platform::err(ConnectError(connect_error::InvalidUri{uri})); };
  if (uri.rfind(kScheme, 0) != 0 || uri.size() == kScheme.size()) return invalid();
  const std::string target = uri.substr(kScheme.size());
  if (target.find_first_of("/?# \t\r\n") != std::string::npos) return invalid();
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(settings.keepalive_time.count()));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(settings.keepalive_timeout.count()));
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, settings.keepalive_without_calls ? 1 : 0);
  // Without this the transport stops pinging after two pings on a silent stream, and a dead node would go
  // unnoticed until the callers' own silence limit.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  const int backoff = static_cast<int>(settings.max_reconnect_backoff.count());
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, backoff);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, std::min(backoff, 1'000));
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, std::min(backoff, 1'000));
  args.SetMaxReceiveMessageSize(settings.max_receive_message_size);
  auto channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  if (!channel) return invalid();
  switch (wait_connected(channel, std::chrono::system_clock::now() + connect_timeout, stop)) {
    case Connect::Ready: break;
    case Connect::Failed: return platform::err(ConnectError(connect_error::Failed{uri}));
    case Connect::TimedOut: return platform::err(ConnectError(connect_error::TimedOut{uri}));
    case Connect::Stopped: return platform::err(ConnectError(connect_error::Stopped{uri}));
  }
  auto impl = std::make_shared<Impl>();
  impl->stub = rpc::Indexer::NewStub(channel);
  impl->channel = std::move(channel);
  return IndexerChannel(std::move(impl));
}

// ---- server streams ----

// Not file-local: a stream's state, which has linkage, holds one.
namespace stream_detail {

template <class Proto, class T>
class ReadReactor final : public grpc::ClientReadReactor<Proto> {
 public:
  grpc::ClientContext context;
  // The request, alive until the call is done.
  std::shared_ptr<const void> request;

  // Starts the call with `start(context, reactor)`, and the first read.
  template <class Start>
  void begin(Start&& start) {
    std::forward<Start>(start)(&context, this);
    this->AddHold();
    {
      platform::MutexLock lock(mutex_);
      reading_ = true;
    }
    this->StartRead(&message_);
    this->StartCall();
  }

  void OnReadInitialMetadataDone(bool ok) override {
    {
      platform::MutexLock lock(mutex_);
      headers_ = true;
      headers_ok_ = ok;
    }
    cv_.notify_all();
  }

  void OnReadDone(bool ok) override {
    bool release = false;
    {
      platform::MutexLock lock(mutex_);
      reading_ = false;
      if (ok && !finishing_) {
        item_ = from_proto(message_);
      } else if (ok) {
        // A message that was already on its way when the call was cancelled: nobody reads it, and no
        // further read will release the hold.
        release = !hold_released_;
        hold_released_ = true;
      } else {
        ended_ = true;
        release = !hold_released_;
        hold_released_ = true;
      }
    }
    cv_.notify_all();
    if (release) this->RemoveHold();
  }

  void OnDone(const grpc::Status& status) override {
    // Told under the lock: the waiter in `finish` may destroy the reactor as soon as it holds the lock.
    platform::MutexLock lock(mutex_);
    done_ = true;
    status_ = status;
    headers_ = true;
    cv_.notify_all();
  }

  // Opening: the response headers, the end of the call, or the time-out.
  typename CallOutcome<int>::Kind wait_open(std::chrono::milliseconds timeout, std::stop_token stop, Status& failed) {
    platform::UniqueMutexLock lock(mutex_);
    if (!wait_until_ready(cv_, lock, stop, timeout, [&]() REQUIRES(mutex_) { return headers_; })) {
      return stop.stop_requested() ? CallOutcome<int>::Kind::Stopped : CallOutcome<int>::Kind::TimedOut;
    }
    if (headers_ok_ && !done_) return CallOutcome<int>::Kind::Ok;
    // The call failed before its headers: its status comes with OnDone.
    cv_.wait(lock, [&]() REQUIRES(mutex_) { return done_; });
    failed = from_grpc(status_);
    if (failed.code == 0) return CallOutcome<int>::Kind::Ok;  // an empty stream: its end is read next
    return CallOutcome<int>::Kind::Failed;
  }

  StreamRead<T> next(std::chrono::milliseconds timeout, std::stop_token stop) {
    platform::UniqueMutexLock lock(mutex_);
    if (!item_ && !ended_ && !reading_) {
      reading_ = true;
      lock.unlock();
      this->StartRead(&message_);
      lock.lock();
    }
    StreamRead<T> out;
    if (!wait_until_ready(cv_, lock, stop, timeout, [&]() REQUIRES(mutex_) { return item_.has_value() || ended_; })) {
      out.kind = stop.stop_requested() ? StreamRead<T>::Kind::Stopped : StreamRead<T>::Kind::TimedOut;
      return out;
    }
    if (item_) {
      out.kind = StreamRead<T>::Kind::Item;
      out.item = std::move(item_);
      item_.reset();
      return out;
    }
    cv_.wait(lock, [&]() REQUIRES(mutex_) { return done_; });
    if (status_.ok()) {
      out.kind = StreamRead<T>::Kind::End;
    } else {
      out.kind = StreamRead<T>::Kind::Failed;
      out.status = from_grpc(status_);
    }
    return out;
  }

  // Cancels the call and waits until the framework is done with the reactor.
  void finish() {
    context.TryCancel();
    bool release = false;
    {
      platform::UniqueMutexLock lock(mutex_);
      finishing_ = true;
      // A read in flight returns after the cancel (with or without a message) and releases the hold itself.
      if (!reading_ && !hold_released_) {
        hold_released_ = true;
        release = true;
      }
    }
    if (release) this->RemoveHold();
    platform::UniqueMutexLock lock(mutex_);
    cv_.wait(lock, [&]() REQUIRES(mutex_) { return done_; });
  }

 private:
  platform::Mutex mutex_;
  std::condition_variable_any cv_;
  // Filled by the library during a read and read in its OnReadDone; no one else touches it.
  Proto message_;
  std::optional<T> item_ GUARDED_BY(mutex_);
  grpc::Status status_ GUARDED_BY(mutex_);
  bool headers_ GUARDED_BY(mutex_) = false;
  bool headers_ok_ GUARDED_BY(mutex_) = false;
  bool reading_ GUARDED_BY(mutex_) = false;
  bool ended_ GUARDED_BY(mutex_) = false;
  bool hold_released_ GUARDED_BY(mutex_) = false;
  bool finishing_ GUARDED_BY(mutex_) = false;
  bool done_ GUARDED_BY(mutex_) = false;
};

}  // namespace stream_detail

template <class T>
struct ServerStream<T>::Impl {
  using Proto = std::conditional_t<std::is_same_v<T, BlockAndHash>, rpc::BlockAndHash, rpc::BlockHashAndHeight>;
  stream_detail::ReadReactor<Proto, T> reactor;
  ~Impl() { reactor.finish(); }
};

template <class T>
ServerStream<T>::~ServerStream() = default;

template <class T>
StreamRead<T> ServerStream<T>::next(std::chrono::milliseconds timeout, std::stop_token stop) {
  return impl_->reactor.next(timeout, std::move(stop));
}

template class ServerStream<BlockHashAndHeight>;
template class ServerStream<BlockAndHash>;

namespace {

template <class T, class Start>
CallOutcome<std::unique_ptr<ServerStream<T>>> open_stream(std::shared_ptr<const void> request, Start&& start,
                                                          std::chrono::milliseconds timeout, std::stop_token stop) {
  auto impl = std::make_shared<typename ServerStream<T>::Impl>();
  impl->reactor.request = std::move(request);
  impl->reactor.begin(std::forward<Start>(start));
  CallOutcome<std::unique_ptr<ServerStream<T>>> out;
  Status failed;
  switch (impl->reactor.wait_open(timeout, std::move(stop), failed)) {
    case CallOutcome<int>::Kind::Ok:
      out.kind = CallOutcome<std::unique_ptr<ServerStream<T>>>::Kind::Ok;
      out.value = std::make_unique<ServerStream<T>>(std::move(impl));
      break;
    case CallOutcome<int>::Kind::Failed:
      out.kind = CallOutcome<std::unique_ptr<ServerStream<T>>>::Kind::Failed;
      out.status = std::move(failed);
      break;
    case CallOutcome<int>::Kind::TimedOut:
      out.kind = CallOutcome<std::unique_ptr<ServerStream<T>>>::Kind::TimedOut;
      break;
    case CallOutcome<int>::Kind::Stopped:
      out.kind = CallOutcome<std::unique_ptr<ServerStream<T>>>::Kind::Stopped;
      break;
  }
  return out;
}

}  // namespace

CallOutcome<std::unique_ptr<TipStream>> IndexerClient::chain_tip_change(std::chrono::milliseconds timeout,
                                                                        std::stop_token stop) const {
  auto stub = channel_.impl()->stub.get();
  auto request = std::make_shared<const rpc::Empty>();
  return open_stream<BlockHashAndHeight>(
      request, [stub, request](grpc::ClientContext* ctx, grpc::ClientReadReactor<rpc::BlockHashAndHeight>* r) {
        stub->async()->ChainTipChange(ctx, request.get(), r);
      },
      timeout, std::move(stop));
}

CallOutcome<std::unique_ptr<BlockStream>> IndexerClient::non_finalized_state_change(
    const std::vector<std::array<std::uint8_t, 32>>& chain_tip_hashes, std::chrono::milliseconds timeout,
    std::stop_token stop) const {
  auto stub = channel_.impl()->stub.get();
  auto request = std::make_shared<rpc::NonFinalizedStateChangeRequest>();
  for (const auto& h : chain_tip_hashes) request->add_chain_tip_hashes(std::string(h.begin(), h.end()));
  return open_stream<BlockAndHash>(
      request, [stub, request](grpc::ClientContext* ctx, grpc::ClientReadReactor<rpc::BlockAndHash>* r) {
        stub->async()->NonFinalizedStateChange(ctx, request.get(), r);
      },
      timeout, std::move(stop));
}

CallOutcome<BlockAndHash> IndexerClient::get_block(const Bytes& hash_or_height, std::chrono::milliseconds timeout,
                                                   std::stop_token stop) const {
  // The blocking call, with the time-out as its deadline and a stop cancelling it from the stopping thread.
  // The context lives on this frame until the call has returned: handing it to the framework's callback, whose
  // capture could then destroy it while the framework still finishes the call, underflowed the call's
  // reference count.
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + timeout);
  rpc::BlockRequest request;
  request.set_hash_or_height(std::string(hash_or_height.begin(), hash_or_height.end()));
  rpc::BlockAndHash response;
  CallOutcome<BlockAndHash> out;
  if (stop.stop_requested()) {
    out.kind = CallOutcome<BlockAndHash>::Kind::Stopped;
    return out;
  }
  grpc::Status status;
  {
    const std::stop_callback cancel(stop, [&context] { context.TryCancel(); });
    status = channel_.impl()->stub->GetBlock(&context, request, &response);
  }
  if (stop.stop_requested() && !status.ok()) {
    out.kind = CallOutcome<BlockAndHash>::Kind::Stopped;
    return out;
  }
  if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
    out.kind = CallOutcome<BlockAndHash>::Kind::TimedOut;
    return out;
  }
  if (!status.ok()) {
    out.kind = CallOutcome<BlockAndHash>::Kind::Failed;
    out.status = from_grpc(status);
    return out;
  }
  out.kind = CallOutcome<BlockAndHash>::Kind::Ok;
  out.value = from_proto(response);
  return out;
}

// ---- helpers and the block message ----

Bytes height_request(std::uint32_t height) {
  return {static_cast<std::uint8_t>(height >> 24), static_cast<std::uint8_t>(height >> 16),
          static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height)};
}

std::array<std::uint8_t, 32> reversed(const std::array<std::uint8_t, 32>& hash) {
  std::array<std::uint8_t, 32> out = hash;
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<std::pair<std::shared_ptr<const norla_chain::block::Block>, norla_chain::block::Hash>>
convert_block_message(const BlockAndHash& message) {
  namespace log = platform::log;
  if (message.hash.size() != 32) {
    log::warn(kIndexerClientTarget,
              "failed to convert BlockHash to Hash, unexpected len: " + std::to_string(message.hash.size()));
    return std::nullopt;
  }
  norla_chain::block::Hash hash;
  std::reverse_copy(message.hash.begin(), message.hash.end(), hash.bytes.begin());
  auto block = norla_chain::block::block_from_bytes(message.data);
  if (!block.ok()) {
    log::warn(kIndexerClientTarget, "failed to deserialize block", {{"err", block.error().message()}});
    return std::nullopt;
  }
  // The hash is the header's: a sent hash that the header does not reproduce would let the node (or
  // anyone on the path) file a block under another block's name.
  const norla_chain::block::Hash computed = block.value().hash();
  if (computed.bytes != hash.bytes) {
    log::warn(kIndexerClientTarget, "block hash does not match the block's header",
              {{"sent", hash.to_string()}, {"computed", computed.to_string()}});
    return std::nullopt;
  }
  return std::make_pair(std::make_shared<const norla_chain::block::Block>(std::move(block).value()), hash);
}

}  // namespace norla_rpc::indexer_client
