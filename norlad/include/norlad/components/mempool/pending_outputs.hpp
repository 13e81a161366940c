#pragma once
// Waiters for transparent outputs that a mempool transaction may still create: the RPC waits on them.
#include "norla_rpc/node/output_waiter.hpp"

namespace norlad::components::mempool {

// The mempool's request, answer and error types are the RPC's view of it.
using namespace norla_rpc::node::mempool;

}  // namespace norlad::components::mempool
