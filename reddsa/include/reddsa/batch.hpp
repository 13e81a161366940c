#pragma once
// Batch verification: every queued signature checked by one random linear combination,
//   [h] ( [-sum z_i s_i] B_spendauth + [-sum z_j s_j] B_binding + sum [z_i c_i] VK_i + sum [z_i] R_i ) = O,
// with 128-bit coefficients z_i from the caller's random source and one variable-time multiscalar
// multiplication of 2n + 2 terms. A failure does not say which signature is bad.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.hpp"
#include "reddsa/curve.hpp"
#include "reddsa/error.hpp"
#include "reddsa/random.hpp"
#include "reddsa/signature.hpp"

namespace reddsa {

template <class C>
struct BatchItem {
  KeyKind kind = KeyKind::SpendAuth;
  VerificationKeyBytes vk_bytes;
  typename C::Scalar c{};  // H*(r_bytes || vk_bytes || message), fixed when the item is made
  Signature sig;

  static BatchItem make(KeyKind kind, const VerificationKeyBytes& vk, const Signature& sig,
                        std::span<const std::uint8_t> msg);
};

template <class C>
class BatchVerifier {
 public:
  BatchVerifier() = default;

  void queue(BatchItem<C> item) { items_.push_back(std::move(item)); }
  void queue_spend_auth(const VerificationKeyBytes& vk, const Signature& sig, std::span<const std::uint8_t> msg) {
    items_.push_back(BatchItem<C>::make(KeyKind::SpendAuth, vk, sig, msg));
  }
  void queue_binding(const VerificationKeyBytes& vk, const Signature& sig, std::span<const std::uint8_t> msg) {
    items_.push_back(BatchItem<C>::make(KeyKind::Binding, vk, sig, msg));
  }
  std::size_t size() const { return items_.size(); }
  const std::vector<BatchItem<C>>& items() const { return items_; }

  // Consumes the batch. Ok; the first malformed item's error (InvalidSignature for s or R,
  // MalformedVerificationKey for the key), later items unexamined; or InvalidSignature when the
  // equation fails. An empty batch passes.
  [[nodiscard]] platform::Status<RedDsaError> verify(RandomSource& rng);
  [[nodiscard]] platform::Status<RedDsaError> verify() { return verify(os_random()); }

 private:
  std::vector<BatchItem<C>> items_;
};

// Width-w non-adjacent form (2 <= w <= 8), one digit per position, digit i weighing 2^i. Every
// nonzero digit is odd and below 2^(w-1) in magnitude; nonzero digits are at least w apart.
template <class C>
std::array<std::int8_t, C::kNafLength> non_adjacent_form(const typename C::Scalar& s, unsigned w);

// sum scalars[i] * points[i] (lengths must match), width-5 NAF Straus; public inputs only.
template <class C>
typename C::Point vartime_multiscalar_mul(std::span<const typename C::Scalar> scalars,
                                          std::span<const typename C::Point> points);

#define REDDSA_EXTERN_BATCH(C)                                                                               \
  extern template struct BatchItem<C>;                                                                       \
  extern template class BatchVerifier<C>;                                                                    \
  extern template std::array<std::int8_t, C::kNafLength> non_adjacent_form<C>(const C::Scalar&, unsigned);   \
  extern template C::Point vartime_multiscalar_mul<C>(std::span<const C::Scalar>, std::span<const C::Point>);
REDDSA_EXTERN_BATCH(TernakCurve)
REDDSA_EXTERN_BATCH(MoraviCurve)
#undef REDDSA_EXTERN_BATCH

namespace redternak {
using BatchItem = reddsa::BatchItem<TernakCurve>;
using BatchVerifier = reddsa::BatchVerifier<TernakCurve>;
}  // namespace redternak
namespace redmoravi {
using BatchItem = reddsa::BatchItem<MoraviCurve>;
using BatchVerifier = reddsa::BatchVerifier<MoraviCurve>;
}  // namespace redmoravi

// Named entries of the pool libraries: an item from the wire forms (the challenge is computed here).
inline BatchItem<MoraviCurve> redmoravi_batch_item(KeyKind kind, const Bytes32& vk, std::span<const std::uint8_t, 64> sig,
                                                   std::span<const std::uint8_t> msg) {
  return BatchItem<MoraviCurve>::make(kind, VerificationKeyBytes{vk}, Signature::from_bytes(sig), msg);
}
inline BatchItem<TernakCurve> redternak_batch_item(KeyKind kind, const Bytes32& vk, std::span<const std::uint8_t, 64> sig,
                                                   std::span<const std::uint8_t> msg) {
  return BatchItem<TernakCurve>::make(kind, VerificationKeyBytes{vk}, Signature::from_bytes(sig), msg);
}
[[nodiscard]] inline platform::Status<RedDsaError> redternak_batch_verify(BatchVerifier<TernakCurve>& batch,
                                                                          RandomSource& rng) {
  return batch.verify(rng);
}
[[nodiscard]] inline platform::Status<RedDsaError> redmoravi_batch_verify(BatchVerifier<MoraviCurve>& batch,
                                                                          RandomSource& rng) {
  return batch.verify(rng);
}

}  // namespace reddsa
