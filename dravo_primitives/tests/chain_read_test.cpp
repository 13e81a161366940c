/*
 * Checks what read_chain_transaction demands beyond read_transaction: the v4 Velmont balance, the
 * v6 branch, the coinbase rules and a ceiling of 2,000,000 bytes. Transactions are assembled as
 * raw bytes, patched in place where a null input is needed, and read under a stub set of coinbase
 * rules. Some refused inputs also go through the plain library reader, which must accept them, so
 * the refusal is pinned on the chain checks.
 */
#include <gtest/gtest.h>

#include "dravo_primitives/chain_read.hpp"
#include "dravo_primitives/serialize.hpp"
#include "fixtures.hpp"

namespace dravo_primitives {
namespace {

using test::Bytes;
using Kind = ChainSerializationError::Kind;

const Bytes kGenesis(77, 0x47);

CoinbaseRules rules() {
  // Returning nullopt accepts the script; a string refuses it with that message. The fixtures'
  // script_sig starts with 0x51 and passes, while kGenesis starts with 0x47 and would fail.
  return CoinbaseRules{kGenesis, [](std::span<const std::uint8_t> s) -> std::optional<std::string> {
                         if (!s.empty() && s[0] == 0x51) return std::nullopt;
                         return std::string("Invalid coinbase script prefix");
                       }};
}

// Makes the first input spend the null outpoint, with the given script_sig length kept (3 bytes).
Bytes with_null_first_input(Bytes b, const std::map<std::string, std::size_t>& m, std::uint8_t first_script_byte) {
  // The vin mark sits on the input count, which takes one byte below 253. After it come 32 bytes
  // of hash, 4 of index and the script length at +36, so +37 is the first script byte.
  const std::size_t at = m.at("vin") + 1;
  std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), 32, 0);
  std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at + 32), 4, 0xFF);
  b[at + 37] = first_script_byte;
  return b;
}

platform::Result<std::shared_ptr<const Transaction>, ChainSerializationError> read_chain(const Bytes& b) {
  Reader r(b);
  return read_chain_transaction(r, rules());
}

TEST(ChainRead, ChecksOfTheChainModel) {
  std::map<std::string, std::size_t> m4, m4js, m5, m5cb;
  const Bytes v4_vb5 = test::v4_tx({.vin = 1, .value_balance = 5}, &m4);
  const Bytes v4_js_vb5 = test::v4_tx({.vin = 1, .joinsplits = 2, .value_balance = 5}, &m4js);
  const Bytes v5 = test::v5_tx(test::kNu5, {.vin = 1, .spends = 1}, &m5);
  // Keeps a Velmont spend, so it would be refused if a null first input alone made a coinbase.
  const Bytes v5_two_inputs = test::v5_tx(test::kNu5, {.vin = 2, .spends = 1}, &m5cb);
  struct Case {
    std::string name;
    Bytes bytes;
    std::optional<Kind> kind;
    std::string message;
  } cases[] = {
      {"v4 balance without descriptions", v4_vb5, Kind::BadTransactionBalance, ""},
      {"v4 balance behind JoinSplits", v4_js_vb5, Kind::BadTransactionBalance, ""},
      {"v4 zero balance", test::v4_tx({.vin = 1, .joinsplits = 1}), std::nullopt, ""},
      {"v4 with descriptions", test::v4_tx({.outputs = 1, .value_balance = 5}), std::nullopt, ""},
      {"v6 before Nu6_3", test::v6_tx(test::kNu6_2, {}), Kind::Parse,
       "v6 transaction must have a NU6.3 or later consensus branch ID"},
      {"v6 at Nu7", test::v6_tx(test::kNu7, {.vin = 1}), std::nullopt, ""},
      {"coinbase with Velmont spends", with_null_first_input(v5, m5, 0x51), Kind::Parse,
       "coinbase transaction must not have Velmont spends"},
      {"null input among two is parsed, not a coinbase", with_null_first_input(v5_two_inputs, m5cb, 0x51),
       std::nullopt, ""},
      {"coinbase data that does not parse", with_null_first_input(v5_two_inputs, m5cb, 0x00), Kind::Parse,
       "Invalid coinbase script prefix"},
      {"reader error", Bytes{0, 0, 0, 0}, Kind::Io, "Unknown transaction format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_chain(c.bytes);
    if (!c.kind) {
      ASSERT_TRUE(r.ok()) << r.error().message << r.error().io.message;
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, *c.kind);
    // Io errors carry their text in the nested io error, other kinds in the outer message.
    EXPECT_EQ(c.kind == Kind::Io ? r.error().io.message : r.error().message, c.message);
  }
  // The library reader accepts what the chain checks refuse.
  EXPECT_TRUE(read_transaction(v4_vb5, BranchId::Worsel).ok());
  EXPECT_TRUE(read_transaction(test::v6_tx(test::kNu6_2, {}), BranchId::Worsel).ok());
}

TEST(ChainRead, GenesisScriptIsNotParsed) {
  // A single-input coinbase carrying the genesis script instead of a height.
  test::B b;
  // The script callback would refuse the first script byte, 0x47, so success here depends on the
  // match with the genesis bytes.
  b.u32(0x80000004).u32(kV4VersionGroupId).cs(1).raw(Bytes32{}).u32(0xFFFFFFFF).cs(77).raw(kGenesis).u32(0);
  b.cs(0).u32(0).u32(0).u64(0).u8(0).u8(0).u8(0);
  auto r = read_chain(b.b);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->data().consensus_branch_id, BranchId::Worsel);
}

TEST(ChainRead, SizeLimitAndConsumption) {
  auto sized = [](std::size_t total) {
    std::size_t script = 100000;
    for (;;) {
      test::B b;
      b.u32(0x80000005).u32(kV5VersionGroupId).u32(test::kNu5).u32(0).u32(0);
      b.cs(0).cs(1).u64(1).cs(script).fill(script, 0);
      b.u8(0).u8(0).u8(0);
      if (b.b.size() == total) return b.b;
      // The first pass yields 100038 bytes, so for 2,000,001 the script becomes 1,999,963 and the
      // second pass fits. This settles because both script lengths take a five-byte prefix.
      script += total - b.b.size();
    }
  };
  const Bytes over = sized(2'000'001);
  auto r = read_chain(over);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Io);
  EXPECT_EQ(r.error().io, IoError::unexpected_eof());
  EXPECT_TRUE(read_transaction(over, BranchId::Nu5).ok());
  Bytes exact = sized(2'000'000);
  // The ceiling counts the transaction's own bytes, not the buffer's, so these three must stay
  // unread.
  exact.insert(exact.end(), {1, 2, 3});
  Reader rd(exact);
  ASSERT_TRUE(read_chain_transaction(rd, rules()).ok());
  EXPECT_EQ(rd.remaining(), 3u);
}

}  // namespace
}  // namespace dravo_primitives
