// The PCDT methods' common layer and the two methods that need no keys: the parameter form and its
// limit, the recorded fields read back, the policy a signer must acknowledge, inspection and combination.
#include "pcdt_support.hpp"

namespace kirrow_core::json_rpc::pcdt_testing {
namespace pcdt_common_test {

using PP = be::PrivacyPolicy;

// Separates the size refusal, -8, from the decoding refusals, -22. The oversized text is made of
// '!', which is not Base64, so a -8 proves that the length is checked first.
TEST(PcdtCommon, ParameterDecodingAndItsLimit) {
  // The limit is on the text: one byte over is refused before decoding, even when it is not Base64.
  auto over = pm::pcdt_from_base64(std::string(pm::kMaxPcdtParameterLength + 1, '!'));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, -8);
  EXPECT_EQ(over.error().message, "PCDT exceeds maximum size limit");
  // At the limit it is decoded (and is then no PCDT).
  auto at = pm::pcdt_from_base64(std::string(pm::kMaxPcdtParameterLength, 'A'));
  // In Base64 'A' stands for zero bits, so the text decodes to zero bytes, which lack the leading
  // "PCDT". This needs the limit to be a multiple of four, since other lengths are refused as
  // Base64.
  ASSERT_FALSE(at.ok());
  EXPECT_EQ(at.error().code, -22);
  EXPECT_EQ(at.error().message, "Invalid PCDT: NotPcdt");

  struct Case {
    std::string text;
    int code;
    std::string message;
  };
  // "UENEVA==" is the Base64 of "PCDT", so the second case fails only for its missing pad
  // character. The bare "PCDT" ends before a version. The last case passes the length 8
  // explicitly, as its zero bytes would otherwise end the string, and its version bytes 09 00 00
  // 00 read as 9, lowest byte first.
  const Case cases[] = {
      {"!!!!", -22, "Invalid base64 encoding: invalid Base64 encoding"},
      {"UENEVA=", -22, "Invalid base64 encoding: invalid Base64 length"},
      {platform::base64_encode(std::string_view("PCDT")), -22, "Invalid PCDT: TooShort"},
      {platform::base64_encode(std::string_view("PCDT\x09\0\0\0", 8)), -22, "Invalid PCDT: UnknownVersion(9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = pm::pcdt_from_base64(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(r.error().data);
  }
  // A round trip gives the same PCDT.
  PcdtWallet t;
  const auto p = t.created();
  // Compares the decoded structures, so the round trip must keep the fields and not merely produce
  // text that decodes.
  auto back = pm::pcdt_from_base64(pm::pcdt_to_base64(p).value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), p);
}

// Hints exist only when both the fingerprint and the index are recorded. One without the other
// gives no hints and no error, and its length is not even checked.
TEST(PcdtCommon, SigningHints) {
  // Writes the index lowest byte first, as the reader expects: 5 becomes 05 00 00 00.
  auto u32 = [](std::uint32_t v) { return pcdt::Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; };
  const pcdt::Bytes fp(32, 0x07);
  struct Case {
    const char* name;
    pcdt::ProprietaryMap map;
    std::optional<std::uint32_t> index;  // hints with this index
    std::string error;                   // or this refusal (-8)
  };
  // With both entries present, the fingerprint's length is checked before the index, so the case
  // with both wrong names the fingerprint. The index must be 4 bytes long and below 2^31, so
  // 0x80000000 is the first value refused.
  const Case cases[] = {
      {"none", {}, std::nullopt, ""},
      {"fingerprint alone, even of the wrong length", {{"kirrow.v1.seed_fingerprint", pcdt::Bytes(31)}}, std::nullopt, ""},
      {"index 5", {{"kirrow.v1.seed_fingerprint", fp}, {"kirrow.v1.account_index", u32(5)}}, 5u, ""},
      {"short fingerprint before a bad index",
       {{"kirrow.v1.seed_fingerprint", pcdt::Bytes(31)}, {"kirrow.v1.account_index", pcdt::Bytes(3)}}, std::nullopt,
       "Invalid seed fingerprint: expected 32 bytes"},
      {"index of 3 bytes", {{"kirrow.v1.seed_fingerprint", fp}, {"kirrow.v1.account_index", pcdt::Bytes(3)}}, std::nullopt,
       "Invalid account index: expected 4 bytes"},
      {"index 2^31", {{"kirrow.v1.seed_fingerprint", fp}, {"kirrow.v1.account_index", u32(0x80000000u)}}, std::nullopt,
       "Invalid account index: 2147483648 is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = pm::read_signing_hints(c.map);
    if (!c.error.empty()) {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ(h.error().code, -8);
      EXPECT_EQ(h.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(h.ok());
    // Compares presence before the value is read, because a successful read may still hold no
    // hints.
    ASSERT_EQ(h.value().has_value(), c.index.has_value());
    if (c.index) {
      EXPECT_EQ(h.value()->account_index, *c.index);
      EXPECT_EQ(std::vector<std::uint8_t>(h.value()->seed_fingerprint.begin(), h.value()->seed_fingerprint.end()), fp);
    }
  }
}

// The base for the policy tests. Its Tesmara sum of 1,000 is not zero, yet it counts as
// FullPrivacy, so whatever a test adds to it is what changes the answer.
pcdt::Pcdt shielded_only() {
  pcdt::Pcdt p;
  p.tesmara.value_sum = {1'000, false};
  return p;
}

// Stores the name as raw bytes without checking it, which lets the tests record unknown names and
// even invalid UTF-8. The PCDT is taken by value, so the caller's copy stays as it was.
pcdt::Pcdt with_policy(pcdt::Pcdt p, std::string_view name) {
  p.global.proprietary["kirrow.v1.privacy_policy"] = pcdt::Bytes(name.begin(), name.end());
  return p;
}

// Builds each PCDT by adding one revealing feature at a time, so each expected policy can be
// traced to what was added.
TEST(PcdtCommon, WhatThePcdtRevealsByItsOwnContents) {
  // Builds a public key hash script from 20 copies of h, so equal values of h mean the same
  // address.
  auto input = [](std::uint8_t h) {
    pcdt::PcdtTransparentInput in;
    std::array<std::uint8_t, 20> hash{};
    hash.fill(h);
    in.script_pubkey =
        dravo_transparent::transparent_address_script_bytes(dravo_transparent::TransparentAddress::public_key_hash(hash)).bytes;
    return in;
  };
  pcdt::Pcdt sender = shielded_only();
  // Two inputs from one address reveal a sender but link nothing. Changing the second to another
  // address, as the next PCDT does, is what raises the policy to linking.
  sender.transparent.inputs = {input(1), input(1)};
  pcdt::Pcdt linked = sender;
  linked.transparent.inputs[1] = input(2);
  pcdt::Pcdt recipient = shielded_only();
  // A default output is enough, since the mere presence of a transparent output reveals a
  // recipient.
  recipient.transparent.outputs.resize(1);
  pcdt::Pcdt both = sender;
  both.transparent.outputs.resize(1);
  pcdt::Pcdt both_linked = linked;
  both_linked.transparent.outputs.resize(1);
  pcdt::Pcdt crossing = shielded_only();
  // A Harvenel sum beside the Tesmara one means that value moves between pools, which makes the
  // amount visible. The Velmont variant below shows the same with a plain signed number.
  crossing.harvenel.value_sum = {500, true};
  pcdt::Pcdt velmont_crossing = shielded_only();
  velmont_crossing.velmont.value_sum = -500;
  // Features combine: senders with recipients need AllowFullyTransparent, and linked senders with
  // recipients need NoPrivacy.
  const std::pair<pcdt::Pcdt, PP> cases[] = {
      {shielded_only(), PP::FullPrivacy},
      {crossing, PP::AllowRevealedAmounts},
      {velmont_crossing, PP::AllowRevealedAmounts},
      {recipient, PP::AllowRevealedRecipients},
      {sender, PP::AllowRevealedSenders},
      {both, PP::AllowFullyTransparent},
      {linked, PP::AllowLinkingAccountAddresses},
      {both_linked, PP::NoPrivacy},
  };
  for (const auto& [p, expected] : cases) EXPECT_EQ(pm::revealed_privacy_policy(p), expected) << static_cast<int>(expected);
}

// The acknowledged policy has to cover both the recorded name and what the contents reveal. Cases
// with a shielded base isolate the record, and those with a transparent output add the contents.
TEST(PcdtCommon, TheAcknowledgedPolicyCoversTheRecordAndWhatIsRevealed) {
  pcdt::Pcdt recipient = shielded_only();
  recipient.transparent.outputs.resize(1);
  struct Case {
    const char* name;
    pcdt::Pcdt pcdt;
    PP acknowledged;
    std::string error;  // empty: passes
  };
  // Policies are not one straight scale: AllowRevealedRecipients does not cover
  // AllowRevealedSenders, while AllowFullyTransparent covers both. The unrecognized names are
  // paired with NoPrivacy, the widest policy, so only the name itself can cause the refusal. Names
  // are matched exactly, including case.
  const Case cases[] = {
      {"no record, nothing revealed", shielded_only(), PP::FullPrivacy, ""},
      {"senders recorded, recipients acknowledged", with_policy(shielded_only(), "AllowRevealedSenders"),
       PP::AllowRevealedRecipients,
       "This transaction requires the privacy policy AllowRevealedSenders, which the\n"
       "supplied policy AllowRevealedRecipients does not acknowledge."},
      {"senders recorded, fully transparent acknowledged", with_policy(shielded_only(), "AllowRevealedSenders"),
       PP::AllowFullyTransparent, ""},
      {"linking acknowledges amounts", with_policy(shielded_only(), "AllowRevealedAmounts"),
       PP::AllowLinkingAccountAddresses, ""},
      {"wrong case", with_policy(shielded_only(), "fullprivacy"), PP::NoPrivacy,
       "The privacy policy recorded in the PCDT is unrecognized."},
      {"LegacyCompat is no policy", with_policy(shielded_only(), "LegacyCompat"), PP::NoPrivacy,
       "The privacy policy recorded in the PCDT is unrecognized."},
      {"not UTF-8", with_policy(shielded_only(), "\xff"), PP::NoPrivacy,
       "The privacy policy recorded in the PCDT is unrecognized."},
      // The record understates what the PCDT reveals: the contents hold.
      {"understated record", with_policy(recipient, "FullPrivacy"), PP::FullPrivacy,
       "This transaction requires the privacy policy AllowRevealedRecipients, which the\n"
       "supplied policy FullPrivacy does not acknowledge."},
      // A PCDT without a record is checked by its contents, not waved through.
      {"no record, recipients revealed", recipient, PP::AllowRevealedAmounts,
       "This transaction requires the privacy policy AllowRevealedRecipients, which the\n"
       "supplied policy AllowRevealedAmounts does not acknowledge."},
      {"no record, recipients acknowledged", recipient, PP::AllowRevealedRecipients, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = pm::check_recorded_policy(c.pcdt, c.acknowledged);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r.ok()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, -8);
    EXPECT_EQ(r.error().message, c.error);
  }
}

// Inspects a PCDT made by the wallet and then a copy stripped of the wallet's entries, to show
// which members depend on them.
TEST(PcdtInspect, WhatTheCreatorRecorded) {
  PcdtWallet t;
  const auto p = t.created();
  auto r = t.call("pcdt_inspect", "[" + jstr(b64(p)) + "]");
  EXPECT_EQ(r.find("tx_version")->uint, 6u);
  EXPECT_EQ(text_of(r, "consensus_branch_id"), "77190ad9");
  EXPECT_EQ(text_of(r, "privacy_policy"), "AllowFullyTransparent");
  EXPECT_TRUE(r.find("wallet_created")->boolean);
  const auto* hints = r.find("signing_hints");
  ASSERT_TRUE(hints);
  EXPECT_EQ(text_of(*hints, "seed_fingerprint"), drp32::SeedFingerprint{fingerprint()}.to_string());
  EXPECT_EQ(hints->find("account_index")->uint, 0u);
  // 20,000 in, 10,000 out transparently, Harvenel 40,000 spent for 30,000 and 7,000 change: 3,000.
  EXPECT_EQ(r.find("fee_drib")->uint, OneStep::kFee);
  const auto& t_in = r.find("transparent")->find("inputs")->array;
  ASSERT_EQ(t_in.size(), 1u);
  // The expected address is encoded from the wallet's own key and network, so inspection must turn
  // the input's script back into that address.
  EXPECT_EQ(text_of(t_in[0], "address"), dravo_transparent::encode_transparent_address(t.w.transparent_address(), t.w.network()));
  EXPECT_EQ(t_in[0].find("value_drib")->uint, 20'000u);
  const auto& t_out = r.find("transparent")->find("outputs")->array;
  ASSERT_EQ(t_out.size(), 1u);
  EXPECT_EQ(t_out[0].find("value_drib")->uint, 10'000u);
  EXPECT_FALSE(text_of(t_out[0], "address").empty());
  const auto* harvenel = r.find("harvenel");
  EXPECT_EQ(harvenel->find("actions")->uint, p.harvenel.actions.size());
  // The Harvenel spend still awaits its proof. Velmont, which has no spends, and Tesmara already
  // report complete, so a signer can see which pool has work left.
  EXPECT_FALSE(harvenel->find("proof_complete")->boolean);
  const auto* velmont = r.find("velmont");
  EXPECT_EQ(velmont->find("spends")->uint, 0u);
  EXPECT_TRUE(velmont->find("proofs_complete")->boolean);
  EXPECT_TRUE(r.find("tesmara")->find("proof_complete")->boolean);

  // Without the proprietary entries: no policy, no hints, not the wallet's.
  pcdt::Pcdt foreign = p;
  // All entries are cleared before two hints are put back. The fingerprint has 31 bytes instead of
  // 32 while the index of four zero bytes is valid, so the fingerprint alone spoils the pair.
  foreign.global.proprietary.clear();
  foreign.global.consensus_branch_id = 0x0A0B0C0D;
  foreign.global.proprietary["kirrow.v1.seed_fingerprint"] = pcdt::Bytes(31);
  foreign.global.proprietary["kirrow.v1.account_index"] = pcdt::Bytes(4);
  auto f = t.call("pcdt_inspect", "[" + jstr(b64(foreign)) + "]");
  EXPECT_FALSE(f.find("privacy_policy"));
  EXPECT_FALSE(f.find("signing_hints")) << "a malformed hint leaves the member out";
  // Hint entries alone do not make a PCDT count as created by the wallet.
  EXPECT_FALSE(f.find("wallet_created")->boolean);
  // The branch id is printed as eight lowercase hex digits with the leading zero kept.
  EXPECT_EQ(text_of(f, "consensus_branch_id"), "0a0b0c0d");
}

// The fee is inputs minus outputs, and it has to be reported exactly even when it exceeds 64 bits
// or is negative.
TEST(PcdtInspect, FeesBeyondSixtyFourBitsAndBelowZero) {
  PcdtWallet t;
  pcdt::Pcdt big;
  big.global.tx_version = 5;
  // Three inputs of 2^64 - 1 sum to 3 × 18446744073709551615 = 55340232221128654845, which no
  // 64-bit integer can hold.
  for (int i = 0; i < 3; ++i) {
    pcdt::PcdtTransparentInput in;
    in.value = UINT64_MAX;
    big.transparent.inputs.push_back(in);
  }
  auto r = t.call("pcdt_inspect", "[" + jstr(b64(big)) + "]");
  // The number is written with all its digits.
  EXPECT_EQ(r.find("fee_drib")->number_text(), "55340232221128654845");
  pcdt::Pcdt negative;
  // One output of 7 with no inputs gives 0 - 7 = -7, reported as a negative number and not refused
  // or wrapped.
  negative.transparent.outputs.resize(1);
  negative.transparent.outputs[0].value = 7;
  auto n = t.call("pcdt_inspect", "[" + jstr(b64(negative)) + "]");
  EXPECT_EQ(n.find("fee_drib")->sint, -7);
  // Refusals are the decoder's.
  auto bad = t.call("pcdt_inspect", "[\"!!!!\"]");
  EXPECT_EQ(code_of(bad), -22);
}

TEST(PcdtCombine, RefusalsAndMerging) {
  PcdtWallet t;
  const std::string one = b64(t.created());
  // Builds the parameters as an outer array holding one list of PCDT texts. An empty vector gives
  // [[]], which is a list with nothing in it and not a missing parameter.
  auto list = [](const std::vector<std::string>& items) {
    std::string s = "[[";
    for (std::size_t i = 0; i < items.size(); ++i) s += std::string(i ? "," : "") + jstr(items[i]);
    return s + "]]";
  };
  struct Case {
    const char* name;
    std::vector<std::string> items;
    int code;
    std::string message;
  };
  // The 21 copies are all valid, so only their number can be refused. Entries are numbered from 0
  // and the first bad one is reported, so of two invalid entries only PCDT 1 is named. The prefix
  // leaves the decoder's own code in place, -22 or -8.
  const Case cases[] = {
      {"none", {}, -8, "At least one PCDT is required"},
      {"21 valid copies", std::vector<std::string>(21, one), -8, "Too many PCDTs to combine: 21 exceeds maximum of 20"},
      {"entries 1 and 2 invalid", {one, "!!!!", "!!!!"}, -22, "PCDT 1: Invalid base64 encoding: invalid Base64 encoding"},
      {"entry 3 too large", {one, one, one, std::string(pm::kMaxPcdtParameterLength + 1, 'A')}, -8,
       "PCDT 3: PCDT exceeds maximum size limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = t.call("pcdt_combine", list(c.items));
    EXPECT_EQ(code_of(e), c.code);
    EXPECT_EQ(message_of(e), c.message);
  }
  // One entry comes back re-encoded; twenty copies combine.
  EXPECT_EQ(text_of(t.call("pcdt_combine", list({one})), "pcdt"), one);
  // Twenty is the largest number accepted, and combining identical copies changes nothing, so the
  // text equals the single entry.
  EXPECT_EQ(text_of(t.call("pcdt_combine", list(std::vector<std::string>(20, one))), "pcdt"), one);
  // Different transactions do not.
  pcdt::Pcdt other = t.created();
  // A different expiry height makes this another transaction, and combining must refuse it instead
  // of picking one of the two heights.
  other.global.expiry_height += 1;
  auto mismatch = t.call("pcdt_combine", list({one, b64(other)}));
  EXPECT_EQ(code_of(mismatch), -25);
  EXPECT_EQ(message_of(mismatch), "Failed to combine PCDTs: DataMismatch");
}

}  // namespace pcdt_common_test
}  // namespace kirrow_core::json_rpc::pcdt_testing
