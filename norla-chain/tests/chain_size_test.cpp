// The serialized size of every chain type equals the length of what its writer produces.
#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/serialization.hpp"

using namespace norla_chain;
using namespace norla_chain::block;
using namespace chain_test;

namespace {
// Measures one value twice: the size function must equal the length of the vector the serializer
// returns, and the same writer run into a `SizeCounter` must count that length too. An ASSERT that
// fails here leaves just this helper, so the calling test goes on to its next type.
template <class T>
void expect_size_matches(const T& v, const char* what) {
  auto bytes = dravo_serialize_to_vec(v);
  ASSERT_TRUE(bytes.ok()) << what;
  EXPECT_EQ(dravo_serialized_size(v), bytes->size()) << what;
  SizeCounter counter;
  ASSERT_TRUE(write_value(counter, v).ok());
  EXPECT_EQ(counter.count(), bytes->size()) << what;
}
}  // namespace

TEST(ChainSerializedSize, EqualsWrittenLengthForEveryType) {
  // The values straddle the compact-size steps: 252 is the last one-byte value, 253 the first of
  // three bytes, 65535 the last of three, 65536 the first of five.
  for (std::uint64_t v : {0ull, 252ull, 253ull, 65535ull, 65536ull, 2097152ull}) {
    expect_size_matches(CompactSizeMessage::from_count(v).value(), "CompactSizeMessage");
    expect_size_matches(CompactSize64(v), "CompactSize64");
  }
  // This one takes the nine-byte form, a width the loop above does not reach.
  expect_size_matches(CompactSize64(~0ull), "CompactSize64 max");
  expect_size_matches(DateTime32(12345), "DateTime32");
  expect_size_matches(Hash{}, "Hash");
  expect_size_matches(work::CompactDifficulty(0x1f07ffff), "CompactDifficulty");
  for (std::size_t sol : {36u, 1344u}) {
    const auto h = test_header(sol);
    expect_size_matches(h->solution, "Solution");
    expect_size_matches(*h, "Header");
    expect_size_matches(CountedHeader{h}, "CountedHeader");
  }
  for (std::size_t n : {0u, 1u, 70u}) expect_size_matches(mixed_block(n), "Block");
  expect_size_matches(*brelm_genesis_block(), "Brelm genesis");
  expect_size_matches(*regtest_genesis_block(), "regtest genesis");

  // Plain containers have size helpers of their own, so each is compared with what its write
  // function leaves in a `VecWriter`.
  std::vector<std::uint8_t> bytes(300, 1);
  VecWriter w;
  ASSERT_TRUE(write_bytes(w, bytes).ok());
  EXPECT_EQ(bytes_serialized_size(bytes), w.bytes().size());
  const std::vector<Hash> hashes(7);
  VecWriter hw;
  ASSERT_TRUE(write_vec(hw, hashes).ok());
  EXPECT_EQ(vec_serialized_size(hashes), hw.bytes().size());
}
