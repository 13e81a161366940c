#pragma once
// Opcodes of the transparent script language: the opcode set, parsing one opcode, push values and
// their serialization, script numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace dravo_script {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kMaxScriptSize = 10'000;
inline constexpr std::size_t kMaxOpCount = 201;
inline constexpr std::size_t kMaxStackSize = 1'000;
inline constexpr std::size_t kMaxPubKeysPerMultisig = 20;

namespace op {
inline constexpr std::uint8_t OP_0 = 0x00, OP_PUSHDATA1 = 0x4c, OP_PUSHDATA2 = 0x4d, OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f, OP_RESERVED = 0x50, OP_1 = 0x51, OP_16 = 0x60, OP_NOP = 0x61, OP_VER = 0x62, OP_IF = 0x63,
    OP_NOTIF = 0x64, OP_VERIF = 0x65, OP_VERNOTIF = 0x66, OP_ELSE = 0x67, OP_ENDIF = 0x68, OP_VERIFY = 0x69,
    OP_RETURN = 0x6a, OP_TOALTSTACK = 0x6b, OP_FROMALTSTACK = 0x6c, OP_2DROP = 0x6d, OP_2DUP = 0x6e,
    OP_3DUP = 0x6f, OP_2OVER = 0x70, OP_2ROT = 0x71, OP_2SWAP = 0x72, OP_IFDUP = 0x73, OP_DEPTH = 0x74,
    OP_DROP = 0x75, OP_DUP = 0x76, OP_NIP = 0x77, OP_OVER = 0x78, OP_PICK = 0x79, OP_ROLL = 0x7a, OP_ROT = 0x7b,
    OP_SWAP = 0x7c, OP_TUCK = 0x7d, OP_CAT = 0x7e, OP_SIZE = 0x82, OP_EQUAL = 0x87, OP_EQUALVERIFY = 0x88,
    OP_RESERVED1 = 0x89, OP_RESERVED2 = 0x8a, OP_1ADD = 0x8b, OP_1SUB = 0x8c, OP_NEGATE = 0x8f, OP_ABS = 0x90,
    OP_NOT = 0x91, OP_0NOTEQUAL = 0x92, OP_ADD = 0x93, OP_SUB = 0x94, OP_BOOLAND = 0x9a, OP_BOOLOR = 0x9b,
    OP_NUMEQUAL = 0x9c, OP_NUMEQUALVERIFY = 0x9d, OP_NUMNOTEQUAL = 0x9e, OP_LESSTHAN = 0x9f, OP_GREATERTHAN = 0xa0,
    OP_LESSTHANOREQUAL = 0xa1, OP_GREATERTHANOREQUAL = 0xa2, OP_MIN = 0xa3, OP_MAX = 0xa4, OP_WITHIN = 0xa5,
    OP_RIPEMD160 = 0xa6, OP_SHA1 = 0xa7, OP_SHA256 = 0xa8, OP_HASH160 = 0xa9, OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab, OP_CHECKSIG = 0xac, OP_CHECKSIGVERIFY = 0xad, OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf, OP_NOP1 = 0xb0, OP_CHECKLOCKTIMEVERIFY = 0xb1, OP_NOP3 = 0xb2,
    OP_NOP10 = 0xb9;
}  // namespace op

// The data-carrying pushes (PushdataBytelength, OP_PUSHDATA1/2/4); none carries more than MAX_SIZE bytes.
struct LargeValue {
  static constexpr std::size_t MAX_SIZE = 520;
};

// What one opcode byte is, before any data is read.
enum class OpClass : std::uint8_t { SmallValue, LargeValue, Control, Operation, Reserved, Disabled };
OpClass classify_opcode_byte(std::uint8_t byte);
// The debug name of an opcode byte ("OP_DUP", "PushdataBytelength", "Unknown(0xba)").
std::string opcode_name(std::uint8_t byte);

struct OpcodeError {
  enum class Kind : std::uint8_t { Read, Disabled, PushSize };
  Kind kind = Kind::Read;
  std::size_t expected_bytes = 0;   // Read
  std::size_t available_bytes = 0;  // Read
  std::optional<std::uint8_t> disabled;  // Disabled: the opcode
  std::optional<std::size_t> size;       // PushSize: the declared length
  std::string message() const;
  friend bool operator==(const OpcodeError&, const OpcodeError&) = default;
};

// One parsed opcode, viewing into the script it came from. For pushes `byte` is the opcode byte
// (which fixes the push form) and `data` the pushed bytes of a large value.
struct Opcode {
  OpClass cls = OpClass::Operation;  // never Disabled
  std::uint8_t byte = 0;
  ByteView data;
  bool is_push() const { return cls == OpClass::SmallValue || cls == OpClass::LargeValue; }
};

// Reads one opcode from the front of `rest`, advancing it. None at the end of the script. After
// PushSize `rest` is advanced past the push, so a walk can resume; after Read it is emptied.
[[nodiscard]] std::optional<platform::Result<Opcode, OpcodeError>> parse_opcode(ByteView& rest);

// An owned push value: a small value (OP_0, OP_1NEGATE, OP_1..OP_16) or a large value.
struct PushValue {
  std::uint8_t byte = op::OP_0;  // the opcode byte
  Bytes data;                    // large values only
  bool is_small() const { return byte == op::OP_0 || byte == op::OP_1NEGATE || (byte >= op::OP_1 && byte <= op::OP_16); }
  friend bool operator==(const PushValue&, const PushValue&) = default;
};

// The stack value a push pushes.
Bytes push_value_bytes(const PushValue& p);
Bytes push_value_bytes(const Opcode& p);
void serialize_opcode(const PushValue& p, Bytes& out);
void serialize_opcode(const Opcode& p, Bytes& out);
Bytes serialize_opcode(const PushValue& p);

// Script numbers.
struct ScriptNumError {
  enum class Kind : std::uint8_t { NonMinimalEncoding, Overflow };
  Kind kind = Kind::Overflow;
  Bytes bytes;  // NonMinimalEncoding
  std::size_t max_size = 0, actual = 0;
  std::string message() const;
  friend bool operator==(const ScriptNumError&, const ScriptNumError&) = default;
};
inline constexpr std::size_t kDefaultNumSize = 4;
[[nodiscard]] platform::Result<std::int64_t, ScriptNumError> decode_script_num(ByteView v, bool require_minimal,
                                                                                std::size_t max_size = kDefaultNumSize);
Bytes encode_script_num(std::int64_t v);

// Truth of a stack value (false for all zeros and negative zero).
bool cast_to_bool(ByteView v);

}  // namespace dravo_script
