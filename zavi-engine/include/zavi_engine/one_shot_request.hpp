#pragma once
// The one-shot request as a whole: why it ends without its reply line, and why the operation it routes to
// refuses. A header of its own above the payment, deposit and session headers, whose errors it keeps.
#include <string>
#include <string_view>

#include "brelm_token_primitives/token_key_error.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/fee_provider_error.hpp"
#include "zavi_engine/input_error.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/private_payment.hpp"
#include "zavi_engine/public_receipts.hpp"
#include "zavi_engine/record_error.hpp"
#include "zavi_engine/session.hpp"
#include "zavi_engine/shared_kinds.hpp"
#include "zavi_engine/spv.hpp"
#include "zavi_engine/wallet_errors.hpp"

namespace zavi_engine {

// Why the operation a one-shot request names refuses; `message()` is the text the entry reports.
namespace operation_error {
using Deposit = session_operation_error::Deposit;
// What ended a session the request opened.
struct Session {
  static constexpr std::string_view kName = "Session";
  SessionError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Session(" + error.debug() + ")"; }
};
using BrelmPayment = session_operation_error::BrelmPayment;
using PoolPolicy = session_operation_error::PoolPolicy;
struct Policy {
  static constexpr std::string_view kName = "Policy";
  spv::EpochError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Policy(" + error.debug() + ")"; }
};
struct Receipts {
  static constexpr std::string_view kName = "Receipts";
  ReceiptsError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Receipts(" + error.debug() + ")"; }
};
// "provide-fee" in one-shot mode, after its seed is read.
struct ProviderLocal {
  static constexpr std::string_view kName = "ProviderLocal";
  std::string message() const { return "provider requires local wallet"; }
};
// A seed operation for another wallet than the bRelm Wallet.
struct SeedWallet {
  static constexpr std::string_view kName = "SeedWallet";
  std::string message() const { return "expected bRelm Wallet seed"; }
};
using Input = shared_kind::Input;
using TrailingSeed = shared_kind::TrailingSeed;
// The seed's Harvenel receiver did not derive.
using Receiver = session_state_error::Receiver;
using OwnerKeys = shared_kind::OwnerKeys;
using Gate = session_operation_error::Gate;
using WalletState = shared_kind::WalletState;
using PrivatePayment = session_operation_error::PrivatePayment;
using Transfer = session_operation_error::Transfer;
struct VerifyFee {
  static constexpr std::string_view kName = "VerifyFee";
  FeeProviderError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "VerifyFee(" + error.debug() + ")"; }
};
struct Unavailable {
  static constexpr std::string_view kName = "Unavailable";
  std::string message() const { return "operation not available in this build"; }
};
}  // namespace operation_error
using OperationError =
    platform::ErrorKinds<operation_error::Deposit, operation_error::Session, operation_error::BrelmPayment,
                         operation_error::PoolPolicy, operation_error::Policy, operation_error::Receipts,
                         operation_error::ProviderLocal, operation_error::SeedWallet, operation_error::Input,
                         operation_error::TrailingSeed, operation_error::Receiver, operation_error::OwnerKeys,
                         operation_error::Gate, operation_error::WalletState,
                         operation_error::PrivatePayment, operation_error::Transfer, operation_error::VerifyFee,
                         operation_error::Unavailable>;

// Why a one-shot request ends without its reply line; the message is what the entry reports.
namespace one_shot_error {
// The input descriptor could not be duplicated; `code` is the system's error number.
struct Os {
  static constexpr std::string_view kName = "Os";
  int code = 0;
  std::string message() const;
  std::string debug() const { return "Os { code: " + std::to_string(code) + " }"; }
};
// The request line did not arrive whole.
struct Input {
  static constexpr std::string_view kName = "Input";
  InputError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Input(" + error.debug() + ")"; }
};
// The reply's write failed; `code` is the system's error number.
struct Write {
  static constexpr std::string_view kName = "Write";
  int code = 0;
  std::string message() const;
  std::string debug() const { return "Write { code: " + std::to_string(code) + " }"; }
};
// A session opening with bytes already read behind it.
struct Pipelined {
  static constexpr std::string_view kName = "Pipelined";
  std::string message() const { return "unexpected pipelined wallet data"; }
};
// The line is not JSON, or not a request record (whose refusal is kept).
struct Request {
  static constexpr std::string_view kName = "Request";
  std::optional<RecordError> error;
  std::string message() const { return "invalid BTC JSON request"; }
};
// The operation's own refusal.
struct Operation {
  static constexpr std::string_view kName = "Operation";
  OperationError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Operation(" + error.debug() + ")"; }
};
}  // namespace one_shot_error

// The whole one-shot request on two descriptors; what ended a session it opens is an `Operation` too.
using OneShotError = platform::ErrorKinds<one_shot_error::Os, one_shot_error::Input, one_shot_error::Write,
                                          one_shot_error::Pipelined, one_shot_error::Request,
                                          one_shot_error::Operation>;
[[nodiscard]] platform::Status<OneShotError> handle_one_shot_request(int in_fd, int out_fd);

}  // namespace zavi_engine
