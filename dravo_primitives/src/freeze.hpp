#pragma once
// Pairs contents with their id; only the readers and the id computations of this library form a
// Transaction.
#include "dravo_primitives/transaction.hpp"

namespace dravo_primitives {

Transaction freeze_transaction(TxId id, TransactionData data);

}  // namespace dravo_primitives
