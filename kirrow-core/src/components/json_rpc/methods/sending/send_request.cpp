/*
 * Turns the raw JSON parameters of a send into checked values: amounts into whole dribs, a
 * recipient list into one transaction request, and confirmation settings into a policy. The list
 * parser runs the amount parser on each entry and keeps a running total, so single amounts and
 * their sum both stay within the money limit. Parsing stops at the first problem and returns it as
 * an RPC error; no partial request comes back. Nothing here touches the database, and the
 * functions share no state, so they can be called in any order.
 */
#include "kirrow_core/json_rpc/send_request.hpp"

#include <set>

#include "kirrow_core/database/memo_parameter.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc::send {

namespace {

ErrorObject bad(std::string_view text) { return legacy_rpc_error(LegacyCode::BadParameter, text); }
ErrorObject invalid_amount() { return legacy_rpc_error(LegacyCode::BadValue, "Invalid amount"); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// JSON's number grammar, read exactly: an optional "-", an integer part without leading zeros, optional
// fraction and exponent. Numbers come by their text, never through a double.
platform::Result<std::uint64_t, ErrorObject> parse_amount_value(const JsonValue& amount) {
  // Each accepted kind is reduced to text so that one grammar serves them all; a string "1.5" and
  // a number 1.5 take the same path. A float whose source text is absent is refused, as its exact
  // decimal value can't be recovered.
  std::string text;
  switch (amount.kind) {
    case JsonValue::Kind::String: text = amount.string; break;
    case JsonValue::Kind::UInt: text = std::to_string(amount.uint); break;
    case JsonValue::Kind::Int: text = std::to_string(amount.sint); break;
    case JsonValue::Kind::Float:
      if (amount.number_text().empty()) return platform::err(invalid_amount());
      text = std::string(amount.number_text());
      break;
    default: return platform::err(legacy_rpc_error(LegacyCode::BadValue, "Amount is not a number or string"));
  }
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  // Integer part.
  const std::size_t int_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  const std::size_t int_len = i - int_start;
  // Refuses an empty integer part, as in ".5" or text with a leading space, and a leading zero, as
  // in "007"; "0" and "0.5" pass.
  if (int_len == 0 || (int_len > 1 && text[int_start] == '0')) return platform::err(invalid_amount());
  std::string digits = text.substr(int_start, int_len);
  int fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t f = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == f) return platform::err(invalid_amount());
    // The point is dropped and its position kept in fraction: "1.5" becomes digits "15" with
    // fraction 1.
    digits += text.substr(f, i - f);
    fraction = static_cast<int>(i - f);
  }
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    const std::size_t e = i;
    while (i < text.size() && is_digit(text[i])) {
      // Tested before each further digit, so exponent stays below about a million and can't
      // overflow a long, however many digits the text has.
      if (exponent > 100000) return platform::err(invalid_amount());
      exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == e) return platform::err(invalid_amount());
    if (exp_negative) exponent = -exponent;
  }
  // The whole text must be consumed; "1.5 " or "1x" fails here.
  if (i != text.size()) return platform::err(invalid_amount());
  // Trailing zeros of the digits may be dropped, each raising the scale by one.
  long scale = exponent - fraction + 8;
  // Rescues amounts written with more than eight decimals when the excess is zeros: "0.000000010"
  // starts at scale -1, loses one zero and ends as 1 drib. "0.000000001" has no zero to drop and
  // is refused below, never rounded.
  while (scale < 0 && digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  // Zero is zero at any negative scale, so "0e-50" is accepted as 0.
  if (scale < 0 && digits == "0") scale = 0;
  if (scale < 0 || scale > 17) return platform::err(invalid_amount());
  // Leading zeros carry nothing.
  std::size_t nz = 0;
  while (nz + 1 < digits.size() && digits[nz] == '0') ++nz;
  // Must precede the length test, or the zeros of a small fraction would count as digits. At most
  // 18 digits remain, which fit in 64 bits.
  digits.erase(0, nz);
  if (digits.size() > 18) return platform::err(invalid_amount());
  constexpr std::uint64_t kStepLimit = 99'999'999'999'999'999ULL;   // 10^17 - 1
  constexpr std::uint64_t kResultLimit = 999'999'999'999'999'999ULL;  // 10^18 - 1
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  if (value > kResultLimit) return platform::err(invalid_amount());
  for (long s = 0; s < scale; ++s) {
    // Checked before multiplying, so the product stays below 10^18 and can't wrap.
    if (value > kStepLimit) return platform::err(invalid_amount());
    value *= 10;
  }
  // The sign is judged after the value is known, so "-0" passes as 0.
  if (negative && value != 0) return platform::err(bad("Invalid parameter, amount must be positive"));
  if (value > kMaxMoneyDribs) return platform::err(legacy_rpc_error(LegacyCode::BadValue, "Amount out of range"));
  return value;
}

// Checks each entry in a fixed order: address, presence of an amount, duplicates, memo, amount
// value, then the rules of the payment itself. That order decides which error a caller sees when
// an entry has several faults.
platform::Result<drp321::TransactionRequest, ErrorObject> parse_payment_amounts(const std::vector<JsonValue>& amounts) {
  if (amounts.empty()) return platform::err(bad("Invalid parameter, amounts array is empty."));
  std::set<std::pair<std::uint8_t, std::string>> seen;
  std::vector<drp321::Payment> payments;
  std::uint64_t total = 0;
  for (const auto& entry : amounts) {
    const JsonValue* address = entry.find("address");
    const JsonValue* amount = entry.find("amount");
    const JsonValue* memo_text = entry.find("memo");
    if (entry.kind != JsonValue::Kind::Object || !address || address->kind != JsonValue::Kind::String)
      return platform::err(bad("Invalid parameter, missing or malformed address"));
    if (!amount) return platform::err(bad("Invalid parameter, missing amount"));
    auto parsed = dravo_address::parse_encoded_address(address->string);
    if (!parsed.ok()) return platform::err(bad("Invalid parameter, unknown address format: " + address->string));
    // The decoded address, not its text, identifies a recipient.
    const std::string key = dravo_address::encode_parsed_address(parsed.value());
    if (!seen.emplace(static_cast<std::uint8_t>(parsed.value().network), key).second)
      return platform::err(bad("Invalid parameter, duplicated recipient address: " + address->string));
    std::optional<dravo_protocol::MemoBytes> memo;
    // A JSON null memo counts as no memo.
    if (memo_text && !memo_text->is_null()) {
      if (memo_text->kind != JsonValue::Kind::String)
        return platform::err(bad("Invalid parameter, expected memo data in hexadecimal format."));
      auto m = database::ops::parse_memo_parameter(memo_text->string);
      // The memo parser's own code and message are passed on unchanged.
      if (!m.ok()) return platform::err(ErrorObject{m.error().code, m.error().message, std::nullopt});
      memo = m.value();
    }
    auto value = parse_amount_value(*amount);
    if (!value.ok()) return platform::err(value.error());
    auto payment = drp321::payment_new(parsed.value(), dravo_protocol::dribs_const_from_u64(value.value()), memo,
                                       std::nullopt, std::nullopt, {});
    if (!payment.ok()) {
      switch (payment.error().kind) {
        case drp321::PaymentError::Kind::MulvecRecipient:
          return platform::err(bad("Sending funds into the Mulvec pool is no longer supported."));
        case drp321::PaymentError::Kind::TransparentMemo:
          return platform::err(bad("Cannot send memo to transparent recipient"));
        case drp321::PaymentError::Kind::ZeroValuedTransparentOutput:
          return platform::err(bad("Cannot send zero-valued output to transparent recipient"));
      }
      // Reached for payment errors that the switch has no case for.
      return platform::err(bad(payment.error().message()));
    }
    payments.push_back(std::move(payment).value());
    // Written as a subtraction so the sum can't overflow: total never exceeds the limit, hence the
    // difference never goes below zero.
    if (value.value() > kMaxMoneyDribs - total) return platform::err(bad("Value too large"));
    total += value.value();
  }
  auto request = drp321::transaction_request_new(std::move(payments));
  if (!request.ok()) return platform::err(bad("Invalid payment request: " + request.error().message()));
  return std::move(request).value();
}

// An explicit minconf overrides the configuration entirely and can't fail, since both depths
// become equal. A minconf of 0 gives depths of 1 and turns on zero-confirmation shielding.
platform::Result<dravo_client_backend::ConfirmationsPolicy, ErrorObject> confirmations_policy_from_config(
    std::optional<std::uint32_t> minconf, const config::BuilderSection& builder) {
  dravo_client_backend::ConfirmationsPolicy policy;
  if (minconf) {
    policy.trusted = policy.untrusted = std::max<std::uint32_t>(*minconf, 1);
    policy.allow_zero_conf_shielding = *minconf == 0;
    return policy;
  }
  policy.trusted = std::max<std::uint32_t>(builder.trusted_confirmations.value_or(3), 1);
  policy.untrusted = std::max<std::uint32_t>(builder.untrusted_confirmations.value_or(10), 1);
  // Read from the raw setting, because the clamp above has already turned a 0 into 1.
  policy.allow_zero_conf_shielding = builder.untrusted_confirmations && *builder.untrusted_confirmations == 0;
  // Defaults take part too: trusted set to 12 with untrusted unset compares 12 with 10 and fails.
  if (policy.trusted > policy.untrusted)
    return platform::err(legacy_rpc_error(LegacyCode::WalletFailure, i18n::localize("err-confirmations-policy-invalid")));
  return policy;
}

}  // namespace kirrow_core::json_rpc::send
