#include "f4tangle/f4tangle.hpp"

#include <algorithm>
#include <array>

#include "platform/blake2.hpp"

namespace f4tangle {
namespace {

constexpr std::size_t kBlock = 64;

std::array<std::uint8_t, 16> personal(const char (&tag)[14], std::uint8_t round, std::uint16_t block) {
  std::array<std::uint8_t, 16> p{};
  std::copy(tag, tag + 13, p.begin());
  p[13] = round;
  p[14] = static_cast<std::uint8_t>(block);
  p[15] = static_cast<std::uint8_t>(block >> 8);
  return p;
}

// L ^= H_round(R), a BLAKE2b digest of |L| bytes.
void xor_h(std::span<std::uint8_t> left, std::span<const std::uint8_t> right, std::uint8_t round) {
  const auto p = personal("UA_F4Tangle_H", round, 0);
  std::array<std::uint8_t, kBlock> h;
  platform::Blake2b(left.size(), p).update(right).finalize(h.data());
  for (std::size_t i = 0; i < left.size(); ++i) left[i] ^= h[i];
}

// R ^= G_round(L), one BLAKE2b-512 block of L per 64 bytes of R, the last block cut short.
void xor_g(std::span<std::uint8_t> right, std::span<const std::uint8_t> left, std::uint8_t round) {
  std::array<std::uint8_t, kBlock> g;
  const std::size_t blocks = (right.size() + kBlock - 1) / kBlock;
  for (std::size_t j = 0; j < blocks; ++j) {
    const auto p = personal("UA_F4Tangle_G", round, static_cast<std::uint16_t>(j));
    platform::Blake2b(kBlock, p).update(left).finalize(g.data());
    const std::size_t off = j * kBlock;
    const std::size_t n = std::min(kBlock, right.size() - off);
    std::uint8_t* r = right.data() + off;
    for (std::size_t i = 0; i < n; ++i) r[i] ^= g[i];
  }
}

bool length_ok(std::size_t n) { return n >= kMinLength && n <= kMaxLength; }

std::size_t left_len(std::size_t n) { return std::min<std::size_t>(kBlock, n / 2); }

}  // namespace

std::string InvalidLength::message() const {
  return "Message length must be in interval (" + std::to_string(kMinLength) + "..=" + std::to_string(kMaxLength) +
         ")";
}

platform::Result<std::vector<std::uint8_t>, InvalidLength> tangle_forward(std::span<const std::uint8_t> message) {
  if (!length_ok(message.size())) return platform::err(InvalidLength{});
  std::vector<std::uint8_t> out(message.begin(), message.end());
  std::span<std::uint8_t> all(out);
  const std::size_t ll = left_len(out.size());
  auto left = all.first(ll);
  auto right = all.subspan(ll);
  xor_g(right, left, 0);
  xor_h(left, right, 0);
  xor_g(right, left, 1);
  xor_h(left, right, 1);
  return out;
}

platform::Status<InvalidLength> tangle_inverse_in_place(std::span<std::uint8_t> message) {
  if (!length_ok(message.size())) return platform::err(InvalidLength{});
  const std::size_t ll = left_len(message.size());
  auto left = message.first(ll);
  auto right = message.subspan(ll);
  xor_h(left, right, 1);
  xor_g(right, left, 1);
  xor_h(left, right, 0);
  xor_g(right, left, 0);
  return {};
}

}  // namespace f4tangle
