#pragma once
// The legacy wallet's numeric error codes, which existing clients switch on, and the one constructor of the
// error object a method returns with them. The framework's own protocol codes (-32700 and its kin) are not
// among them.
#include <cstdint>
#include <string_view>

#include "platform/jsonrpc/envelope.hpp"

namespace kirrow_core::json_rpc {

enum class LegacyCode : std::int8_t {
  General = -1,
  ReorgRecovery = -2,
  BadValue = -3,
  WalletFailure = -4,
  AddressOrKeyRejected = -5,
  QueueFull = -7,
  BadParameter = -8,
  CatchingUp = -10,
  LegacyPoolDisabled = -11,
  LockedWallet = -13,
  WrongPassphrase = -14,
  NotEncrypted = -15,
  BackupUnconfirmed = -18,
  DatabaseFailure = -20,
  DecodeFailure = -22,
  CompletionFailure = -25,
  SyncRequired = -28,
};

// The code sign-extended to 32 bits and the text as given; never any data.
platform::jsonrpc::ErrorObject legacy_rpc_error(LegacyCode code, std::string_view message);

// -7: the queue of asynchronous operations holds its limit of unfinished ones.
platform::jsonrpc::ErrorObject too_many_pending_error();

}  // namespace kirrow_core::json_rpc
