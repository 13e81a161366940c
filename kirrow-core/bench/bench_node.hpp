#pragma once
// What the sync benchmarks share about the regtest node they scan: the wallet's chain backend on the node's
// state (read-only secondary copy, RPC through its cookie) and the process's peak memory.
#include <sys/resource.h>

#include "bench_wallet.hpp"
#include "kirrow_chain/chain_view.hpp"
#include "kirrow_chain/read_state.hpp"
#include "platform/test_support/norlad_process.hpp"

namespace kirrow_bench {

inline kirrow_chain::ChainBackend chain_backend_of(const norlad_process::RunPlace& place) {
  auto rs = kirrow_chain::read_state_network(regtest());
  auto handle = kirrow_chain::ReadStateHandle::open_secondary(place.dir.path() / "state", rs.value());
  return kirrow_chain::ChainBackend{std::move(handle).value(), regtest(),
                                    kirrow_chain::ValidatorRpcClient::create(
                                        "127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt, std::nullopt,
                                        place.cookie_dir() / ".cookie")};
}

inline double max_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace kirrow_bench
