// A one-step proposal as a PCDT over a real wallet file: the global section, the wallet's proprietary
// entries and the key derivations byte for byte, and the refusals that come before anything is built.
#include <gtest/gtest.h>

#include "pcdt_fixture.hpp"

namespace kirrow_core::payments_testing {
namespace payments_pcdt_create_test {

using Bytes = std::vector<std::uint8_t>;

Bytes tagged(std::uint8_t tag, const da::AccountUuid& account) {
  Bytes b(1 + account.size(), tag);
  std::copy(account.begin(), account.end(), b.begin() + 1);
  return b;
}

TEST(PcdtCreate, OneStepProposalGlobalMetadataAndDerivations) {
  WalletFixture w;
  OneStep s(w);
  const da::AccountDerivation derivation{txid_of(0xA5), 7};
  auto built = build_pcdt(w, *s.proposal, derivation);
  ASSERT_TRUE(built.ok()) << built.error().message();
  const auto& p = built.value();

  // Global section: version 6 on the NU7 branch, regtest coin type, the builder's lock time and expiry.
  EXPECT_EQ(p.global.tx_version, 6u);
  EXPECT_EQ(p.global.version_group_id, 0xD884B698u);
  EXPECT_EQ(p.global.consensus_branch_id, 0x77190AD9u);
  EXPECT_EQ(p.global.fallback_lock_time, std::optional<std::uint32_t>(0));
  EXPECT_EQ(p.global.expiry_height, WalletFixture::kTarget + 120);
  EXPECT_EQ(p.global.coin_type, 1u);
  EXPECT_EQ(p.global.tx_modifiable, 0u);
  // Only the proposal information: the 16 account bytes, then the target height 20 as one varint byte.
  Bytes info(w.uuid().begin(), w.uuid().end());
  info.push_back(0x14);
  const pcdt::ProprietaryMap expected_global{{"dravo_client_backend:proposal_info", info}};
  EXPECT_EQ(p.global.proprietary, expected_global);

  // Harvenel: the payment carries the external tag and the address the user gave; the change tag 2
  // and the account (17 bytes), without an address; only the real spend gets the DRP 32 derivation.
  const auto harvenel_text = dravo_address::encode_parsed_address(s.harvenel_to);
  std::size_t paid = 0, change = 0, real_spends = 0;
  for (const auto& a : p.harvenel.actions) {
    auto it = a.output.proprietary.find("dravo_client_backend:output_info");
    if (it == a.output.proprietary.end()) {
      EXPECT_FALSE(a.output.user_address);
    } else if (it->second == Bytes{0}) {
      ++paid;
      EXPECT_EQ(a.output.user_address, std::optional<std::string>(harvenel_text));
      EXPECT_EQ(a.output.value, std::optional<std::uint64_t>(30'000));
    } else {
      ++change;
      EXPECT_EQ(it->second, tagged(2, w.uuid()));
      EXPECT_FALSE(a.output.user_address);
      EXPECT_EQ(a.output.value, std::optional<std::uint64_t>(OneStep::kChange));
    }
    if (a.spend.derivation) {
      ++real_spends;
      EXPECT_EQ(a.spend.derivation->seed_fingerprint, derivation.seed_fingerprint);
      EXPECT_EQ(a.spend.derivation->derivation_path, (std::vector<std::uint32_t>{0x80000020, 0x80000001, 0x80000007}));
    }
  }
  EXPECT_EQ(paid, 1u);
  EXPECT_EQ(change, 1u);
  EXPECT_EQ(real_spends, 1u);
  EXPECT_TRUE(p.velmont.spends.empty());
  EXPECT_TRUE(p.tesmara.actions.empty());

  // Transparent: the input's key with the BIP 44 path at (external, index of the default address), the
  // payment output with its address.
  ASSERT_EQ(p.transparent.inputs.size(), 1u);
  ASSERT_EQ(p.transparent.inputs[0].key_derivations.size(), 1u);
  const auto& [pk, d] = *p.transparent.inputs[0].key_derivations.begin();
  EXPECT_EQ(d.seed_fingerprint, derivation.seed_fingerprint);
  ASSERT_EQ(d.derivation_path.size(), 5u);
  EXPECT_EQ(std::vector<std::uint32_t>(d.derivation_path.begin(), d.derivation_path.begin() + 4),
            (std::vector<std::uint32_t>{0x8000002C, 0x80000001, 0x80000007, 0}));
  const auto& pub = std::get<dravo_transparent::TransparentAccountPubKey>(w.ufvk().transparent);
  auto expected_pk = dravo_transparent::derive_address_pubkey(
      pub, dravo_transparent::TransparentKeyScope::EXTERNAL,
      drp32::NonHardenedChildIndex::from_u32(d.derivation_path[4]));
  ASSERT_TRUE(expected_pk.ok());
  EXPECT_EQ(pk, expected_pk.value());
  ASSERT_EQ(p.transparent.outputs.size(), 1u);
  EXPECT_EQ(p.transparent.outputs[0].user_address,
            std::optional<std::string>(dravo_address::encode_parsed_address(s.transparent_to)));
  EXPECT_EQ(p.transparent.outputs[0].proprietary.at("dravo_client_backend:output_info"), Bytes{0});

  // The PCDT survives its own byte form.
  auto bytes = pcdt::serialize(p);
  ASSERT_TRUE(bytes.ok());
  auto back = pcdt::parse(bytes.value());
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back.value() == p);
}

TEST(PcdtCreate, AnAccountWithoutDerivationStillGetsOutputRecords) {
  WalletFixture w;
  OneStep s(w);
  auto built = build_pcdt(w, *s.proposal);
  ASSERT_TRUE(built.ok()) << built.error().message();
  const auto& p = built.value();
  for (const auto& a : p.harvenel.actions) EXPECT_FALSE(a.spend.derivation);
  EXPECT_TRUE(p.transparent.inputs.at(0).key_derivations.empty());
  EXPECT_EQ(p.transparent.outputs.at(0).proprietary.count("dravo_client_backend:output_info"), 1u);
}

TEST(PcdtCreate, RefusalsBeforeAnythingIsBuilt) {
  WalletFixture w;
  OneStep s(w);
  using K = be::WalletBackendError::Kind;
  // Expiry one below the target fails naming both heights; equal to it and 0 are accepted.
  auto early = build_pcdt(w, *s.proposal, std::nullopt, WalletFixture::kTarget - 1);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind, K::ExpiryBeforeTarget);
  EXPECT_EQ(early.error().height_a, WalletFixture::kTarget - 1);
  EXPECT_EQ(early.error().height_b, WalletFixture::kTarget);
  for (std::uint32_t e : {0u, WalletFixture::kTarget}) {
    auto ok = build_pcdt(w, *s.proposal, std::nullopt, e);
    EXPECT_TRUE(ok.ok()) << e << ": " << ok.error().message();
  }

  // An unknown account.
  {
    database::WalletCreationStore store(w.connection());
    TestAccounts accounts(w, std::nullopt);
    builder_test::SeededRng rng(3);
    da::AccountUuid nobody{};
    nobody.fill(0xEE);
    auto r = da::build_pcdt_for_proposal(store, accounts, w.network(), nobody, da::OutgoingKeyPolicy::from_account(),
                                         *s.proposal, std::nullopt, rng);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, K::UnknownAccount);
  }
}

// The wallet's account as the store gives it, less its Tesmara-protocol key.
class WithoutTesmaraKey final : public da::PcdtAccountSource {
 public:
  explicit WithoutTesmaraKey(WalletFixture& w) : real_(w, std::nullopt) {}
  platform::Result<std::optional<da::PcdtAccount>, be::StoreError> get_account(const da::AccountUuid& a) override {
    auto r = real_.get_account(a);
    if (r.ok() && r.value() && r.value()->ufvk) r.value()->ufvk->tesmara.reset();
    return r;
  }

 private:
  TestAccounts real_;
};

// Without the Tesmara-protocol key both the Harvenel spend and the account's outgoing key fail; the spend
// comes first, so the error names Harvenel, not the outgoing key's primary pool (Tesmara).
TEST(PcdtCreate, ASpendWithoutItsKeyFailsBeforeTheOutgoingKeyIsChosen) {
  WalletFixture w;
  const auto proposal = shielded_to_both(w, foreign_tesmara_receiver(), foreign_p2pkh(0x5A));
  database::WalletCreationStore store(w.connection());
  WithoutTesmaraKey accounts(w);
  builder_test::SeededRng rng(7);
  auto r = da::build_pcdt_for_proposal(store, accounts, w.network(), w.uuid(), da::OutgoingKeyPolicy::from_account(),
                                       proposal, std::nullopt, rng);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, be::WalletBackendError::Kind::MissingPoolKey);
  EXPECT_EQ(r.error().pool, ValuePool::harvenel()) << r.error().message();
}

TEST(PcdtCreate, TheFinaliserRefusesWhatHasNoPcdtCompletion) {
  WalletFixture w;
  OneStep s(w);
  auto built = build_pcdt(w, *s.proposal);
  ASSERT_TRUE(built.ok());
  builder_test::SeededRng rng(5);
  struct Case {
    const char* name;
    void (*doctor)(pcdt::Pcdt&);
    const char* error;
  };
  const Case cases[] = {
      {"version 5 group id on version 6", [](pcdt::Pcdt& p) { p.global.version_group_id = 0x26A7270A; },
       "UnsupportedTxVersion"},
      {"version 6 on Nu6_2", [](pcdt::Pcdt& p) { p.global.consensus_branch_id = 0x5437F330; },
       "UnsupportedConsensusBranchId"},
      {"version 5 with Harvenel actions",
       [](pcdt::Pcdt& p) {
         p.global.tx_version = 5;
         p.global.version_group_id = 0x26A7270A;
       },
       "HarvenelNotSupported"},
      {"Worsel branch", [](pcdt::Pcdt& p) { p.global.consensus_branch_id = 0xE9FF75A6; }, "UnsupportedConsensusBranchId"},
      {"nothing spent",
       [](pcdt::Pcdt& p) {
         p.transparent.inputs.clear();
         p.velmont.spends.clear();
         p.tesmara.actions.clear();
         p.harvenel.actions.clear();
       },
       "NoSpends"},
  };
  for (const auto& c : cases) {
    auto doctored = built.value();
    c.doctor(doctored);
    const auto before = doctored;
    auto r = da::finalize_pcdt_io(doctored, rng);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_TRUE(doctored == before) << c.name;
  }
}

// The anchor a section lacks is required only below version 6: the same section left without its anchor is
// refused in a version 5 PCDT and parsed with a zero anchor in a version 6 one.
TEST(PcdtCreate, TheFinaliserRequiresSectionAnchorsOnlyBelowVersion6) {
  WalletFixture w;
  OneStep s(w);
  auto built = build_pcdt(w, *s.proposal);
  ASSERT_TRUE(built.ok());
  builder_test::SeededRng rng(6);
  auto v6 = built.value();
  v6.harvenel.anchor.reset();
  auto r6 = da::finalize_pcdt_io(v6, rng);
  EXPECT_TRUE(r6.ok()) << r6.error().message();

  auto v5 = built.value();
  v5.global.tx_version = 5;
  v5.global.version_group_id = 0x26A7270A;
  v5.harvenel = pcdt::PcdtActionBundle::harvenel_empty();
  v5.tesmara = built.value().harvenel;
  v5.tesmara.anchor.reset();
  auto r5 = da::finalize_pcdt_io(v5, rng);
  ASSERT_FALSE(r5.ok());
  EXPECT_EQ(r5.error().message().rfind("TesmaraParse(MissingAnchor", 0), 0u) << r5.error().message();
}

}  // namespace payments_pcdt_create_test
}  // namespace kirrow_core::payments_testing
