#pragma once
// Whole Tesmara and Harvenel bundles (the Vird2 action proof and every RedMoravi signature) verified in batches,
// one verifier per circuit version, behind the batch service with single-bundle fallback. The checks are
// reached through a `Backend`: by default the pool library's (vird2_backend.hpp), which needs the action
// circuit's verifying key of the circuit version; tests install their own.
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "batch_control/batch.hpp"
#include "fallback_service/fallback.hpp"
#include "dravo_primitives/transaction.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_consensus/error/transaction_error.hpp"

namespace norla_consensus::primitives::vird2 {

// Only circuit version 2 constrains the cross-address restriction.
inline constexpr std::uint8_t kCrossAddressCircuitVersion = 2;
inline constexpr const char* kCrossAddressRefusal =
    "bundle disables cross-address transfers, but the verifying key's circuit version does not constrain the "
    "cross-address restriction";

struct Item {
  std::shared_ptr<const norla_chain::transaction::ActionBundle> bundle;
  // The same bundle in the pool library's form, as the library's checks take it.
  std::shared_ptr<const dravo_primitives::ActionBundle> library;
  std::array<std::uint8_t, 32> sighash{};
  // With the transaction verifier's identity the item has a cache key: sighash, bundle byte, identity.
  std::optional<std::array<std::uint8_t, 64>> cache_identity;
  std::size_t request_weight() const { return bundle ? bundle->actions().size() : 1; }
};

// What the batch validator of the pool library does with a batch of bundles under one circuit version:
// true when every signature and every proof verifies.
class Backend {
 public:
  virtual ~Backend() = default;
  [[nodiscard]] virtual bool validate(std::span<const Item> items, std::uint8_t circuit_version) const = 0;
};
// Null restores the pool library's checks.
void install_backend(std::shared_ptr<const Backend> backend);

using Answer = platform::Result<platform::Unit, batch_control::BoxedError>;

// Admission into a batch under a circuit version.
bool accepts(const Item& item, std::uint8_t circuit_version);

class Verifier {
 public:
  using Item = vird2::Item;
  using Response = platform::Unit;
  static constexpr const char* kind = "norla_consensus::primitives::vird2::Verifier";

  explicit Verifier(std::uint8_t circuit_version);
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();

  batch_control::Future<Answer> item(Item item);
  batch_control::Future<platform::Status<batch_control::BoxedError>> flush();

  struct Channel;

 private:
  std::uint8_t circuit_version_;
  std::vector<Item> batch_;
  std::shared_ptr<Channel> channel_;
};

struct VerifySingle {
  std::uint8_t circuit_version = kCrossAddressCircuitVersion;
  batch_control::Future<Answer> operator()(Item item) const;
};

using Service = fallback_service::Fallback<batch_control::Batch<Verifier>, VerifySingle>;

// "vird2_pre_nu6_2" (circuit 0), "vird2_nu6_2" (circuit 1), "vird2_nu6_3_onward" (circuit 2).
std::optional<std::uint8_t> circuit_version_of(std::string_view label);
// The process-wide instance of a label; an unknown label is a broken invariant.
Service& verifier(std::string_view label);
Service make_service(std::uint8_t circuit_version, batch_control::BatchSettings settings,
                     std::shared_ptr<const platform::Clock> clock = platform::system_clock());

}  // namespace norla_consensus::primitives::vird2
