// Malformed transactions: a fixed corpus of valid transactions of every version, mutated at random.
// The reader must return an error or a transaction, never crash, and whatever it accepts must
// serialize back to exactly the bytes it consumed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;

std::vector<std::vector<std::uint8_t>> corpus() {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint64_t seed = 1; seed <= 2; ++seed)
    for (const auto& d : tx_fixtures::all_versions(seed)) out.push_back(tx_fixtures::bytes_of(d));
  tx_fixtures::Rng r(99);
  out.push_back(tx_fixtures::bytes_of(tx_fixtures::v5(r, 0)));
  out.push_back(tx_fixtures::bytes_of(tx_fixtures::v6(r, 0, 1)));
  return out;
}

void check_one(std::span<const std::uint8_t> bytes) {
  SliceReader r(bytes);
  auto tx = read_chain_transaction(r);
  if (!tx.ok()) {
    EXPECT_FALSE(tx.error().message().empty());
    return;
  }
  auto again = transaction_to_bytes(*tx);
  ASSERT_EQ(again.bytes().size(), r.position());
  EXPECT_TRUE(std::equal(again.bytes().begin(), again.bytes().end(), bytes.begin()));
}

TEST(TxFuzz, CorpusAndMutationsNeverCrashTheReader) {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("TX_FUZZ_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("TX_FUZZ_SEED=%llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const auto base = corpus();
  for (const auto& b : base) check_one(b);
  std::size_t accepted = 0;
  for (int iter = 0; iter < 6000; ++iter) {
    std::vector<std::uint8_t> b = base[rng() % base.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t pos = b.empty() ? 0 : rng() % b.size();
      switch (rng() % 6) {
        case 0:  // flip a bit
          if (!b.empty()) b[pos] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        case 1:  // random byte
          if (!b.empty()) b[pos] = static_cast<std::uint8_t>(rng());
          break;
        case 2:  // truncate
          b.resize(pos);
          break;
        case 3:  // insert bytes
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), 1 + rng() % 8, static_cast<std::uint8_t>(rng()));
          break;
        case 4:  // erase bytes
          if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                  b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), pos + 1 + rng() % 8)));
          break;
        case 5:  // a large CompactSize where a count may sit
          if (b.size() > pos + 5) {
            b[pos] = 0xfe;
            b[pos + 1] = 0xff;
            b[pos + 2] = 0xff;
            b[pos + 3] = static_cast<std::uint8_t>(rng() % 3);
            b[pos + 4] = 0;
          }
          break;
      }
    }
    SliceReader r(b);
    auto tx = read_chain_transaction(r);
    if (tx.ok()) ++accepted;
    check_one(b);
    if (HasFatalFailure() || HasNonfatalFailure()) {
      ADD_FAILURE() << "seed " << seed << " iteration " << iter;
      return;
    }
  }
  RecordProperty("accepted", static_cast<int>(accepted));
}

}  // namespace

#include "norla_chain/primitives/json_rpc_request.hpp"
#include "norla_chain/transparent/address.hpp"

namespace {

// Request bodies and address texts come from RPC callers and configuration: mutated forms must give an
// error or a value, never a crash.
TEST(TxFuzz, RequestBodiesAndAddressTextsNeverCrash) {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("TX_FUZZ_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("TX_FUZZ_SEED=%llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const std::vector<std::string> bodies = {
      R"({"jsonrpc":"2.0","method":"getblock","params":["00ab",1],"id":7})",
      R"(["1.0","getinfo",null,{"x":[1,2,{"y":null}]}])",
      R"({"method":"m","x":{"a":[true,false,1.5e3,"\u00e9"]},"id":null})",
  };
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
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string body = mutate(bodies[rng() % bodies.size()]);
    auto r = norla_chain::rpc::parse_json_rpc_request(body);
    if (r.ok()) {
      ++parsed;
    } else {
      EXPECT_FALSE(r.error().empty()) << body;
    }
    const std::string text = mutate(addresses[rng() % addresses.size()]);
    auto t = norla_chain::transparent::transparent_address_from_str(text);
    if (t.ok()) {
      EXPECT_EQ(norla_chain::transparent::transparent_address_from_str(t->to_string()).value(), *t);
    }
  }
  RecordProperty("parsed", parsed);
}

}  // namespace
