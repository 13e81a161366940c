// The proposal payload's bytes and its reader's refusals, the "kirrow.v1" readers, and the wallet
// group's global and input entries.
#include <gtest/gtest.h>

#include "dravo_client_backend/data_api/wallet/pcdt/metadata.hpp"

namespace dravo_client_backend::data_api {
namespace metadata_test {

using Bytes = std::vector<std::uint8_t>;

// The sixteen bytes run A0 to AF, so a dropped, shifted or swapped account byte changes the
// expected payload.
AccountUuid account() {
  AccountUuid a{};
  for (std::uint8_t i = 0; i < 16; ++i) a[i] = static_cast<std::uint8_t>(0xA0 + i);
  return a;
}

// Puts the account bytes in front of the given tail. An empty tail therefore yields a payload that
// ends exactly where the height should begin.
Bytes with_account(Bytes tail) {
  const auto a = account();
  Bytes b(a.size() + tail.size());
  std::copy(a.begin(), a.end(), b.begin());
  std::copy(tail.begin(), tail.end(), b.begin() + static_cast<std::ptrdiff_t>(a.size()));
  return b;
}

TEST(ProposalInfoPayload, WriterVectors) {
  // Heights are written seven bits at a time, lowest first, with the top bit set while more bytes
  // follow. So 127 still fits one byte, 128 becomes 80 01 (zero, then 1 shifted by seven), and the
  // 32-bit maximum needs four full groups (28 bits) plus 0F for the last four.
  const std::pair<std::uint32_t, Bytes> cases[] = {
      {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {4294967295u, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}};
  for (const auto& [height, varint] : cases) {
    Bytes out;
    write_proposal_info({account(), height}, out);
    EXPECT_EQ(out, with_account(varint)) << height;
    auto back = read_proposal_info(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), (ProposalInfoPayload{account(), height}));
  }
}

TEST(ProposalInfoPayload, ReaderRefusalsAndTrailingBytes) {
  using K = PayloadDecodeError::Kind;
  // The first three inputs run out of data: one byte short of an account, no height at all, and a
  // height byte that promises another. The last two are too long for 32 bits: 0x10 in the fifth
  // byte would be 0x10 shifted by 28, which is 2^32, and the other still continues after its fifth
  // byte.
  const std::pair<Bytes, K> refused[] = {
      {Bytes(15, 0), K::EndOfInput},
      {with_account({}), K::EndOfInput},
      {with_account({0x80}), K::EndOfInput},
      {with_account({0x80, 0x80, 0x80, 0x80, 0x10}), K::VarintOverlong},
      {with_account({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), K::VarintOverlong},
  };
  for (const auto& [bytes, kind] : refused) {
    auto r = read_proposal_info(bytes);
    ASSERT_FALSE(r.ok()) << bytes.size();
    EXPECT_EQ(r.error().kind, kind);
  }
  EXPECT_EQ(read_proposal_info(Bytes(16, 0)).error().text(), "Hit the end of buffer, expected more data");
  EXPECT_NE(read_proposal_info(with_account({0x80, 0x80, 0x80, 0x80, 0x10})).error().text().find("did not terminate"),
            std::string::npos);
  // The largest height is accepted, and the two bytes after it do not turn a complete payload into
  // an error.
  auto max = read_proposal_info(with_account({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x33, 0x44}));
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max.value().target_height, 4294967295u);
}

TEST(WalletPcdtMetadata, GlobalEntriesAndTheirReaders) {
  // Four different bytes in the index make its byte order visible: the entry must hold 04 03 02
  // 01, lowest byte first.
  const AccountDerivation d{{1, 2, 3}, 0x01020304};
  auto with = add_wallet_pcdt_metadata({}, PrivacyPolicy::AllowRevealedSenders, d);
  const auto& g = with.global.proprietary;
  EXPECT_EQ(g.at("kirrow.v1.privacy_policy"), Bytes(std::string_view("AllowRevealedSenders").begin(),
                                                    std::string_view("AllowRevealedSenders").end()));
  EXPECT_EQ(g.at("kirrow.v1.account_index"), (Bytes{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(read_u32_entry(kAccountIndexKey, g.at("kirrow.v1.account_index")).value(), 0x01020304u);
  EXPECT_EQ(read_seed_fingerprint(g.at("kirrow.v1.seed_fingerprint")).value(), d.seed_fingerprint);
  EXPECT_EQ(read_privacy_policy(g.at("kirrow.v1.privacy_policy")).value(), PrivacyPolicy::AllowRevealedSenders);
  // Without a derivation neither the fingerprint nor the index is written, which leaves a single
  // global entry.
  auto without = add_wallet_pcdt_metadata({}, PrivacyPolicy::NoPrivacy, std::nullopt);
  EXPECT_EQ(without.global.proprietary.size(), 1u);

  // Entries of the wrong length are refused rather than padded, and a policy name must match in
  // full, so a mere prefix fails.
  EXPECT_FALSE(read_u32_entry(kScopeKey, Bytes{1, 2, 3}).ok());
  EXPECT_FALSE(read_seed_fingerprint(Bytes(31, 0)).ok());
  EXPECT_FALSE(read_privacy_policy(Bytes{'F', 'u', 'l', 'l'}).ok());
}

TEST(WalletPcdtMetadata, InputScopesAndAnIndexOutsideTheSection) {
  pcdt::Pcdt p;
  p.transparent.inputs.resize(2);
  for (auto& in : p.transparent.inputs) {
    // Builds a 25-byte P2PKH script: three opening bytes, twenty bytes of 0x11 up to length 23,
    // then the two closing opcodes.
    in.script_pubkey = {0x76, 0xA9, 0x14};
    in.script_pubkey.resize(23, 0x11);
    in.script_pubkey.push_back(0x88);
    in.script_pubkey.push_back(0xAC);
  }
  // Names input 1 with scope 2 and address index 256, which is stored as 00 01 00 00. Input 0 is
  // not named and must stay without entries.
  const InputScope scopes[] = {{1, 2, 0x0100}};
  auto r = add_transparent_input_scopes(p, scopes);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_TRUE(r.value().transparent.inputs[0].proprietary.empty());
  EXPECT_EQ(r.value().transparent.inputs[1].proprietary.at("kirrow.v1.scope"), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(r.value().transparent.inputs[1].proprietary.at("kirrow.v1.address_index"), (Bytes{0, 1, 0, 0}));
  // Two inputs exist, so index 2 is the first one past the end.
  const InputScope outside[] = {{2, 0, 0}};
  auto bad = add_transparent_input_scopes(p, outside);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, PcdtUpdateError::Kind::Updater);
}

TEST(WalletPcdtMetadata, ActionBundleVersionCodes) {
  EXPECT_EQ(action_bundle_version_code(0xC2D6D0B4), std::optional<std::uint8_t>(0));  // Nu5
  EXPECT_EQ(action_bundle_version_code(0x5437F330), std::optional<std::uint8_t>(1));  // Nu6_2
  EXPECT_EQ(action_bundle_version_code(0x77190AD9), std::optional<std::uint8_t>(2));  // Nu7
  // This branch has no code, and the annotation below must report the same branch id as an error
  // instead of choosing a default.
  EXPECT_EQ(action_bundle_version_code(0xE9FF75A6), std::nullopt);                    // Worsel
  pcdt::Pcdt p;
  p.global.consensus_branch_id = 0xE9FF75A6;
  auto r = annotate_action_section(p, ShieldedProtocol::Tesmara, std::nullopt, {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().debug(), "UnsupportedConsensusBranchId");
}

// A Velmont section with outputs and no anchor is refused below transaction version 6; from version 6 on
// a zero anchor stands in and the parse goes on to the outputs.
TEST(WalletPcdtMetadata, TheVelmontSectionNeedsItsAnchorOnlyBelowVersion6) {
  for (const std::uint32_t version : {5u, 6u}) {
    SCOPED_TRACE(version);
    pcdt::Pcdt p;
    p.global.tx_version = version;
    p.global.consensus_branch_id = 0x77190AD9;  // Nu7
    p.velmont.outputs.emplace_back();
    auto v = annotate_velmont_section(p, std::nullopt, {}, {});
    // An accepted section gives an empty text. At version 6 another parse error also passes,
    // because the check looks just for the missing anchor.
    const std::string text = v.ok() ? std::string() : v.error().debug();
    EXPECT_EQ(text.find("MissingAnchor") != std::string::npos, version == 5) << text;
  }
}

}  // namespace metadata_test
}  // namespace dravo_client_backend::data_api
