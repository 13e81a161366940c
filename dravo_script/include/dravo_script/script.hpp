#pragma once
// Walks over a whole script's opcodes: parsing it, counting its signature operations, its shape.
#include <cstdint>
#include <vector>

#include "dravo_script/opcode.hpp"

namespace dravo_script {

// Every opcode of the script (reserved ones included), viewing into it; the first OpcodeError otherwise.
[[nodiscard]] platform::Result<std::vector<Opcode>, OpcodeError> parse_script(ByteView script);

// Signature operations of a script; `accurate` counts OP_n OP_CHECKMULTISIG as n instead of 20.
// Never fails: a truncated push ends the count.
std::uint32_t sig_op_count(ByteView script, bool accurate);

// Every opcode a push (OP_RESERVED and a push failing only with PushSize count as pushes).
[[nodiscard]] bool is_push_only(ByteView script);
// Exactly OP_HASH160 <direct push of 20 bytes> OP_EQUAL.
[[nodiscard]] bool is_pay_to_script_hash(ByteView script);

}  // namespace dravo_script
