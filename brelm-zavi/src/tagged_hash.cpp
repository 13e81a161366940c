/*
 * Builds the domain-separated SHA-256 hashes used as ids, and finds tagged data in OP_RETURN
 * scripts. A hash covers a fixed prefix, a zero byte, the domain and the items, with lengths in
 * front of the domain and items. For scripts, the push header is decoded first, then the tag is
 * matched, and only then are length and encoding enforced.
 */
#include "brelm_zavi/tagged_hash.hpp"

#include "platform/sha256.hpp"

namespace brelm_zavi {
namespace {

// Eight little-endian bytes. The length prefix keeps item boundaries distinct: without it the
// items "ab", "c" and "a", "bc" would hash alike.
void put_len(platform::Sha256& h, std::uint64_t n) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(n >> (8 * i));
  h.update(b, 8);
}

}  // namespace

Hash32 zavi_tagged_hash(std::string_view domain, std::span<const std::span<const std::uint8_t>> items) {
  platform::Sha256 h;
  static constexpr std::string_view kPrefix = "BRELM/zAVI/v1";
  h.update(kPrefix.data(), kPrefix.size());
  const std::uint8_t zero = 0;
  h.update(&zero, 1);
  put_len(h, domain.size());
  h.update(domain.data(), domain.size());
  for (const auto& item : items) {
    put_len(h, item.size());
    h.update(item);
  }
  return h.finalize();
}

Hash32 zavi_tagged_hash(std::string_view domain, std::initializer_list<std::span<const std::uint8_t>> items) {
  return zavi_tagged_hash(domain, std::span<const std::span<const std::uint8_t>>(items.begin(), items.size()));
}

std::array<std::uint8_t, 4> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

std::array<std::uint8_t, 5> zavi_tag(std::uint8_t payload_tag) {
  return {kZaviMagic[0], kZaviMagic[1], kZaviMagic[2], kZaviMagic[3], payload_tag};
}

// Decodes the push header alone. The declared length is not compared with the bytes that follow;
// find_zavi_push does that.
std::optional<OpReturnPush> op_return_push(std::span<const std::uint8_t> script) {
  if (script.size() < 2 || script[0] != 0x6a) return std::nullopt;
  OpReturnPush push{script[1], 2, 0};
  if (push.op >= 0x01 && push.op <= 0x4b) {
    push.declared_len = push.op;
  } else if (push.op >= 0x4c && push.op <= 0x4e) {
    const std::size_t width = push.op == 0x4c ? 1 : push.op == 0x4d ? 2 : 4;
    if (script.size() < push.data_pos + width) return std::nullopt;
    // Little-endian length: 0x4d 0x00 0x01 declares 256 bytes and moves data_pos from 2 to 4.
    for (std::size_t i = 0; i < width; ++i) push.declared_len |= std::uint64_t{script[push.data_pos + i]} << (8 * i);
    push.data_pos += width;
  } else {
    return std::nullopt;
  }
  return push;
}

std::uint8_t minimal_push_opcode(std::uint64_t len) {
  return len <= 75 ? static_cast<std::uint8_t>(len) : len < 256 ? 0x4c : len < 65536 ? 0x4d : 0x4e;
}

platform::Result<std::optional<Bytes>, PushError> find_zavi_push(std::span<const std::uint8_t> script,
                                                              const std::array<std::uint8_t, 5>& tag,
                                                              std::size_t max_len) {
  using R = platform::Result<std::optional<Bytes>, PushError>;
  const auto push = op_return_push(script);
  if (!push) return R(std::optional<Bytes>{});
  const auto data = script.subspan(push->data_pos);
  // A script without the tag is a normal outcome and gives an empty optional. Once the tag
  // matches, a wrong length, trailing bytes or a longer opcode than needed is an error.
  if (data.size() < 5 || !std::equal(tag.begin(), tag.end(), data.begin())) return R(std::optional<Bytes>{});
  const std::uint64_t len = push->declared_len;
  if (len != data.size() || len > max_len || push->op != minimal_push_opcode(len))
    return platform::err(PushError::Length);
  return R(std::optional<Bytes>(Bytes(data.begin(), data.end())));
}

}  // namespace brelm_zavi
