#pragma once
// Why the mempool refuses a transaction: the types live with the RPC, which reports them.
#include "norla_rpc/node/mempool_error.hpp"
#include "norlad/components/mempool/config.hpp"
