#pragma once
// The body of the operation `z_sendmany` and `z_shieldcoinbase` queue: create (prove, sign, store) one
// transaction per proposal step under a proving permit, read each one back and check its transparent
// outputs, broadcast them in step order unless broadcasting is off, and answer the `SendResult`. The
// operation takes a database connection only while it reads or writes, never while it waits.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "components/json_rpc/payments/verify_and_broadcast.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/database/sync_state.hpp"
#include "kirrow_core/json_rpc/asyncop.hpp"

namespace kirrow_core::database {
class InputHold;
}  // namespace kirrow_core::database

namespace kirrow_core::json_rpc::send {

enum class SendMethod : std::uint8_t { SendMany, ShieldCoinbase };

// Owned by the operation from the moment it is queued.
struct SendOperationInput {
  dravo_client_backend::Proposal proposal;
  dravo_keys::UnifiedSpendingKey usk;
  dravo_keys::UnifiedFullViewingKey ufvk;
  std::array<std::uint8_t, 16> account{};
  // The request's hold on the proposal's inputs, given back when the operation ends: stored by then, the
  // transaction's spends keep them; failed, they are free for the next send.
  std::shared_ptr<database::InputHold> hold;
};

// What every send operation shares: the pool it takes its connections from and the node submission.
struct SendEnvironment {
  database::Database db;
  payments::BroadcastSettings broadcast;
  // The sync tasks' status: a creation that fails while the wallet recovers from a reorganisation says so.
  database::SyncStatusHandle sync;
};

// "Failed to propose transaction: " (z_sendmany) or "Failed to build shielding transaction: " (z_shieldcoinbase).
std::string_view creation_failure_prefix(SendMethod method);

// Runs the whole send; the result is the `SendResult` object or the error of the step that failed. A
// transaction that fails its output check is never broadcast: the check covers every transaction before
// the first one is sent.
OperationResult execute_send_operation(const SendOperationInput& input, SendMethod method, const SendEnvironment& env);

// {"txid"?, "txids", "broadcast"} in that order.
JsonValue send_result_json(const payments::SendResult& result);

}  // namespace kirrow_core::json_rpc::send
