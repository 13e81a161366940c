/*
 * Runs script pairs through `verify_script` and compares the outcome, as one line of text, with
 * the expected one. Most tests are tables of scripts in assembler text, which `run` assembles and
 * hands to `outcome` with a checker that stands in for the transaction; tests that need exact
 * bytes call `outcome` directly. As a verdict and an error both become text, a row fixes not only
 * that a script fails but in which script, at which stage and with which message. The last tests
 * cover `eval_script`, error texts built by hand, and random bytes.
 */
#include <gtest/gtest.h>

#include <random>

#include "dravo_script/interpreter.hpp"
#include "dravo_script/pattern.hpp"
#include "platform/hex.hpp"
#include "script_asm.hpp"
#include "test_checker.hpp"

namespace dravo_script {
namespace {

using test::assemble;
constexpr std::uint32_t kMin = Flags::MINIMALDATA, kNops = Flags::DISCOURAGE_UPGRADABLE_NOPS,
                        kCltv = Flags::CHECKLOCKTIMEVERIFY, kP2sh = Flags::P2SH, kStrict = Flags::STRICTENC;

// Keeps three results apart: "true" and "false" are verdicts of scripts that ran without error,
// while an error reads as the script it arose in, a colon and its message. A failing CHECKSIG at
// the end of a script is thus "false", not an error.
std::string outcome(const Bytes& sig, const Bytes& pk, std::uint32_t flags, const SignatureChecker& checker) {
  auto r = verify_script(sig, pk, Flags{flags}, checker);
  if (r.ok()) return r.value() ? "true" : "false";
  return std::string(component_name(r.error().component)) + ": " + r.error().error.message();
}
// `lock` is the transaction's lock time as the checker sees it, so it matters only to rows that
// run CLTV with its flag set.
std::string run(const std::string& sig, const std::string& pk, std::uint32_t flags = 0, std::int64_t lock = 0) {
  return outcome(assemble(sig), assemble(pk), flags, test::FixedSighashChecker(lock));
}

// Prefix of errors raised while the locking script executes. Errors from parsing, from the size
// limit or from unclosed conditionals have no "during interpretation" part, so their rows spell
// out the whole text.
const std::string kInterp = "PubKey: during interpretation: ";

struct Case {
  const char* sig;
  const char* pk;
  std::uint32_t flags;
  // Owned text, since many rows build it by appending to `kInterp`.
  std::string expected;
};

// EXPECT_EQ does not stop the loop, so one bad row does not hide the others; the family and both
// scripts in the message tell which row failed.
void run_table(const char* family, std::initializer_list<Case> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(run(c.sig, c.pk, c.flags), c.expected) << family << ": [" << c.sig << "] [" << c.pk << "]";
}

// The unlocking script lays out the stack and the locking script checks it from the top down, each
// EQUALVERIFY using up one element. For `2ROT`, 1 2 3 4 5 6 becomes 3 4 5 6 1 2, so 2, 1 and then
// 6 are compared. DEPTH tells apart opcodes that leave the same top: after 7 8 9 2, PICK copies
// the 7 and three elements remain below it, while ROLL moves it and leaves two.
TEST(Interpreter, StackOperations) {
  // Element numbers in the errors count from the top, starting at 0. `1` with PICK and `1 1` with
  // ROLL give the same text for different reasons: the first lacks a second element before the
  // index is taken, the second has only one element left after it. The rows [80] and [0080] are
  // negative zeros, which are false as a final result.
  run_table("stack", {
      {"", "1", 0, "true"},
      {"", "", 0, "false"},
      {"[80]", "", 0, "false"},
      {"[0080]", "", 0, "false"},
      {"1 2", "DROP 1 EQUAL", 0, "true"},
      {"1 2", "2DROP DEPTH 0 EQUAL", 0, "true"},
      {"1 2", "2DUP 2 EQUALVERIFY 1 EQUALVERIFY 2 EQUALVERIFY 1 EQUAL", 0, "true"},
      {"1 2 3", "3DUP 3 EQUALVERIFY 2 EQUALVERIFY 1 EQUALVERIFY DEPTH 3 EQUAL", 0, "true"},
      {"1 2 3 4", "2OVER 2 EQUALVERIFY 1 EQUALVERIFY DEPTH 4 EQUAL", 0, "true"},
      {"1 2 3 4 5 6", "2ROT 2 EQUALVERIFY 1 EQUALVERIFY 6 EQUAL", 0, "true"},
      {"1 2 3 4", "2SWAP 2 EQUALVERIFY 1 EQUALVERIFY 4 EQUAL", 0, "true"},
      {"0", "IFDUP DEPTH 1 EQUAL", 0, "true"},
      {"5", "IFDUP DEPTH 2 EQUAL", 0, "true"},
      {"1 2", "NIP 2 EQUAL", 0, "true"},
      {"1 2", "OVER 1 EQUAL", 0, "true"},
      {"7 8 9 2", "PICK 7 EQUALVERIFY DEPTH 3 EQUAL", 0, "true"},
      {"7 8 9 2", "ROLL 7 EQUALVERIFY DEPTH 2 EQUAL", 0, "true"},
      {"1 2 3", "ROT 1 EQUALVERIFY 3 EQUAL", 0, "true"},
      {"1 2", "SWAP 1 EQUAL", 0, "true"},
      {"1 2", "TUCK 2 EQUALVERIFY 1 EQUALVERIFY 2 EQUAL", 0, "true"},
      {"1", "TOALTSTACK DEPTH 0 EQUALVERIFY FROMALTSTACK", 0, "true"},
      {"[aabbcc]", "SIZE 3 EQUAL", 0, "true"},
      {"0", "SIZE 0 EQUAL", 0, "true"},
      {"", "DUP", 0, kInterp + "tried to retrieve element 0 from a stack with 0 elements"},
      {"1", "SWAP", 0, kInterp + "tried to retrieve element 1 from a stack with 1 elements"},
      {"", "FROMALTSTACK", 0, kInterp + "tried to retrieve element 0 from a stack with 0 elements"},
      {"1", "PICK", 0, kInterp + "tried to retrieve element 1 from a stack with 1 elements"},
      {"1 -1", "PICK", 0, kInterp + "invalid stack operation encountered"},
      {"1 1", "ROLL", 0, kInterp + "tried to retrieve element 1 from a stack with 1 elements"},
      {"1 2 3 4 5", "2ROT", 0, kInterp + "tried to retrieve element 5 from a stack with 5 elements"},
      {"1 2", "EQUALVERIFY", 0, kInterp + "verify operation failed"},
      {"0", "VERIFY 1", 0, kInterp + "verify operation failed"},
      {"1", "RETURN", 0, kInterp + "OP_RETURN encountered"},
  });
}

// Operands are limited to 4 bytes but results are not: 2147483647 + 2147483647 = 4294967294 needs
// the 5 bytes fe ff ff ff 00 and can still be compared with EQUAL, yet a second ADD refuses it as
// an operand. WITHIN includes its lower bound and excludes its upper one, so 3 lies in 3 to 5 and
// 5 does not.
TEST(Interpreter, ArithmeticWithFourByteLimitsAndMinimalEncoding) {
  // In the `kMin` row the push of [00] is itself minimal, so the error comes from NUMEQUAL in the
  // locking script, which reads the byte as a number whose minimal form is empty.
  run_table("arithmetic", {
      {"2 3", "ADD 5 EQUAL", 0, "true"},
      {"2 3", "SUB -1 EQUAL", 0, "true"},
      {"5", "1ADD 6 EQUAL", 0, "true"},
      {"5", "1SUB 4 EQUAL", 0, "true"},
      {"5", "NEGATE -5 EQUAL", 0, "true"},
      {"-5", "ABS 5 EQUAL", 0, "true"},
      {"0", "NOT", 0, "true"},
      {"3", "NOT 0 EQUAL", 0, "true"},
      {"3", "0NOTEQUAL", 0, "true"},
      {"1 0", "BOOLAND NOT", 0, "true"},
      {"1 0", "BOOLOR", 0, "true"},
      {"4 4", "NUMEQUAL", 0, "true"},
      {"4 5", "NUMEQUALVERIFY 1", 0, kInterp + "verify operation failed"},
      {"4 5", "NUMNOTEQUAL", 0, "true"},
      {"4 5", "LESSTHAN", 0, "true"},
      {"4 5", "GREATERTHAN NOT", 0, "true"},
      {"5 5", "LESSTHANOREQUAL", 0, "true"},
      {"4 5", "GREATERTHANOREQUAL NOT", 0, "true"},
      {"4 9", "MIN 4 EQUAL", 0, "true"},
      {"4 9", "MAX 9 EQUAL", 0, "true"},
      {"3 3 5", "WITHIN", 0, "true"},
      {"5 3 5", "WITHIN NOT", 0, "true"},
      {"[0080]", "0 NUMEQUAL", 0, "true"},                       // negative zero, not minimal, is zero
      {"[00]", "0 NUMEQUAL", 0, "true"},
      {"[00]", "0 NUMEQUAL", kMin, kInterp + "script number error: non-minimal encoding of script number"},
      {"[ffffff7f] [ffffff7f]", "ADD [feffffff00] EQUAL", 0, "true"},  // 5-byte result may be pushed
      {"[ffffff7f] [ffffff7f]", "ADD 1 ADD", 0, kInterp + "script number error: script number overflow: max: 4, actual: 5"},
      {"[0000000001]", "1ADD", 0, kInterp + "script number error: script number overflow: max: 4, actual: 5"},
      {"[ffffffff]", "NEGATE [ffffff7f] EQUAL", 0, "true"},
      {"", "ADD", 0, kInterp + "tried to retrieve element 1 from a stack with 0 elements"},
  });
}

// A word starting with 0x goes into the script as raw bytes, which allows pushes the assembler
// would otherwise shorten. 0x0105 pushes the byte 5 although OP_5 exists, and the three PUSHDATA
// forms carry one byte that a plain length byte could carry. Under the flag the error names Sig,
// as the push stands in the unlocking script. In the 0x0100 row, SIZE leaves 1 on top, which makes
// the result true.
TEST(Interpreter, MinimalDataPushes) {
  run_table("minimal", {
      {"0x0105", "5 EQUAL", 0, "true"},
      {"0x0105", "5 EQUAL", kMin, "Sig: during interpretation: non-minimal data encountered when minimal data required"},
      {"5", "5 EQUAL", kMin, "true"},
      {"0x0181", "-1 EQUAL", kMin, "Sig: during interpretation: non-minimal data encountered when minimal data required"},
      {"0x0100", "SIZE", kMin, "true"},  // one zero byte is data
      {"0x4c01aa", "DROP 1", kMin, "Sig: during interpretation: non-minimal data encountered when minimal data required"},
      {"0x4d0100aa", "DROP 1", kMin, "Sig: during interpretation: non-minimal data encountered when minimal data required"},
      {"0x4e01000000aa", "DROP 1", kMin, "Sig: during interpretation: non-minimal data encountered when minimal data required"},
      {"0x4e01000000aa", "DROP 1", 0, "true"},
      {"", "0 IF 0x0105 ENDIF 1", kMin, "true"},  // not executed, not checked
  });
}

// OP_0 pushes the empty value, so its rows hash zero bytes; that differs from the last row, where
// there is no element to hash at all. HASH160 is RIPEMD160 over SHA256, and HASH256 is SHA256
// applied twice.
TEST(Interpreter, HashOpcodes) {
  // Published digests of the empty string and of "abc".
  run_table("crypto", {
      {"0", "RIPEMD160 [9c1185a5c5e9fc54612808977ee8f548b2258d31] EQUAL", 0, "true"},
      {"0", "SHA1 [da39a3ee5e6b4b0d3255bfef95601890afd80709] EQUAL", 0, "true"},
      {"0", "SHA256 [e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855] EQUAL", 0, "true"},
      {"[616263]", "SHA256 [ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad] EQUAL", 0, "true"},
      {"[616263]", "RIPEMD160 [8eb208f7e05d987a9b044a8e98c6b087f15a0bfc] EQUAL", 0, "true"},
      {"[616263]", "SHA1 [a9993e364706816aba3e25717850c26c9cd0d89d] EQUAL", 0, "true"},
      {"0", "HASH160 [b472a266d0bd89c13706a4132ccfb16f7c3b9fcb] EQUAL", 0, "true"},
      {"0", "HASH256 [5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456] EQUAL", 0, "true"},
      {"", "SHA256", 0, kInterp + "tried to retrieve element 0 from a stack with 0 elements"},
  });
}

// Opcodes in a branch that is not taken fall into three groups: RETURN, RESERVED, VER and an
// unknown byte do no harm there, VERIF and VERNOTIF fail all the same, and a disabled one such as
// CAT already fails in parsing. Moving an opcode from one group to another changes which scripts
// are valid.
TEST(Interpreter, FlowControlAndReservedOpcodes) {
  // In the `1 0` row the outer IF takes the 0, and the skipped inner IF takes nothing, so the 1 is
  // still there when DEPTH is checked. It must nevertheless be counted as open, or its ENDIF would
  // close the outer one.
  run_table("flow", {
      {"1", "IF 2 ELSE 3 ENDIF 2 EQUAL", 0, "true"},
      {"0", "IF 2 ELSE 3 ENDIF 3 EQUAL", 0, "true"},
      {"0", "NOTIF 2 ELSE 3 ENDIF 2 EQUAL", 0, "true"},
      {"1 0", "IF IF 4 ENDIF ELSE 5 ENDIF 5 EQUALVERIFY DEPTH 1 EQUAL", 0, "true"},  // inner IF not executed
      {"1", "IF ELSE ELSE ENDIF 1", 0, "true"},                        // ELSE flips each time
      {"0", "IF RETURN ENDIF 1", 0, "true"},
      {"0", "IF RESERVED ENDIF 1", 0, "true"},
      {"0", "IF VER ENDIF 1", 0, "true"},
      {"0", "IF 0xba ENDIF 1", 0, "true"},
      {"1", "IF RESERVED ENDIF 1", 0, kInterp + "bad opcode encountered"},
      {"0", "IF VERIF ENDIF 1", 0, kInterp + "bad opcode encountered"},
      {"0", "IF VERNOTIF ENDIF 1", 0, kInterp + "bad opcode encountered"},
      {"0", "IF CAT ENDIF 1", 0, "PubKey: during parsing: disabled opcode encountered: OP_CAT"},
      {"", "1 IF", 0, "PubKey: 1 conditional opcode wasn\u2019t closed before the end of the script"},
      {"", "1 IF 1 IF", 0, "PubKey: 2 conditional opcodes weren\u2019t closed before the end of the script"},
      {"", "ENDIF", 0, kInterp + "unbalanced conditional encountered"},
      {"", "ELSE", 0, kInterp + "unbalanced conditional encountered"},
      {"", "IF", 0, kInterp + "tried to retrieve element 0 from a stack with 0 elements"},
      {"", "NOP NOP1 NOP10 1", 0, "true"},
      {"", "NOP 1", kNops, "true"},
      {"", "NOP1 1", kNops, kInterp + "discouraged upgradable NOP encountered"},
      {"", "NOP10 1", kNops, kInterp + "discouraged upgradable NOP encountered"},
      {"", "CLTV 1", kNops, kInterp + "discouraged upgradable NOP encountered"},
      {"", "0 IF NOP1 ENDIF 1", kNops, "true"},
  });
}

// CLTV reads its operand without removing it, so a row that passes ends in "true" because its own
// nonzero number is left on top. Numbers may have 5 bytes here instead of the usual 4:
// [ffffffff00] is read as 4294967295 and fails only for being above 1000, while 6 bytes are an
// overflow.
TEST(Interpreter, LockTimeCheck) {
  // The test checker accepts script lock times up to the transaction's (here 1000).
  const struct {
    const char* sig;
    std::uint32_t flags;
    std::string expected;
  } cases[] = {
      {"1000", kCltv, "true"},
      {"999", kCltv, "true"},
      {"1001", kCltv, kInterp + "unsatisfied locktime condition"},
      {"1001", 0, "true"},  // without the flag it is OP_NOP2
      {"-1", kCltv, kInterp + "negative lock time encountered"},
      {"[ffffffff00]", kCltv, kInterp + "unsatisfied locktime condition"},  // 5 bytes are read
      {"[ffffffffff00]", kCltv, kInterp + "script number error: script number overflow: max: 5, actual: 6"},
      {"[0000]", kCltv | kMin, kInterp + "script number error: non-minimal encoding of script number"},
      {"", kCltv, kInterp + "tried to retrieve element 0 from a stack with 0 elements"},
  };
  // The locking script is the same for all rows; only the operand and the flags vary.
  for (const auto& c : cases) EXPECT_EQ(run(c.sig, "CLTV", c.flags, 1000), c.expected) << c.sig;
  // The value stays on the stack.
  EXPECT_EQ(run("5", "CLTV 5 EQUAL", kCltv, 1000), "true");
}

TEST(Interpreter, Limits) {
  // Operation count: 201 pass, the 202nd fails even when not executed; OP_RESERVED is not counted.
  std::string ops201, ops202;
  // Each "NOP " is 4 characters long, which the substr calls below use to cut off an exact number
  // of opcodes.
  for (int i = 0; i < 201; ++i) ops201 += "NOP ";
  ops202 = ops201 + "NOP";
  EXPECT_EQ(run("", ops201 + "1"), "true");
  EXPECT_EQ(run("", ops202 + " 1"), kInterp + "operation count exceeded maxmimum of 201");
  // IF counts as well, so the 201 NOPs bring the total to 202 although none of them is executed.
  EXPECT_EQ(run("", "0 IF " + ops201 + "ENDIF 1"), kInterp + "operation count exceeded maxmimum of 201");
  // IF, ENDIF and 199 NOPs make exactly 201; counting RESERVED would make it fail.
  EXPECT_EQ(run("", "0 IF RESERVED ENDIF " + std::string(ops201.substr(0, 199 * 4)) + "1"), "true");
  // The count comes first: reserved and control opcodes past the limit fail with OpCount.
  const std::string ops200 = ops201.substr(0, 200 * 4);
  // VER is the 201st operation here and is judged for itself; in the next check it is the 202nd
  // and the limit answers first.
  EXPECT_EQ(run("", ops200 + "VER"), kInterp + "bad opcode encountered");
  EXPECT_EQ(run("", ops201 + "VER"), kInterp + "operation count exceeded maxmimum of 201");
  // IF and 200 NOPs use up the 201, so VERIF meets the limit before its own error.
  EXPECT_EQ(run("", "0 IF " + ops200 + "VERIF ENDIF 1"), kInterp + "operation count exceeded maxmimum of 201");
  EXPECT_EQ(run("1", ops201 + "IF 1 ENDIF"), kInterp + "operation count exceeded maxmimum of 201");
  // CHECKMULTISIG with 20 keys counts 21: 180 NOPs + 21 = 201 pass, one more fails.
  std::string keys20;
  for (int i = 0; i < 20; ++i) keys20 += "0 ";
  std::string nops180;
  for (int i = 0; i < 180; ++i) nops180 += "NOP ";
  // The unlocking script gives the extra element and a signature count of 0, so the empty keys are
  // never tried and only the count can fail.
  EXPECT_EQ(run("0 0", nops180 + keys20 + "20 CHECKMULTISIG"), "true");
  EXPECT_EQ(run("0 0", "NOP " + nops180 + keys20 + "20 CHECKMULTISIG"),
            kInterp + "operation count exceeded maxmimum of 201");

  // Stack size: main and alternate stacks together hold at most 1,000 elements.
  std::string ones999;
  // The unlocking script's elements carry over to the locking script, so 999 plus its 1 reach
  // exactly 1,000.
  for (int i = 0; i < 999; ++i) ones999 += "1 ";
  EXPECT_EQ(run(ones999, "1"), "true");
  // The unlocking script alone stays within the limit; the error names PubKey since its push makes
  // 1,001.
  EXPECT_EQ(run(ones999 + "1", "1"), kInterp + "stack depth exceeded maxmimum of 1000 entries");
  // Moving an element to the alternate stack frees no room: 999 + 1 + 1 = 1,001. Dropping it, as
  // in the next check, does.
  EXPECT_EQ(run(ones999 + "1", "TOALTSTACK 1"), kInterp + "stack depth exceeded maxmimum of 1000 entries");
  EXPECT_EQ(run(ones999 + "1", "DROP 1"), "true");
}

// `a` is taken by value, so calls can be nested and the caller's own bytes stay as they were.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Interpreter, ScriptAndPushSizeLimits) {
  Bytes exact;  // 19 x (push 520, DROP) + push 42 + OP_1 = 10,000 bytes
  // Each round adds 3 + 520 + 1 = 524 bytes, 9,956 in all, and the DROP keeps the stack from
  // growing.
  for (int i = 0; i < 19; ++i) exact = cat(cat(exact, serialize_opcode(*push_value_from_slice(Bytes(520, 7)))), {op::OP_DROP});
  // 1 + 42 bytes for the push and one for OP_1 fill the remaining 44 of the 10,000.
  exact = cat(cat(exact, serialize_opcode(*push_value_from_slice(Bytes(42, 7)))), {op::OP_1});
  ASSERT_EQ(exact.size(), 10'000u);
  // One more harmless push in front is enough to pass the limit by a single byte.
  const Bytes over = cat({op::OP_0}, exact);
  test::FixedSighashChecker checker;
  EXPECT_EQ(outcome({}, exact, 0, checker), "true");
  EXPECT_EQ(outcome({}, over, 0, checker), "PubKey: Script size (10001 bytes) exceeded maxmimum (10000 bytes)");
  EXPECT_EQ(outcome(over, assemble("1"), 0, checker), "Sig: Script size (10001 bytes) exceeded maxmimum (10000 bytes)");

  // 09 02 is the little-endian length 521, one more than a push may hold.
  Bytes push521 = {op::OP_PUSHDATA2, 0x09, 0x02};
  EXPECT_EQ(outcome({}, cat(push521, Bytes(521, 1)), 0, checker),
            "PubKey: during parsing: push size (521 bytes) exceeded maxmimum (520 bytes)");
  // With too few bytes the shortfall is reported, not the size limit that 521 also breaks.
  EXPECT_EQ(outcome({}, cat(push521, Bytes(100, 1)), 0, checker),
            "PubKey: during parsing: expected 521 bytes, but only 100 bytes available");
  EXPECT_EQ(outcome({}, cat({op::OP_0, op::OP_IF}, cat(push521, cat(Bytes(521, 1), {op::OP_ENDIF, op::OP_1}))), 0, checker),
            "PubKey: during parsing: push size (521 bytes) exceeded maxmimum (520 bytes)");  // even when not executed
  Bytes push520 = {op::OP_PUSHDATA2, 0x08, 0x02};
  // SIZE yields 520 as the number bytes 08 02, so the right-hand side is a two-byte push of just
  // these.
  EXPECT_EQ(outcome({}, cat(push520, cat(Bytes(520, 1), {op::OP_SIZE, 0x02, 0x08, 0x02, op::OP_EQUAL})), 0, checker),
            "true");
}

// Writes bytes in the bracket form that the assembler reads as one data push.
std::string h(const Bytes& b) {
  std::string s = "[";
  s += platform::hex_encode(b);
  s += ']';
  return s;
}

// Hashes any bytes, so the pay-to-script-hash test uses it for redeem scripts too.
Bytes key_hash(const Bytes& key) {
  const auto d = platform::hash160(key);
  return Bytes(d.begin(), d.end());
}
std::string p2pkh(const Bytes& key) { return "DUP HASH160 " + h(key_hash(key)) + " EQUALVERIFY CHECKSIG"; }

// Separates a signature that does not verify, which leaves "false", from one whose encoding is
// refused, which ends the script with an error. The same input can change from one to the other,
// or from valid to refused, with the flags, so several rows appear under both flag sets.
TEST(Interpreter, PayToPublicKeyHashWithRealSignatures) {
  const Bytes k1 = test::public_key(1), k2 = test::public_key(2);
  const Bytes s1 = test::sign(1);
  // This set asks for neither STRICTENC nor LOW_S, so odd hash types and high s values get as far
  // as verification.
  const std::uint32_t consensus = kP2sh | kCltv;
  const std::uint32_t strict = kP2sh | kStrict | Flags::LOW_S;
  Bytes bad = s1;
  bad[10] ^= 1;  // r changed: still DER, wrong signature
  // The last byte is the hash type; 0x84 has a bit that strict checking refuses.
  Bytes ht84 = s1;
  ht84.back() = 0x84;
  // A final NOT turns the false of a failed CHECKSIG into "true". The rows with an empty signature
  // use this to show that a badly formed key is an error under STRICTENC and otherwise just does
  // not verify. That key is 05 and 32 more bytes: right in length, wrong in its first byte.
  const struct {
    std::string sig, pk;
    std::uint32_t flags;
    std::string expected;
  } cases[] = {
      {h(s1) + " " + h(k1), p2pkh(k1), consensus, "true"},
      {h(s1) + " " + h(k1), p2pkh(k1), strict, "true"},
      {h(s1) + " " + h(k2), p2pkh(k1), consensus, kInterp + "verify operation failed"},  // wrong key for the hash
      {h(test::sign(2)) + " " + h(k1), p2pkh(k1), consensus, "false"},                // wrong signer
      {h(bad) + " " + h(k1), p2pkh(k1), consensus, "false"},
      {"0 " + h(k1), p2pkh(k1), consensus, "false"},                                   // empty signature
      {h(test::high_s(s1)) + " " + h(k1), p2pkh(k1), consensus, "true"},               // high s verifies...
      {h(test::high_s(s1)) + " " + h(k1), p2pkh(k1), strict,                          // ...unless LOW_S
       kInterp + "signature encoding error: signature s value is too high"},
      {h(ht84) + " " + h(k1), p2pkh(k1), consensus, "false"},  // hashed as 0x84: another digest
      {h(ht84) + " " + h(k1), p2pkh(k1), strict,
       kInterp + "signature encoding error: signature hash type error: extra bits set"},
      {"[300602010102010101] " + h(k1), "CHECKSIG", consensus, "false"},
      {"[3006020101020101] " + h(k1), "CHECKSIG", consensus,
       kInterp + "signature encoding error: signature DER encoding error: the signature was expected to be 6 bytes, but "
                 "it was 5 bytes"},
      {h(s1) + " " + h(k1), "CHECKSIGVERIFY 1", consensus, "true"},
      {h(test::sign(2)) + " " + h(k1), "CHECKSIGVERIFY 1", consensus, kInterp + "verify operation failed"},
      {h(s1), "CHECKSIG", consensus, kInterp + "tried to retrieve element 1 from a stack with 1 elements"},
      // Strict public-key types: 33 bytes 02/03 or 65 bytes 04, also when there is no signature.
      {"0 [05" + std::string(64, '1') + "]", "CHECKSIG NOT", kStrict, kInterp + "public key type error"},
      {"0 [05" + std::string(64, '1') + "]", "CHECKSIG NOT", 0, "true"},
      {"0 0", "CHECKSIG NOT", kStrict, kInterp + "public key type error"},
  };
  // Many rows share a locking script, so the message shows both scripts to identify the one that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(run(c.sig, c.pk, c.flags), c.expected) << c.sig << " | " << c.pk;
}

// The stack holds, from the bottom, one extra element, the signatures, their count, the keys and
// their count. Matching starts at the top and never goes back to a key: for s1 s2 with keys k1 k2
// k3, s2 misses k3 and matches k2, then s1 matches k1. With s2 s1 the upper signature s1 needs k1,
// the last key tried, which leaves none for s2. The same happens when s1 is given twice.
TEST(Interpreter, MultiSignature) {
  const Bytes k1 = test::public_key(1), k2 = test::public_key(2), k3 = test::public_key(3);
  const std::string s1 = h(test::sign(1)), s2 = h(test::sign(2)), s3 = h(test::sign(3));
  const std::string keys = h(k1) + " " + h(k2) + " " + h(k3);
  // The unlocking script supplies the extra element and the signatures, so each row only has to
  // vary these.
  const std::string two_of_three = "2 " + keys + " 3 CHECKMULTISIG";
  // Used alone for a count that is a number but out of range, such as 21; for -1 and 256, which
  // fail conversion, the rows append that second message.
  const std::string pk_count = kInterp + "public key count wasn\u2019t in the range 1..=20";
  const std::string sig_count = kInterp + "signature count wasn\u2019t in the range 1..=20";
  // 33 bytes starting with 05, which only the strict key check turns into an error.
  const std::string bad_key = "[05" + std::string(64, '1') + "]";
  // The element numbers show what is needed after the key count is taken off: 3 keys, the
  // signature count, 3 signatures and the extra element are 8, so the deepest is element 7. The
  // extra element may have any value unless NULLDUMMY asks for an empty one. A count of 4
  // signatures for 3 keys is refused as out of range before any signature is looked at.
  const struct {
    std::string sig, pk;
    std::uint32_t flags;
    std::string expected;
  } cases[] = {
      {"0 " + s1 + " " + s2, two_of_three, 0, "true"},
      {"0 " + s1 + " " + s3, two_of_three, 0, "true"},
      {"0 " + s2 + " " + s3, two_of_three, 0, "true"},
      {"0 " + s2 + " " + s1, two_of_three, 0, "false"},  // signatures must follow key order
      {"0 " + s1 + " " + s1, two_of_three, 0, "false"},
      {"0 " + s1, "1 " + keys + " 3 CHECKMULTISIG", 0, "true"},
      {"0 " + s1 + " " + s2, "2 " + keys + " 3 CHECKMULTISIGVERIFY 1", 0, "true"},
      {"0 " + s2 + " " + s1, "2 " + keys + " 3 CHECKMULTISIGVERIFY 1", 0, kInterp + "verify operation failed"},
      {"0", "0 0 CHECKMULTISIG", 0, "true"},
      {"1 " + s1 + " " + s2, two_of_three, Flags::NULLDUMMY, kInterp + "signature null dummy error"},
      {"1 " + s1 + " " + s2, two_of_three, 0, "true"},
      {"0 " + s1 + " " + s2, "2 " + keys + " 21 CHECKMULTISIG", 0, pk_count},
      {"", "-1 CHECKMULTISIG", 0, pk_count + ": out of range integral type conversion attempted"},
      {"", "256 CHECKMULTISIG", 0, pk_count + ": out of range integral type conversion attempted"},
      {"0 0", "3 " + keys + " 3 CHECKMULTISIG", 0, kInterp + "tried to retrieve element 7 from a stack with 6 elements"},
      {"0", "4 " + keys + " 3 CHECKMULTISIG", 0, sig_count},
      {"0", "-1 " + keys + " 3 CHECKMULTISIG", 0, sig_count + ": out of range integral type conversion attempted"},
      {"", keys + " 3 CHECKMULTISIG", 0, kInterp + "tried to retrieve element 3 from a stack with 3 elements"},
      {"", "CHECKMULTISIG", 0, kInterp + "tried to retrieve element 0 from a stack with 0 elements"},
      // Keys are judged one pair at a time, from the last pushed: a bad key never reached is no error.
      {"0 " + s1, "1 " + bad_key + " " + h(k1) + " 2 CHECKMULTISIG", kStrict, "true"},
      {"0 " + s1, "1 " + h(k1) + " " + bad_key + " 2 CHECKMULTISIG", kStrict, kInterp + "public key type error"},
      {"0 " + s1, "1 " + h(k1) + " " + bad_key + " 2 CHECKMULTISIG", 0, "true"},
      {"0 [3006020101020101]", "1 " + h(k1) + " 1 CHECKMULTISIG", 0,
       kInterp + "signature encoding error: signature DER encoding error: the signature was expected to be 6 bytes, but "
                 "it was 5 bytes"},
  };
  // As in the other tables, a failing row is reported and the loop goes on.
  for (const auto& c : cases) EXPECT_EQ(run(c.sig, c.pk, c.flags), c.expected) << c.sig << " | " << c.pk;
}

// With the flag, a matching hash is only the first step: the last pushed value is then run as a
// script of its own on the remaining elements, and its errors are named Redeem. The rows signed
// with key 3, which is not in the redeem script, show the difference: "false" with the flag and
// "true" without it.
TEST(Interpreter, PayToScriptHash) {
  const Bytes k1 = test::public_key(1), k2 = test::public_key(2);
  // One of two keys is enough, so a single signature by key 2 unlocks it.
  const Bytes redeem = assemble("1 " + h(k1) + " " + h(k2) + " 2 CHECKMULTISIG");
  const std::string lock = "HASH160 " + h(key_hash(redeem)) + " EQUAL";
  const std::string s2 = h(test::sign(2));
  // The unlocking script must hold only pushes once P2SH applies, so a NOP is refused there, yet
  // without the flag the same pair passes. With CLEANSTACK exactly one element may remain: the
  // extra 1 below the signature survives the redeem script and fails the rule. The error is named
  // Redeem even in the last row, which has no redeem script.
  const struct {
    std::string sig, pk;
    std::uint32_t flags;
    std::string expected;
  } cases[] = {
      {"0 " + s2 + " " + h(redeem), lock, kP2sh, "true"},
      {"0 " + h(test::sign(3)) + " " + h(redeem), lock, kP2sh, "false"},
      {"0 " + h(test::sign(3)) + " " + h(redeem), lock, 0, "true"},  // without P2SH only the hash is checked
      {"NOP " + h(redeem), lock, kP2sh, "Sig: non-push opcode encountered in script sig when push-only required"},
      {"NOP " + h(redeem), lock, 0, "true"},
      {"NOP " + h(redeem), lock, kP2sh | Flags::SIGPUSHONLY,
       "Sig: non-push opcode encountered in script sig when push-only required"},
      {"[" + platform::hex_encode(assemble("RETURN")) + "]", "HASH160 " + h(key_hash(assemble("RETURN"))) + " EQUAL",
       kP2sh, "Redeem: during interpretation: OP_RETURN encountered"},
      {"[" + platform::hex_encode(assemble("0")) + "]", "HASH160 " + h(key_hash(assemble("0"))) + " EQUAL", kP2sh,
       "false"},
      // OP_PUSHDATA1 for the hash: not pay-to-script-hash, so only the outer script runs.
      {"0 " + s2 + " " + h(redeem), "HASH160 0x4c14" + platform::hex_encode(key_hash(redeem)) + " EQUAL", kP2sh,
       "true"},
      {"0 " + s2 + " " + h(redeem), lock, kP2sh | Flags::CLEANSTACK, "true"},
      {"1 0 " + s2 + " " + h(redeem), lock, kP2sh | Flags::CLEANSTACK, "Redeem: clean stack requirement not met"},
      {"1 1", "1", kP2sh | Flags::CLEANSTACK, "Redeem: clean stack requirement not met"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.sig, c.pk, c.flags), c.expected) << c.sig << " | " << c.pk;

  // CLEANSTACK without P2SH is a caller fault, found where the clean-stack rule is applied: a pair that
  // already fails before it answers as without the flag.
  EXPECT_THROW((void)verify_script({}, assemble("1"), Flags{Flags::CLEANSTACK}, test::FixedSighashChecker()),
               platform::Panic);
  // The top element is 0, so the verdict is reached before the stack rule is looked at.
  EXPECT_EQ(run("0", "NOP", Flags::CLEANSTACK), "false");
  EXPECT_EQ(run("1", "RETURN", Flags::CLEANSTACK), "PubKey: during interpretation: OP_RETURN encountered");
}

// Runs a single script on a given stack, so errors carry no Sig or PubKey prefix. In `in` the last
// element is the top: DROP removes bb and keeps aa.
TEST(Interpreter, EvalScriptHandsBackTheResultingStack) {
  // The stack in, the main stack out as "[hex]" per element (the alternate stack is dropped), or the error.
  const struct {
    const char* script;
    Stack in;
    std::string expected;
  } cases[] = {
      {"2 3 ADD", {}, "[05]"},
      {"DROP", {{0xaa}, {0xbb}}, "[aa]"},
      {"TOALTSTACK 7", {{0xaa}, {0xbb}}, "[aa][07]"},
      {"", {{0xaa}}, "[aa]"},
      {"", {}, ""},
      {"0", {}, "[]"},  // OP_0 pushes the empty value
      {"1 IF", {}, "1 conditional opcode wasn\u2019t closed before the end of the script"},
      {"1 CAT", {}, "during parsing: disabled opcode encountered: OP_CAT"},
      {"NIP", {{0xaa}}, "during interpretation: tried to retrieve element 1 from a stack with 1 elements"},
  };
  for (const auto& c : cases) {
    auto r = eval_script(assemble(c.script), c.in, Flags{}, test::FixedSighashChecker());
    std::string got;
    if (r.ok()) {
      // The brackets keep an empty element apart from an empty stack: the first gives "[]", the
      // second no text at all.
      for (const auto& v : r.value()) got += "[" + platform::hex_encode(v) + "]";
    } else {
      got = r.error().message();
    }
    EXPECT_EQ(got, c.expected) << c.script;
  }
}

// Builds errors by hand to reach the wording used when a detail is absent, such as a size or an
// opcode name, which the scripts in the tables above do not show.
TEST(Interpreter, ErrorTextsOfEveryScriptError) {
  ScriptError e = ScriptError::make(ScriptError::Kind::ScriptSize);
  EXPECT_EQ(e.message(), "Script size exceeded maxmimum (10000 bytes)");
  e = ScriptError::make(ScriptError::Kind::ExternalError);
  e.external = "boom";
  EXPECT_EQ(e.message(), "external error: boom");
  e = ScriptError::make(ScriptError::Kind::MissingRedeemScript);
  EXPECT_EQ(e.message(), "the script is P2SH, but there was no redeem script left on the stack");
  // With no opcode given, the message ends before the colon and name that the CAT rows expect.
  OpcodeError o{OpcodeError::Kind::Disabled, 0, 0, {}, {}};
  EXPECT_EQ(o.message(), "disabled opcode encountered");
  o = OpcodeError{OpcodeError::Kind::PushSize, 0, 0, {}, {}};
  EXPECT_EQ(o.message(), "push size exceeded maxmimum (520 bytes)");
  // The kind says DER but no DER error is attached, so the text falls back to "unknown"; the hash
  // type case below does the same.
  InterpreterError i{InterpreterError::Kind::SignatureEncoding, {}, {}, SignatureError{SignatureError::Kind::SigDER, {}, {}}, {}};
  EXPECT_EQ(i.message(), "signature encoding error: unknown signature DER encoding error");
  i.signature = SignatureError{SignatureError::Kind::SigHashType, {}, {}};
  EXPECT_EQ(i.message(), "signature encoding error: unknown signature hash type error");
}

// Passing means that random scripts of all lengths up to the bounds return a result; whether it is
// true or false does not matter, only that an error has a text.
TEST(Interpreter, MalformedScriptsNeverCrash) {
  // A fixed seed, together with plain remainders in place of library distributions, gives the same
  // scripts on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261219);
  test::FixedSighashChecker checker;
  const std::uint32_t flag_sets[] = {0, kP2sh | kCltv, 0x3fb};
  int errors = 0;
  for (int i = 0; i < 20'000; ++i) {
    // The lengths are 0 to 39 and 0 to 79, so empty scripts occur as well.
    Bytes sig(rng() % 40), pk(rng() % 80);
    for (auto& b : sig) b = static_cast<std::uint8_t>(rng());
    for (auto& b : pk) b = static_cast<std::uint8_t>(rng());
    // 0x51 + 0 to 15 covers OP_1 to OP_16. The check for an empty script must come first, since
    // there is no byte to overwrite then.
    if (i % 3 == 0 && !pk.empty()) pk[0] = static_cast<std::uint8_t>(0x51 + rng() % 16);  // push a small count
    const auto flags = flag_sets[i % 3];
    auto r = verify_script(sig, pk, Flags{flags}, checker);
    if (!r.ok()) {
      ++errors;
      EXPECT_FALSE(r.error().error.message().empty());
    }
  }
  // Without any error the text check in the loop would never have run and the test would prove
  // less than it seems to.
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace dravo_script
