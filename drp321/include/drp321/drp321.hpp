#pragma once
// Payment requests: one or more payments (recipient, amount, memo, label, message, other parameters)
// carried as a "dravo:" URI.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravo_address/parse.hpp"
#include "dravo_protocol/memo.hpp"
#include "dravo_protocol/value.hpp"
#include "platform/result.hpp"

namespace drp321 {

inline constexpr std::size_t kMaxPayments = 10000;

struct PaymentError {
  enum class Kind : std::uint8_t { TransparentMemo, ZeroValuedTransparentOutput, MulvecRecipient };
  Kind kind = Kind::TransparentMemo;
  std::string message() const;
  friend bool operator==(const PaymentError&, const PaymentError&) = default;
};

struct Payment {
  dravo_address::ParsedAddress recipient;
  std::optional<dravo_protocol::Dribs> amount;
  std::optional<dravo_protocol::MemoBytes> memo;
  std::optional<std::string> label;
  std::optional<std::string> message;
  std::vector<std::pair<std::string, std::string>> other_params;
  friend bool operator==(const Payment&, const Payment&) = default;
};

[[nodiscard]] platform::Result<Payment, PaymentError> payment_new(
    dravo_address::ParsedAddress recipient, std::optional<dravo_protocol::Dribs> amount,
    std::optional<dravo_protocol::MemoBytes> memo, std::optional<std::string> label,
    std::optional<std::string> message, std::vector<std::pair<std::string, std::string>> other_params);

// Payment index (0 to 9999) to payment; index 0 is written without a suffix.
using TransactionRequest = std::map<std::uint32_t, Payment>;

struct PaymentRequestError {
  enum class Kind : std::uint8_t {
    InvalidBase64,
    MemoBytesError,
    TooManyPayments,
    DuplicateParameter,
    TransparentMemo,
    ZeroValuedTransparentOutput,
    MulvecRecipient,
    RecipientMissing,
    ParseError,
  };
  Kind kind = Kind::ParseError;
  std::string text;            // InvalidBase64 / MemoBytesError (inner text), ParseError; DuplicateParameter name
  std::uint64_t index = 0;     // payment index, or the count of TooManyPayments
  std::string message() const;
  std::string debug() const;
};

[[nodiscard]] platform::Result<TransactionRequest, PaymentRequestError> transaction_request_new(
    std::vector<Payment> payments);
[[nodiscard]] platform::Result<TransactionRequest, PaymentRequestError> transaction_request_from_indexed(
    std::map<std::uint64_t, Payment> payments);
std::string transaction_request_to_uri(const TransactionRequest& request);

// The sum of the amounts in ascending index: none when a payment before any overflow has no amount,
// else the overflow error when a partial sum leaves the money range.
struct RequestTotal {
  enum class Kind : std::uint8_t { Total, NoAmount, Overflow };
  Kind kind = Kind::Total;
  dravo_protocol::Dribs total;  // Total
  friend bool operator==(const RequestTotal&, const RequestTotal&) = default;
};
RequestTotal transaction_request_total(const TransactionRequest& request);
[[nodiscard]] platform::Result<TransactionRequest, PaymentRequestError> transaction_request_from_uri(
    std::string_view uri);

// "1.5", "0.00000001", "1".
std::string format_amount(dravo_protocol::Dribs amount);

}  // namespace drp321
