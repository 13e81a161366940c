// Private scan frames, read alike from the buffered input and from a byte string.
#include <algorithm>
#include <cstring>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/light_headers.hpp"
#include "zavi_engine/private_scan.hpp"

namespace zavi_engine {

using platform::err;

namespace {

using FrameResult = platform::Result<PrivateScanItem, FrameError>;

// Turns the source's own read error into a FrameError, so read_frame can pass on a failed read the
// same way for either kind of source.
template <class Source>
platform::Status<FrameError> read_bytes(Source& in, std::span<std::uint8_t> out) {
  auto read = in.read_exact(out);
  if (!read) return err(frame_error::Input{std::move(read).error()});
  return {};
}

// The pinned genesis hash in internal byte order.
const std::array<std::uint8_t, 32>& genesis_internal() {
  // Built once, on first use. The constant is hex in display order, hence the reversal; it must
  // decode to exactly 32 bytes to fill the array.
  static const std::array<std::uint8_t, 32> bytes = [] {
    auto decoded = platform::hex_decode(norla_chain::block::BRELM_GENESIS_HASH).value();
    std::array<std::uint8_t, 32> out{};
    std::reverse_copy(decoded.begin(), decoded.end(), out.begin());
    return out;
  }();
  return bytes;
}

// Checks a block whose only transaction is the coinbase, sent as raw header, script length, script
// and two 28-byte outputs. The payload is indexed before its exact size is tested, so it relies on
// read_frame having enforced the minimum length.
FrameResult coinbase_only_block(std::vector<std::uint8_t> payload, std::uint32_t height) {
  // The header reader refuses a low version too, under a text of its own; the shape is checked first so
  // that a frame names it its way, and the reader always gets a whole 1,344-byte solution.
  const std::int32_t version = static_cast<std::int32_t>(payload[0] | payload[1] << 8 | payload[2] << 16 |
                                                         static_cast<std::uint32_t>(payload[3]) << 24);
  // FD 40 05 is the compact size 0x0540, or 1344. The version is compared as signed, so one with
  // its top bit set is negative and refused too.
  if (payload[140] != 0xFD || payload[141] != 0x40 || payload[142] != 0x05 || version < 4)
    return err(frame_error::HeaderShape{});
  norla_chain::SliceReader header_bytes(std::span<const std::uint8_t>(payload).first(light::kRawHeaderBytes));
  auto header = carrier::read_block_header(header_bytes);
  if (!header) return err(frame_error::Header{std::move(header).error()});
  const std::size_t f = payload[light::kRawHeaderBytes];
  // The size is 1487 header bytes, 1 length byte, f script bytes and 56 output bytes; f = 2 needs
  // 1546. This must pass before the subspans below are cut.
  if (f < 2 || f > 100 || payload.size() != f + 1544) return err(frame_error::CoinbaseFields{});
  const auto script = std::span<const std::uint8_t>(payload).subspan(light::kRawHeaderBytes + 1, f);
  const auto outputs = std::span<const std::uint8_t>(payload).subspan(light::kRawHeaderBytes + 1 + f).first<56>();
  const auto bytes = rebuild_private_scan_coinbase(script, outputs, height);
  norla_chain::SliceReader reader(bytes);
  auto tx = norla_chain::transaction::read_transaction(reader, norla_chain::parameters::BranchId::Nu7);
  if (!tx) return err(frame_error::Coinbase{std::move(tx).error()});
  // With a single transaction the merkle root is that transaction's hash, so a match ties the
  // rebuilt coinbase to the header. Only the header is returned.
  if (reader.remaining() != 0 || tx->hash().bytes != header->merkle_root.bytes) return err(frame_error::Commitment{});
  return PrivateScanItem(std::move(header).value());
}

template <class Source>
FrameResult read_frame(Source& in, std::uint32_t height) {
  std::array<std::uint8_t, 5> head{};
  BRELM_TRY_VOID(read_bytes(in, head));
  // Little-endian length after the kind byte: 0A 06 00 00 gives 1546. The top byte is widened to
  // unsigned before the shift to avoid signed overflow.
  const std::uint32_t len = head[1] | head[2] << 8 | head[3] << 16 | static_cast<std::uint32_t>(head[4]) << 24;
  const bool full = head[0] == kFullBlockFrame && len >= kMinFullBlockFrame && len <= kMaxFullBlockFrame;
  const bool coinbase = head[0] == kCoinbaseOnlyFrame && len >= kMinCoinbaseFrame && len <= kMaxCoinbaseFrame;
  if (!full && !coinbase) return err(frame_error::Head{});
  // Allocated only once the length is within its kind's limits, so a corrupt head cannot request
  // up to 4 GiB.
  std::vector<std::uint8_t> payload(len, 0);
  BRELM_TRY_VOID(read_bytes(in, payload));
  // A full block is handed on as raw bytes, unparsed, and height plays no part.
  if (full) return PrivateScanItem(std::move(payload));
  return coinbase_only_block(std::move(payload), height);
}

}  // namespace

// Expands 8 value bytes and a 20-byte key hash into a 34-byte output with a 25-byte (0x19) script.
// The resize may reallocate, so output must not point into out.
void append_p2pkh_output(std::vector<std::uint8_t>& out, std::span<const std::uint8_t, 28> output) {
  const std::size_t at = out.size();
  out.resize(at + 34);
  std::memcpy(out.data() + at, output.data(), 8);
  static constexpr std::uint8_t kPrefix[4] = {0x19, 0x76, 0xA9, 0x14};
  std::memcpy(out.data() + at + 8, kPrefix, 4);
  std::memcpy(out.data() + at + 12, output.data() + 8, 20);
  out[at + 32] = 0x88;
  out[at + 33] = 0xAC;
}

// Restores the constant parts a frame leaves out, giving 178 bytes plus the script. Every byte
// counts, as the caller hashes the result against the merkle root.
std::vector<std::uint8_t> rebuild_private_scan_coinbase(std::span<const std::uint8_t> script_sig,
                                                        std::span<const std::uint8_t, 56> outputs,
                                                        std::uint32_t height) {
  // Header, group id, branch, lock time 0, expiry, one input spending the null outpoint.
  static constexpr std::uint8_t kHead[12] = {0x06, 0x00, 0x00, 0x80, 0x98, 0xB6, 0x84, 0xD8, 0xD9, 0x0A, 0x19, 0x77};
  // These terms must match the writes below one for one, because the outputs are appended at
  // tx.size(), not at the cursor.
  std::vector<std::uint8_t> tx(12 + 4 + 4 + 1 + 32 + 4 + 1 + script_sig.size() + 4 + 1);
  std::size_t at = 0;
  auto put = [&](const void* p, std::size_t n) {
    std::memcpy(tx.data() + at, p, n);
    at += n;
  };
  auto put_u32 = [&](std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    put(b, 4);
  };
  put(kHead, sizeof kHead);
  put_u32(0);
  put_u32(height);
  tx[at++] = 1;
  at += 32;  // null previous output hash (already zero)
  put_u32(0xFFFFFFFFu);
  // One byte is a valid compact size only below 253; the frame path allows at most 100.
  tx[at++] = static_cast<std::uint8_t>(script_sig.size());
  if (!script_sig.empty()) put(script_sig.data(), script_sig.size());
  put_u32(0xFFFFFFFFu);
  tx[at++] = 3;
  append_p2pkh_output(tx, outputs.first<28>());
  // Value 0, then OP_RETURN pushing the genesis hash.
  const std::size_t commit = tx.size();
  // The 43 bytes are value (8), script length (1) and script (34, or 0x22). Resizing zero-fills,
  // which supplies the value.
  tx.resize(commit + 43);
  tx[commit + 8] = 0x22;
  tx[commit + 9] = 0x6A;
  tx[commit + 10] = 0x20;
  std::memcpy(tx.data() + commit + 11, genesis_internal().data(), 32);
  append_p2pkh_output(tx, outputs.last<28>());
  tx.resize(tx.size() + 4);  // the empty shielded parts
  return tx;
}

platform::Result<PrivateScanItem, FrameError> read_private_scan_frame(InputReader& in, std::uint32_t height) {
  return read_frame(in, height);
}

platform::Result<PrivateScanItem, FrameError> read_private_scan_frame_from_bytes(ByteCursor& in, std::uint32_t height) {
  return read_frame(in, height);
}

}  // namespace zavi_engine
