/*
 * Renders a script as one line of text by parsing it opcode by opcode and turning each into a
 * word. The choice runs from small values over short numbers and signatures to plain hex, and the
 * first that fits wins; other opcodes are shown by name.
 */
#include "dravo_script/assembly.hpp"

#include "dravo_script/signature.hpp"
#include "platform/hex.hpp"

namespace dravo_script {

namespace {

// 0x81 gives "ALL|ANYONECANPAY"; an empty result means the low five bits name no known type.
std::string hash_type_name(std::uint8_t b) {
  std::string name;
  switch (b & 0x1f) {
    case 1: name = "ALL"; break;
    case 2: name = "NONE"; break;
    case 3: name = "SINGLE"; break;
    default: return {};
  }
  if (b & 0x80) name += "|ANYONECANPAY";
  return name;
}

// A push that looks like a signature: strict DER with a defined hash type (high s allowed, as the
// text only shows what the script carries).
std::string signature_text(ByteView data) {
  // The shortest strict DER signature is 8 bytes, plus one for the hash type.
  if (data.size() < 9) return {};
  const std::string ht = hash_type_name(data.back());
  if (ht.empty()) return {};
  auto decoded = decode_signature(data, /*require_low_s=*/false, /*strict_hash_type=*/true);
  if (!decoded.ok() || !decoded->has_value()) return {};
  return platform::hex_encode(data.first(data.size() - 1)) + "[" + ht + "]";
}

std::string operation_name(std::uint8_t b) {
  std::string n = opcode_name(b);
  // Bytes no opcode is assigned to.
  if (n.rfind("Unknown(", 0) == 0) return "OP_UNKNOWN";
  return n;
}

std::string instruction_text(const Opcode& op, bool decode_sighash) {
  if (op.cls == OpClass::SmallValue) {
    if (op.byte == op::OP_0) return "0";
    if (op.byte == op::OP_1NEGATE) return "-1";
    return std::to_string(op.byte - op::OP_1 + 1);
  }
  if (op.cls == OpClass::LargeValue) {
    if (op.data.size() <= 4) {
      // Non-minimal encodings are accepted, so pushes of 0x05 and 0x05 0x00 both show as 5.
      auto n = decode_script_num(op.data, /*require_minimal=*/false);
      if (n.ok()) return std::to_string(*n);
    }
    if (decode_sighash) {
      if (auto s = signature_text(op.data); !s.empty()) return s;
    }
    return platform::hex_encode(op.data);
  }
  return operation_name(op.byte);
}

}  // namespace

std::string script_to_assembly(ByteView script, bool decode_sighash) {
  if (script.size() > kMaxScriptSize || (!script.empty() && script[0] == op::OP_RETURN)) decode_sighash = false;
  std::string out;
  ByteView rest = script;
  while (auto next = parse_opcode(rest)) {
    if (!out.empty()) out += ' ';
    if (!next->ok()) {
      out += "[error]";
      // The walk ends even after PushSize, where parse_opcode could go on.
      break;
    }
    out += instruction_text(next->value(), decode_sighash);
  }
  return out;
}

}  // namespace dravo_script
