/*
 * Reads whole scripts: counts signature checks, lists opcodes, and tests for the push-only and
 * pay-to-script-hash forms. The count and the pay-to-script-hash test work on raw bytes, while the
 * other two loop on `parse_opcode`, which moves a view forward and returns nothing at the end.
 */
#include "dravo_script/script.hpp"

#include <array>

namespace dravo_script {

namespace {
constexpr std::array<bool, 256> make_disabled_table() {
  std::array<bool, 256> t{};
  for (int b : {0x7e, 0x7f, 0x80, 0x81, 0x83, 0x84, 0x85, 0x86, 0x8d, 0x8e, 0x95, 0x96, 0x97, 0x98, 0x99, 0xab}) t[b] = true;
  return t;
}
constexpr auto kDisabled = make_disabled_table();
}  // namespace

// A direct walk over the bytes with the outcomes of `parse_opcode`: a truncated push ends the count, a
// disabled opcode or an oversized push is skipped and forgets the previous opcode.
std::uint32_t sig_op_count(ByteView script, bool accurate) {
  std::uint32_t n = 0;
  int prev = -1;
  const std::uint8_t* p = script.data();
  const std::uint8_t* const end = p + script.size();
  while (p < end) {
    const std::uint8_t b = *p++;
    if (b <= op::OP_PUSHDATA4 && b != op::OP_0) {
      std::size_t len = b;
      if (b >= op::OP_PUSHDATA1) {
        const std::size_t field = b == op::OP_PUSHDATA1 ? 1 : b == op::OP_PUSHDATA2 ? 2 : 4;
        // Comparing with the bytes left, rather than adding to `p` first, keeps the pointer from
        // passing `end`.
        if (static_cast<std::size_t>(end - p) < field) break;
        len = 0;
        // The length is little-endian: 09 02 gives 9 + 2 * 256 = 521.
        for (std::size_t i = 0; i < field; ++i) len |= static_cast<std::size_t>(p[i]) << (8 * i);
        p += field;
      }
      if (static_cast<std::size_t>(end - p) < len) break;
      p += len;
      prev = len > LargeValue::MAX_SIZE ? -1 : b;
      continue;
    }
    if (kDisabled[b]) {
      prev = -1;
      continue;
    }
    if (b == op::OP_CHECKSIG || b == op::OP_CHECKSIGVERIFY) {
      n += 1;
    } else if (b == op::OP_CHECKMULTISIG || b == op::OP_CHECKMULTISIGVERIFY) {
      // With `accurate`, OP_3 right before the opcode adds 3; without such a small number the full
      // 20 is charged.
      if (accurate && prev >= op::OP_1 && prev <= op::OP_16) n += static_cast<std::uint32_t>(prev - op::OP_1 + 1);
      else n += 20;
    }
    prev = b;
  }
  return n;
}

platform::Result<std::vector<Opcode>, OpcodeError> parse_script(ByteView script) {
  std::vector<Opcode> out;
  ByteView rest = script;
  while (auto r = parse_opcode(rest)) {
    if (!r->ok()) return platform::err(r->error());
    out.push_back(r->value());
  }
  return out;
}

bool is_push_only(ByteView script) {
  ByteView rest = script;
  while (auto r = parse_opcode(rest)) {
    if (!r->ok()) {
      // An oversized push is still a push, so the walk goes on; other errors make the answer
      // false.
      if (r->error().kind == OpcodeError::Kind::PushSize) continue;
      return false;
    }
    const Opcode& o = r->value();
    if (!o.is_push() && !(o.cls == OpClass::Reserved && o.byte == op::OP_RESERVED)) return false;
  }
  return true;
}

bool is_pay_to_script_hash(ByteView s) {
  // 1 + 1 + 20 + 1 = 23 bytes, so a hash pushed with OP_PUSHDATA1 does not match.
  return s.size() == 23 && s[0] == op::OP_HASH160 && s[1] == 20 && s[22] == op::OP_EQUAL;
}

}  // namespace dravo_script
