#pragma once
// The standard locking-script templates, recognised in a parsed script.
#include <cstdint>
#include <optional>
#include <vector>

#include "dravo_script/opcode.hpp"

namespace dravo_script {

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
