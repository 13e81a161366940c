#pragma once
// Log events that other services emit with fixed texts, kept together so operators' alerts can rely on them.
namespace norlad::components::tracing {

inline constexpr const char* kIndexerMethodsTarget = "norla_rpc::indexer::methods";
inline constexpr const char* kMempoolChangeClientDisconnected = "client disconnected, dropping mempool_change task";

// INFO, once, when a mempool-change stream's client has closed its end (not when a send timed out).
void log_mempool_change_client_disconnected();

}  // namespace norlad::components::tracing
