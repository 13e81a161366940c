/*
 * Checks that JoinSplitReader hands out a given number of joinsplit descriptions, one per call,
 * from a byte Reader it shares with the caller. description_bytes builds the input, and the tests
 * compare decoded values, the stream position and the errors. The proof length depends on the
 * transaction version, so the bytes built must match the version given to the reader.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dravo_primitives/serialize.hpp"
#include "wallet/transactions/mulvec_joinsplit.hpp"

namespace dravo_client_sqlite::wallet {
namespace mulvec_joinsplit_test {

using dravo_primitives::IoError;
using dravo_primitives::TxVersion;

// Layout: two little-endian 64-bit values, nine 32-byte fields, the proof, then two 601-byte
// ciphertexts. A 296-byte proof gives 16 + 288 + 296 + 1202 = 1802 bytes, a 192-byte proof 1698.
std::vector<std::uint8_t> description_bytes(std::size_t proof_size, std::uint64_t vpub_old, std::uint64_t vpub_new,
                                            std::uint8_t fill) {
  std::vector<std::uint8_t> b(16 + 32 * 9 + proof_size + 2 * 601);
  // The pattern wraps at 256 and makes neighbouring 32-byte fields differ, so a field read at a
  // wrong offset shows up in the comparison.
  for (std::size_t i = 16; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(fill + i);
  for (int k = 0; k < 8; ++k) {
    b[k] = static_cast<std::uint8_t>(vpub_old >> (8 * k));
    b[8 + k] = static_cast<std::uint8_t>(vpub_new >> (8 * k));
  }
  return b;
}

TEST(JoinSplitReader, SizesPerVersionAndSameFieldsAsTheFormat) {
  struct Case {
    TxVersion version;
    std::size_t proof;
    std::size_t consumed;
  };
  for (const auto& c : {Case{TxVersion::mulvec(2), 296, 1802}, Case{TxVersion::v4(), 192, 1698}}) {
    auto one = description_bytes(c.proof, 7, 9, 3);
    auto two = description_bytes(c.proof, 1, 2, 5);
    std::vector<std::uint8_t> stream = one;
    stream.insert(stream.end(), two.begin(), two.end());
    stream.push_back(0xAA);  // what follows the descriptions stays unread
    dravo_primitives::Reader r(stream);
    JoinSplitReader js(c.version, r, 2);
    auto first = js.next_joinsplit();
    ASSERT_TRUE(first.ok() && *first);
    EXPECT_EQ(r.position(), c.consumed);
    EXPECT_EQ((*first)->vpub_old.value(), 7);
    EXPECT_EQ((*first)->vpub_new.value(), 9);
    EXPECT_EQ((*first)->proof.bytes().size(), c.proof);
    // The transaction format's own reader sees the same description in the same bytes.
    dravo_primitives::Reader again(one);
    EXPECT_EQ(dravo_primitives::JSDescription::read(again, c.version.uses_groth_joinsplits()).value(), **first);
    ASSERT_TRUE(js.next_joinsplit().value().has_value());
    // Once the count of 2 is used up the reader reports success with no value, and the position
    // stays at 3604 of 3605 bytes in the 296-byte case.
    EXPECT_FALSE(js.next_joinsplit().value().has_value());
    EXPECT_EQ(r.position(), 2 * c.consumed);
  }
}

TEST(JoinSplitReader, ValueBoundsAndShortStreams) {
  constexpr std::uint64_t kMax = 2'100'000'000'000'000ULL;
  struct Case {
    std::uint64_t old_v, new_v;
    const char* error;  // nullptr: accepted
  };
  // The limit itself is accepted and one more is refused, with an error that names the offending
  // field.
  const Case cases[] = {{kMax, kMax, nullptr}, {kMax + 1, 0, "vpub_old out of range"}, {0, kMax + 1, "vpub_new out of range"}};
  for (const auto& c : cases) {
    const auto bytes = description_bytes(192, c.old_v, c.new_v, 1);
    dravo_primitives::Reader r(bytes);
    JoinSplitReader js(TxVersion::v4(), r, 1);
    auto got = js.next_joinsplit();
    if (!c.error) {
      EXPECT_TRUE(got.ok() && *got);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), IoError::invalid_data(c.error));
    }
  }
  // No descriptions: the end at once, nothing read.
  const std::vector<std::uint8_t> empty;
  dravo_primitives::Reader r0(empty);
  JoinSplitReader none(TxVersion::v4(), r0, 0);
  EXPECT_FALSE(none.next_joinsplit().value().has_value());
  // A stream cut inside the ciphertexts is the stream's own end-of-data error.
  auto bytes = description_bytes(192, 1, 1, 1);
  // One byte short is enough: 1697 of the 1698 bytes remain, so the last ciphertext cannot be
  // completed.
  bytes.resize(bytes.size() - 1);
  dravo_primitives::Reader r1(bytes);
  JoinSplitReader cut(TxVersion::v4(), r1, 1);
  const auto e = cut.next_joinsplit();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), IoError::unexpected_eof());
}

}  // namespace mulvec_joinsplit_test
}  // namespace dravo_client_sqlite::wallet
