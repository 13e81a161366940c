/*
 * Matches a parsed script against known output forms by opcode count and position, and pulls out
 * the hash, keys or data. The forms are tried in order; once a script starts with OP_RETURN or
 * ends with OP_CHECKMULTISIG, a mismatch inside ends the search at once.
 */
#include "dravo_script/solver.hpp"

#include <array>

namespace dravo_script {

namespace {
bool is_op(const Opcode& o, std::uint8_t b) {
  return o.byte == b && (o.cls == OpClass::Operation || o.cls == OpClass::Control);
}
bool direct_push(const Opcode& o, std::size_t n) {
  // The opcode must itself be the length, so 20 bytes behind OP_PUSHDATA1 are no match.
  return o.cls == OpClass::LargeValue && o.byte < op::OP_PUSHDATA1 && o.data.size() == n;
}
std::optional<unsigned> small_number(const Opcode& o) {
  // OP_3 gives 3; OP_0 and OP_1NEGATE give nothing.
  if (o.cls == OpClass::SmallValue && o.byte >= op::OP_1 && o.byte <= op::OP_16) return o.byte - op::OP_1 + 1u;
  return std::nullopt;
}
bool valid_multisig_key(const Opcode& o) {
  if (o.cls != OpClass::LargeValue || o.data.empty()) return false;
  const std::uint8_t f = o.data[0];
  return (o.data.size() == 33 && (f == 0x02 || f == 0x03)) ||
         (o.data.size() == 65 && (f == 0x04 || f == 0x06 || f == 0x07));
}
}  // namespace

std::optional<LockScriptTemplate> solve(std::span<const Opcode> ops) {
  using K = LockScriptTemplate::Kind;
  const std::size_t n = ops.size();
  if (n == 5 && is_op(ops[0], op::OP_DUP) && is_op(ops[1], op::OP_HASH160) && direct_push(ops[2], 20) &&
      is_op(ops[3], op::OP_EQUALVERIFY) && is_op(ops[4], op::OP_CHECKSIG))
    return LockScriptTemplate{K::PubKeyHash, Bytes(ops[2].data.begin(), ops[2].data.end()), 0, {}};
  if (n == 3 && is_op(ops[0], op::OP_HASH160) && direct_push(ops[1], 20) && is_op(ops[2], op::OP_EQUAL))
    return LockScriptTemplate{K::ScriptHash, Bytes(ops[1].data.begin(), ops[1].data.end()), 0, {}};
  if (n == 2 && (direct_push(ops[0], 33) || direct_push(ops[0], 65)) && is_op(ops[1], op::OP_CHECKSIG))
    return LockScriptTemplate{K::PubKey, {}, 0, {Bytes(ops[0].data.begin(), ops[0].data.end())}};
  if (n >= 1 && is_op(ops[0], op::OP_RETURN)) {
    LockScriptTemplate t{K::NullData, {}, 0, {}};
    for (std::size_t i = 1; i < n; ++i) {
      // Only pushes may follow OP_RETURN; OP_RETURN alone matches with no values.
      if (!ops[i].is_push()) return std::nullopt;
      t.values.push_back(push_value_bytes(ops[i]));
    }
    return t;
  }
  if (n >= 3 && is_op(ops[n - 1], op::OP_CHECKMULTISIG)) {
    const auto m = small_number(ops[0]);
    const auto keys = small_number(ops[n - 2]);
    // For `2 k1 k2 k3 3 CHECKMULTISIG` n is 6, and 6 - 3 equals the 3 keys claimed.
    if (!m || !keys || *keys < *m || n - 3 != *keys) return std::nullopt;
    LockScriptTemplate t{K::MultiSig, {}, static_cast<std::uint8_t>(*m), {}};
    // The keys sit at 1 to n - 3, between the two counts.
    for (std::size_t i = 1; i + 2 < n; ++i) {
      if (!valid_multisig_key(ops[i])) return std::nullopt;
      t.values.emplace_back(ops[i].data.begin(), ops[i].data.end());
    }
    return t;
  }
  return std::nullopt;
}

}  // namespace dravo_script
