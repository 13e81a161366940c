#pragma once
// PCDT creation over the creation tests' wallet file: the account record source with an optional seed
// derivation laid over the stored one, and the one-step proposal the tests share.
#include <map>
#include <optional>
#include <vector>

#include "../creation/creation_fixture.hpp"
#include "dravo_client_backend/data_api/wallet/pcdt/create.hpp"
#include "dravo_client_sqlite/wallet/creation/pcdt_accounts.hpp"

namespace kirrow_core::payments_testing {

using namespace kirrow_core::creation_testing;

// The stored account record, with the derivation a derived account would carry when `derivation` is set.
class TestAccounts final : public da::PcdtAccountSource {
 public:
  TestAccounts(WalletFixture& w, std::optional<da::AccountDerivation> derivation) : real_(w.db()), derivation_(derivation) {}
  platform::Result<std::optional<da::PcdtAccount>, be::StoreError> get_account(const da::AccountUuid& a) override {
    auto r = real_.get_account(a);
    if (r.ok() && r.value() && derivation_) r.value()->derivation = derivation_;
    return r;
  }

 private:
  dravo_client_sqlite::wallet::PcdtAccounts real_;
  std::optional<da::AccountDerivation> derivation_;
};

// A Harvenel 40,000 note and a 20,000 transparent coin pay 30,000 to a foreign Harvenel receiver and
// 10,000 to a foreign P2PKH address, with Harvenel change. (The builder makes PCDTs only where Velmont
// outputs fall under full DRP 212 enforcement, which the fixture's target height is not.)
struct OneStep {
  std::optional<be::Proposal> proposal;
  ParsedAddress harvenel_to = foreign_tesmara_receiver();
  ParsedAddress transparent_to = foreign_p2pkh(0x5A);
  static constexpr std::uint64_t kFee = 3'000;
  static constexpr std::uint64_t kChange = 60'000 - 40'000 - kFee;

  explicit OneStep(WalletFixture& w) {
    const auto harvenel_ref = w.add_harvenel_note(40'000, 4, 0);
    w.commit_trees();
    const auto coin = w.coin(0x21, 20'000);
    drp321::TransactionRequest request{{0, payment(harvenel_to, 30'000)}, {1, payment(transparent_to, 10'000)}};
    const std::map<std::uint32_t, ValuePool> pools{{0, ValuePool::harvenel()}, {1, ValuePool::transparent()}};
    const std::vector<be::SpendableNote> notes{
        {be::ShieldedProtocol::Harvenel, D(40'000), txid_of(0x11), 0, harvenel_ref}};
    auto p = be::Proposal::with_single_step(
        request, pools, {coin}, notes,
        balance({be::ChangeEntry::shielded(be::ShieldedProtocol::Harvenel, D(kChange))}, kFee), WalletFixture::kAnchor,
        WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
    if (!p.ok()) throw std::runtime_error(p.error().message());
    proposal.emplace(std::move(p).value());
  }
};

// The memo the foreign Harvenel payment carries.
inline dravo_protocol::MemoBytes thanks_memo() {
  const std::string text = "thanks for the coffee";
  return dravo_protocol::memo_bytes_from_slice(std::span<const std::uint8_t>(
                                                   reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
      .value();
}

// A Harvenel 40,000 note pays 30,000 to a foreign Harvenel receiver (with a memo) and 5,000 to a foreign
// P2PKH address; 2,000 comes back as Harvenel change (fee 3,000).
inline be::Proposal shielded_to_both(WalletFixture& w, ParsedAddress harvenel_to, ParsedAddress transparent_to) {
  const auto ref = w.add_harvenel_note(40'000, 4, 0);
  w.commit_trees();
  auto to_harvenel = payment(harvenel_to, 30'000);
  to_harvenel.memo = thanks_memo();
  drp321::TransactionRequest request{{0, std::move(to_harvenel)}, {1, payment(transparent_to, 5'000)}};
  const std::map<std::uint32_t, ValuePool> pools{{0, ValuePool::harvenel()}, {1, ValuePool::transparent()}};
  const std::vector<be::SpendableNote> notes{{be::ShieldedProtocol::Harvenel, D(40'000), txid_of(0x11), 0, ref}};
  auto p = be::Proposal::with_single_step(request, pools, {}, notes,
                                          balance({be::ChangeEntry::shielded(be::ShieldedProtocol::Harvenel, D(2'000))}, 3'000),
                                          WalletFixture::kAnchor, WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
  if (!p.ok()) throw std::runtime_error(p.error().message());
  return std::move(p).value();
}

inline platform::Result<pcdt::Pcdt, be::WalletBackendError> build_pcdt(
    WalletFixture& w, const be::Proposal& p, std::optional<da::AccountDerivation> derivation = std::nullopt,
    std::optional<std::uint32_t> expiry = std::nullopt, std::uint64_t seed = 17) {
  database::WalletCreationStore store(w.connection());
  TestAccounts accounts(w, derivation);
  builder_test::SeededRng rng(seed);
  return da::build_pcdt_for_proposal(store, accounts, w.network(), w.uuid(), da::OutgoingKeyPolicy::from_account(), p,
                                     expiry, rng);
}

}  // namespace kirrow_core::payments_testing
