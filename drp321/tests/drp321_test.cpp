/*
 * Checks the payment URI code from both ends: exact text from the writer, values and error kinds
 * from the reader, and the rules for building payments and requests. The helpers at the top make
 * valid addresses, amounts and memos, and the tests mostly write a request, read it back and
 * compare, or walk a table of inputs. The last test covers the sum over a request and how payment
 * order affects its outcome.
 */
#include "drp321/drp321.hpp"

#include <gtest/gtest.h>

namespace {

using namespace drp321;
using dravo_address::NetworkType;
using dravo_address::ParsedAddress;
using RK = PaymentRequestError::Kind;

// The fill byte gives each test recipient its own address, so a swap of two payments would show up
// in a comparison.
ParsedAddress velmont(std::uint8_t v = 1) {
  std::array<std::uint8_t, 43> b;
  b.fill(v);
  return ParsedAddress::velmont(NetworkType::Test, b);
}
ParsedAddress p2pkh() {
  std::array<std::uint8_t, 20> b;
  b.fill(9);
  return ParsedAddress::p2pkh(NetworkType::Test, b);
}
ParsedAddress mulvec() { return ParsedAddress::mulvec(NetworkType::Test, {}); }
// A unified address whose single receiver is P2PKH, which must follow the transparent rules
// although its kind is Unified.
ParsedAddress unified_transparent_only() {
  auto c = dravo_address::container_from_items(
      dravo_address::Revision::R2, std::vector{dravo_address::ReceiverItem::p2pkh(std::vector<std::uint8_t>(20, 4))});
  return ParsedAddress::from_unified(NetworkType::Test, c.value());
}
std::string str(const ParsedAddress& a) { return dravo_address::encode_parsed_address(a); }
// Takes the value without a check, so callers must stay within the money range.
dravo_protocol::Dribs dribs(std::uint64_t v) { return dravo_protocol::dribs_from_u64(v).value(); }
dravo_protocol::MemoBytes memo(std::string_view s) {
  return dravo_protocol::memo_bytes_from_slice(std::vector<std::uint8_t>(s.begin(), s.end())).value();
}
// Fills the struct directly instead of calling payment_new, which lets tests hand forbidden
// payments to transaction_request_new.
Payment pay(ParsedAddress to, std::optional<std::uint64_t> amount = std::nullopt) {
  return Payment{std::move(to), amount ? std::optional(dribs(*amount)) : std::nullopt, {}, {}, {}, {}};
}

TEST(PaymentUri, WritesAndReadsBackOneAndSeveralPayments) {
  Payment p = pay(velmont(), 150000000);
  p.memo = memo("hi");
  const auto one = transaction_request_new({p}).value();
  const std::string uri = transaction_request_to_uri(one);
  // 150000000 dribs is 1.5 units, and the bytes of "hi" are "aGk" in base64url. With a single
  // payment, the address stands in the lead position.
  EXPECT_EQ(uri, "dravo:" + str(velmont()) + "?amount=1.5&memo=aGk");
  EXPECT_EQ(transaction_request_from_uri(uri).value(), one);

  const auto two = transaction_request_new({pay(velmont(1), 100000000), pay(velmont(2), 200000000)}).value();
  const std::string uri2 = transaction_request_to_uri(two);
  const std::string a = str(velmont(1)), b = str(velmont(2));
  // With two payments both addresses move into the query, and only the second payment carries a
  // suffix.
  EXPECT_EQ(uri2, "dravo:?address=" + a + "&amount=1&address.1=" + b + "&amount.1=2");
  EXPECT_EQ(transaction_request_from_uri(uri2).value(), two);

  // Label, message and other parameters percent-encode what the URI syntax needs.
  Payment l = pay(velmont());
  // The space and '&' must be escaped; a raw '&' would start a new parameter.
  l.label = "a b&c";
  // The two UTF-8 bytes of the accented letter are escaped one by one as %C3%A9.
  l.message = "caf\xC3\xA9";
  l.other_params = {{"foo", "x=y"}};
  const auto lr = transaction_request_new({l}).value();
  const std::string luri = transaction_request_to_uri(lr);
  EXPECT_EQ(luri, "dravo:" + str(velmont()) + "?label=a%20b%26c&message=caf%C3%A9&foo=x%3Dy");
  EXPECT_EQ(transaction_request_from_uri(luri).value(), lr);

  // An empty request is the bare scheme in both directions.
  EXPECT_EQ(transaction_request_to_uri({}), "dravo:");
  EXPECT_TRUE(transaction_request_from_uri("dravo:").value().empty());
  // Covers the padding of the fraction, the dropped point for whole amounts, and the largest
  // amount.
  EXPECT_EQ(format_amount(dribs(1)), "0.00000001");
  EXPECT_EQ(format_amount(dribs(100000000)), "1");
  EXPECT_EQ(format_amount(dribs(2100000000000000)), "21000000");

  // An empty memo is not the same as no memo: it is written out as "9g".
  Payment empty_memo = pay(velmont());
  empty_memo.memo = dravo_protocol::memo_bytes_empty();
  EXPECT_EQ(transaction_request_to_uri(transaction_request_new({empty_memo}).value()), "dravo:" + str(velmont()) + "?memo=9g");
}

TEST(PaymentUri, ReaderErrors) {
  const std::string v = str(velmont()), t = str(p2pkh()), m = str(mulvec());
  // Only the start of each message is compared, so text from the address or base64 code may vary
  // after it. Among the inputs, "9h" differs from the valid "9g" by a nonzero leftover bit, and
  // 688 characters of base64 decode to 516 bytes, too long for a memo. The last two cases hold the
  // same parameters in opposite order and expect different errors.
  struct Case {
    std::string uri;
    RK kind;
    std::string message_prefix;
  } cases[] = {
      {"zcash:" + v, RK::ParseError, "Parse failure: Error parsing lead address: "},
      {"DRAVO:" + v, RK::ParseError, "Parse failure: Error parsing lead address: "},
      {"dravo:notanaddress", RK::ParseError, "Parse failure: Error parsing lead address: Not a Dravo address"},
      {"dravo:" + v + "?", RK::ParseError, "Parse failure: Error parsing query parameters: "},
      {"dravo:?address=" + v + "&amount=1&address.01=" + v, RK::ParseError,
       "Parse failure: Error parsing query parameters: "},
      {"dravo:?address.10000=" + v, RK::ParseError, "Parse failure: Error parsing query parameters: "},
      {"dravo:" + v + "?amount=21000000.00000001", RK::ParseError,
       "Parse failure: Error parsing query parameters: Not a valid drib amount: 21000000.1"},
      {"dravo:" + v + "?amount=1.123456789", RK::ParseError, "Parse failure: Error parsing query parameters: "},
      {"dravo:" + v + "?amount=1.", RK::ParseError, "Parse failure: Error parsing query parameters: "},
      {"dravo:" + v + "?amount=99999999999999999999", RK::ParseError, "Parse failure: Error parsing query parameters: "},
      {"dravo:" + v + "?memo=9g==", RK::ParseError, "Parse failure: Error parsing query parameters: "},
      {"dravo:" + v + "?memo=9h", RK::ParseError,
       "Parse failure: Error parsing query parameters: Decoded memo was invalid: Memo value was not correctly "
       "base64-encoded: "},
      {"dravo:" + v + "?memo=" + std::string(688, 'A'), RK::ParseError,
       "Parse failure: Error parsing query parameters: Decoded memo was invalid: Memo exceeded maximum length"},
      {"dravo:" + v + "?req-foo=1", RK::ParseError,
       "Parse failure: Error parsing query parameters: Required parameter req-foo not recognized"},
      {"dravo:" + v + "?address=nonsense", RK::ParseError,
       "Parse failure: Error parsing query parameters: Could not interpret nonsense as a valid Dravo address: Not a "
       "Dravo address"},
      {"dravo:" + v + "?label=%FF", RK::ParseError, "Parse failure: Error parsing query parameters: "},
      {"dravo:" + v + "?label=a b", RK::ParseError, "Parse failure: Error parsing query parameters: "},
      {"dravo:" + v + "?address=" + v, RK::DuplicateParameter, "There is a duplicate address parameter at index 0"},
      {"dravo:" + v + "?amount=1&amount=2", RK::DuplicateParameter, "There is a duplicate amount parameter at index 0"},
      {"dravo:" + v + "?foo=1&foo=2", RK::DuplicateParameter, "There is a duplicate foo parameter at index 0"},
      {"dravo:?amount=1", RK::RecipientMissing, "Payment 0 is missing its recipient address"},
      {"dravo:" + v + "?amount.3=1", RK::RecipientMissing, "Payment 3 is missing its recipient address"},
      {"dravo:" + m, RK::MulvecRecipient, "Payment 0 is invalid: Mulvec recipients are not supported"},
      {"dravo:" + t + "?amount=0", RK::ZeroValuedTransparentOutput,
       "Payment 0 is invalid: zero-valued transparent outputs are disallowed by consensus"},
      {"dravo:" + str(unified_transparent_only()) + "?amount=0", RK::ZeroValuedTransparentOutput, "Payment 0"},
      {"dravo:" + t + "?memo=aGk", RK::TransparentMemo,
       "Payment 0 is invalid: cannot send a memo to a transparent recipient address"},
      {"dravo:?address=" + v + "&address.1=" + t + "&memo.1=aGk&amount.1=0", RK::TransparentMemo, "Payment 1"},
      {"dravo:?address=" + v + "&address.1=" + t + "&amount.1=0&memo.1=aGk", RK::ZeroValuedTransparentOutput, "Payment 1"},
  };
  for (const auto& c : cases) {
    // Cut short because the memo case makes a URI of several hundred characters.
    SCOPED_TRACE(c.uri.substr(0, 120));
    auto r = transaction_request_from_uri(c.uri);
    // Must stop the test on failure, since the lines below read the error.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error().message().rfind(c.message_prefix, 0), 0u) << r.error().message();
  }
}

TEST(PaymentUri, AcceptedEdgeValues) {
  const std::string v = str(velmont()), t = str(p2pkh());
  // The upper limit itself is accepted; the error table holds the value one drib above it.
  EXPECT_EQ(transaction_request_from_uri("dravo:" + v + "?amount=21000000").value().at(0).amount->value(),
            2100000000000000u);
  // A zero amount is fine for a shielded recipient, while the error table refuses it for a
  // transparent one.
  EXPECT_EQ(transaction_request_from_uri("dravo:" + v + "?amount=0").value().at(0).amount->value(), 0u);
  EXPECT_EQ(transaction_request_from_uri("dravo:" + v + "?memo=9g").value().at(0).memo, dravo_protocol::memo_bytes_empty());
  auto other = transaction_request_from_uri("dravo:" + v + "?foo=a%20b&label=x");
  ASSERT_TRUE(other.ok());
  // The stored value is the decoded one, and "label" does not show up among the other parameters.
  EXPECT_EQ(other.value().at(0).other_params, (std::vector<std::pair<std::string, std::string>>{{"foo", "a b"}}));
  EXPECT_EQ(other.value().at(0).label, "x");
  EXPECT_TRUE(transaction_request_from_uri("dravo:" + t + "?amount=0.1").ok());
  // The highest index is valid, and a request needs no payment 0.
  EXPECT_TRUE(transaction_request_from_uri("dravo:?address.9999=" + v).ok());
  // Many distinct other parameters are kept in order (and found unique without pairwise comparison).
  std::string many = "dravo:" + v + "?";
  // Builds p0 to p49999, with '&' before each but the first, because an empty piece would be
  // refused.
  for (int i = 0; i < 50000; ++i) many += (i ? "&p" : "p") + std::to_string(i) + "=x";
  auto r = transaction_request_from_uri(many);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().at(0).other_params.size(), 50000u);
  // The last name shows that reading order was kept.
  EXPECT_EQ(r.value().at(0).other_params.back().first, "p49999");
}

// Covers payment_new first, then the limits on count and index.
TEST(PaymentRequest, ConstructionRules) {
  EXPECT_EQ(payment_new(mulvec(), {}, {}, {}, {}, {}).error().kind, PaymentError::Kind::MulvecRecipient);
  EXPECT_EQ(payment_new(p2pkh(), dribs(1), memo("x"), {}, {}, {}).error().message(),
            "Cannot send a memo to a transparent recipient address");
  EXPECT_EQ(payment_new(p2pkh(), dribs(0), {}, {}, {}, {}).error().kind, PaymentError::Kind::ZeroValuedTransparentOutput);
  // Shows that the memo rule looks at the receivers inside a unified address.
  EXPECT_EQ(payment_new(unified_transparent_only(), {}, memo("x"), {}, {}, {}).error().kind,
            PaymentError::Kind::TransparentMemo);
  EXPECT_TRUE(payment_new(velmont(), dribs(0), memo("x"), {}, {}, {}).ok());
  // No amount at all is allowed for a transparent recipient, unlike an amount of zero.
  EXPECT_TRUE(payment_new(p2pkh(), std::nullopt, {}, {}, {}, {}).ok());

  // Each payment is valid by itself, so the count alone causes the refusal.
  std::vector<Payment> many(10000, pay(velmont(), 1));
  auto r = transaction_request_new(many);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Cannot create a Dravo transaction containing 10000 payments");
  // A programmatic request is checked by the reader too.
  Payment bad = pay(p2pkh(), 0);
  // The payment skipped payment_new, so the error can come only from the read-back.
  EXPECT_EQ(transaction_request_new({bad}).error().kind, RK::ZeroValuedTransparentOutput);

  std::map<std::uint64_t, Payment> indexed;
  indexed.emplace(10000, pay(velmont()));
  // For this error, index holds the offending map key, here the first value past the limit.
  EXPECT_EQ(transaction_request_from_indexed(indexed).error().index, 10000u);
  indexed.clear();
  indexed.emplace(9999, pay(velmont()));
  EXPECT_TRUE(transaction_request_from_indexed(indexed).ok());
}

}  // namespace

namespace {

// The pair of cases with max, 1 and a missing amount differ only in order: when 1 comes second the
// sum overflows before the gap is reached, and when the gap comes second it is reported first.
TEST(PaymentRequest, TotalStopsAtTheFirstPaymentWithoutAmount) {
  using TK = RequestTotal::Kind;
  const std::uint64_t max = dravo_protocol::kMaxMoney;
  struct Case {
    std::vector<std::optional<std::uint64_t>> amounts;
    TK kind;
    std::uint64_t total;
  };
  const Case cases[] = {
      {{}, TK::Total, 0},
      {{5, 7}, TK::Total, 12},
      {{max}, TK::Total, max},
      {{5, std::nullopt, 7}, TK::NoAmount, 0},
      {{max, 1, std::nullopt}, TK::Overflow, 0},
      {{max, std::nullopt, 1}, TK::NoAmount, 0},
  };
  for (const auto& c : cases) {
    TransactionRequest r;
    std::uint32_t i = 0;
    // Uses indices 2, 4, 6 and so on, so the total must not depend on indices starting at 0 or
    // being consecutive.
    for (const auto& a : c.amounts) r.emplace(i += 2, pay(velmont(), a));
    const auto t = transaction_request_total(r);
    EXPECT_EQ(t.kind, c.kind) << c.amounts.size();
    // For the other kinds the total has no meaning to check.
    if (c.kind == TK::Total) {
      EXPECT_EQ(t.total.value(), c.total);
    }
  }
}

}  // namespace
