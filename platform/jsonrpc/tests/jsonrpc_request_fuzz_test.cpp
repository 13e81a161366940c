// Request bodies come from RPC callers: mutated forms must give a request or an error text, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "raw_request.hpp"

namespace {

TEST(JsonRpcRequestFuzz, MutatedRequestBodiesGiveARequestOrAnErrorText) {
  // All random choices below come from one generator, so setting TX_FUZZ_SEED to a printed seed
  // replays the same bodies in the same order.
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("TX_FUZZ_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("TX_FUZZ_SEED=%llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const std::vector<std::string> bodies = {
      R"({"jsonrpc":"2.0","method":"getblock","params":["00ab",1],"id":7})",
      R"(["1.0","getinfo",null,{"x":[1,2,{"y":null}]}])",
      R"({"method":"m","x":{"a":[true,false,1.5e3,"\u00e9"]},"id":null})",
  };
  std::string alphabet = "{}[]\",:0123456789.-eE truefalsnul\\uabcdefxyz";
  alphabet.push_back('\xff');
  // Added on its own because a NUL inside the literal would end the string there.
  alphabet.push_back('\0');
  auto mutate = [&](std::string s) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, so an insert can append; erase and overwrite then do
      // nothing. An emptied string gives 0.
      const std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos), c); break;
        // Removes one to three bytes; erase stops at the end of the string when fewer remain.
        case 1: if (pos < s.size()) s.erase(pos, 1 + rng() % 3); break;
        case 2: if (pos < s.size()) s[pos] = c; break;
      }
    }
    return s;
  };
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string body = mutate(bodies[rng() % bodies.size()]);
    auto r = platform::jsonrpc::detail::parse_json_rpc_request(body);
    if (r.ok()) {
      ++parsed;
    } else {
      EXPECT_FALSE(r.error().message().empty()) << body << " (seed " << seed << ")";
    }
  }
  // The number of bodies that still parsed is recorded for information and has no required
  // minimum, since it varies with the seed.
  RecordProperty("parsed", parsed);
}

}  // namespace
