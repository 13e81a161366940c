#pragma once
// The script vocabulary the wallet builds and inspects scripts in: pushes, control and operation
// opcodes, reserved (bad) opcodes, and the item parser with its three collection modes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace dravo_transparent {

inline constexpr std::size_t kMaxPushSize = 520;

namespace op {
inline constexpr std::uint8_t OP_0 = 0x00, OP_PUSHDATA1 = 0x4c, OP_PUSHDATA2 = 0x4d, OP_PUSHDATA4 = 0x4e,
                              OP_1NEGATE = 0x4f, OP_1 = 0x51, OP_16 = 0x60, OP_IF = 0x63, OP_NOTIF = 0x64,
                              OP_ELSE = 0x67, OP_ENDIF = 0x68, OP_RETURN = 0x6a, OP_DUP = 0x76, OP_EQUAL = 0x87,
                              OP_EQUALVERIFY = 0x88, OP_HASH160 = 0xa9, OP_CODESEPARATOR = 0xab, OP_CHECKSIG = 0xac,
                              OP_CHECKMULTISIG = 0xae;
}  // namespace op

// A push: SmallValue (OP_0, OP_1NEGATE, OP_1..OP_16) or LargeValue (PushdataBytelength, OP_PUSHDATA1/2/4).
struct PushValue {
  enum class Form : std::uint8_t { SmallValue, PushdataBytelength, Pushdata1, Pushdata2, Pushdata4 };
  Form form = Form::SmallValue;
  std::uint8_t small = op::OP_0;        // SmallValue: the opcode byte
  std::vector<std::uint8_t> data;       // LargeValue: the pushed bytes

  static PushValue small_value(std::uint8_t opcode) { return PushValue{Form::SmallValue, opcode, {}}; }
  // The value a SmallValue pushes as bytes (empty, 0x81, or 1..16); LargeValue data as is.
  std::vector<std::uint8_t> value() const;
  std::size_t serialized_size() const;
  void write(std::vector<std::uint8_t>& out) const;
  std::string debug() const;
  friend bool operator==(const PushValue&, const PushValue&) = default;
};

// A good item: a push, a control opcode (OP_IF, OP_NOTIF, OP_ELSE, OP_ENDIF) or an operation.
struct Opcode {
  enum class Kind : std::uint8_t { PushValue, Control, Operation };
  Kind kind = Kind::Operation;
  std::uint8_t byte = 0;  // Control / Operation
  PushValue push;         // PushValue

  static Opcode operation(std::uint8_t b) { return Opcode{Kind::Operation, b, {}}; }
  static Opcode push_value(PushValue p) { return Opcode{Kind::PushValue, 0, std::move(p)}; }
  std::size_t serialized_size() const { return kind == Kind::PushValue ? push.serialized_size() : 1; }
  void write(std::vector<std::uint8_t>& out) const;
  std::string debug() const;
  friend bool operator==(const Opcode&, const Opcode&) = default;
};

// OP_RESERVED, OP_VER, OP_VERIF, OP_VERNOTIF, OP_RESERVED1, OP_RESERVED2, or Unknown (0xba and above).
struct BadOpcodeKind {
  std::uint8_t byte = 0;
  std::string debug() const;
  friend bool operator==(const BadOpcodeKind&, const BadOpcodeKind&) = default;
};

// One parsed item: Good(opcode) or Bad(reserved kind).
struct ParsedItem {
  std::variant<Opcode, BadOpcodeKind> item;
  bool good() const { return item.index() == 0; }
};

// Opcodes that are a parse error wherever they appear.
enum class DisabledOpcode : std::uint8_t {
  OP_CAT = 0x7e,
  OP_SUBSTR = 0x7f,
  OP_LEFT = 0x80,
  OP_RIGHT = 0x81,
  OP_INVERT = 0x83,
  OP_AND = 0x84,
  OP_OR = 0x85,
  OP_XOR = 0x86,
  OP_2MUL = 0x8d,
  OP_2DIV = 0x8e,
  OP_MUL = 0x95,
  OP_DIV = 0x96,
  OP_MOD = 0x97,
  OP_LSHIFT = 0x98,
  OP_RSHIFT = 0x99,
  OP_CODESEPARATOR = 0xab,
};

struct OpcodeParseError {
  enum class Kind : std::uint8_t { Disabled, Read, PushSize };
  Kind kind = Kind::Read;
  DisabledOpcode opcode{};  // Disabled
  std::size_t size = 0;     // PushSize
  std::string debug() const;
  friend bool operator==(const OpcodeParseError&, const OpcodeParseError&) = default;
};

// Reads one item from the front of `rest` (advancing it); none at the end of the script.
[[nodiscard]] std::optional<platform::Result<ParsedItem, OpcodeParseError>> next_script_opcode(
    std::span<const std::uint8_t>& rest);

// Every item of a script with its parse errors in place, as a debug listing shows them: the walk goes on
// after a disabled opcode and after an oversized push whose data is present; a push cut short ends it.
[[nodiscard]] std::vector<platform::Result<ParsedItem, OpcodeParseError>> script_items_and_errors(
    std::span<const std::uint8_t> s);

// Why a collection stopped: a parse error, a bad item, or (pushes mode) a non-push opcode.
struct ScriptCollectError {
  std::variant<OpcodeParseError, BadOpcodeKind, Opcode> cause;
};

// Items mode: every item must be good.
[[nodiscard]] platform::Result<std::vector<Opcode>, ScriptCollectError> script_items(std::span<const std::uint8_t> s);
// Items with reserved kinds kept: fails only at a parse error.
[[nodiscard]] platform::Result<std::vector<ParsedItem>, ScriptCollectError> script_items_with_reserved(
    std::span<const std::uint8_t> s);
// Pushes only.
[[nodiscard]] platform::Result<std::vector<PushValue>, ScriptCollectError> script_pushes(std::span<const std::uint8_t> s);

std::vector<std::uint8_t> serialize_items(std::span<const Opcode> items);
std::size_t serialized_size(std::span<const Opcode> items);

// The minimal push of the bytes; none above kMaxPushSize.
std::optional<PushValue> push_value_from_bytes(std::span<const std::uint8_t> bytes);
// The minimal push of a script number (little-endian signed magnitude, zero as no bytes).
PushValue push_script_number(std::int64_t n);

// The standard classes a locking or redeem script can have.
struct ScriptClass {
  enum class Kind : std::uint8_t { PubKeyHash, ScriptHash, Multisig, PubKey, NullData };
  Kind kind = Kind::PubKeyHash;
  std::vector<std::uint8_t> hash;                 // PubKeyHash / ScriptHash: 20 bytes
  std::uint8_t required = 0;                      // Multisig m
  std::vector<std::vector<std::uint8_t>> keys;    // Multisig keys / PubKey key
};
std::optional<ScriptClass> classify_script(std::span<const Opcode> items);

}  // namespace dravo_transparent
