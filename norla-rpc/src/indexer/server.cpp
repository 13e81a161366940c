// The indexer gRPC server: the generated service's handlers over the method bodies, and start-up.
#include "norla_rpc/indexer/server.hpp"

#include <mutex>

#include "grpc_support.hpp"
#include "request_check.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"
#include "proto/indexer.grpc.pb.h"
#include "reflection.hpp"

namespace norla_rpc::indexer {

namespace rpc = norla::indexer::rpc;
using grpc_support::ChannelStream;
using grpc_support::to_grpc;

namespace {

// The streaming methods run on the callback API, woken by their items and by their call's end.
using StreamingService = rpc::Indexer::WithCallbackMethod_ChainTipChange<
    rpc::Indexer::WithCallbackMethod_NonFinalizedStateChange<rpc::Indexer::WithCallbackMethod_MempoolChange<rpc::Indexer::Service>>>;

// Each streaming method takes the same path: answer a refusal, create a channel, wrap it in a
// stream that converts items to wire messages, spawn the task that fills the channel, then begin.
// The object is not registered with the server itself; its handlers are reached through the
// checked service.
class IndexerGrpcService final : public grpc_support::Exposed<StreamingService> {
 public:
  IndexerGrpcService(IndexerHandles handles, StreamSettings settings, std::shared_ptr<grpc_support::TaskGroup> tasks)
      : handles_(std::move(handles)), settings_(settings), tasks_(std::move(tasks)) {}

  grpc::ServerWriteReactor<rpc::BlockHashAndHeight>* ChainTipChange(grpc::CallbackServerContext*,
                                                                   const rpc::Empty*) override {
    // Taken before anything else: after a refusal the request object is empty, and going on would
    // start a stream for a message that was rejected.
    if (auto refused = grpc_support::take_refusal()) return grpc_support::finished<rpc::BlockHashAndHeight>(*refused);
    auto channel = std::make_shared<StreamChannel<BlockHashAndHeight>>();
    auto* stream = ChannelStream<rpc::BlockHashAndHeight, BlockHashAndHeight>::create(channel, [](const BlockHashAndHeight& m) {
      rpc::BlockHashAndHeight out;
      out.set_hash(m.hash.data(), m.hash.size());
      out.set_height(m.height);
      return out;
    });
    // The task captures copies and its own reference to the channel, not this service, so it
    // doesn't depend on the call's locals.
    const bool spawned = tasks_->spawn([channel, watcher = handles().chain_tip, settings = settings_] {
      chain_tip_change_task(watcher, *channel, settings);
    });
    return begin(stream, spawned);
  }

  grpc::ServerWriteReactor<rpc::BlockAndHash>* NonFinalizedStateChange(
      grpc::CallbackServerContext*, const rpc::NonFinalizedStateChangeRequest* request) override {
    if (auto refused = grpc_support::take_refusal()) return grpc_support::finished<rpc::BlockAndHash>(*refused);
    // The count is checked before any entry is looked at or copied.
    std::vector<Bytes> hashes;
    if (static_cast<std::size_t>(request->chain_tip_hashes_size()) <= MAX_KNOWN_CHAIN_TIP_HASHES) {
      for (const auto& h : request->chain_tip_hashes()) hashes.emplace_back(h.begin(), h.end());
    } else {
      // Above the limit only the count is passed on, as that many empty entries; nothing is copied
      // from the request.
      hashes.resize(static_cast<std::size_t>(request->chain_tip_hashes_size()));
    }
    // A failure here ends the call before a channel or a task exists.
    auto known = known_chain_tips(hashes);
    if (!known.ok()) return grpc_support::finished<rpc::BlockAndHash>(to_grpc(known.error()));
    auto channel = std::make_shared<StreamChannel<BlockAndHash>>();
    auto* stream = ChannelStream<rpc::BlockAndHash, BlockAndHash>::create(channel, [](const BlockAndHash& m) {
      rpc::BlockAndHash out;
      out.set_hash(m.hash.data(), m.hash.size());
      out.set_data(m.data.data(), m.data.size());
      return out;
    });
    IndexerHandles h = handles();
    // The lambda is mutable so that the state and the known tips can be moved out of it, which
    // makes it good for one run only.
    const bool spawned = tasks_->spawn([channel, state = h.read_state, known = std::move(known).value(),
                   settings = settings_]() mutable {
      non_finalized_state_change_task(std::move(state), std::move(known), *channel, settings);
    });
    return begin(stream, spawned);
  }

  grpc::ServerWriteReactor<rpc::MempoolChangeMessage>* MempoolChange(grpc::CallbackServerContext*,
                                                                    const rpc::Empty*) override {
    if (auto refused = grpc_support::take_refusal()) return grpc_support::finished<rpc::MempoolChangeMessage>(*refused);
    auto channel = std::make_shared<StreamChannel<MempoolChangeMessage>>();
    auto* stream = ChannelStream<rpc::MempoolChangeMessage, MempoolChangeMessage>::create(channel, [](const MempoolChangeMessage& m) {
      rpc::MempoolChangeMessage out;
      // Converted by number, so both enums must keep the same values.
      out.set_change_type(static_cast<rpc::MempoolChangeMessage::ChangeType>(m.change_type));
      out.set_tx_hash(m.tx_hash.data(), m.tx_hash.size());
      out.set_auth_digest(m.auth_digest.data(), m.auth_digest.size());
      return out;
    });
    // Subscribed in the call: batches published from here on reach this stream.
    auto receiver =
        std::make_shared<norla_rpc::node::mempool::ChangeReceiver>(handles().mempool_changes.subscribe());
    // Holding the receiver by shared_ptr lets the lambda be copied even if the receiver can't be.
    // The task moves the receiver out, so it can run just once.
    const bool spawned = tasks_->spawn([channel, receiver, settings = settings_] {
      mempool_change_task(std::move(*receiver), *channel, settings);
    });
    return begin(stream, spawned);
  }

  // Runs synchronously and answers with one message. On an error the response is left unfilled and
  // only the status is returned.
  grpc::Status GetBlock(grpc::ServerContext*, const rpc::BlockRequest* request, rpc::BlockAndHash* response) override {
    const auto& raw = request->hash_or_height();
    // The span views the request's own bytes without a copy, so it is valid only while the request
    // lives.
    auto block = get_block(handles().read_state,
                           std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    if (!block.ok()) return to_grpc(block.error());
    response->set_hash(block.value().hash.data(), block.value().hash.size());
    response->set_data(block.value().data.data(), block.value().data.size());
    return grpc::Status::OK;
  }

 private:
  // The response head goes out as soon as the stream's task is there (its subscription made).
  template <class Msg, class T>
  static grpc::ServerWriteReactor<Msg>* begin(ChannelStream<Msg, T>* stream, bool spawned) {
    // The task is spawned before the head is sent, so a client that sees the head has a task
    // behind its stream.
    if (spawned) {
      stream->start(true);
    } else {
      // The stream is returned in this case too, since it is what carries the failure status to
      // the client.
      stream->fail(grpc_support::no_task_status());
    }
    return stream;
  }

  // A private copy of the handles for one call.
  IndexerHandles handles() const {
    // Held only while copying, so a slow read in one call doesn't block the others.
    platform::MutexLock lock(mutex_);
    return handles_;
  }

  // Mutable because the const handles() has to lock it.
  mutable platform::Mutex mutex_;
  IndexerHandles handles_ GUARDED_BY(mutex_);
  StreamSettings settings_;
  // Shared with the server's Impl, so the tasks started by calls belong to a group the server also
  // holds.
  std::shared_ptr<grpc_support::TaskGroup> tasks_;
};

}  // namespace

// Builds the services, opens the endpoint and hands both to a ServerTask. A failure to open it is
// returned as an error, while a failure to build the reflection registry panics, since that
// depends on the compiled-in files and not on the address.
platform::Result<StartedServer, ServerError> init(const norla_rpc::node::SocketAddr& listen_addr, IndexerHandles handles,
                                                  StreamSettings settings) {
  const platform::log::Span span = platform::log::info_span(kServerTarget, "init");
  const platform::log::SpanGuard entered = span.enter();
  std::string error;
  auto reflection = ReflectionService::create({"proto/indexer.proto"}, &error);
  if (!reflection) platform::panic("failed to build the indexer reflection registry: " + error);

  platform::log::info(kServerTarget, "Trying to open indexer RPC endpoint at " + listen_addr.to_string() + "...");
  auto impl = std::make_unique<ServerTask::Impl>();
  auto indexer = std::make_unique<IndexerGrpcService>(std::move(handles), settings, impl->tasks);
  // The raw pointer stays valid when the unique_ptr is moved below, because the object itself
  // stays in place. The index is the method's position in the service descriptor.
  auto checked = grpc_support::checked_service(rpc::Indexer::service_full_name(),
                                               [raw = indexer.get()](int i) { return raw->handler(i); });
  // Only the reflection and checked services are registered. Adding the indexer service as well
  // would offer the same paths without the checks.
  auto built = grpc_support::build_server(listen_addr, {reflection.get(), checked.get()}, "indexer RPC endpoint");
  // The services are still owned by local pointers here, so returning early releases them.
  if (!built.ok()) return platform::err(std::move(built).error());
  // The server was built on raw pointers, so the services move into Impl to live on after this
  // function. The indexer service must be kept as well, because the checked one calls its
  // handlers.
  impl->services.push_back(std::move(reflection));
  impl->services.push_back(std::move(indexer));
  impl->services.push_back(std::move(checked));
  impl->server = std::move(built.value().server);
  // Taken from the built server, not from listen_addr: with port 0 the system chooses the port,
  // and callers need the real one.
  impl->local_addr = built.value().local_addr;
  platform::log::info(kServerTarget, "Opened RPC endpoint at " + impl->local_addr.to_string());
  StartedServer out;
  // Copied before the next line moves impl away.
  out.local_addr = impl->local_addr;
  out.task = std::make_unique<ServerTask>(std::move(impl));
  return out;
}

}  // namespace norla_rpc::indexer
