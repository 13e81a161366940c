/*
 * Decodes script bytes into opcodes one at a time, writes opcodes and pushes back to bytes, and
 * converts between byte strings and the numbers and booleans they stand for. A table built at
 * compile time gives each byte value its class, and that class steers the parser: it decides
 * whether a payload follows, whether the byte is an error, or whether the byte stands alone.
 * Parsing works on a caller-owned view that shrinks with each call, so calling again on the same
 * view walks the script. Failures come back as error values whose text is built on request.
 */
#include "dravo_script/opcode.hpp"

#include <array>
#include <cstdio>
#include <limits>

#include "platform/panic.hpp"

namespace dravo_script {

namespace {

// Fills the whole table with Operation first and then overwrites the exceptions, so a byte not
// listed below counts as an ordinary operation. The fill has to stay first or it would erase the
// special classes.
constexpr std::array<OpClass, 256> make_class_table() {
  std::array<OpClass, 256> t{};
  for (auto& c : t) c = OpClass::Operation;
  t[0x00] = OpClass::SmallValue;
  // Covers both the direct pushes, whose byte is itself the length, and the three PUSHDATA forms,
  // whose length follows in the script.
  for (int b = 0x01; b <= 0x4e; ++b) t[b] = OpClass::LargeValue;
  t[0x4f] = OpClass::SmallValue;
  for (int b = 0x51; b <= 0x60; ++b) t[b] = OpClass::SmallValue;
  for (int b : {0x63, 0x64, 0x67, 0x68}) t[b] = OpClass::Control;
  for (int b : {0x50, 0x62, 0x65, 0x66, 0x89, 0x8a}) t[b] = OpClass::Reserved;
  for (int b = 0xba; b <= 0xff; ++b) t[b] = OpClass::Reserved;
  for (int b : {0x7e, 0x7f, 0x80, 0x81, 0x83, 0x84, 0x85, 0x86, 0x8d, 0x8e, 0x95, 0x96, 0x97, 0x98, 0x99, 0xab})
    t[b] = OpClass::Disabled;
  return t;
}
constexpr auto kClass = make_class_table();

// Returns nullptr for bytes whose name is computed from their value or that have no name;
// opcode_name handles those.
const char* fixed_name(std::uint8_t b) {
  switch (b) {
    case 0x00: return "OP_0";
    case 0x4c: return "OP_PUSHDATA1";
    case 0x4d: return "OP_PUSHDATA2";
    case 0x4e: return "OP_PUSHDATA4";
    case 0x4f: return "OP_1NEGATE";
    case 0x50: return "OP_RESERVED";
    case 0x61: return "OP_NOP";
    case 0x62: return "OP_VER";
    case 0x63: return "OP_IF";
    case 0x64: return "OP_NOTIF";
    case 0x65: return "OP_VERIF";
    case 0x66: return "OP_VERNOTIF";
    case 0x67: return "OP_ELSE";
    case 0x68: return "OP_ENDIF";
    case 0x69: return "OP_VERIFY";
    case 0x6a: return "OP_RETURN";
    case 0x6b: return "OP_TOALTSTACK";
    case 0x6c: return "OP_FROMALTSTACK";
    case 0x6d: return "OP_2DROP";
    case 0x6e: return "OP_2DUP";
    case 0x6f: return "OP_3DUP";
    case 0x70: return "OP_2OVER";
    case 0x71: return "OP_2ROT";
    case 0x72: return "OP_2SWAP";
    case 0x73: return "OP_IFDUP";
    case 0x74: return "OP_DEPTH";
    case 0x75: return "OP_DROP";
    case 0x76: return "OP_DUP";
    case 0x77: return "OP_NIP";
    case 0x78: return "OP_OVER";
    case 0x79: return "OP_PICK";
    case 0x7a: return "OP_ROLL";
    case 0x7b: return "OP_ROT";
    case 0x7c: return "OP_SWAP";
    case 0x7d: return "OP_TUCK";
    case 0x7e: return "OP_CAT";
    case 0x7f: return "OP_SUBSTR";
    case 0x80: return "OP_LEFT";
    case 0x81: return "OP_RIGHT";
    case 0x82: return "OP_SIZE";
    case 0x83: return "OP_INVERT";
    case 0x84: return "OP_AND";
    case 0x85: return "OP_OR";
    case 0x86: return "OP_XOR";
    case 0x87: return "OP_EQUAL";
    case 0x88: return "OP_EQUALVERIFY";
    case 0x89: return "OP_RESERVED1";
    case 0x8a: return "OP_RESERVED2";
    case 0x8b: return "OP_1ADD";
    case 0x8c: return "OP_1SUB";
    case 0x8d: return "OP_2MUL";
    case 0x8e: return "OP_2DIV";
    case 0x8f: return "OP_NEGATE";
    case 0x90: return "OP_ABS";
    case 0x91: return "OP_NOT";
    case 0x92: return "OP_0NOTEQUAL";
    case 0x93: return "OP_ADD";
    case 0x94: return "OP_SUB";
    case 0x95: return "OP_MUL";
    case 0x96: return "OP_DIV";
    case 0x97: return "OP_MOD";
    case 0x98: return "OP_LSHIFT";
    case 0x99: return "OP_RSHIFT";
    case 0x9a: return "OP_BOOLAND";
    case 0x9b: return "OP_BOOLOR";
    case 0x9c: return "OP_NUMEQUAL";
    case 0x9d: return "OP_NUMEQUALVERIFY";
    case 0x9e: return "OP_NUMNOTEQUAL";
    case 0x9f: return "OP_LESSTHAN";
    case 0xa0: return "OP_GREATERTHAN";
    case 0xa1: return "OP_LESSTHANOREQUAL";
    case 0xa2: return "OP_GREATERTHANOREQUAL";
    case 0xa3: return "OP_MIN";
    case 0xa4: return "OP_MAX";
    case 0xa5: return "OP_WITHIN";
    case 0xa6: return "OP_RIPEMD160";
    case 0xa7: return "OP_SHA1";
    case 0xa8: return "OP_SHA256";
    case 0xa9: return "OP_HASH160";
    case 0xaa: return "OP_HASH256";
    case 0xab: return "OP_CODESEPARATOR";
    case 0xac: return "OP_CHECKSIG";
    case 0xad: return "OP_CHECKSIGVERIFY";
    case 0xae: return "OP_CHECKMULTISIG";
    case 0xaf: return "OP_CHECKMULTISIGVERIFY";
    case 0xb0: return "OP_NOP1";
    case 0xb1: return "OP_CHECKLOCKTIMEVERIFY";
    default: return nullptr;
  }
}

// Reads the low byte first, so 00 02 gives 0x0200 = 512. It does no bounds check: the caller must
// make sure that b holds at least n bytes.
std::size_t read_le(ByteView b, std::size_t n) {
  std::size_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::size_t>(b[i]) << (8 * i);
  return v;
}

}  // namespace

OpClass classify_opcode_byte(std::uint8_t byte) { return kClass[byte]; }

std::string opcode_name(std::uint8_t b) {
  if (const char* n = fixed_name(b)) return n;
  if (b >= 0x01 && b <= 0x4b) return "PushdataBytelength";
  // The offset makes 0x51 into OP_1 and 0x60 into OP_16.
  if (b >= 0x51 && b <= 0x60) return "OP_" + std::to_string(b - 0x50);
  // Numbering continues from OP_NOP1 at 0xb0, so 0xb2 gives 2 + 1 = OP_NOP3 and 0xb9 gives
  // OP_NOP10.
  if (b >= 0xb2 && b <= 0xb9) return "OP_NOP" + std::to_string(b - 0xb0 + 1);
  // The longest result, such as Unknown(0xff), takes 13 characters plus the terminator, so it
  // fits.
  char buf[16];
  std::snprintf(buf, sizeof buf, "Unknown(0x%02x)", b);
  return buf;
}

// Each kind reads just its own fields, so the zeros and empty optionals that parse_opcode puts in
// the others never reach the text.
std::string OpcodeError::message() const {
  switch (kind) {
    case Kind::Read:
      return "expected " + std::to_string(expected_bytes) + " bytes, but only " + std::to_string(available_bytes) +
             " bytes available";
    case Kind::Disabled:
      return disabled ? "disabled opcode encountered: " + opcode_name(*disabled) : "disabled opcode encountered";
    case Kind::PushSize:
      return size ? "push size (" + std::to_string(*size) + " bytes) exceeded maxmimum (520 bytes)"
                  : "push size exceeded maxmimum (520 bytes)";
  }
  return {};
}

// Takes one opcode off the front of rest. An empty optional means the script has ended, which is
// distinct from an error. Whatever the outcome, a non-empty rest gets shorter, so a loop that
// calls this until it gets nullopt terminates even if it carries on after errors.
std::optional<platform::Result<Opcode, OpcodeError>> parse_opcode(ByteView& rest) {
  if (rest.empty()) return std::nullopt;
  const std::uint8_t b = rest[0];
  ByteView after = rest.subspan(1);
  const OpClass cls = kClass[b];
  if (cls == OpClass::LargeValue) {
    // For 0x01 to 0x4b the opcode byte is the payload length; the PUSHDATA forms replace it below.
    std::size_t len = b;
    if (b >= op::OP_PUSHDATA1) {
      const std::size_t field = b == op::OP_PUSHDATA1 ? 1 : b == op::OP_PUSHDATA2 ? 2 : 4;
      if (after.size() < field) {
        // A truncated push leaves no reliable point to resume from, so the remainder is dropped
        // and the next call reports the end. The sizes for the error come from after, which this
        // does not change.
        rest = {};
        return platform::Result<Opcode, OpcodeError>(
            platform::err(OpcodeError{OpcodeError::Kind::Read, field, after.size(), {}, {}}));
      }
      len = read_le(after, field);
      after = after.subspan(field);
    }
    if (after.size() < len) {
      // Here the counts describe the payload alone: 05 aa bb reports 5 bytes expected and 2
      // available.
      const std::size_t avail = after.size();
      rest = {};
      return platform::Result<Opcode, OpcodeError>(
          platform::err(OpcodeError{OpcodeError::Kind::Read, len, avail, {}, {}}));
    }
    // Advancing before the size check means that an oversized push is skipped whole, and the next
    // call starts at the opcode behind it rather than inside its data.
    rest = after.subspan(len);
    if (len > LargeValue::MAX_SIZE)  // only OP_PUSHDATA2/4 can declare this much
      return platform::Result<Opcode, OpcodeError>(
          platform::err(OpcodeError{OpcodeError::Kind::PushSize, 0, 0, {}, len}));
    return platform::Result<Opcode, OpcodeError>(Opcode{cls, b, after.first(len)});
  }
  rest = after;
  // A disabled opcode uses up just its own byte, so parsing can continue after the error.
  if (cls == OpClass::Disabled)
    return platform::Result<Opcode, OpcodeError>(
        platform::err(OpcodeError{OpcodeError::Kind::Disabled, 0, 0, b, {}}));
  return platform::Result<Opcode, OpcodeError>(Opcode{cls, b, {}});
}

namespace {
// Expects a SmallValue byte. OP_0 pushes an empty string, not a zero byte; 0x81 is the script
// number -1 (magnitude 1 with the sign bit set); 0x51 to 0x60 give 1 to 16.
Bytes small_value_bytes(std::uint8_t b) {
  if (b == op::OP_0) return {};
  if (b == op::OP_1NEGATE) return {0x81};
  return {static_cast<std::uint8_t>(b - op::OP_1 + 1)};
}
// Writes the opcode byte, then the length field if the form has one, then the data. The given form
// is kept rather than the shortest one chosen, so a parsed push comes back out with the same
// bytes. The caller must pair b with data of a fitting size.
void serialize_push(std::uint8_t b, ByteView data, bool small, Bytes& out) {
  out.push_back(b);
  if (small) return;
  // Direct pushes get no field because the opcode byte already states the length.
  std::size_t field = b == op::OP_PUSHDATA1 ? 1 : b == op::OP_PUSHDATA2 ? 2 : b == op::OP_PUSHDATA4 ? 4 : 0;
  if (data.size() > std::numeric_limits<std::uint32_t>::max())
    platform::panic("a push holds at most `LargeValue::MAX_SIZE` bytes");
  // Low byte first, mirroring read_le: 300 bytes under OP_PUSHDATA2 write 2c 01.
  for (std::size_t i = 0; i < field; ++i) out.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
}
}  // namespace

Bytes push_value_bytes(const PushValue& p) { return p.is_small() ? small_value_bytes(p.byte) : p.data; }
Bytes push_value_bytes(const Opcode& p) {
  return p.cls == OpClass::SmallValue ? small_value_bytes(p.byte) : Bytes(p.data.begin(), p.data.end());
}
void serialize_opcode(const PushValue& p, Bytes& out) { serialize_push(p.byte, p.data, p.is_small(), out); }
void serialize_opcode(const Opcode& p, Bytes& out) {
  // Anything other than a LargeValue is written as its single byte.
  serialize_push(p.byte, p.data, p.cls != OpClass::LargeValue, out);
}
Bytes serialize_opcode(const PushValue& p) {
  Bytes out;
  serialize_opcode(p, out);
  return out;
}

std::string ScriptNumError::message() const {
  if (kind == Kind::NonMinimalEncoding) return "non-minimal encoding of script number";
  return "script number overflow: max: " + std::to_string(max_size) + ", actual: " + std::to_string(actual);
}

// Script numbers are little-endian magnitudes with the sign in the top bit of the last byte: e8 83
// has magnitude 0x03e8 and the sign set, so it is -1000. The empty string is zero.
platform::Result<std::int64_t, ScriptNumError> decode_script_num(ByteView v, bool require_minimal,
                                                                 std::size_t max_size) {
  using R = platform::Result<std::int64_t, ScriptNumError>;
  if (v.size() > max_size) return R(platform::err(ScriptNumError{ScriptNumError::Kind::Overflow, {}, max_size, v.size()}));
  if (v.empty()) return R(std::int64_t{0});
  // A last byte that carries nothing but a sign is allowed only when the byte before it already
  // uses its top bit. So ff 00 (255) passes, while 7f 00 and a lone 80 (negative zero) are
  // rejected.
  if (require_minimal && (v.back() & 0x7f) == 0 && (v.size() == 1 || (v[v.size() - 2] & 0x80) == 0))
    return R(platform::err(ScriptNumError{ScriptNumError::Kind::NonMinimalEncoding, Bytes(v.begin(), v.end()), 0, 0}));
  if (v.size() > 8) {
    // The minimum int64 has magnitude 2^63, which fills eight bytes and pushes the sign into a
    // ninth. It is the one nine-byte value accepted, and only if max_size lets it through.
    static constexpr std::uint8_t kMin[9] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0x80};
    if (v.size() == 9 && std::equal(v.begin(), v.end(), kMin)) return R(std::numeric_limits<std::int64_t>::min());
    return R(platform::err(ScriptNumError{ScriptNumError::Kind::Overflow, {}, 8, v.size()}));
  }
  std::uint64_t mag = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The sign bit is masked off the last byte so that it does not count towards the magnitude.
    const std::uint8_t byte = i + 1 == v.size() ? static_cast<std::uint8_t>(v[i] & 0x7f) : v[i];
    mag |= static_cast<std::uint64_t>(byte) << (8 * i);
  }
  const auto m = static_cast<std::int64_t>(mag);  // at most 2^63 - 1
  return R((v.back() & 0x80) ? -m : m);
}

// Produces the minimal form that decode_script_num accepts, with zero as the empty string.
Bytes encode_script_num(std::int64_t v) {
  Bytes out;
  if (v == 0) return out;
  const bool neg = v < 0;
  // Negating in unsigned arithmetic avoids the signed overflow that -v would cause for the minimum
  // int64.
  std::uint64_t mag = neg ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
  while (mag) {
    out.push_back(static_cast<std::uint8_t>(mag & 0xff));
    mag >>= 8;
  }
  // If the top magnitude byte already uses its high bit, the sign needs a byte of its own: 255
  // becomes ff 00 and -255 becomes ff 80. Otherwise the sign is folded in, so -1 becomes 81.
  if (out.back() & 0x80) out.push_back(neg ? 0x80 : 0x00);
  else if (neg) out.back() |= 0x80;
  return out;
}

// The first non-zero byte decides. It means false only if it is the last byte and equals 0x80,
// which is negative zero: 00 80 is false, but 80 00 is true. Empty and all-zero strings are false
// at any length.
bool cast_to_bool(ByteView v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] != 0) return !(i + 1 == v.size() && v[i] == 0x80);
  return false;
}

}  // namespace dravo_script
