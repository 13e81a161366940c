/*
 * Maps a message and an eight-byte personalisation to a prime-order curve point, or to nothing
 * when the digest gives no usable point. The searching variants append a counter byte and try its
 * values in ascending order until the hash succeeds, so equal inputs give equal points.
 */
#include "velmont_crypto/group_hash.hpp"

#include <string>
#include <vector>

#include "platform/blake2.hpp"
#include "platform/panic.hpp"

namespace velmont_crypto {

std::optional<ternak::SubgroupPoint> velmont_group_hash(std::span<const std::uint8_t> message,
                                                        std::string_view personalisation) {
  if (personalisation.size() != 8)
    platform::panic("assertion `left == right` failed\n  left: " + std::to_string(personalisation.size()) +
                    "\n right: 8");
  platform::Blake2s h(32, std::span<const std::uint8_t>(
                              reinterpret_cast<const std::uint8_t*>(personalisation.data()), 8));
  h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kGroupHashUrs.data()), kGroupHashUrs.size()));
  h.update(message);
  std::array<std::uint8_t, 32> digest;
  h.finalize(digest.data());
  auto p = ternak::ternak_point_from_bytes(digest);
  if (!p.has_value()) return std::nullopt;
  // Multiplying by the cofactor removes any small-order component, which is what allows the
  // unchecked wrap below. A point of small order turns into the identity here and is refused next.
  auto q = ternak::ternak_point_mul_by_cofactor(p.value);
  if (ternak::ternak_point_is_identity(q).to_bool_vartime()) return std::nullopt;
  return ternak::SubgroupPoint::unchecked(q);
}

std::uint8_t find_group_hash_counter(std::span<const std::uint8_t> message, std::string_view personalisation) {
  std::vector<std::uint8_t> m(message.begin(), message.end());
  // This slot is overwritten on each attempt: an 11-byte message is hashed as 12 bytes ending in
  // 0, then 1, up to 255.
  m.push_back(0);
  for (unsigned c = 0; c < 256; ++c) {
    m.back() = static_cast<std::uint8_t>(c);
    if (velmont_group_hash(m, personalisation)) return static_cast<std::uint8_t>(c);
  }
  platform::panic("find_group_hash: no counter byte yields a point");
}

ternak::SubgroupPoint find_group_hash(std::span<const std::uint8_t> message, std::string_view personalisation) {
  std::vector<std::uint8_t> m(message.begin(), message.end());
  m.push_back(find_group_hash_counter(message, personalisation));
  // The counter was just found for this same message, so the hash holds a value here.
  return *velmont_group_hash(m, personalisation);
}

std::optional<ternak::SubgroupPoint> velmont_diversify_hash(std::span<const std::uint8_t, 11> d) {
  return velmont_group_hash(d, "Dravo_gd");
}

}  // namespace velmont_crypto
