#pragma once
// The store operations the proposal and creation code needs, declared here so that this layer reaches the
// wallet store without linking it: the store implements this interface.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/builder.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend::data_api {

enum class CoinbaseFilter : std::uint8_t { All = 0, CoinbaseOnly = 1, NonCoinbaseOnly = 2 };
enum class KeyScope : std::uint8_t { External = 0, Internal = 1, Ephemeral = 2 };

struct InputLockOptions {
  // Lock owners whose locks may be overridden; handed to the store unchanged.
  std::optional<std::vector<std::string>> overridable_owners;
  // A size budget for the transparent inputs in units of 20,000 bytes.
  std::uint32_t n = 10;
};

// One spendable transparent output as the store returns it.
struct SpendableUtxo {
  dravo_transparent::OutPoint outpoint;
  Dribs value;
  dravo_transparent::Script script;
  dravo_transparent::TransparentAddress address;
  std::optional<KeyScope> key_scope;  // absent for an imported address
};

class WalletDb {
 public:
  virtual ~WalletDb() = default;
  // The unspent outputs of one address above 1,000 dribs that the policy, the coinbase filter and the
  // input locks allow at the target height; one read transaction.
  [[nodiscard]] virtual platform::Result<std::vector<SpendableUtxo>, StoreError> spendable_transparent_outputs(
      const dravo_transparent::TransparentAddress& address, std::uint32_t target_height,
      const ConfirmationsPolicy& policy, CoinbaseFilter coinbase_filter, const InputLockOptions& locks) = 0;
};

// One store query per address, in list order, results concatenated; the first store error ends it.
[[nodiscard]] platform::Result<std::vector<SpendableUtxo>, StoreError> spendable_transparent_outputs(
    WalletDb& db, const std::vector<dravo_transparent::TransparentAddress>& addresses, std::uint32_t target_height,
    const ConfirmationsPolicy& policy, CoinbaseFilter coinbase_filter, const InputLockOptions& locks);

}  // namespace dravo_client_backend::data_api
