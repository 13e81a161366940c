#pragma once
// A cheap node hash for tests and benchmarks of the tree code: 32 bytes as four 64-bit lanes,
// mixed with a level-keyed permutation. It is not collision resistant; it only has to make
// distinct trees give distinct roots with overwhelming probability. A node whose last byte has the
// top bit set counts as non-canonical, so that the legacy decoders' node check can be exercised.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "incrementalmerkletree/position.hpp"
#include "platform/hex.hpp"

namespace incrementalmerkletree::testing {

struct TestHash {
  std::array<uint64_t, 4> lanes{};

  static constexpr std::string_view kEncodingError = "Non-canonical encoding of test node value.";

  static TestHash from_u64(uint64_t v) {
    TestHash h;
    uint64_t s = v ^ 0x5bd1e995u;
    for (auto& l : h.lanes) l = mix(s += 0x9e3779b97f4a7c15ull);
    h.lanes[3] &= ~(uint64_t{1} << 63);
    return h;
  }
  static TestHash empty_leaf() {
    TestHash h;
    h.lanes = {0x0e0e0e0e0e0e0e0eull, 0, 0, 0};
    return h;
  }
  static TestHash combine(Level l, const TestHash& a, const TestHash& b) {
    TestHash h;
    uint64_t k = 0x243f6a8885a308d3ull * (uint64_t{l.value()} + 1);
    uint64_t acc = k;
    for (int i = 0; i < 4; ++i) {
      acc = mix(acc ^ a.lanes[i]);
      acc = mix(acc + b.lanes[i] * 0xff51afd7ed558ccdull);
    }
    for (int i = 0; i < 4; ++i) h.lanes[i] = acc = mix(acc + static_cast<uint64_t>(i) + 1);
    h.lanes[3] &= ~(uint64_t{1} << 63);
    return h;
  }
  static TestHash empty_root(Level l) {
    static const std::array<TestHash, 65> table = [] {
      std::array<TestHash, 65> t;
      t[0] = empty_leaf();
      for (uint8_t i = 0; i < 64; ++i) t[i + 1] = combine(Level(i), t[i], t[i]);
      return t;
    }();
    BRELM_ASSERT(l.value() < table.size(), "empty root level out of bounds");
    return table[l.value()];
  }

  static std::optional<TestHash> from_bytes(const std::array<uint8_t, 32>& b) {
    if (b[31] & 0x80) return std::nullopt;
    TestHash h;
    std::memcpy(h.lanes.data(), b.data(), 32);
    return h;
  }
  std::array<uint8_t, 32> to_bytes() const {
    std::array<uint8_t, 32> b;
    std::memcpy(b.data(), lanes.data(), 32);
    return b;
  }
  std::string debug_string() const {
    std::array<uint8_t, 4> low{};
    for (int i = 0; i < 4; ++i) low[i] = static_cast<uint8_t>(lanes[0] >> (8 * i));
    return platform::hex_encode(low);
  }
  friend bool operator==(const TestHash&, const TestHash&) = default;

 private:
  static uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

static_assert(TreeHash<TestHash>);

}  // namespace incrementalmerkletree::testing
