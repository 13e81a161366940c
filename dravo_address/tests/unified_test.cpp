/*
 * Checks the unified container in both directions: items built with container_from_items, encoded
 * and decoded back, and strings assembled from raw bytes to reach errors in the decoder. The
 * hand-made path runs through record, cat, padded and craft_bytes: item headers, concatenation, 16
 * bytes of prefix padding, F4Tangle, then Bech32m. Building sorts its items while decoding insists
 * on the order it finds, so a wrong order can only be tested with a crafted string. The remaining
 * tests cover typecode classification, wallet policy syntax, the viewing key item readers and the
 * error texts.
 */
#include "dravo_address/unified.hpp"

#include <gtest/gtest.h>

#include "dravo_encoding/compact_size.hpp"
#include "f4tangle/f4tangle.hpp"
#include "platform/bech32.hpp"

namespace {

using namespace dravo_address;
using Bytes = std::vector<std::uint8_t>;
using K = UnifiedParseError::Kind;

// The round brackets matter: with braces, n and v would be the two elements of a list.
Bytes filled(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

// One item as it lies in a container: typecode, data length, data, with both numbers as
// CompactSize. A typecode up to 0xFC takes one byte, so a Tesmara record is 1 + 1 + 43 = 45 bytes.
// The length is not checked against the typecode, so records of a wrong size can be written.
Bytes record(std::uint64_t typecode, const Bytes& data) {
  Bytes out;
  (void)dravo_encoding::write_compact_size(out, typecode);
  (void)dravo_encoding::write_compact_size(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Keeps order and duplicates as given, so containers that break the ordering rules can be written.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Appends the prefix, filled up with zeros to 16 bytes. The decoder compares these bytes with the
// prefix of the string, so padding made for another prefix is an error. hrp may have at most 16
// characters, since the copy has no bound of its own.
Bytes padded(const std::string& hrp, Bytes raw) {
  Bytes pad(16, 0);
  std::copy(hrp.begin(), hrp.end(), pad.begin());
  raw.insert(raw.end(), pad.begin(), pad.end());
  return raw;
}

// A string over arbitrary bytes as they sit after the F4Tangle inverse.
std::string craft_bytes(const std::string& hrp, const Bytes& untangled,
                        platform::Bech32Variant v = platform::Bech32Variant::Bech32m) {
  Bytes b = untangled;
  // Lengths outside the F4Tangle range cannot be tangled, and value() needs a success. Such bytes
  // are encoded as they are, which lets the 37-byte case reach the decoder's own length check.
  if (b.size() >= f4tangle::kMinLength && b.size() <= f4tangle::kMaxLength) b = f4tangle::tangle_forward(b).value();
  return platform::bech32_encode(hrp, b, v);
}
// The outer layers are well formed, so the decoder gets as far as the item records.
std::string craft(const std::string& hrp, const Bytes& raw) { return craft_bytes(hrp, padded(hrp, raw)); }

// Valid records with the data lengths of their kinds, 43 bytes for shielded and 20 for transparent
// receivers, each with its own fill byte.
const Bytes kTesmara = record(0x03, filled(43, 0x33));
const Bytes kVelmont = record(0x02, filled(43, 0x22));
const Bytes kP2pkh = record(0x00, filled(20, 0x11));
const Bytes kP2sh = record(0x01, filled(20, 0x12));

// Only for items that form a valid container, since value() takes success for granted.
UnifiedAddressContainer address(Revision r, std::vector<ReceiverItem> items) {
  return container_from_items(r, std::move(items)).value();
}

// R0 has one prefix per network. Under R2 the prefix also depends on the items: it starts with t
// if a transparent receiver is present and with z otherwise.
TEST(UnifiedContainer, EncodesUnderTheHrpOfKindRevisionAndNetworkAndRoundTrips) {
  const auto t = ReceiverItem::tesmara(filled(43, 0x33));
  const auto v = ReceiverItem::velmont(filled(43, 0x22));
  const auto p = ReceiverItem::p2pkh(filled(20, 0x11));
  struct Case {
    UnifiedAddressContainer c;
    NetworkType net;
    const char* hrp;
  } cases[] = {
      {address(Revision::R0, {v, t, p}), NetworkType::Main, "u1"},
      {address(Revision::R0, {t}), NetworkType::Test, "brelm1"},
      {address(Revision::R0, {t}), NetworkType::Regtest, "uregtest1"},
      {address(Revision::R2, {t, p}), NetworkType::Main, "tu1"},
      {address(Revision::R2, {t, v}), NetworkType::Main, "zu1"},
      {address(Revision::R2, {p}), NetworkType::Test, "tbrelm1"},
      {address(Revision::R2, {t, ReceiverItem::expiry_height(1000), ReceiverItem::expiry_time(1u << 31)}),
       NetworkType::Regtest, "zuregtest1"},
  };
  // The expected prefixes include the separator, so "u1" cannot match a string that starts with
  // "uregtest1". The first case lists typecodes 2, 3, 0 and still compares equal after decoding,
  // because building has sorted it. The expiry time 1u << 31 shows that a value beyond the signed
  // 32-bit range survives.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hrp);
    const std::string s = encode_unified_address_string(c.c, c.net).value();
    EXPECT_EQ(s.rfind(c.hrp, 0), 0u) << s;
    auto back = decode_unified_container(s);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value().first, c.net);
    EXPECT_EQ(back.value().second, c.c);
  }
  // Items given out of order are sorted; metadata accessors read back what was written.
  const auto sorted = address(Revision::R2, {ReceiverItem::expiry_time(77), t, ReceiverItem::expiry_height(5)});
  // The order is by ascending typecode, 3, 0xE0, 0xE1, whatever the order of the arguments. The
  // size is asserted first because the next lines index the list.
  ASSERT_EQ(sorted.items().size(), 3u);
  EXPECT_EQ(sorted.items()[0].typecode(), Typecode::tesmara());
  EXPECT_EQ(sorted.items()[1].as_expiry_height(), 5u);
  EXPECT_EQ(sorted.items()[2].as_expiry_time(), 77u);
}

// The t prefix permits a transparent receiver but does not demand one. The prefix is not
// remembered, only the revision, so encoding chooses again from the items and gives a different
// string from the one decoded.
TEST(UnifiedContainer, TPrefixWithoutTransparentReceiverDecodesAndReencodesUnderZPrefix) {
  auto r = decode_unified_container(craft("tu", kTesmara));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().second.revision(), Revision::R2);
  EXPECT_EQ(encode_unified_address_string(r.value().second, NetworkType::Main).value().rfind("zu1", 0), 0u);
}

// The revision changes the stem of the prefix: uview becomes uvf for full viewing keys, and ivk
// becomes vi for incoming ones. The Tesmara item has 96 bytes in a full key and 64 in an incoming
// one.
TEST(UnifiedContainer, ViewingKeyHrps) {
  const auto fvk = container_from_items(Revision::R0, std::vector{FvkItem::tesmara(filled(96, 1))}).value();
  const auto fvk2 = container_from_items(Revision::R2, std::vector{FvkItem::tesmara(filled(96, 1))}).value();
  const auto ivk = container_from_items(Revision::R0, std::vector{IvkItem::tesmara(filled(64, 1))}).value();
  const auto ivk2 = container_from_items(Revision::R2, std::vector{IvkItem::velmont(filled(64, 1))}).value();
  EXPECT_EQ(encode_ufvk(fvk, NetworkType::Regtest).value().rfind("uviewregtest1", 0), 0u);
  EXPECT_EQ(encode_ufvk(fvk2, NetworkType::Regtest).value().rfind("uvfregtest1", 0), 0u);
  EXPECT_EQ(encode_uivk(ivk, NetworkType::Test).value().rfind("brelmivk1", 0), 0u);
  EXPECT_EQ(encode_uivk(ivk2, NetworkType::Test).value().rfind("brelmvi1", 0), 0u);
  // Decoding returns the network together with the container; only the container is compared here.
  EXPECT_EQ(decode_ufvk(encode_ufvk(fvk2, NetworkType::Main).value()).value().second, fvk2);
  EXPECT_EQ(decode_uivk(encode_uivk(ivk, NetworkType::Main).value()).value().second, ivk);
  // Each decoder knows only its own kind's prefixes.
  auto wrong = decode_unified_container(encode_ufvk(fvk, NetworkType::Main).value());
  ASSERT_FALSE(wrong.ok());
  // The checksum is valid, so the error can name the prefix that was read.
  EXPECT_EQ(wrong.error().message(), "Unrecognized Bech32m human-readable prefix: uview");
}

// The checks run from the outside in: Bech32m, prefix, F4Tangle length, padding, item records,
// then the rules for the container as a whole. Each string is sound up to the layer it tests, so
// that no earlier check answers first.
TEST(UnifiedContainer, MalformedAddressStringsGetTheErrorOfTheFirstFailingCheck) {
  const std::string good = craft("u", kTesmara);
  std::string upper = good;
  // Bech32 allows a string entirely in capitals, so this one passes the checksum and fails on the
  // prefix, which is compared with case.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = good;
  // One capital among small letters breaks the single-case rule of Bech32, so the error comes from
  // that layer and not from the prefix check.
  mixed[0] = 'U';
  std::string bad_checksum = good;
  // Replaces the last checksum character with another one from the Bech32 alphabet. Choosing
  // between p and q guarantees a change; always writing q would leave a string that already ends
  // in q valid.
  bad_checksum[good.size() - 1] = good.back() == 'q' ? 'p' : 'q';
  // One byte below the F4Tangle minimum of 38.
  const Bytes raw37 = Bytes(37, 7);
  // The truncated record announces 43 bytes but has 2 left once the padding is off; the 23-byte
  // record before it keeps the total, 23 + 4 + 16 = 43, above the minimum of 38. The 30 data bytes
  // of the metadata-only case do the same. FD 10 00 writes 16 in three bytes where one would do,
  // so it is not canonical. FE 01 00 00 02 is 0x2000001, one above the largest typecode.
  struct Case {
    const char* what;
    std::string text;
    K kind;
    std::string message;
  } cases[] = {
      {"bech32 checksum", craft_bytes("u", padded("u", kTesmara), platform::Bech32Variant::Bech32), K::NotUnified,
       "Address is not Bech32m encoded"},
      {"bad checksum", bad_checksum, K::NotUnified, "Address is not Bech32m encoded"},
      {"no separator", "qqqqqqqqqqqq", K::NotUnified, "Address is not Bech32m encoded"},
      {"mixed case", mixed, K::NotUnified, "Address is not Bech32m encoded"},
      {"space inside", "u1 qqqqqqqq", K::NotUnified, "Address is not Bech32m encoded"},
      {"short checksum", "u1qqqq", K::NotUnified, "Address is not Bech32m encoded"},
      {"viewing key hrp", craft("uview", kTesmara), K::UnknownPrefix, "Unrecognized Bech32m human-readable prefix: uview"},
      {"capitals", upper, K::UnknownPrefix, "Unrecognized Bech32m human-readable prefix: U"},
      {"37 bytes", craft_bytes("u", raw37), K::InvalidEncoding,
       "Invalid encoding: F4Tangle decoding failed: Message length must be in interval (38..=4194368)"},
      {"padding", craft_bytes("u", padded("brelm", kTesmara)), K::InvalidEncoding,
       "Invalid encoding: Invalid padding bytes"},
      {"truncated", craft("u", cat({record(0x05, filled(21, 1)), Bytes{0x02, 43, 1, 2}})), K::InvalidEncoding,
       "Invalid encoding: Truncated: unable to read 43 bytes of item data"},
      {"non-canonical typecode", craft("u", cat({kTesmara, Bytes{0xFD, 0x10, 0x00, 0}})), K::InvalidEncoding,
       "Invalid encoding: Failed to deserialize CompactSize-encoded typecode non-canonical CompactSize"},
      {"huge typecode", craft("u", cat({kTesmara, Bytes{0xFE, 1, 0, 0, 2, 0}})), K::InvalidEncoding,
       "Invalid encoding: Failed to deserialize CompactSize-encoded typecode CompactSize too large"},
      {"missing length", craft("u", cat({kTesmara, Bytes{0x05}})), K::InvalidEncoding,
       "Invalid encoding: Failed to deserialize CompactSize-encoded length failed to fill whole buffer"},
      {"p2pkh 21 bytes", craft("u", cat({record(0, filled(21, 1)), kTesmara})), K::InvalidEncoding,
       "Invalid encoding: Invalid address for typecode 0: could not convert slice to array"},
      {"duplicate", craft("u", cat({kVelmont, kVelmont})), K::DuplicateTypecode, "Duplicate typecode 2"},
      {"order", craft("u", cat({kTesmara, kVelmont})), K::InvalidTypecodeOrder, "Items are out of order."},
      {"p2pkh and p2sh", craft("tu", cat({kP2pkh, kP2sh, kTesmara})), K::BothP2phkAndP2sh,
       "UA contains both P2PKH and P2SH items"},
      {"only transparent r0", craft("u", kP2pkh), K::OnlyTransparent, "UA only contains transparent items"},
      {"expiry in r0", craft("u", cat({kTesmara, record(0xE0, filled(4, 0))})), K::NotUnderstood,
       "MUST-understand metadata typecode 0xE0 not recognized"},
      {"expiry time length", craft("zu", cat({kTesmara, record(0xE1, filled(4, 0))})), K::InvalidMetadataLength,
       "Metadata typecode 0xE1 has invalid length: expected 8, got 4"},
      {"must-understand", craft("zu", cat({kTesmara, record(0xE5, {})})), K::NotUnderstood,
       "MUST-understand metadata typecode 0xE5 not recognized"},
      {"metadata only", craft("zu", record(0xC5, filled(30, 0))), K::NoDataItems,
       "Unified container has no data items"},
      {"p2sh under zu", craft("zu", cat({kP2sh, kTesmara})), K::TransparentReceiverInR2Address,
       "Transparent receivers are not permitted in Revision 2 Unified Addresses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode_unified_container(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    // Several causes share InvalidEncoding, and only the text tells them apart.
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(UnifiedContainer, StringLengthLimit) {
  // hrp "u", separator, 4,194,360 data characters and the checksum: exactly the limit.
  const std::vector<std::uint8_t> values(4194360, 0);
  const std::string at_limit = platform::bech32_encode_values("u", values, platform::Bech32Variant::Bech32m);
  // 1 prefix character, 1 separator, 4,194,360 data characters and 6 for the checksum.
  ASSERT_EQ(at_limit.size(), 4194368u);
  // 4,194,360 values of 5 bits are 2,621,475 whole bytes, a length F4Tangle takes, so the padding
  // is the first thing to fail.
  auto r = decode_unified_container(at_limit);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Invalid encoding: Invalid padding bytes");  // passed the Bech32m layer

  const std::vector<std::uint8_t> more(4194361, 0);
  const std::string over = platform::bech32_encode_values("u", more, platform::Bech32Variant::Bech32m);
  ASSERT_EQ(over.size(), 4194369u);
  // With one character more the string counts as not being Bech32m at all, and the padding is not
  // reached.
  EXPECT_EQ(decode_unified_container(over).error().kind, K::NotUnified);

  // A container whose string would pass the limit is refused by the encoder, not truncated.
  auto big = container_from_items(Revision::R0, std::vector{ReceiverItem::unknown(0x05, Bytes(3'000'000, 1))});
  // Typecode, length, data and padding take 1 + 5 + 3,000,000 + 16 = 3,000,022 bytes, which
  // F4Tangle accepts, so building succeeds. At 5 bits per character they need 4,800,036 data
  // characters, more than a string may have, so only encoding fails.
  ASSERT_TRUE(big.ok());
  auto s = encode_unified_address_string(big.value(), NetworkType::Main);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, K::InvalidEncodedLength);
}

// Building accepts items in whatever order, so P2SH before P2PKH is reported as a forbidden pair
// and not as a wrong order. Some faults are worded differently from decoding: an expiry height
// under R0 is "not defined" in that revision here, but an unrecognized MUST-understand typecode
// when read from a string.
TEST(UnifiedItems, ConstructionRules) {
  // The unknown items of 20 and 19 bytes lie on both sides of the minimum length: 2 + 20 + 16 = 38
  // is accepted, 2 + 19 + 16 = 37 is not. A P2PKH item on its own is refused under R0 and valid
  // under R2.
  struct Case {
    const char* what;
    Revision rev;
    std::vector<ReceiverItem> items;
    std::optional<std::string> message;  // none: valid
  } cases[] = {
      {"p2pkh alone r0", Revision::R0, {ReceiverItem::p2pkh(filled(20, 1))}, "UA only contains transparent items"},
      {"p2pkh alone r2", Revision::R2, {ReceiverItem::p2pkh(filled(20, 1))}, std::nullopt},
      {"p2pkh and p2sh r2", Revision::R2,
       {ReceiverItem::p2sh(filled(20, 1)), ReceiverItem::p2pkh(filled(20, 1)), ReceiverItem::tesmara(filled(43, 1))},
       "UA contains both P2PKH and P2SH items"},
      {"duplicate velmont", Revision::R0,
       {ReceiverItem::velmont(filled(43, 2)), ReceiverItem::velmont(filled(43, 1))}, "Duplicate typecode 2"},
      {"expiry in r0", Revision::R0, {ReceiverItem::tesmara(filled(43, 1)), ReceiverItem::expiry_height(1)},
       "Typecode 0xE0 is not defined in unified container revision R0"},
      {"optional metadata r0", Revision::R0,
       {ReceiverItem::tesmara(filled(43, 1)), ReceiverItem::unknown_metadata(0xC5, {})}, std::nullopt},
      {"must-understand metadata", Revision::R2,
       {ReceiverItem::tesmara(filled(43, 1)), ReceiverItem::unknown_metadata(0xE7, {})},
       "MUST-understand metadata typecode 0xE7 not recognized"},
      {"unknown 20 bytes", Revision::R0, {ReceiverItem::unknown(0x05, filled(20, 1))}, std::nullopt},
      {"unknown 19 bytes", Revision::R0, {ReceiverItem::unknown(0x05, filled(19, 1))},
       "Padded unified encoding of 37 bytes is outside the range 38..=4194368 that F4Tangle accepts"},
      {"typecode FD is data", Revision::R0, {ReceiverItem::unknown(0xFD, filled(20, 1))}, std::nullopt},
      {"typecode above range", Revision::R0, {ReceiverItem::unknown(0x2000001, filled(20, 1))},
       "Typecode value out of range 33554433"},
      {"metadata only", Revision::R2, {ReceiverItem::expiry_height(3)}, "Unified container has no data items"},
      {"empty", Revision::R2, {}, "Unified container has no data items"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = container_from_items(c.rev, c.items);
    if (!c.message) {
      // The streamed part is evaluated only if the expectation fails, so a successful result is
      // not asked for its error.
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), *c.message);
    }
  }
  EXPECT_EQ(classify_typecode(0x2000001).error().kind, K::InvalidTypecodeValue);
}

// A number is first sorted into data or metadata, then into a named kind or an Unknown that
// carries it. Metadata is the band from 0xC0 to 0xFC. Both neighbours, 0xBF and 0xFD, are data, so
// comparing with the lower bound alone is not enough. 0x2000000 is the largest number that can be
// classified.
TEST(UnifiedItems, TypecodeClassificationIsTwoLevel) {
  const struct {
    std::uint64_t number;
    const char* debug;
  } cases[] = {
      {0x00, "Data(P2pkh)"},          {0x01, "Data(P2sh)"},           {0x02, "Data(Velmont)"},
      {0x03, "Data(Tesmara)"},        {0x04, "Data(Unknown(4))"},     {0xBF, "Data(Unknown(191))"},
      {0xC0, "Metadata(Unknown(192))"}, {0xE0, "Metadata(ExpiryHeight)"}, {0xE1, "Metadata(ExpiryTime)"},
      {0xFC, "Metadata(Unknown(252))"}, {0xFD, "Data(Unknown(253))"},   {0x2000000, "Data(Unknown(33554432))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const Typecode t = classify_typecode(c.number).value();
    EXPECT_EQ(t.debug(), c.debug);
    EXPECT_EQ(typecode_value(t), c.number);
    EXPECT_EQ(t.is_metadata(), std::string(c.debug).starts_with("Metadata"));
    // Exactly one of data() and metadata() is non-null, in agreement with is_metadata(), so a null
    // test on either decides the case.
    EXPECT_EQ(t.data() != nullptr, !t.is_metadata());
    EXPECT_EQ(t.metadata() != nullptr, t.is_metadata());
  }
  // Equal numbers in different cases never compare equal.
  EXPECT_NE(Typecode(DataTypecode::unknown(0xC5)), Typecode(MetadataTypecode::unknown(0xC5)));
  // The question may be put to metadata typecodes as well, and the answer there is false.
  EXPECT_TRUE(Typecode::p2sh().is_transparent());
  EXPECT_FALSE(Typecode::expiry_height().is_transparent());
}

// Wallet policy bytes: template length, template, number of keys, then 65 bytes for each key. A
// 24-character template with one key gives 1 + 24 + 1 + 65 = 91 bytes. The trailing bytes come
// after the last key, where the parser must find the end of the data.
Bytes policy(const std::string& tmpl, std::size_t keys, std::size_t trailing = 0) {
  Bytes out;
  (void)dravo_encoding::write_compact_size(out, tmpl.size());
  out.insert(out.end(), tmpl.begin(), tmpl.end());
  (void)dravo_encoding::write_compact_size(out, keys);
  out.resize(out.size() + 65 * keys + trailing, 0x42);
  return out;
}

TEST(UnifiedItems, WalletPolicyContainerSyntax) {
  using PK = WalletPolicyError::Kind;
  struct Case {
    Bytes data;
    std::optional<PK> fvk, ivk;  // none: accepted
    // Stays empty where only the kind is compared. PlaceholderCount also covers a repeated key, so
    // its text can name two equal numbers.
    std::string fvk_text = "";
  } cases[] = {
      {policy("sh(sortedmulti(2,@0/**,@1/**))", 2), std::nullopt, PK::Multipath},
      {policy("sh(sortedmulti(2,@0/*,@1/*))", 2), PK::Multipath, std::nullopt,
       "a key placeholder does not use the required multipath notation"},
      {policy("sh(sortedmulti(2,@0/**,@0/**))", 2), PK::PlaceholderCount, PK::Multipath,
       "template has 2 key placeholders but 2 key entries"},
      {policy("sh(sortedmulti(1,@0/**))", 2), PK::PlaceholderCount, PK::Multipath,
       "template has 1 key placeholders but 2 key entries"},
      {policy("sh(sortedmulti(1,@1/**))", 1), PK::PlaceholderCount, PK::PlaceholderCount},
      {policy("sh(sortedmulti(2,@0/*,@0/*))", 2), PK::Multipath, PK::PlaceholderCount},
      {policy("sh(sortedmulti(1,@/**))", 1), PK::Malformed, PK::Malformed},
      {policy("sh(sortedmulti(1,@99999999999999999999999/**))", 1), PK::Malformed, PK::Malformed},
      {policy("sh(sortedmulti(1,@0/**))\xC3\xA9", 1), PK::TemplateEncoding, PK::TemplateEncoding,
       "descriptor template is not US-ASCII"},
      {policy("sh(sortedmulti(1,@0/**))", 1, 1), PK::Malformed, PK::Malformed,
       "malformed wallet policy container encoding"},
      {Bytes{0x05, 'a'}, PK::Malformed, PK::Malformed},
      {Bytes{}, PK::Malformed, PK::Malformed},
  };
  for (const auto& c : cases) {
    auto f = parse_wallet_policy_container(c.data, false);
    auto i = parse_wallet_policy_container(c.data, true);
    // An empty optional means that no error is expected, so ok() has to equal its negation.
    EXPECT_EQ(f.ok(), !c.fvk);
    EXPECT_EQ(i.ok(), !c.ivk);
    if (c.fvk) {
      EXPECT_EQ(f.error().kind, *c.fvk);
      if (!c.fvk_text.empty()) {
        EXPECT_EQ(f.error().message(), c.fvk_text);
      }
    }
    if (c.ivk) {
      EXPECT_EQ(i.error().kind, *c.ivk);
    }
  }
}

TEST(UnifiedItems, ViewingKeyItemReaders) {
  // Under R0 typecode 1 of a viewing key is an unknown item; under R2 it must be a wallet policy.
  const Bytes junk = filled(30, 9);
  auto r0 = parse_fvk_item(Revision::R0, 1, junk);
  ASSERT_TRUE(r0.ok());
  EXPECT_TRUE(r0.value().typecode().is(DataTypecode::Kind::Unknown));
  EXPECT_EQ(typecode_value(r0.value().typecode()), 1u);
  // Read as a policy, the 30 nines announce a 9-byte template and 9 keys. That calls for 9 * 65 =
  // 585 key bytes, and only 19 are left.
  auto r2 = parse_fvk_item(Revision::R2, 1, junk);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().message(), "Invalid P2SH viewing key item: malformed wallet policy container encoding");
  EXPECT_TRUE(parse_ivk_item(Revision::R2, 1, policy("sh(sortedmulti(1,@0/*))", 1)).ok());

  auto short_fvk = parse_fvk_item(Revision::R2, 3, filled(95, 7));
  ASSERT_FALSE(short_fvk.ok());
  // The message prints the rejected bytes as a decimal list. The first 7 and the 94 added by the
  // loop make 95, one byte short of a Tesmara full viewing key item.
  std::string list = "[7";
  for (int i = 1; i < 95; ++i) list += ", 7";
  list += "]";
  EXPECT_EQ(short_fvk.error().message(), "Invalid encoding: Invalid fvk for typecode 3: " + list);
  EXPECT_EQ(parse_ivk_item(Revision::R2, 0, Bytes{1, 2}).error().message(),
            "Invalid encoding: Invalid ivk for typecode 0: [1, 2]");
  // An unknown metadata typecode that is not of the MUST-understand sort is read as Unknown
  // instead of being refused.
  EXPECT_TRUE(parse_receiver_item(Revision::R2, 0xC5, filled(100, 0)).value().typecode().is(MetadataTypecode::Kind::Unknown));

  // A full viewing key string carrying a P2SH item is refused under R0 when built...
  auto fvk_r0 = container_from_items(
      Revision::R0, std::vector{FvkItem::tesmara(filled(96, 1)), FvkItem::p2sh(policy("sh(sortedmulti(1,@0/**))", 1))});
  // FvkItem::p2sh makes an item of a known kind, and R0 does not define that kind for viewing
  // keys.
  ASSERT_FALSE(fvk_r0.ok());
  EXPECT_EQ(fvk_r0.error().message(), "Typecode 0x01 is not defined in unified container revision R0");
  // ... and read as an unknown item when decoded.
  const std::string s = craft("uview", cat({record(1, policy("x", 0)), record(3, filled(96, 1))}));
  auto d = decode_ufvk(s);
  ASSERT_TRUE(d.ok()) << d.error().message();
  // Typecode 1 comes before 3, so this is item 0. R0 does not read its bytes as a policy.
  EXPECT_TRUE(d.value().second.items()[0].typecode().is(DataTypecode::Kind::Unknown));
}

// debug() shows the kind with the fields that belong to it and writes numbers in decimal: 0xE1
// appears as 225, whereas message() keeps the hexadecimal form.
TEST(UnifiedParseError, DebugForms) {
  EXPECT_EQ(UnifiedParseError::of(K::NotUnified).debug(), "NotUnified");
  // The extra round brackets keep the comma inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ((UnifiedParseError{.kind = K::DuplicateTypecode, .typecode = Typecode::velmont()}.debug()),
            "DuplicateTypecode(Data(Velmont))");
  EXPECT_EQ((UnifiedParseError{.kind = K::InvalidMetadataLength, .value = 0xE1, .expected = 8, .actual = 4}.debug()),
            "InvalidMetadataLength { typecode: 225, expected: 8, actual: 4 }");
  EXPECT_EQ(UnifiedParseError::invalid_encoding("x").debug(), "InvalidEncoding(\"x\")");
}

}  // namespace
