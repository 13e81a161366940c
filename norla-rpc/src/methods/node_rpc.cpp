#include "norla_rpc/methods/node_rpc.hpp"

#include "norla_rpc/methods/mining/precompute_spawn.hpp"
#include "norla_rpc/methods/node/info.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include "platform/thread_name.hpp"

namespace norla_rpc {

NodeRpc::NodeRpc(NodeRpcParts parts)
    : network_(std::move(parts.network)),
      build_version_(std::move(parts.build_version)),
      user_agent_(std::move(parts.user_agent)),
      debug_force_finished_sync_(parts.debug_force_finished_sync),
      best_peer_height_(std::move(parts.best_peer_height)),
      mempool_(std::move(parts.mempool)),
      state_(std::move(parts.state)),
      read_state_(std::move(parts.read_state)),
      latest_chain_tip_(std::move(parts.latest_chain_tip)),
      queue_sender_(std::move(parts.queue_sender)),
      address_book_(std::move(parts.address_book)),
      latest_warning_(std::move(parts.latest_warning)),
      block_template_handler_(std::move(parts.block_template_handler)) {}

NodeRpcStart NodeRpc::create(NodeRpcInputs in) {
  // The retry queue and its sender first: the task needs the services the handle is about to hold.
  auto [runner, sender] = queue::start_retry_queue();
  TemplateHandlerInputs handler_inputs = std::move(in.template_handler);
  handler_inputs.network = in.network;

  NodeRpcParts parts;
  parts.network = in.network;
  parts.build_version = build_version_text(in.build_version);
  parts.user_agent = std::move(in.user_agent);
  parts.debug_force_finished_sync = in.debug_force_finished_sync;
  parts.best_peer_height = std::move(in.best_peer_height);
  parts.mempool = in.mempool;
  parts.state = std::move(in.state);
  parts.read_state = in.read_state;
  parts.latest_chain_tip = in.latest_chain_tip;
  parts.queue_sender = std::move(sender);
  parts.address_book = std::move(in.address_book);
  parts.latest_warning = std::move(in.latest_warning);
  parts.block_template_handler = new_template_handler(std::move(handler_inputs));
  NodeRpc rpc(std::move(parts));

  queue::RetryQueueServices services;
  MempoolHandle mempool = std::move(in.mempool);
  services.mempool = [mempool](node_mempool::MempoolRequest r) -> platform::Result<node_mempool::MempoolResponse, node_mempool::MempoolServiceError> {
    if (!mempool) return platform::err(node_mempool::MempoolServiceError(node_mempool::mempool_service_error::Unavailable{"mempool"}));
    return mempool->call(std::move(r));
  };
  services.read_state = [read = std::move(in.read_state)](norla_state::request::ReadRequest r)
      -> norla_state::service::read::ReadResult<norla_state::response::ReadResponse> {
    if (!read) return platform::err(norla_state::service::read::ReadError::msg("the read state is not available"));
    return read->call(std::move(r));
  };
  services.best_tip_height = [tip = std::move(in.latest_chain_tip)]() -> std::optional<std::uint32_t> {
    if (!tip) return std::nullopt;
    if (auto h = tip->chain_tip_height()) return h->value;
    return std::nullopt;
  };
  services.network = in.network;
  std::jthread task([runner = std::move(runner), services = std::move(services)](std::stop_token stop) mutable {
    platform::set_thread_name("rpc tx queue");
    services.sleep = queue::stoppable_sleep(stop);
    queue::run_retry_queue(std::move(runner), std::move(services));
  });
  return NodeRpcStart{std::move(rpc), std::move(task)};
}

std::unique_ptr<PrecomputeTask> start_block_template_precompute(const NodeRpc& rpc, const MempoolChangeSender& sender) {
  const TemplateHandler& handler = rpc.block_template_handler();
  if (!handler.has_mining_parameters() || !handler.published_template) return nullptr;
  // The task subscribes its own receiver from the sender the handle carries.
  NodeRpc with_sender = NodeRpc(rpc).with_mempool_change_sender(sender);
  return spawn_block_template_precompute(with_sender);
}

NodeRpc NodeRpc::with_peer_height_watcher(PeerHeightWatcher watcher) && {
  if (network_.is_production()) {
    peer_height_watcher_.reset();
    peer_height_watcher_.emplace(std::move(watcher));
  }
  return std::move(*this);
}

NodeRpc NodeRpc::with_mempool_change_sender(MempoolChangeSender sender) && {
  mempool_change_sender_.reset();
  mempool_change_sender_.emplace(sender);
  return std::move(*this);
}

NodeRpc NodeRpc::with_end_of_support_height(std::optional<norla_chain::block::Height> height) && {
  end_of_support_height_ = height;
  return std::move(*this);
}

// ---- the synchronous methods ----

namespace {

MethodOutcome no_blocks() { return misc_error_object(std::string(kNoBlocksInState)); }

}  // namespace

MethodOutcome NodeRpc::get_best_block_hash() {
  std::optional<norla_chain::block::Hash> hash;
  if (latest_chain_tip_) hash = latest_chain_tip_->chain_tip_hash();
  if (!hash) return no_blocks();
  return ResultWriter([h = *hash](JsonWriter& w) -> ResultWriteStatus {
    w.hex(h.bytes, true);
    return {};
  });
}

MethodOutcome NodeRpc::get_best_block_height_and_hash() {
  std::optional<std::pair<norla_chain::block::Height, norla_chain::block::Hash>> tip;
  if (latest_chain_tip_) tip = latest_chain_tip_->chain_tip_height_and_hash();
  if (!tip) return no_blocks();
  return record_outcome(GetBlockHeightAndHashResponse{tip->first.value, tip->second.bytes});
}

MethodOutcome NodeRpc::get_block_count() {
  std::optional<norla_chain::block::Height> height;
  if (latest_chain_tip_) height = latest_chain_tip_->chain_tip_height();
  if (!height) return no_blocks();
  return ResultWriter([h = height->value](JsonWriter& w) -> ResultWriteStatus {
    w.uint(h);
    return {};
  });
}

namespace {

// The symbolic name of the errors raise() can report.
const char* errno_name(int e) {
  switch (e) {
    case EINVAL: return "EINVAL";
    case EPERM: return "EPERM";
    case ESRCH: return "ESRCH";
    default: return "UNKNOWN";
  }
}

}  // namespace

MethodOutcome NodeRpc::stop() {
  const bool allowed = network_.is_regtest() || network_.is_production();
  if (!allowed) return error_object(error_code::kMethodNotFound, "stop is only available on regtest networks");
  if (std::raise(SIGINT) != 0) {
    const int e = errno;
    return error_object(error_code::kInternalError,
                        std::string("Failed to shut down: ") + errno_name(e) + ": " + std::strerror(e));
  }
  return ResultWriter([](JsonWriter& w) -> ResultWriteStatus {
    w.string("Norla server stopping");
    return {};
  });
}

}  // namespace norla_rpc
