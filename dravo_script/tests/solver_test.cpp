/*
 * Checks the signature operation counter, the template solver and the whole-script parser. Scripts
 * are written in the assembler's notation, and solve receives the opcodes that parse_script makes
 * of them. sig_op_count takes the raw bytes instead; it is compared with a table and then, over
 * seeded random bytes, with reference_count, which reaches its number through parse_opcode.
 */
#include <gtest/gtest.h>

#include <random>

#include "dravo_script/script.hpp"
#include "dravo_script/solver.hpp"
#include "script_asm.hpp"

namespace dravo_script {
namespace {

using test::assemble;
// "[<prefix><n copies of c>]": a push of hex digits.
std::string hexpush(const char* prefix, std::size_t n, char c) {
  std::string s = "[";
  s.append(prefix).append(n, c).push_back(']');
  return s;
}
// Lengths count hex digits: a two-digit prefix and 64 digits make a 33-byte key, 128 digits a
// 65-byte one, and 40 digits a 20-byte hash.
const std::string kKey02 = hexpush("02", 64, 'a');
const std::string kKey03 = hexpush("03", 64, 'b');
const std::string kKey04 = hexpush("04", 128, 'c');
const std::string kHash = hexpush("", 40, 'd');

TEST(SigOpCount, LegacyAndAccurate) {
  const struct {
    std::string script;
    // The legacy count takes 20 for a multisig; the accurate one takes the number from OP_1 to
    // OP_16 directly before it and falls back to 20 for anything else.
    std::uint32_t legacy, accurate;
  } cases[] = {
      {"", 0, 0},
      {"DUP HASH160 " + kHash + " EQUALVERIFY CHECKSIG", 1, 1},
      {"CHECKSIGVERIFY CHECKSIG", 2, 2},
      {"2 " + kKey02 + " " + kKey03 + " " + kKey04 + " 3 CHECKMULTISIG", 20, 3},
      {"16 CHECKMULTISIGVERIFY", 20, 16},
      {"0 CHECKMULTISIG", 20, 20},
      {"-1 CHECKMULTISIG", 20, 20},
      {"CHECKMULTISIG", 20, 20},
      {"3 NOP CHECKMULTISIG", 20, 20},
      {"CHECKSIG 0x4c", 1, 1},              // a truncated push ends the count
      {"CHECKSIG 0x4c05aa CHECKSIG", 1, 1},  // truncated data swallows the rest
      {"CHECKSIG CAT CHECKSIG", 2, 2},      // a disabled opcode is skipped
      {"2 CAT CHECKMULTISIG", 20, 20},      // ...and clears the previous opcode
      {"[aaac] CHECKSIG", 1, 1},            // pushed data is not counted
      {"0 IF CHECKSIG ENDIF", 1, 1},        // branches are not considered
  };
  for (const auto& c : cases) {
    const Bytes s = assemble(c.script);
    EXPECT_EQ(sig_op_count(s, false), c.legacy) << c.script;
    EXPECT_EQ(sig_op_count(s, true), c.accurate) << c.script;
  }
  // An oversized push is skipped like a disabled opcode.
  Bytes s = {0x52, op::OP_PUSHDATA2, 0x09, 0x02};
  // The data consists of CHECKSIG bytes, which would inflate the count if walked into. The failed
  // push also separates OP_2 (0x52) from the multisig, hence 20 and not 2.
  s.resize(s.size() + 521, op::OP_CHECKSIG);
  s.push_back(op::OP_CHECKMULTISIG);
  EXPECT_EQ(sig_op_count(s, true), 20u);
}

TEST(Solve, StandardTemplates) {
  using K = LockScriptTemplate::Kind;
  const struct {
    std::string script;
    std::optional<K> kind;
    // Keys or pushed data are counted here, so the hash templates have 0. For multisig the last
    // number must equal the number of keys, and the first must lie between 1 and that number.
    std::size_t values;
  } cases[] = {
      {"DUP HASH160 " + kHash + " EQUALVERIFY CHECKSIG", K::PubKeyHash, 0},
      {"DUP HASH160 0x4c14" + std::string(40, 'd') + " EQUALVERIFY CHECKSIG", std::nullopt, 0},
      {"DUP HASH160 [" + std::string(42, 'd') + "] EQUALVERIFY CHECKSIG", std::nullopt, 0},
      {"HASH160 " + kHash + " EQUAL", K::ScriptHash, 0},
      {"HASH160 " + kHash + " EQUALVERIFY", std::nullopt, 0},
      {kKey02 + " CHECKSIG", K::PubKey, 1},
      {hexpush("05", 64, 'a') + " CHECKSIG", K::PubKey, 1},  // the first byte is not examined
      {kKey04 + " CHECKSIG", K::PubKey, 1},
      {hexpush("", 68, 'a') + " CHECKSIG", std::nullopt, 0},
      {"RETURN", K::NullData, 0},
      {"RETURN [aabb] 5 0", K::NullData, 3},
      {"RETURN DUP", std::nullopt, 0},
      {"1 " + kKey02 + " 1 CHECKMULTISIG", K::MultiSig, 1},
      {"2 " + kKey02 + " " + kKey03 + " " + kKey04 + " 3 CHECKMULTISIG", K::MultiSig, 3},
      {"1 [05" + std::string(64, 'a') + "] 1 CHECKMULTISIG", std::nullopt, 0},
      {"2 " + kKey02 + " 1 CHECKMULTISIG", std::nullopt, 0},
      {"1 " + kKey02 + " 2 CHECKMULTISIG", std::nullopt, 0},
      {"0 " + kKey02 + " 1 CHECKMULTISIG", std::nullopt, 0},
      {"1 " + kKey02 + " 1 CHECKMULTISIGVERIFY", std::nullopt, 0},
      {"", std::nullopt, 0},
      {"1", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const Bytes script = assemble(c.script);  // the parsed opcodes view into it
    auto ops = parse_script(script);
    ASSERT_TRUE(ops.ok()) << c.script;
    auto t = solve(ops.value());
    // Stops on a mismatch, so both optionals are known to be set once the empty case is skipped.
    ASSERT_EQ(t.has_value(), c.kind.has_value()) << c.script;
    if (!t) continue;
    EXPECT_EQ(t->kind, *c.kind) << c.script;
    EXPECT_EQ(t->values.size(), c.values) << c.script;
  }
  // The assembled script is a temporary that ends with this statement, so the template must hold
  // its own bytes to be read below.
  auto p2pkh = solve(parse_script(assemble("DUP HASH160 " + kHash + " EQUALVERIFY CHECKSIG")).value());
  EXPECT_EQ(p2pkh->hash, Bytes(20, 0xdd));
  auto ms = solve(parse_script(assemble("2 " + kKey02 + " " + kKey03 + " 2 CHECKMULTISIG")).value());
  EXPECT_EQ(ms->required, 2);
  EXPECT_EQ(ms->values[1][0], 0x03);
  auto nd = solve(parse_script(assemble("RETURN [aabb] 5 0")).value());
  // Pushes are reduced to their data: OP_5 yields the byte 05 and OP_0 an empty value.
  EXPECT_EQ(nd->values, (std::vector<Bytes>{{0xaa, 0xbb}, {5}, {}}));
}

TEST(ParseScript, FirstErrorAndReservedOpcodesKept) {
  const Bytes script = assemble("1 RESERVED 0xba DUP");
  auto ok = parse_script(script);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().size(), 4u);
  EXPECT_EQ(ok.value()[2].cls, OpClass::Reserved);
  auto bad = parse_script(assemble("1 CAT 0x4c"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "disabled opcode encountered: OP_CAT");
}

// The count spelled out over parse_opcode, to hold the byte-walking count to the parser's outcomes.
std::uint32_t reference_count(ByteView script, bool accurate) {
  std::uint32_t n = 0;
  std::optional<std::uint8_t> prev;
  ByteView rest = script;
  // A refused opcode still shortens rest, so going on after an error cannot loop forever.
  while (auto r = parse_opcode(rest)) {
    if (!r->ok()) {
      // A truncated push leaves nothing to read on from; disabled and oversized ones merely clear
      // prev.
      if (r->error().kind == OpcodeError::Kind::Read) break;
      prev.reset();
      continue;
    }
    const std::uint8_t b = r->value().byte;
    if (b == op::OP_CHECKSIG || b == op::OP_CHECKSIGVERIFY) n += 1;
    // OP_1 to OP_16 are consecutive, so 0x53 before the multisig adds 0x53 - 0x51 + 1 = 3.
    if (b == op::OP_CHECKMULTISIG || b == op::OP_CHECKMULTISIGVERIFY)
      n += accurate && prev && *prev >= op::OP_1 && *prev <= op::OP_16 ? *prev - op::OP_1 + 1 : 20;
    prev = b;
  }
  return n;
}

TEST(SigOpCount, RandomBytesMatchTheParserAndNeverCrash) {
  std::mt19937_64 rng(7);
  // About half of the bytes come from this list, since uniform ones would seldom put a number
  // right before a multisig.
  const std::uint8_t interesting[] = {0xac, 0xad, 0xae, 0xaf, 0x51, 0x60, 0x00, 0x4f, 0x4c, 0x4d, 0x4e, 0x7e, 0x02};
  for (int i = 0; i < 20'000; ++i) {
    Bytes s(rng() % 64);
    for (auto& b : s) b = rng() % 2 ? interesting[rng() % sizeof interesting] : static_cast<std::uint8_t>(rng());
    // The bytes of s after the header become part of the 521, so as many appended CHECKSIG bytes
    // stay outside: with 10 bytes in s, 7 are left over, and with OP_3 and the multisig the counts
    // are 10 accurate and 27 legacy.
    if (i % 7 == 0 && s.size() > 3) {  // an oversized OP_PUSHDATA2 with its data present
      s[0] = op::OP_PUSHDATA2;
      s[1] = 0x09;
      s[2] = 0x02;
      static const Bytes data(521, op::OP_CHECKSIG);
      s.insert(s.end(), data.begin(), data.end());
      s.push_back(0x53);
      s.push_back(op::OP_CHECKMULTISIG);
    }
    EXPECT_EQ(sig_op_count(s, false), reference_count(s, false));
    EXPECT_EQ(sig_op_count(s, true), reference_count(s, true));
    EXPECT_LE(sig_op_count(s, true), sig_op_count(s, false));
    auto ops = parse_script(s);
    if (ops.ok()) (void)solve(ops.value());
  }
}

}  // namespace
}  // namespace dravo_script
