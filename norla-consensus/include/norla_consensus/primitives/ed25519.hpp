#pragma once
// Ed25519 verification of the JoinSplit signature of version 4 transactions, batched behind the batch
// service with single-signature fallback. The signature arithmetic is OpenSSL's; a batch verifies each of
// its signatures on the pool, so batch and single verification accept exactly the same signatures.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "batch_control/batch.hpp"
#include "fallback_service/fallback.hpp"
#include "norla_consensus/error/transaction_error.hpp"
#include "platform/result.hpp"

namespace norla_consensus::primitives::ed25519 {

struct Item {
  std::array<std::uint8_t, 32> verification_key{};  // joinSplitPubKey
  std::array<std::uint8_t, 64> signature{};         // joinSplitSig: R then s
  std::array<std::uint8_t, 32> message{};           // the shielded signature hash
};

// The library's check of one signature over any message.
[[nodiscard]] platform::Status<Ed25519Error> verify_signature(std::span<const std::uint8_t> key,
                                                              std::span<const std::uint8_t> signature,
                                                              std::span<const std::uint8_t> message);
// One item alone.
[[nodiscard]] platform::Status<Ed25519Error> verify_item(const Item& item);
// Every signature of the batch; the first failure's error.
[[nodiscard]] platform::Status<Ed25519Error> verify_batch(const std::vector<Item>& items);

using Answer = platform::Result<platform::Unit, batch_control::BoxedError>;

// The inner service of the batch: collects items and publishes each batch's outcome to its items.
class Verifier {
 public:
  using Item = ed25519::Item;
  using Response = platform::Unit;
  static constexpr const char* kind = "norla_consensus::primitives::ed25519::Verifier";

  Verifier();
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();  // verifies what the batch still holds, so waiting items finish

  batch_control::Future<Answer> item(Item item);
  batch_control::Future<platform::Status<batch_control::BoxedError>> flush();

  struct Channel;

 private:
  std::vector<Item> batch_;
  std::shared_ptr<Channel> channel_;
};

// The fallback: one signature verified alone on the pool.
struct VerifySingle {
  batch_control::Future<Answer> operator()(Item item) const;
};

using Service = fallback_service::Fallback<batch_control::Batch<Verifier>, VerifySingle>;

// The process-wide instance (created on first use); callers copy it.
Service& verifier();
// A fresh instance with its own worker and settings (tests, benchmarks).
Service make_service(batch_control::BatchSettings settings,
                     std::shared_ptr<const platform::Clock> clock = platform::system_clock());

}  // namespace norla_consensus::primitives::ed25519
