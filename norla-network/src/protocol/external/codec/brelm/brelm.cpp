/*
 * Packs a serialized block into a shorter body and restores it. The packed body holds a 2-byte
 * compact header length and a 4-byte section length, both little-endian, then the compact header,
 * then everything that followed the fixed-length header, deflated or raw. No flag tells the two
 * forms apart: a payload as long as the announced section is raw, a shorter one is a zlib stream.
 * The packer and the unpacker both depend on that rule, so they must change together.
 */
#include "norla_network/protocol/external/codec/brelm.hpp"

#include <zlib.h>

#include "brelm_compact_header/compact_header.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"

namespace norla_network::codec::brelm {

namespace {

norla_chain::SerializationError invalid() { return norla_chain::SerializationError::parse("invalid packed Brelm block"); }

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One level-1 zlib stream, or none when it fails.
std::optional<std::vector<std::uint8_t>> deflate_section(std::span<const std::uint8_t> in) {
  // compressBound gives the worst case for this input, so compress2 cannot run out of room. len
  // goes in as the capacity and comes back as the real size.
  uLongf len = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(len);
  if (compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), 1) != Z_OK) return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

// An empty optional is not an error: it tells Codec::encode to send the block in its plain form.
platform::Result<std::optional<std::vector<std::uint8_t>>, norla_chain::SerializationError> pack_block(
    const norla_chain::block::Block& block) {
  using R = platform::Result<std::optional<std::vector<std::uint8_t>>, norla_chain::SerializationError>;
  norla_chain::VecWriter w;
  if (auto st = block.dravo_serialize(w); !st.ok()) return platform::err(norla_chain::SerializationError(st.error()));
  const std::vector<std::uint8_t>& bytes = w.bytes();
  if (bytes.size() < SERIALIZED_HEADER_LEN) return R(std::nullopt);
  auto compact = brelm_compact_header::compact_header_encode({bytes.data(), SERIALIZED_HEADER_LEN});
  if (!compact) return R(std::nullopt);
  // A block with nothing after its header stays unpacked, because unpack_block refuses a section
  // length of zero.
  if (bytes.size() == SERIALIZED_HEADER_LEN || bytes.size() > MAX_PACKED_BLOCK_BYTES) return R(std::nullopt);
  const std::size_t tx_len = bytes.size() - SERIALIZED_HEADER_LEN;
  const std::span<const std::uint8_t> section(bytes.data() + SERIALIZED_HEADER_LEN, tx_len);
  std::vector<std::uint8_t> out;
  out.reserve(6 + compact->size() + tx_len);
  put_le(out, compact->size(), 2);
  put_le(out, tx_len, 4);
  out.insert(out.end(), compact->begin(), compact->end());
  if (tx_len <= MAX_COMPRESSED_SECTION) {
    // The stream must be strictly shorter: one of equal length would be taken for raw bytes by
    // unpack_block.
    if (auto z = deflate_section(section); z && z->size() < tx_len) {
      out.insert(out.end(), z->begin(), z->end());
      return R(std::move(out));
    }
  }
  out.insert(out.end(), section.begin(), section.end());
  // With a raw section only the header can save anything, so this holds when 6 plus the compact
  // header is less than SERIALIZED_HEADER_LEN.
  if (out.size() < bytes.size()) return R(std::move(out));
  return R(std::nullopt);
}

platform::Result<std::vector<std::uint8_t>, norla_chain::SerializationError> unpack_block(std::span<const std::uint8_t> body) {
  if (body.size() < 6) return platform::err(norla_chain::SerializationError(norla_chain::IoError::unexpected_eof()));
  const std::size_t compact_len = static_cast<std::size_t>(body[0]) | static_cast<std::size_t>(body[1]) << 8;
  const std::size_t tx_len = static_cast<std::size_t>(body[2]) | static_cast<std::size_t>(body[3]) << 8 |
                             static_cast<std::size_t>(body[4]) << 16 | static_cast<std::size_t>(body[5]) << 24;
  if (tx_len < 1 || tx_len > MAX_TRANSACTION_SECTION) return platform::err(invalid());
  // Tested before the subtraction below, which would otherwise wrap.
  if (compact_len > body.size() - 6) return platform::err(invalid());
  const std::size_t payload_len = body.size() - 6 - compact_len;
  if (payload_len < 1 || payload_len > tx_len) return platform::err(invalid());
  auto header = brelm_compact_header::compact_header_decode(body.subspan(6, compact_len));
  if (!header) return platform::err(invalid());
  const auto payload = body.subspan(6 + compact_len);
  std::vector<std::uint8_t> out = std::move(*header);
  if (payload_len == tx_len) {
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
  // pack_block leaves sections above this size raw, so a shorter payload cannot be its work. The
  // test also bounds the buffer allocated next.
  if (tx_len > MAX_COMPRESSED_SECTION) return platform::err(invalid());
  // One byte of slack shows a stream that would grow past the announced length.
  std::vector<std::uint8_t> section(tx_len + 1);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return platform::err(invalid());
  zs.next_in = const_cast<Bytef*>(payload.data());
  zs.avail_in = static_cast<uInt>(payload.size());
  zs.next_out = section.data();
  zs.avail_out = static_cast<uInt>(section.size());
  const int rc = inflate(&zs, Z_FINISH);
  const std::size_t produced = section.size() - zs.avail_out;
  const bool whole = zs.avail_in == 0;
  inflateEnd(&zs);
  // The stream must have ended, used up its input and given exactly tx_len bytes. With tx_len 1000
  // the buffer holds 1001, so a longer stream shows as 1001 bytes produced.
  if (rc != Z_STREAM_END || !whole || produced != tx_len) return platform::err(invalid());
  out.insert(out.end(), section.begin(), section.begin() + static_cast<std::ptrdiff_t>(tx_len));
  return out;
}

}  // namespace norla_network::codec::brelm
