/*
 * Converts payment requests to and from "dravo:" URIs and enforces the rules a payment must meet.
 * On reading, the URI is cut into a lead address and query pieces, parse_param turns each piece
 * into a Param, and the Params are then grouped by payment index and assembled into Payments.
 * Writing runs the other way with the same index and escaping conventions, so the two sides must
 * change together. transaction_request_new sends its result through the writer and back through
 * the reader, while payment_new checks one payment by itself.
 */
#include "drp321/drp321.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "platform/error_kinds.hpp"
#include "platform/urlcodec.hpp"

namespace drp321 {

using dravo_address::ParsedAddress;
using dravo_address::ParsedAddressKind;
using platform::err;
using RK = PaymentRequestError::Kind;

namespace {

// Compared byte for byte, so "DRAVO:" is refused. Its length also tells the reader where the lead
// address starts.
constexpr std::string_view kScheme = "dravo:";

// The printable characters listed are the ones is_value_char refuses, plus '%'. Escaping '%' keeps
// a literal percent sign from being taken for an escape on reading; a character missing here would
// make the writer produce URIs the reader rejects.
const platform::AsciiSet& encoded_set() {
  static const platform::AsciiSet s = platform::AsciiSet::controls().add_all(" \"#%&/<=>?[\\]^`{|}");
  return s;
}

// An address without a unified container has no receivers to search, so the answer is false even
// for a plain address of the matching type.
bool has_receiver(const ParsedAddress& a, dravo_address::DataTypecode::Kind k) {
  if (!a.unified) return false;
  for (const auto& i : a.unified->items())
    if (i.typecode().is(k)) return true;
  return false;
}

bool has_shielded(const ParsedAddress& a) {
  using TK = dravo_address::DataTypecode::Kind;
  return has_receiver(a, TK::Tesmara) || has_receiver(a, TK::Velmont);
}

// One shielded receiver is enough for a unified address. Mulvec counts as able to take a memo, so
// callers test for Mulvec first and report it under its own error.
bool can_receive_memo(const ParsedAddress& a) {
  switch (a.kind) {
    case ParsedAddressKind::Velmont:
    case ParsedAddressKind::Mulvec: return true;
    case ParsedAddressKind::Unified: return has_shielded(a);
    default: return false;
  }
}

// This is not the opposite of can_receive_memo. A unified address with none of the four receiver
// types tested here is refused a memo, yet it is not transparent-only, so a zero amount passes.
bool transparent_only(const ParsedAddress& a) {
  using TK = dravo_address::DataTypecode::Kind;
  switch (a.kind) {
    case ParsedAddressKind::P2pkh:
    case ParsedAddressKind::P2sh:
    case ParsedAddressKind::Tex: return true;
    case ParsedAddressKind::Unified:
      return (has_receiver(a, TK::P2pkh) || has_receiver(a, TK::P2sh)) && !has_shielded(a);
    default: return false;
  }
}

PaymentRequestError request_error(RK k, std::uint64_t index, std::string text = {}) {
  return PaymentRequestError{k, std::move(text), index};
}

// Adds the payment index that a PaymentError lacks, so the reader's message can say which payment
// is at fault.
PaymentRequestError from_payment_error(const PaymentError& e, std::uint64_t index) {
  switch (e.kind) {
    case PaymentError::Kind::TransparentMemo: return request_error(RK::TransparentMemo, index);
    case PaymentError::Kind::ZeroValuedTransparentOutput: return request_error(RK::ZeroValuedTransparentOutput, index);
    case PaymentError::Kind::MulvecRecipient: return request_error(RK::MulvecRecipient, index);
  }
  return request_error(RK::ParseError, index);
}

// ---- reader ----

enum class ParamKind : std::uint8_t { Address, Amount, Memo, Label, Message, Other };

// One parsed parameter. The kind decides which of the value fields is filled; the others keep
// their defaults.
struct Param {
  ParamKind kind;
  // Payment index, 0 when the name has no suffix.
  std::uint32_t index;
  // For kind Other this is also the key that finds duplicates and the name stored in the payment.
  std::string name;  // as shown in a duplicate error
  // Set whenever kind is Address, which lets the assembly step dereference it without a test.
  std::optional<ParsedAddress> address;
  dravo_protocol::Dribs amount;
  dravo_protocol::MemoBytes memo;
  std::string text;  // label, message, other value
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Leaves out '=', so a value cannot hold a second unescaped one. A '%' passes without a look at
// the characters after it, and only label, message and other values are percent-decoded later.
bool is_value_char(char c) {
  return is_alpha(c) || is_digit(c) || std::string_view("-._~!$'()*+,;:@%").find(c) != std::string_view::npos;
}

// Valid only if the longest valid prefix covers the whole string.
bool valid_utf8(const std::string& s) {
  const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  return dravo_protocol::utf8_valid_prefix(b) == b.size();
}

// Why one query parameter is refused; `message()` is the cause the parse error quotes.
namespace param_error {
struct ExpectedName {
  static constexpr std::string_view kName = "ExpectedName";
  std::string message() const { return "expected a parameter name"; }
};
// Not 1 to 9999 without a leading zero.
struct InvalidIndex {
  static constexpr std::string_view kName = "InvalidIndex";
  std::string message() const { return "invalid parameter index"; }
};
struct ExpectedEquals {
  static constexpr std::string_view kName = "ExpectedEquals";
  std::string message() const { return "expected '=' after parameter name"; }
};
struct InvalidValueCharacter {
  static constexpr std::string_view kName = "InvalidValueCharacter";
  std::string message() const { return "invalid character in parameter value"; }
};
// `detail` is the address parser's text.
struct InvalidAddress {
  static constexpr std::string_view kName = "InvalidAddress";
  std::string value;
  std::string detail;
  std::string message() const { return "Could not interpret " + value + " as a valid Dravo address: " + detail; }
};
// Not digits, optionally followed by a point and 1 to 8 digits.
struct InvalidAmount {
  static constexpr std::string_view kName = "InvalidAmount";
  std::string message() const { return "invalid amount"; }
};
// Well formed, but above the money supply.
struct AmountOutOfRange {
  static constexpr std::string_view kName = "AmountOutOfRange";
  std::uint64_t whole = 0;
  // Counted in dribs after scaling to eight decimal places, so an input ending in ".5" is held as
  // 50000000.
  std::uint64_t fraction = 0;
  std::string message() const {
    return "Not a valid drib amount: " + std::to_string(whole) + "." + std::to_string(fraction);
  }
};
// `detail` is the memo refusal's own message.
struct InvalidMemo {
  static constexpr std::string_view kName = "InvalidMemo";
  std::string detail;
  std::string message() const { return "Decoded memo was invalid: " + detail; }
};
struct UnknownRequired {
  static constexpr std::string_view kName = "UnknownRequired";
  std::string name;
  std::string message() const { return "Required parameter " + name + " not recognized"; }
};
struct NotUtf8 {
  static constexpr std::string_view kName = "NotUtf8";
  std::string name;
  std::string message() const { return "parameter " + name + " is not valid UTF-8 once percent-decoded"; }
};
}  // namespace param_error

using ParamError =
    platform::ErrorKinds<param_error::ExpectedName, param_error::InvalidIndex, param_error::ExpectedEquals,
                         param_error::InvalidValueCharacter, param_error::InvalidAddress, param_error::InvalidAmount,
                         param_error::AmountOutOfRange, param_error::InvalidMemo, param_error::UnknownRequired,
                         param_error::NotUtf8>;

// Parses one "name[.index]=value".
platform::Result<Param, ParamError> parse_param(std::string_view p) {
  namespace pe = param_error;
  // Cursor that moves through name, optional index and '='; each step starts where the one before
  // stopped.
  std::size_t i = 0;
  // An empty piece also ends here, so "a=1&&b=2" and a trailing '&' are refused.
  if (i >= p.size() || !is_alpha(p[i])) return err(ParamError(pe::ExpectedName{}));
  while (i < p.size() && (is_alpha(p[i]) || is_digit(p[i]) || p[i] == '+' || p[i] == '-')) ++i;
  const std::string name(p.substr(0, i));
  std::uint32_t index = 0;
  if (i < p.size() && p[i] == '.') {
    ++i;
    const std::size_t start = i;
    // Demanding 1 to 9 first rules out ".0", ".01" and a bare point. Each index then has a single
    // spelling, and payment 0 is written only without a suffix, so duplicates cannot hide behind
    // another form.
    if (i >= p.size() || p[i] < '1' || p[i] > '9') return err(ParamError(pe::InvalidIndex{}));
    while (i < p.size() && is_digit(p[i]) && i - start < 4) index = index * 10 + static_cast<std::uint32_t>(p[i++] - '0');
    // The loop takes at most four digits, so a fifth one means the index is too large: "10000" is
    // read as 1000 with a '0' left over. This keeps each parsed index at 9999 or below.
    if (i < p.size() && is_digit(p[i])) return err(ParamError(pe::InvalidIndex{}));
  }
  // Refuses a bare name such as "foo", and also a name with a character the loop above does not
  // take. An empty value after '=' is not refused at this point.
  if (i >= p.size() || p[i] != '=') return err(ParamError(pe::ExpectedEquals{}));
  ++i;
  const std::string_view value = p.substr(i);
  for (char c : value)
    if (!is_value_char(c)) return err(ParamError(pe::InvalidValueCharacter{}));

  // Starts as Other; the branches below change the kind and fill the matching field.
  Param out{ParamKind::Other, index, name, std::nullopt, {}, {}, {}};
  if (name == "address") {
    out.kind = ParamKind::Address;
    auto a = dravo_address::parse_encoded_address(value);
    if (!a.ok()) return err(ParamError(pe::InvalidAddress{std::string(value), a.error().message()}));
    out.address = std::move(a).value();
  } else if (name == "amount") {
    out.kind = ParamKind::Amount;
    std::size_t j = 0;
    std::uint64_t whole = 0;
    bool overflow = false;
    while (j < value.size() && is_digit(value[j])) {
      const std::uint64_t d = static_cast<std::uint64_t>(value[j] - '0');
      // True exactly when whole * 10 + d would exceed 64 bits. The sum may then wrap, but the flag
      // makes the function return before the wrapped value is used.
      if (whole > (UINT64_MAX - d) / 10) overflow = true;
      whole = whole * 10 + d;
      ++j;
    }
    // Needs a digit before the point, so ".5" is refused. An overflow here counts as a malformed
    // amount, not as one above the supply.
    if (j == 0 || overflow) return err(ParamError(pe::InvalidAmount{}));
    std::uint64_t frac = 0;
    if (j < value.size()) {
      if (value[j] != '.') return err(ParamError(pe::InvalidAmount{}));
      const std::size_t fstart = ++j;
      while (j < value.size() && is_digit(value[j])) frac = frac * 10 + static_cast<std::uint64_t>(value[j++] - '0');
      const std::size_t digits = j - fstart;
      // Refuses "1." (no digits), "1.5x" (text left over) and more than eight digits. A very long
      // fraction can wrap frac in the loop above, but the digit limit rejects it before frac is
      // used.
      if (j != value.size() || digits == 0 || digits > 8) return err(ParamError(pe::InvalidAmount{}));
      // Pads to eight places so that frac is in dribs: "1.5" has one digit, so 5 is multiplied by
      // ten seven times and becomes 50000000.
      for (std::size_t k = digits; k < 8; ++k) frac *= 10;
    }
    std::uint64_t total;
    // Captures by reference, so the error shows the values as they are when it is called, with
    // frac already scaled.
    auto bad = [&] { return ParamError(pe::AmountOutOfRange{whole, frac}); };
    // Combines both parts into dribs, 1 and 50000000 giving 150000000. A whole part that fits 64
    // bits can still overflow once multiplied.
    if (__builtin_mul_overflow(whole, dravo_protocol::kDribsPerUnit, &total) || __builtin_add_overflow(total, frac, &total))
      return err(bad());
    // Applies the money range: 21000000 is accepted, one drib more is not.
    auto d = dravo_protocol::dribs_from_u64(total);
    if (!d.ok()) return err(bad());
    out.amount = d.value();
  } else if (name == "memo") {
    out.kind = ParamKind::Memo;
    // Padding is refused, so "9g" is read and "9g==" is not. The failure is wrapped in a
    // PaymentRequestError only to borrow its wording; the caller of the reader sees kind
    // ParseError.
    auto bytes = platform::base64url_decode_nopad(value);
    if (!bytes.ok())
      return err(
          ParamError(pe::InvalidMemo{PaymentRequestError{RK::InvalidBase64, bytes.error().message(), 0}.message()}));
    auto m = dravo_protocol::memo_bytes_from_slice(bytes.value());
    if (!m.ok())
      return err(
          ParamError(pe::InvalidMemo{PaymentRequestError{RK::MemoBytesError, m.error().message(), 0}.message()}));
    out.memo = m.value();
  } else if (name.starts_with("req-")) {
    // The prefix marks a parameter that a reader must understand to handle the payment. None is
    // known here, so the whole URI is refused, whereas an unknown name without the prefix is kept
    // as Other.
    return err(ParamError(pe::UnknownRequired{name}));
  } else {
    out.kind = name == "label" ? ParamKind::Label : name == "message" ? ParamKind::Message : ParamKind::Other;
    // Decoding comes after the query was split at '&' and '=', so an escaped "%26" ends up as data
    // and cannot start a new parameter.
    out.text = platform::percent_decode(value);
    // Must look at the decoded bytes: "%FF" is plain ASCII in the URI but decodes to a byte that
    // is not UTF-8.
    if (!valid_utf8(out.text)) return err(ParamError(pe::NotUtf8{name}));
  }
  return out;
}

}  // namespace

std::string PaymentError::message() const {
  switch (kind) {
    case Kind::TransparentMemo: return "Cannot send a memo to a transparent recipient address";
    case Kind::ZeroValuedTransparentOutput: return "Zero-valued transparent outputs are disallowed by consensus";
    case Kind::MulvecRecipient: return "Mulvec recipients are not supported in payment requests (DRP 321)";
  }
  return "";
}

// The meaning of index and text depends on the kind. TooManyPayments prints index as a number of
// payments, DuplicateParameter takes the parameter name from text, and the memo and parse kinds
// print text and ignore index.
std::string PaymentRequestError::message() const {
  const std::string i = std::to_string(index);
  switch (kind) {
    case RK::InvalidBase64: return "Memo value was not correctly base64-encoded: " + text;
    case RK::MemoBytesError: return "Memo exceeded maximum length or violated UTF-8 encoding restrictions: " + text;
    case RK::TooManyPayments: return "Cannot create a Dravo transaction containing " + i + " payments";
    case RK::DuplicateParameter: return "There is a duplicate " + text + " parameter at index " + i;
    case RK::TransparentMemo: return "Payment " + i + " is invalid: cannot send a memo to a transparent recipient address";
    case RK::ZeroValuedTransparentOutput:
      return "Payment " + i + " is invalid: zero-valued transparent outputs are disallowed by consensus";
    case RK::MulvecRecipient:
      return "Payment " + i + " is invalid: Mulvec recipients are not supported in payment requests (DRP 321)";
    case RK::RecipientMissing: return "Payment " + i + " is missing its recipient address";
    case RK::ParseError: return "Parse failure: " + text;
  }
  return "";
}

std::string PaymentRequestError::debug() const {
  // Indexed by the numeric value of kind, so the order must match the enumerators and a new kind
  // needs its name at the same position.
  static const char* names[] = {"InvalidBase64",    "MemoBytesError",
                                "TooManyPayments",  "DuplicateParameter",
                                "TransparentMemo",  "ZeroValuedTransparentOutput",
                                "MulvecRecipient",  "RecipientMissing",
                                "ParseError"};
  return names[static_cast<int>(kind)];
}

// Reports the first rule broken, in the order Mulvec, memo, zero amount. Label, message and other
// parameters are taken as given; they meet the reader's checks only when the payment goes through
// transaction_request_new.
platform::Result<Payment, PaymentError> payment_new(ParsedAddress recipient, std::optional<dravo_protocol::Dribs> amount,
                                                    std::optional<dravo_protocol::MemoBytes> memo,
                                                    std::optional<std::string> label,
                                                    std::optional<std::string> message,
                                                    std::vector<std::pair<std::string, std::string>> other_params) {
  // Has to come before the memo test, which lets Mulvec through.
  if (recipient.kind == ParsedAddressKind::Mulvec) return err(PaymentError{PaymentError::Kind::MulvecRecipient});
  if (memo && !can_receive_memo(recipient)) return err(PaymentError{PaymentError::Kind::TransparentMemo});
  // A missing amount is not a zero amount, so a transparent recipient without an amount is
  // accepted.
  if (amount && amount->value() == 0 && transparent_only(recipient))
    return err(PaymentError{PaymentError::Kind::ZeroValuedTransparentOutput});
  return Payment{std::move(recipient), amount, memo, std::move(label), std::move(message), std::move(other_params)};
}

// Numbers the payments from 0 in vector order. The count is checked first, so an oversized list is
// refused before any URI is built.
platform::Result<TransactionRequest, PaymentRequestError> transaction_request_new(std::vector<Payment> payments) {
  if (payments.size() >= kMaxPayments) return err(request_error(RK::TooManyPayments, payments.size()));
  TransactionRequest r;
  for (std::size_t i = 0; i < payments.size(); ++i) r.emplace(static_cast<std::uint32_t>(i), std::move(payments[i]));
  if (!r.empty()) {
    // Programmatic requests obey every rule of the reader.
    auto back = transaction_request_from_uri(transaction_request_to_uri(r));
    // Only the error of the read-back matters. It catches, for example, another parameter named
    // "label" beside a set label (a duplicate), or one whose name starts with "req-".
    if (!back.ok()) return err(back.error());
  }
  // Returns the request as built, not the copy that was read back.
  return r;
}

// Keeps the caller's indices, gaps included, and checks nothing but their range. The payments
// themselves are not put through the reader here, unlike in transaction_request_new.
platform::Result<TransactionRequest, PaymentRequestError> transaction_request_from_indexed(
    std::map<std::uint64_t, Payment> payments) {
  TransactionRequest r;
  for (auto& [i, p] : payments) {
    // Compared as 64 bits before the cast below; otherwise an index of 4294967296 would turn into
    // 0. The map is ordered, so the smallest index out of range is reported.
    if (i >= kMaxPayments) return err(request_error(RK::TooManyPayments, i));
    r.emplace(static_cast<std::uint32_t>(i), std::move(p));
  }
  return r;
}

// Walks the payments in index order and stops at the first obstacle, so the order decides between
// NoAmount and Overflow. An empty request totals zero.
RequestTotal transaction_request_total(const TransactionRequest& request) {
  dravo_protocol::Dribs total;
  for (const auto& [index, payment] : request) {
    if (!payment.amount) return {RequestTotal::Kind::NoAmount, {}};
    auto next = dravo_protocol::dribs_checked_add(total, *payment.amount);
    if (!next) return {RequestTotal::Kind::Overflow, {}};
    total = *next;
  }
  return {RequestTotal::Kind::Total, total};
}

std::string format_amount(dravo_protocol::Dribs amount) {
  const std::uint64_t w = amount.value() / dravo_protocol::kDribsPerUnit;
  const std::uint64_t f = amount.value() % dravo_protocol::kDribsPerUnit;
  std::string s = std::to_string(w);
  // A whole amount gets no point, since the reader refuses "1.". Returning here also guarantees a
  // nonzero digit, which ends the trimming loop below.
  if (f == 0) return s;
  std::string frac = std::to_string(f);
  // Restores leading zeros lost by to_string. For 1 drib, "1" becomes "00000001"; for 150000000
  // dribs the fraction "50000000" is full length and is trimmed to "5", giving "1.5".
  frac.insert(frac.begin(), 8 - frac.size(), '0');
  while (frac.back() == '0') frac.pop_back();
  return s + "." + frac;
}

// Has two forms: a single payment at index 0 puts its address straight after the scheme, and
// anything else lists all addresses as parameters. An empty request gives the bare scheme, which
// reads back as empty.
std::string transaction_request_to_uri(const TransactionRequest& request) {
  auto params_of = [](const Payment& p, std::uint32_t index, bool with_address) {
    std::vector<std::string> out;
    std::string suffix;
    // Payment 0 carries no suffix because the reader rejects ".0".
    if (index != 0) {
      suffix.push_back('.');
      suffix += std::to_string(index);
    }
    auto add = [&](const std::string& name, const std::string& value) { out.push_back(name + suffix + "=" + value); };
    if (with_address) add("address", dravo_address::encode_parsed_address(p.recipient));
    if (p.amount) add("amount", format_amount(*p.amount));
    // The base64url alphabet lies within the characters is_value_char accepts, so a memo needs no
    // percent-encoding.
    if (p.memo) add("memo", platform::base64url_encode_nopad(dravo_protocol::memo_bytes_trimmed(*p.memo)));
    if (p.label) add("label", platform::percent_encode(*p.label, encoded_set()));
    if (p.message) add("message", platform::percent_encode(*p.message, encoded_set()));
    // Only the value is escaped. The name is written as it stands, so a name like "a b" fails when
    // read back.
    for (const auto& [k, v] : p.other_params) add(k, platform::percent_encode(v, encoded_set()));
    return out;
  };
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "&" : "") + v[i];
    return s;
  };
  std::string uri(kScheme);
  if (request.empty()) return uri;
  // The index matters as well as the count: the reader gives a lead address index 0, so a lone
  // payment at index 3 must be written with "address.3" to keep its place.
  if (request.size() == 1 && request.begin()->first == 0) {
    const Payment& p = request.begin()->second;
    uri += dravo_address::encode_parsed_address(p.recipient);
    const auto params = params_of(p, 0, false);
    if (!params.empty()) {
      uri.push_back('?');
      uri += join(params);
    }
    return uri;
  }
  std::vector<std::string> all;
  for (const auto& [i, p] : request) {
    auto ps = params_of(p, i, true);
    all.insert(all.end(), ps.begin(), ps.end());
  }
  uri.push_back('?');
  uri += join(all);
  return uri;
}

// Returns the first error met. Syntax errors in the query come before duplicates, and duplicates
// before the payment rules, because each stage finishes over the whole URI before the next begins.
platform::Result<TransactionRequest, PaymentRequestError> transaction_request_from_uri(std::string_view uri) {
  if (!uri.starts_with(kScheme))
    return err(request_error(RK::ParseError, 0, "Error parsing lead address: expected the scheme \"dravo:\""));
  std::string_view rest = uri.substr(kScheme.size());
  std::vector<Param> params;

  const std::size_t q = rest.find('?');
  // Without a '?', q is npos and the lead is all that follows the scheme.
  const std::string_view lead = rest.substr(0, q);
  if (!lead.empty()) {
    auto a = dravo_address::parse_encoded_address(lead);
    if (!a.ok()) return err(request_error(RK::ParseError, 0, "Error parsing lead address: " + a.error().message()));
    // Treated like an "address" parameter of payment 0, so a further "address=" in the query is
    // caught as a duplicate.
    params.push_back(Param{ParamKind::Address, 0, "address", std::move(a).value(), {}, {}, {}});
  }
  if (q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    // A '?' with nothing after it is an error, while leaving out the '?' is fine.
    if (query.empty())
      return err(request_error(RK::ParseError, 0, "Error parsing query parameters: expected a parameter"));
    while (true) {
      const std::size_t amp = query.find('&');
      auto p = parse_param(query.substr(0, amp));
      if (!p.ok()) return err(request_error(RK::ParseError, 0, "Error parsing query parameters: " + p.error().message()));
      params.push_back(std::move(p).value());
      if (amp == std::string_view::npos) break;
      query = query.substr(amp + 1);
    }
  }

  // Group by payment index; the first repeated parameter in reading order is the error.
  std::map<std::uint32_t, std::vector<const Param*>> groups;
  // The views in this set and the pointers in groups refer to elements of params, so params must
  // not grow or move from here on.
  std::set<std::tuple<std::uint32_t, ParamKind, std::string_view>> seen;  // a set: URIs may carry many parameters
  for (const auto& p : params) {
    // Known kinds may occur once per payment whatever their text, so their key is empty; other
    // parameters are told apart by name.
    const std::string_view key = p.kind == ParamKind::Other ? std::string_view(p.name) : std::string_view();
    if (!seen.emplace(p.index, p.kind, key).second) return err(request_error(RK::DuplicateParameter, p.index, p.name));
    groups[p.index].push_back(&p);
  }

  TransactionRequest request;
  // Runs in ascending index order, so the lowest faulty payment is the one reported.
  for (const auto& [index, group] : groups) {
    // The address is looked up first because parameters may come in any order and the checks on
    // amount and memo depend on the recipient.
    const Param* addr = nullptr;
    for (const Param* p : group)
      if (p->kind == ParamKind::Address) addr = p;
    if (!addr) return err(request_error(RK::RecipientMissing, index));
    Payment pay{*addr->address, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}};
    if (pay.recipient.kind == ParsedAddressKind::Mulvec) return err(request_error(RK::MulvecRecipient, index));
    // Follows reading order, which settles the error when two rules are broken: a zero amount
    // ahead of a memo is reported as the zero amount, and the reverse as the memo. It also keeps
    // other parameters in URI order.
    for (const Param* p : group) {
      switch (p->kind) {
        case ParamKind::Address: break;
        case ParamKind::Amount:
          if (p->amount.value() == 0 && transparent_only(pay.recipient))
            return err(from_payment_error(PaymentError{PaymentError::Kind::ZeroValuedTransparentOutput}, index));
          pay.amount = p->amount;
          break;
        case ParamKind::Memo:
          if (!can_receive_memo(pay.recipient))
            return err(from_payment_error(PaymentError{PaymentError::Kind::TransparentMemo}, index));
          pay.memo = p->memo;
          break;
        case ParamKind::Label: pay.label = p->text; break;
        case ParamKind::Message: pay.message = p->text; break;
        case ParamKind::Other: pay.other_params.emplace_back(p->name, p->text); break;
      }
    }
    request.emplace(index, std::move(pay));
  }
  return request;
}

}  // namespace drp321
