#pragma once
// The greedy transfer-proposal driver: routes each payment to a pool, then chooses inputs from the store
// and asks the change strategy whether they pay, until it succeeds or no progress is possible.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dravo_client_backend/data_api/wallet/input_selection/proposal_read.hpp"
#include "dravo_client_backend/fees/change.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/network.hpp"

namespace dravo_client_backend::data_api::input_selection {

struct SelectorSettings {
  std::uint32_t k = 10;  // transparent-input budget factor: at most floor(k x 20,000 / 150) outputs
};

enum class TransparentMode : std::uint8_t { None, Any, Listed };

struct FundingSource {
  TransparentMode transparent = TransparentMode::None;
  std::vector<dravo_transparent::TransparentAddress> listed;  // Listed mode
  CoinbaseSelector coinbase_selector = CoinbaseSelector::Any;
  LockOrdering lock_ordering = LockOrdering::None;
  std::set<ShieldedProtocol> allowed_pools{ShieldedProtocol::Velmont, ShieldedProtocol::Tesmara,
                                           ShieldedProtocol::Harvenel};
  bool covering_note = false;
};

struct SelectionFailure {
  enum class Kind : std::uint8_t { Store, Selector, Change, Proposal, Address, InsufficientFunds };
  Kind kind = Kind::Store;
  StoreError store;
  SelectorError selector;
  fees::ChangeComputationError change;
  ProposalValidationError proposal;
  AddressConversionError address;
  Dribs available;  // InsufficientFunds
  Dribs required;
  std::string message() const;
  WalletBackendError to_backend_error() const;
};

// The minimum split value the note metadata counts notes above when the strategy sets none.
inline constexpr std::uint64_t kDefaultMinSplitValue = 500'000;

// What one proposal is asked for: the payments, the account and funds that pay them, the heights the
// selection works at and the rules it follows. The payments move into the proposal.
struct ProposalRequest {
  std::uint32_t target_height = 0;
  std::uint32_t anchor_height = 0;
  fees::AnchorBucketRule rule;
  ConfirmationsPolicy policy;
  AccountUuid account;
  drp321::TransactionRequest payments;
  fees::ChangeStrategy strategy;
  FundingSource funding;
  std::optional<dravo_primitives::TxVersion> proposed_version;
};

[[nodiscard]] platform::Result<Proposal, SelectionFailure> select_and_propose(
    const SelectorSettings& settings, const dravo_protocol::WalletNetwork& network, WalletRead& db,
    ProposalRequest req);

}  // namespace dravo_client_backend::data_api::input_selection
