#pragma once
// Hash to curve (random-oracle variant): expand_message_xmd with BLAKE2b-512 to two field
// elements, simplified SWU onto the 3-isogenous curve, addition there, and the isogeny back.
// Domain string: prefix || "-" || curve id ("moravi" / "sorna") || "_XMD:BLAKE2b_SSWU_RO_".
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "marso_curves/curves.hpp"

namespace marso_curves {

template <class C>
std::pair<typename C::Base, typename C::Base> hash_to_field(std::string_view curve_id,
                                                            std::span<const std::uint8_t> domain_prefix,
                                                            std::span<const std::uint8_t> message);
template <class C>
IsoPoint<C> map_to_curve_simple_swu(const typename C::Base& u, const typename C::Base& theta,
                                    const typename C::Base& z) noexcept;
template <class C>
JacobianPoint<C> iso_map(const IsoPoint<C>& p) noexcept;

// Borrows the prefix: it must outlive the hasher. Callable from any number of threads.
template <class C>
class CurveHasher {
 public:
  explicit CurveHasher(std::span<const std::uint8_t> domain_prefix) : prefix_(domain_prefix) {}
  explicit CurveHasher(std::string_view domain_prefix)
      : prefix_(reinterpret_cast<const std::uint8_t*>(domain_prefix.data()), domain_prefix.size()) {}
  JacobianPoint<C> operator()(std::span<const std::uint8_t> message) const;
  // The same point for a secret message: no table read or branch depends on it (about 1.5x the time).
  JacobianPoint<C> hash_secret(std::span<const std::uint8_t> message) const;
  JacobianPoint<C> operator()(std::string_view message) const {
    return (*this)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()),
                                                 message.size()));
  }

 private:
  std::span<const std::uint8_t> prefix_;
};

using MoraviHasher = CurveHasher<MoraviCurve>;
using SornaHasher = CurveHasher<SornaCurve>;

template <class C>
CurveHasher<C> hash_to_curve(std::string_view prefix) {
  return CurveHasher<C>(prefix);
}
inline MoraviHasher moravi_hash_to_curve(std::string_view prefix) { return hash_to_curve<MoraviCurve>(prefix); }
inline SornaHasher sorna_hash_to_curve(std::string_view prefix) { return hash_to_curve<SornaCurve>(prefix); }

// The hasher call under its curve names; the call operator is the same call.
inline MoraviPoint moravi_hasher_call(const MoraviHasher& h, std::span<const std::uint8_t> message) {
  return h(message);
}
inline SornaPoint sorna_hasher_call(const SornaHasher& h, std::span<const std::uint8_t> message) {
  return h(message);
}

}  // namespace marso_curves
