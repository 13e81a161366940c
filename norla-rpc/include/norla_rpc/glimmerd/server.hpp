#pragma once
// The light-wallet gRPC server: opens the configured endpoint with `CompactTxStreamer` and the
// server-reflection service. The task handle and its errors are the indexer server's.
#include "norla_rpc/glimmerd/service.hpp"
#include "norla_rpc/indexer/server.hpp"

namespace norla_rpc::glimmerd {

inline constexpr const char* kServerTarget = "norla_rpc::glimmerd::server";

using indexer::ServerError;
using indexer::ServerTask;
using indexer::StartedServer;

[[nodiscard]] platform::Result<StartedServer, ServerError> init(const norla_rpc::node::SocketAddr& listen_addr,
                                                                LightWalletHandles handles, StreamSettings settings = {});

}  // namespace norla_rpc::glimmerd
