#include "dravo_transparent/script.hpp"

#include <cstdio>

#include "platform/hex.hpp"

namespace dravo_transparent {
namespace {

using platform::err;
using F = PushValue::Form;

bool is_disabled(std::uint8_t b) {
  return (b >= 0x7e && b <= 0x81) || (b >= 0x83 && b <= 0x86) || b == 0x8d || b == 0x8e || (b >= 0x95 && b <= 0x99) ||
         b == 0xab;
}
bool is_bad(std::uint8_t b) { return b == 0x50 || b == 0x62 || b == 0x65 || b == 0x66 || b == 0x89 || b == 0x8a || b >= 0xba; }
bool is_control(std::uint8_t b) { return b == 0x63 || b == 0x64 || b == 0x67 || b == 0x68; }

const char* op_name(std::uint8_t b) {
  static const char* const names[] = {
      /*0x61*/ "OP_NOP",       "OP_VER",           "OP_IF",          "OP_NOTIF",          "OP_VERIF",
      "OP_VERNOTIF",           "OP_ELSE",          "OP_ENDIF",       "OP_VERIFY",         "OP_RETURN",
      "OP_TOALTSTACK",         "OP_FROMALTSTACK",  "OP_2DROP",       "OP_2DUP",           "OP_3DUP",
      "OP_2OVER",              "OP_2ROT",          "OP_2SWAP",       "OP_IFDUP",          "OP_DEPTH",
      "OP_DROP",               "OP_DUP",           "OP_NIP",         "OP_OVER",           "OP_PICK",
      "OP_ROLL",               "OP_ROT",           "OP_SWAP",        "OP_TUCK",           "OP_CAT",
      "OP_SUBSTR",             "OP_LEFT",          "OP_RIGHT",       "OP_SIZE",           "OP_INVERT",
      "OP_AND",                "OP_OR",            "OP_XOR",         "OP_EQUAL",          "OP_EQUALVERIFY",
      "OP_RESERVED1",          "OP_RESERVED2",     "OP_1ADD",        "OP_1SUB",           "OP_2MUL",
      "OP_2DIV",               "OP_NEGATE",        "OP_ABS",         "OP_NOT",            "OP_0NOTEQUAL",
      "OP_ADD",                "OP_SUB",           "OP_MUL",         "OP_DIV",            "OP_MOD",
      "OP_LSHIFT",             "OP_RSHIFT",        "OP_BOOLAND",     "OP_BOOLOR",         "OP_NUMEQUAL",
      "OP_NUMEQUALVERIFY",     "OP_NUMNOTEQUAL",   "OP_LESSTHAN",    "OP_GREATERTHAN",    "OP_LESSTHANOREQUAL",
      "OP_GREATERTHANOREQUAL", "OP_MIN",           "OP_MAX",         "OP_WITHIN",         "OP_RIPEMD160",
      "OP_SHA1",               "OP_SHA256",        "OP_HASH160",     "OP_HASH256",        "OP_CODESEPARATOR",
      "OP_CHECKSIG",           "OP_CHECKSIGVERIFY", "OP_CHECKMULTISIG", "OP_CHECKMULTISIGVERIFY", "OP_NOP1",
      "OP_CHECKLOCKTIMEVERIFY", "OP_NOP3",         "OP_NOP4",        "OP_NOP5",           "OP_NOP6",
      "OP_NOP7",               "OP_NOP8",          "OP_NOP9",        "OP_NOP10"};
  if (b == 0x50) return "OP_RESERVED";
  if (b >= 0x61 && b <= 0xb9) return names[b - 0x61];
  return nullptr;
}

std::string small_name(std::uint8_t b) {
  if (b == op::OP_0) return "OP_0";
  if (b == op::OP_1NEGATE) return "OP_1NEGATE";
  return "OP_" + std::to_string(b - 0x50);
}

}  // namespace

std::vector<std::uint8_t> PushValue::value() const {
  if (form != F::SmallValue) return data;
  if (small == op::OP_0) return {};
  if (small == op::OP_1NEGATE) return {0x81};
  return {static_cast<std::uint8_t>(small - 0x50)};
}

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

void PushValue::write(std::vector<std::uint8_t>& out) const {
  const auto n = data.size();
  switch (form) {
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
    case Kind::Control: return std::string("Control(") + op_name(byte) + ")";
    case Kind::Operation: return std::string("Operation(") + op_name(byte) + ")";
  }
  return "";
}

std::string BadOpcode::debug() const {
  if (const char* n = op_name(byte); n && byte < 0xba) return n;
  char buf[16];
  std::snprintf(buf, sizeof buf, "Unknown(0x%02x)", byte);
  return buf;
}

std::string OpcodeParseError::debug() const {
  switch (kind) {
    case Kind::Disabled: return std::string("Disabled(") + op_name(opcode) + ")";
    case Kind::Read: return "Read";
    case Kind::PushSize: return "PushSize(" + std::to_string(size) + ")";
  }
  return "";
}

std::optional<platform::Result<ParsedItem, OpcodeParseError>> next_script_opcode(std::span<const std::uint8_t>& rest) {
  using R = platform::Result<ParsedItem, OpcodeParseError>;
  using EK = OpcodeParseError::Kind;
  if (rest.empty()) return std::nullopt;
  const std::uint8_t b = rest[0];
  if (b == op::OP_0 || b == op::OP_1NEGATE || (b >= op::OP_1 && b <= op::OP_16)) {
    rest = rest.subspan(1);
    return R(ParsedItem{Opcode::push_value(PushValue::small_value(b))});
  }
  if (b <= op::OP_PUSHDATA4) {
    std::size_t hdr = 1, len = b;
    F form = F::PushdataBytelength;
    if (b >= op::OP_PUSHDATA1) {
      const std::size_t w = b == op::OP_PUSHDATA1 ? 1 : b == op::OP_PUSHDATA2 ? 2 : 4;
      form = b == op::OP_PUSHDATA1 ? F::Pushdata1 : b == op::OP_PUSHDATA2 ? F::Pushdata2 : F::Pushdata4;
      if (rest.size() < 1 + w) return R(err(OpcodeParseError{EK::Read}));
      len = 0;
      for (std::size_t i = 0; i < w; ++i) len |= std::size_t{rest[1 + i]} << (8 * i);
      hdr = 1 + w;
    }
    if (len > kMaxPushSize) return R(err(OpcodeParseError{EK::PushSize, 0, len}));
    if (rest.size() - hdr < len) return R(err(OpcodeParseError{EK::Read}));
    PushValue p{form, 0, std::vector<std::uint8_t>(rest.begin() + hdr, rest.begin() + hdr + len)};
    rest = rest.subspan(hdr + len);
    return R(ParsedItem{Opcode::push_value(std::move(p))});
  }
  if (is_disabled(b)) return R(err(OpcodeParseError{EK::Disabled, b}));
  rest = rest.subspan(1);
  if (is_bad(b)) return R(ParsedItem{BadOpcode{b}});
  return R(ParsedItem{Opcode{is_control(b) ? Opcode::Kind::Control : Opcode::Kind::Operation, b, {}}});
}

platform::Result<std::vector<Opcode>, ScriptCollectError> script_items(std::span<const std::uint8_t> s) {
  std::vector<Opcode> out;
  while (auto r = next_script_opcode(s)) {
    if (!r->ok()) return err(ScriptCollectError{r->error()});
    auto& item = r->value().item;
    if (auto* bad = std::get_if<BadOpcode>(&item)) return err(ScriptCollectError{*bad});
    out.push_back(std::move(std::get<Opcode>(item)));
  }
  return out;
}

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
    if (auto* bad = std::get_if<BadOpcode>(&item)) return err(ScriptCollectError{*bad});
    auto& o = std::get<Opcode>(item);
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

std::optional<PushValue> push_value_from_bytes(std::span<const std::uint8_t> b) {
  if (b.empty()) return PushValue::small_value(op::OP_0);
  if (b.size() == 1 && b[0] >= 1 && b[0] <= 16) return PushValue::small_value(static_cast<std::uint8_t>(0x50 + b[0]));
  if (b.size() == 1 && b[0] == 0x81) return PushValue::small_value(op::OP_1NEGATE);
  if (b.size() > kMaxPushSize) return std::nullopt;
  const F form = b.size() <= 75 ? F::PushdataBytelength : b.size() <= 0xFF ? F::Pushdata1 : F::Pushdata2;
  return PushValue{form, 0, std::vector<std::uint8_t>(b.begin(), b.end())};
}

PushValue push_script_number(std::int64_t n) {
  std::vector<std::uint8_t> bytes;
  if (n != 0) {
    const bool neg = n < 0;
    std::uint64_t abs = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    while (abs) {
      bytes.push_back(static_cast<std::uint8_t>(abs & 0xFF));
      abs >>= 8;
    }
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
  auto is_op = [&](std::size_t i, std::uint8_t b) { return s[i].kind != K::PushValue && s[i].byte == b; };
  auto push_of = [&](std::size_t i, std::size_t len) {
    return s[i].kind == K::PushValue && s[i].push.form == F::PushdataBytelength && s[i].push.data.size() == len;
  };
  auto small_num = [&](std::size_t i) -> int {
    if (s[i].kind != K::PushValue || s[i].push.form != F::SmallValue) return -1;
    const std::uint8_t b = s[i].push.small;
    return b >= op::OP_1 && b <= op::OP_16 ? b - 0x50 : -1;
  };
  auto key_push = [&](std::size_t i) { return push_of(i, 33) || push_of(i, 65); };
  const std::size_t n = s.size();
  if (n == 5 && is_op(0, op::OP_DUP) && is_op(1, op::OP_HASH160) && push_of(2, 20) && is_op(3, op::OP_EQUALVERIFY) &&
      is_op(4, op::OP_CHECKSIG))
    return ScriptClass{ScriptClass::Kind::PubKeyHash, s[2].push.data, 0, {}};
  if (n == 3 && is_op(0, op::OP_HASH160) && push_of(1, 20) && is_op(2, op::OP_EQUAL))
    return ScriptClass{ScriptClass::Kind::ScriptHash, s[1].push.data, 0, {}};
  if (n == 2 && key_push(0) && is_op(1, op::OP_CHECKSIG))
    return ScriptClass{ScriptClass::Kind::PubKey, {}, 0, {s[0].push.data}};
  if (n >= 1 && is_op(0, op::OP_RETURN)) {
    for (std::size_t i = 1; i < n; ++i)
      if (s[i].kind != K::PushValue) return std::nullopt;
    return ScriptClass{ScriptClass::Kind::NullData, {}, 0, {}};
  }
  if (n >= 4 && is_op(n - 1, op::OP_CHECKMULTISIG)) {
    const int m = small_num(0), k = small_num(n - 2);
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
