#pragma once
// The one domain-separated hash of zAVI, the tagged OP_RETURN push that carries zAVI payloads, and the
// Bitcoin outpoint record.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brelm_zavi {

using Hash32 = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

// SHA-256 of "BRELM/zAVI/v1", 0x00, u64le(len(domain)), domain, then u64le(len(item)) || item per item.
Hash32 zavi_tagged_hash(std::string_view domain, std::span<const std::span<const std::uint8_t>> items);
Hash32 zavi_tagged_hash(std::string_view domain, std::initializer_list<std::span<const std::uint8_t>> items);

// The 4-byte little-endian encoding used for integers that enter the tagged hash.
std::array<std::uint8_t, 4> le32(std::uint32_t v);

// The envelope magic: ASCII "ZAVI".
inline constexpr std::array<std::uint8_t, 4> kZaviMagic = {0x5A, 0x41, 0x56, 0x49};
std::array<std::uint8_t, 5> zavi_tag(std::uint8_t payload_tag);

enum class PushError : std::uint8_t { Length };

// The one data push right after OP_RETURN: its opcode, where its data starts and the length it declares
// (not yet compared with the bytes that follow); none unless the script is OP_RETURN, a push opcode of
// 0x01-0x4e and that opcode's whole length field.
struct OpReturnPush {
  std::uint8_t op = 0;
  std::size_t data_pos = 0;
  std::uint64_t declared_len = 0;
};
std::optional<OpReturnPush> op_return_push(std::span<const std::uint8_t> script);
// The opcode that pushes `len` bytes minimally.
std::uint8_t minimal_push_opcode(std::uint64_t len);

// The data of the single push after OP_RETURN when it starts with `tag` (tag included); none when the
// script holds no such push; `Length` when the tagged push has a wrong or non-minimal length.
[[nodiscard]] platform::Result<std::optional<Bytes>, PushError> find_zavi_push(std::span<const std::uint8_t> script,
                                                                            const std::array<std::uint8_t, 5>& tag,
                                                                            std::size_t max_len);

struct BitcoinOutpoint {
  Hash32 txid{};  // display order
  std::uint32_t vout = 0;
  friend bool operator==(const BitcoinOutpoint&, const BitcoinOutpoint&) = default;
  friend auto operator<=>(const BitcoinOutpoint&, const BitcoinOutpoint&) = default;
};

}  // namespace brelm_zavi
