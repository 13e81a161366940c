#pragma once
// Static analyses of scripts: signature-operation counts and the standard locking-script templates.
#include <cstdint>
#include <optional>
#include <vector>

#include "dravo_script/opcode.hpp"

namespace dravo_script {

// Signature operations of a script; `accurate` counts OP_n OP_CHECKMULTISIG as n instead of 20.
// Never fails: a truncated push ends the count.
std::uint32_t sig_op_count(ByteView script, bool accurate);

// Every opcode of the script (reserved ones included), viewing into it; the first OpcodeError otherwise.
[[nodiscard]] platform::Result<std::vector<Opcode>, OpcodeError> parse_script(ByteView script);

struct LockScriptTemplate {
  enum class Kind : std::uint8_t { PubKeyHash, ScriptHash, MultiSig, NullData, PubKey };
  Kind kind = Kind::PubKeyHash;
  Bytes hash;                 // PubKeyHash, ScriptHash: 20 bytes
  std::uint8_t required = 0;  // MultiSig: m
  std::vector<Bytes> values;  // MultiSig: the keys; NullData: the pushed values; PubKey: the key
  friend bool operator==(const LockScriptTemplate&, const LockScriptTemplate&) = default;
};

[[nodiscard]] std::optional<LockScriptTemplate> solve(std::span<const Opcode> ops);

}  // namespace dravo_script
