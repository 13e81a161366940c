/*
 * Parses script bytes into opcodes, writes them back, builds push values and matches parsed
 * scripts against the standard templates. Parsing rests on next_script_opcode, which takes one
 * item from the front of a span and moves the span past it; the collecting functions loop over it
 * and differ in what they refuse. A push remembers which length form it was read in, so writing it
 * gives the same bytes back. classify_script works on the parsed items and relies on that form to
 * tell an exact template from a lookalike.
 */
#include "dravo_transparent/script.hpp"

#include "dravo_script/opcode.hpp"
#include "platform/hex.hpp"

namespace dravo_transparent {
namespace {

using platform::err;
using F = PushValue::Form;
using ByteView = std::span<const std::uint8_t>;

std::string small_name(std::uint8_t b) {
  if (b == op::OP_0) return "OP_0";
  if (b == op::OP_1NEGATE) return "OP_1NEGATE";
  // The numbered opcodes start at 0x51 for OP_1, so 0x5A gives 10 and the name OP_10.
  return "OP_" + std::to_string(b - 0x50);
}

}  // namespace

// Gives the bytes the push leaves on the stack, not its encoding: OP_5 (0x55) gives {5}, and minus
// one is 0x81, a 1 with the sign bit set.
std::vector<std::uint8_t> PushValue::value() const {
  if (form != F::SmallValue) return data;
  if (small == op::OP_0) return {};
  if (small == op::OP_1NEGATE) return {0x81};
  return {static_cast<std::uint8_t>(small - 0x50)};
}

// Must stay in step with write(): one opcode byte, then 0, 1, 2 or 4 length bytes, then the data.
std::size_t PushValue::serialized_size() const {
  switch (form) {
    case F::SmallValue: return 1;
    case F::PushdataBytelength: return data.size() + 1;
    case F::Pushdata1: return data.size() + 2;
    case F::Pushdata2: return data.size() + 3;
    case F::Pushdata4: return data.size() + 5;
  }
  return 1;
}

// The stored form fixes the width of the length field, so the data must fit it; higher bits of the
// length are cut off. Lengths are little-endian: 300 bytes as Pushdata2 start with 4D 2C 01.
void PushValue::write(std::vector<std::uint8_t>& out) const {
  const auto n = data.size();
  switch (form) {
    // Returns rather than breaks, since a small value has no data to append.
    case F::SmallValue: out.push_back(small); return;
    case F::PushdataBytelength: out.push_back(static_cast<std::uint8_t>(n)); break;
    case F::Pushdata1: out.insert(out.end(), {op::OP_PUSHDATA1, static_cast<std::uint8_t>(n)}); break;
    case F::Pushdata2:
      out.insert(out.end(), {op::OP_PUSHDATA2, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
      break;
    case F::Pushdata4:
      out.insert(out.end(), {op::OP_PUSHDATA4, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
      break;
  }
  out.insert(out.end(), data.begin(), data.end());
}

std::string PushValue::debug() const {
  // Indexed by the numeric value of the form, so the order must follow the enumerators; the first
  // slot is a filler for SmallValue, which is handled separately.
  static const char* forms[] = {"", "PushdataBytelength", "OP_PUSHDATA1", "OP_PUSHDATA2", "OP_PUSHDATA4"};
  if (form == F::SmallValue) return "SmallValue(" + small_name(small) + ")";
  return std::string("LargeValue(") + forms[static_cast<int>(form)] + "(\"" + platform::hex_encode(data) + "\"))";
}

void Opcode::write(std::vector<std::uint8_t>& out) const {
  if (kind == Kind::PushValue)
    push.write(out);
  else
    out.push_back(byte);
}

std::string Opcode::debug() const {
  switch (kind) {
    case Kind::PushValue: return "PushValue(" + push.debug() + ")";
    case Kind::Control: return "Control(" + dravo_script::opcode_name(byte) + ")";
    case Kind::Operation: return "Operation(" + dravo_script::opcode_name(byte) + ")";
  }
  return "";
}

std::string BadOpcodeKind::debug() const {
  return dravo_script::opcode_name(byte);  // "Unknown(0x..)" from 0xba on
}

std::string OpcodeParseError::debug() const {
  switch (kind) {
    case Kind::Disabled: return "Disabled(" + dravo_script::opcode_name(static_cast<std::uint8_t>(opcode)) + ")";
    case Kind::Read: return "Read";
    case Kind::PushSize: return "PushSize(" + std::to_string(size) + ")";
  }
  return "";
}

// Returns nullopt at the end of the script. On success, reserved opcodes included, rest moves past
// the item; on an error it stays put, so a caller that wants to go on must advance it itself.
std::optional<platform::Result<ParsedItem, OpcodeParseError>> next_script_opcode(std::span<const std::uint8_t>& rest) {
  using R = platform::Result<ParsedItem, OpcodeParseError>;
  using EK = OpcodeParseError::Kind;
  using SC = dravo_script::OpClass;
  if (rest.empty()) return std::nullopt;
  const std::uint8_t b = rest[0];
  // Single-byte opcodes need only the node parser's class table.
  switch (dravo_script::classify_opcode_byte(b)) {
    case SC::SmallValue: rest = rest.subspan(1); return R(ParsedItem{Opcode::push_value(PushValue::small_value(b))});
    case SC::Control: rest = rest.subspan(1); return R(ParsedItem{Opcode{Opcode::Kind::Control, b, {}}});
    case SC::Operation: rest = rest.subspan(1); return R(ParsedItem{Opcode{Opcode::Kind::Operation, b, {}}});
    case SC::Reserved: rest = rest.subspan(1); return R(ParsedItem{BadOpcodeKind{b}});
    case SC::Disabled: return R(err(OpcodeParseError{EK::Disabled, static_cast<DisabledOpcode>(b)}));  // the cursor stays on it
    case SC::LargeValue: break;
  }
  // The push is parsed on a copy, so that rest changes only once the whole push has been read.
  std::span<const std::uint8_t> cursor = rest;
  auto parsed = dravo_script::parse_opcode(cursor);
  if (!parsed->ok()) {  // the cursor stays on the failing push
    const auto& e = parsed->error();
    if (e.kind == dravo_script::OpcodeError::Kind::PushSize)
      return R(err(OpcodeParseError{EK::PushSize, {}, e.size.value_or(0)}));
    return R(err(OpcodeParseError{EK::Read}));
  }
  rest = cursor;
  const ByteView data = parsed->value().data;
  // The form comes from the opcode byte, not from the data length. Twenty bytes pushed with
  // OP_PUSHDATA1 therefore stay Pushdata1 and do not turn into the shorter form when written
  // again.
  const F form = b == op::OP_PUSHDATA1   ? F::Pushdata1
                 : b == op::OP_PUSHDATA2 ? F::Pushdata2
                 : b == op::OP_PUSHDATA4 ? F::Pushdata4
                                         : F::PushdataBytelength;
  return R(ParsedItem{Opcode::push_value(PushValue{form, 0, std::vector<std::uint8_t>(data.begin(), data.end())})});
}

std::vector<platform::Result<ParsedItem, OpcodeParseError>> script_items_and_errors(std::span<const std::uint8_t> s) {
  std::vector<platform::Result<ParsedItem, OpcodeParseError>> out;
  // The same error would come back forever if s were not moved on after a failure, because
  // next_script_opcode leaves it on the failing opcode.
  while (auto r = next_script_opcode(s)) {
    // The node parser moves past an error exactly as far as a walk may resume.
    if (!r->ok()) (void)dravo_script::parse_opcode(s);
    out.push_back(std::move(*r));
  }
  return out;
}

// All or nothing: the first parse error or reserved opcode ends the walk, and the items collected
// so far are dropped.
platform::Result<std::vector<Opcode>, ScriptCollectError> script_items(std::span<const std::uint8_t> s) {
  std::vector<Opcode> out;
  while (auto r = next_script_opcode(s)) {
    if (!r->ok()) return err(ScriptCollectError{r->error()});
    auto& item = r->value().item;
    if (auto* bad = std::get_if<BadOpcodeKind>(&item)) return err(ScriptCollectError{*bad});
    out.push_back(std::move(std::get<Opcode>(item)));
  }
  return out;
}

// Reserved opcodes pass through as items here, so only a disabled opcode or a malformed push makes
// it fail.
platform::Result<std::vector<ParsedItem>, ScriptCollectError> script_items_with_reserved(std::span<const std::uint8_t> s) {
  std::vector<ParsedItem> out;
  while (auto r = next_script_opcode(s)) {
    if (!r->ok()) return err(ScriptCollectError{r->error()});
    out.push_back(std::move(r->value()));
  }
  return out;
}

platform::Result<std::vector<PushValue>, ScriptCollectError> script_pushes(std::span<const std::uint8_t> s) {
  std::vector<PushValue> out;
  while (auto r = next_script_opcode(s)) {
    if (!r->ok()) return err(ScriptCollectError{r->error()});
    auto& item = r->value().item;
    if (auto* bad = std::get_if<BadOpcodeKind>(&item)) return err(ScriptCollectError{*bad});
    auto& o = std::get<Opcode>(item);
    // An opcode that parses well but pushes nothing is an error too, and is handed back as the
    // cause.
    if (o.kind != Opcode::Kind::PushValue) return err(ScriptCollectError{o});
    out.push_back(std::move(o.push));
  }
  return out;
}

std::vector<std::uint8_t> serialize_items(std::span<const Opcode> items) {
  std::vector<std::uint8_t> out;
  out.reserve(serialized_size(items));
  for (const auto& i : items) i.write(out);
  return out;
}

std::size_t serialized_size(std::span<const Opcode> items) {
  std::size_t n = 0;
  for (const auto& i : items) n += i.serialized_size();
  return n;
}

// Picks the shortest encoding for the data: empty becomes OP_0, {5} becomes OP_5 and 80 bytes
// become Pushdata1. A single zero byte is not the same as empty and stays a one-byte push, 01 00.
// Data over kMaxPushSize gives nullopt.
std::optional<PushValue> push_value_from_bytes(std::span<const std::uint8_t> b) {
  if (b.empty()) return PushValue::small_value(op::OP_0);
  if (b.size() == 1 && b[0] >= 1 && b[0] <= 16) return PushValue::small_value(static_cast<std::uint8_t>(0x50 + b[0]));
  if (b.size() == 1 && b[0] == 0x81) return PushValue::small_value(op::OP_1NEGATE);
  if (b.size() > kMaxPushSize) return std::nullopt;
  const F form = b.size() <= 75 ? F::PushdataBytelength : b.size() <= 0xFF ? F::Pushdata1 : F::Pushdata2;
  return PushValue{form, 0, std::vector<std::uint8_t>(b.begin(), b.end())};
}

// Encodes a script number as little-endian magnitude with the sign in the top bit of the last
// byte. Zero leaves the bytes empty and so becomes OP_0, while -1 gives 0x81 and becomes
// OP_1NEGATE.
PushValue push_script_number(std::int64_t n) {
  std::vector<std::uint8_t> bytes;
  if (n != 0) {
    const bool neg = n < 0;
    // Negating in unsigned arithmetic keeps the smallest int64 defined, as its magnitude does not
    // fit the signed type.
    std::uint64_t abs = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    while (abs) {
      bytes.push_back(static_cast<std::uint8_t>(abs & 0xFF));
      abs >>= 8;
    }
    // If the magnitude already uses the sign bit, an extra byte has to carry the sign: 255 becomes
    // FF 00 and -128 becomes 80 80.
    if (bytes.back() & 0x80)
      bytes.push_back(neg ? 0x80 : 0x00);
    else if (neg)
      bytes.back() |= 0x80;
  }
  auto p = push_value_from_bytes(bytes);
  if (!p) platform::panic("all i64 can be encoded as `PushValue`");
  return *p;
}

std::optional<ScriptClass> classify_script(std::span<const Opcode> s) {
  using K = Opcode::Kind;
  // These helpers index without a bounds check, so each use below must come after a test of n.
  auto is_op = [&](std::size_t i, std::uint8_t b) { return s[i].kind != K::PushValue && s[i].byte == b; };
  // Requires the direct length form; the same bytes pushed through OP_PUSHDATA1 do not match a
  // template.
  auto push_of = [&](std::size_t i, std::size_t len) {
    return s[i].kind == K::PushValue && s[i].push.form == F::PushdataBytelength && s[i].push.data.size() == len;
  };
  // Yields 1 to 16, or -1 for anything else, OP_0 included.
  auto small_num = [&](std::size_t i) -> int {
    if (s[i].kind != K::PushValue || s[i].push.form != F::SmallValue) return -1;
    const std::uint8_t b = s[i].push.small;
    return b >= op::OP_1 && b <= op::OP_16 ? b - 0x50 : -1;
  };
  // Looks at the length alone, 33 for compressed and 65 for uncompressed keys; the key bytes are
  // not examined.
  auto key_push = [&](std::size_t i) { return push_of(i, 33) || push_of(i, 65); };
  const std::size_t n = s.size();
  if (n == 5 && is_op(0, op::OP_DUP) && is_op(1, op::OP_HASH160) && push_of(2, 20) && is_op(3, op::OP_EQUALVERIFY) &&
      is_op(4, op::OP_CHECKSIG))
    return ScriptClass{ScriptClass::Kind::PubKeyHash, s[2].push.data, 0, {}};
  if (n == 3 && is_op(0, op::OP_HASH160) && push_of(1, 20) && is_op(2, op::OP_EQUAL))
    return ScriptClass{ScriptClass::Kind::ScriptHash, s[1].push.data, 0, {}};
  if (n == 2 && key_push(0) && is_op(1, op::OP_CHECKSIG))
    return ScriptClass{ScriptClass::Kind::PubKey, {}, 0, {s[0].push.data}};
  // A lone OP_RETURN qualifies; any later item that is not a push rules the script out.
  if (n >= 1 && is_op(0, op::OP_RETURN)) {
    for (std::size_t i = 1; i < n; ++i)
      if (s[i].kind != K::PushValue) return std::nullopt;
    return ScriptClass{ScriptClass::Kind::NullData, {}, 0, {}};
  }
  if (n >= 4 && is_op(n - 1, op::OP_CHECKMULTISIG)) {
    const int m = small_num(0), k = small_num(n - 2);
    // Besides the keys there are three items: m, k and the opcode. A 2-of-3 script has n = 6, so k
    // must be 3 and the keys sit at 1 to 3.
    if (m < 1 || k < m || static_cast<std::size_t>(k) != n - 3) return std::nullopt;
    ScriptClass c{ScriptClass::Kind::Multisig, {}, static_cast<std::uint8_t>(m), {}};
    for (std::size_t i = 1; i + 2 < n; ++i) {
      if (!key_push(i)) return std::nullopt;
      c.keys.push_back(s[i].push.data);
    }
    return c;
  }
  return std::nullopt;
}

}  // namespace dravo_transparent
