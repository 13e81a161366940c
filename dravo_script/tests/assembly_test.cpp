#include <gtest/gtest.h>

#include "dravo_script/assembly.hpp"
#include "script_asm.hpp"

namespace dravo_script {
namespace {

using test::assemble;
using test::hex;

// A strict-DER signature (r = s = 1) followed by its hash type byte.
Bytes signature(std::uint8_t hash_type) {
  Bytes s = hex("300602010102010101");
  s.back() = hash_type;
  return s;
}

Bytes push(const Bytes& data) {
  Bytes s = data;
  s.insert(s.begin(), static_cast<std::uint8_t>(data.size()));
  return s;
}

TEST(ScriptAssembly, InstructionsAndNumbers) {
  const Bytes key(33, 0x02);
  const struct {
    Bytes script;
    std::string text;
  } cases[] = {
      {{}, ""},
      {assemble("DUP HASH160 [" + std::string(40, 'a') + "] EQUALVERIFY CHECKSIG"),
       "OP_DUP OP_HASH160 " + std::string(40, 'a') + " OP_EQUALVERIFY OP_CHECKSIG"},
      {hex("004f5160"), "0 -1 1 16"},
      {hex("0111" "02ff00" "0481000000"), "17 255 129"},  // pushes of up to 4 bytes read as script numbers
      {hex("0180"), "0"},                                   // negative zero
      {hex("05" "0102030405"), "0102030405"},
      {hex("ba"), "OP_UNKNOWN"},
      {hex("76" "4c05" "01"), "OP_DUP [error]"},  // a push running past the end
      {hex("7e"), "[error]"},                     // a disabled opcode does not parse
  };
  for (const auto& c : cases) EXPECT_EQ(script_to_assembly(c.script, false), c.text) << platform::hex_encode(c.script);
}

TEST(ScriptAssembly, SignatureHashTypesOnlyWhenAskedAndSpendable) {
  const std::string der = "3006020101020101";
  const struct {
    std::uint8_t hash_type;
    std::string shown;
  } cases[] = {
      {0x01, der + "[ALL]"},
      {0x02, der + "[NONE]"},
      {0x03, der + "[SINGLE]"},
      {0x81, der + "[ALL|ANYONECANPAY]"},
      {0x83, der + "[SINGLE|ANYONECANPAY]"},
      {0x04, der + "04"},  // no defined hash type: plain hex
      {0x21, der + "21"},  // extra bits
  };
  for (const auto& c : cases) {
    const Bytes script = push(signature(c.hash_type));
    EXPECT_EQ(script_to_assembly(script, true), c.shown) << int(c.hash_type);
    EXPECT_EQ(script_to_assembly(script, false), der + platform::hex_encode(Bytes{c.hash_type}));
  }
  // Not a DER signature: plain hex even with the flag.
  EXPECT_EQ(script_to_assembly(push(hex("310602010102010101")), true), "310602010102010101");
  // An unspendable script never decodes.
  const Bytes sig = push(signature(0x01));
  Bytes ret = sig;
  ret.insert(ret.begin(), op::OP_RETURN);
  EXPECT_EQ(script_to_assembly(ret, true), "OP_RETURN " + der + "01");
  // Nor does a script over 10,000 bytes.
  Bytes big = sig;
  big.resize(10'001, op::OP_NOP);
  EXPECT_EQ(script_to_assembly(big, true).substr(0, der.size() + 3), der + "01 ");
  big.resize(10'000);
  EXPECT_EQ(script_to_assembly(big, true).substr(0, der.size() + 5), der + "[ALL]");
}

}  // namespace
}  // namespace dravo_script
