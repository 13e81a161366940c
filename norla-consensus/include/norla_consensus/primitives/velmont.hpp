#pragma once
// Whole Velmont bundles (Groth16 spend and output proofs, RedTernak signatures) verified in batches through
// the pool library's batch validator, behind the batch service with single-bundle fallback.
#include <array>
#include <memory>
#include <optional>

#include "batch_control/batch.hpp"
#include "fallback_service/fallback.hpp"
#include "groth16/params.hpp"
#include "norla_consensus/error/transaction_error.hpp"
#include "velmont_crypto/builder.hpp"
#include "velmont_crypto/verifier.hpp"

namespace norla_consensus::primitives::velmont {

struct Item {
  std::shared_ptr<const velmont_crypto::AuthorizedBundle> bundle;
  std::array<std::uint8_t, 32> sighash{};
  // With the transaction verifier's identity the item has a cache key (sighash and identity).
  std::optional<std::array<std::uint8_t, 64>> cache_identity;
};

// The spend and output verifying keys (the node installs Brelm's embedded keys at start-up); until keys are
// installed every bundle with a proof fails to validate.
void install_verifying_keys(const ::groth16::Groth16VerifyingKey& spend, const ::groth16::Groth16VerifyingKey& output);

using Answer = platform::Result<platform::Unit, batch_control::BoxedError>;

class Verifier {
 public:
  using Item = velmont::Item;
  using Response = platform::Unit;
  static constexpr const char* kind = "norla_consensus::primitives::velmont::Verifier";

  Verifier();
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();

  // A bundle failing the checks done before batching fails at once with VelmontVerificationFailed.
  batch_control::Future<Answer> item(Item item);
  batch_control::Future<platform::Status<batch_control::BoxedError>> flush();

  struct Channel;

 private:
  std::unique_ptr<velmont_crypto::VelmontBatchValidator> batch_;
  std::shared_ptr<Channel> channel_;
};

// One bundle alone; at most as many at once as the pool has threads.
struct VerifySingle {
  batch_control::Future<Answer> operator()(Item item) const;
};

using Service = fallback_service::Fallback<batch_control::Batch<Verifier>, VerifySingle>;
Service& verifier();
Service make_service(batch_control::BatchSettings settings,
                     std::shared_ptr<const platform::Clock> clock = platform::system_clock());

}  // namespace norla_consensus::primitives::velmont
