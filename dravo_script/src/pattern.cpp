/*
 * Turns bytes or an integer into the push that puts them on the stack, taking an opcode that
 * stands for the value before falling back to length-prefixed data.
 */
#include "dravo_script/pattern.hpp"

#include "platform/panic.hpp"

namespace dravo_script {

std::optional<PushValue> push_value_from_slice(ByteView bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return PushValue{op::OP_0, {}};
  // The single byte 0x05 becomes OP_5 alone, while 0x00 falls through to a one-byte data push.
  if (n == 1 && bytes[0] >= 1 && bytes[0] <= 16) return PushValue{static_cast<std::uint8_t>(op::OP_1 + bytes[0] - 1), {}};
  if (n == 1 && bytes[0] == 0x81) return PushValue{op::OP_1NEGATE, {}};
  if (n > LargeValue::MAX_SIZE) return std::nullopt;
  const std::uint8_t b = n <= 75 ? static_cast<std::uint8_t>(n) : n <= 255 ? op::OP_PUSHDATA1 : op::OP_PUSHDATA2;
  return PushValue{b, Bytes(bytes.begin(), bytes.end())};
}

PushValue push_value_from_i64(std::int64_t v) {
  const Bytes enc = encode_script_num(v);
  auto p = push_value_from_slice(enc);
  if (!p) platform::panic("all i64 can be encoded as `PushValue`");
  return std::move(*p);
}

}  // namespace dravo_script
