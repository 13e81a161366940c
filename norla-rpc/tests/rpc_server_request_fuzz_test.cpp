// Mutated request bodies and address texts: the request reader and the address parser answer an error
// or a value, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "norla_chain/transparent/address.hpp"

namespace {

// Address texts come from RPC callers and configuration: mutated forms must give an error or a value that
// reads back to itself, never a crash.
TEST(TxFuzz, AddressTextsNeverCrash) {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("TX_FUZZ_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("TX_FUZZ_SEED=%llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  norla_chain::transparent::TransparentAddress a{norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash,
                                                 norla_chain::transparent::NetworkKind::Mainnet, {}};
  norla_chain::transparent::TransparentAddress tex = a;
  tex.kind = norla_chain::transparent::TransparentAddress::Kind::Tex;
  const std::vector<std::string> addresses = {a.to_string(), tex.to_string()};
  std::string alphabet = "{}[]\",:0123456789.-eE truefalsnul\\uabcdefxyzT1qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  alphabet.push_back('\xff');
  alphabet.push_back('\0');
  auto mutate = [&](std::string s) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos), c); break;
        case 1: if (pos < s.size()) s.erase(pos, 1 + rng() % 3); break;
        case 2: if (pos < s.size()) s[pos] = c; break;
      }
    }
    return s;
  };
  for (int i = 0; i < 4000; ++i) {
    const std::string text = mutate(addresses[rng() % addresses.size()]);
    auto t = norla_chain::transparent::transparent_address_from_str(text);
    if (t.ok()) {
      EXPECT_EQ(norla_chain::transparent::transparent_address_from_str(t->to_string()).value(), *t)
          << text << " (seed " << seed << ")";
    }
  }
}

}  // namespace
