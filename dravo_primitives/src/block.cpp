/*
 * Parses a serialised block and hashes its header. parse_block reads the header, hashes the bytes
 * it consumed, then reads the coinbase first, because the height in its script decides the
 * consensus branch under which the remaining transactions are parsed. That height passes through
 * three steps: the first script operation, the number it pushes, and a range check to 32 bits.
 * compute_block_hash gives the same hash for a header assembled from fields, so its write order
 * and the parser's read order must stay equal.
 */
#include "dravo_primitives/block.hpp"

#include <cstring>

#include "dravo_primitives/serialize.hpp"
#include "dravo_transparent/script.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "platform/sha256.hpp"

namespace dravo_primitives {

namespace {

// Version 4, three 32-byte hashes 96, time 4, bits 4 and nonce 32 make 140; the solution follows
// with its own length prefix.
constexpr std::size_t kFixedHeaderSize = 140;

// Little-endian sign-magnitude decoding: {0x2C, 0x01} is 300 and {0x81} is -1. Empty data is zero,
// and data too long for 64 bits gives nullopt.
std::optional<std::int64_t> script_number(std::span<const std::uint8_t> d) {
  if (d.empty()) return 0;
  // The magnitude 2^63 fills eight bytes completely, so its sign needs a ninth. INT64_MIN is the
  // one nine-byte value accepted.
  if (d.size() == 9) {
    static constexpr std::uint8_t kMin[9] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0x80};
    if (std::memcmp(d.data(), kMin, 9) == 0) return INT64_MIN;
    return std::nullopt;
  }
  if (d.size() > 8) return std::nullopt;
  std::uint64_t mag = 0;
  for (std::size_t i = d.size(); i-- > 0;) mag = (mag << 8) | d[i];
  // The sign is the top bit of the last byte: 0x80 for one byte of data, 0x8000 for two.
  const std::uint64_t sign = std::uint64_t{0x80} << (8 * (d.size() - 1));
  const bool negative = (mag & sign) != 0;
  mag &= ~sign;  // at most 2^63 - 1
  const auto v = static_cast<std::int64_t>(mag);
  return negative ? -v : v;
}

}  // namespace

// Any length other than 32 panics, so callers must check untrusted slices first.
BlockHash BlockHash::from_slice(std::span<const std::uint8_t> b) {
  if (b.size() != 32) platform::panic("a block hash is 32 bytes");
  BlockHash h;
  std::memcpy(h.bytes.data(), b.data(), 32);
  return h;
}

std::string BlockHash::to_string() const { return platform::hex_encode_reversed(bytes); }

// The incoming hash field is not read, only overwritten. An error can come only from writing the
// length-prefixed solution.
IoResult<ParsedBlockHeader> compute_block_hash(ParsedBlockHeader h) {
  std::vector<std::uint8_t> out;
  VecSink s(out);
  write_u32(s, static_cast<std::uint32_t>(h.version));
  s.write(h.previous_block_hash);
  s.write(h.merkle_root);
  s.write(h.block_commitments);
  write_u32(s, h.time);
  write_u32(s, h.bits);
  s.write(h.nonce);
  BRELM_TRY_VOID(write_bytes_with_length(s, h.solution));
  h.hash.bytes = platform::sha256d(out);
  return h;
}

// Looks at the first operation alone; nullopt covers an empty script, a malformed one, a non-push
// operation and an undecodable number.
std::optional<std::int64_t> opcode_script_number(std::span<const std::uint8_t> script) {
  auto item = dravo_transparent::next_script_opcode(script);
  if (!item || !item->ok()) return std::nullopt;
  const auto* op = std::get_if<dravo_transparent::Opcode>(&item->value().item);
  if (!op || op->kind != dravo_transparent::Opcode::Kind::PushValue) return std::nullopt;
  const auto& p = op->push;
  if (p.form == dravo_transparent::PushValue::Form::SmallValue) {
    // Zero needs its own case, since 0x00 lies outside the run where the opcode minus 0x50 is the
    // number: 0x51 is 1 and 0x60 is 16.
    if (p.small == 0x00) return 0;
    if (p.small == 0x4F) return -1;
    return static_cast<std::int64_t>(p.small) - 0x50;
  }
  return script_number(p.data);
}

std::optional<std::uint32_t> coinbase_script_height(std::span<const std::uint8_t> script_sig) {
  const auto n = opcode_script_number(script_sig);
  if (!n || *n < 0 || *n > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

IoResult<ParsedBlock> parse_block(std::span<const std::uint8_t> bytes, const dravo_protocol::WalletNetwork& network) {
  // This length check is what allows the fixed fields below to be dereferenced without testing
  // each read.
  if (bytes.size() < kFixedHeaderSize) return platform::err(IoError::unexpected_eof());
  Reader r(bytes);
  ParsedBlockHeader h;
  h.version = static_cast<std::int32_t>(*r.read_u32());
  h.previous_block_hash = *r.read_array<32>();
  h.merkle_root = *r.read_array<32>();
  h.block_commitments = *r.read_array<32>();
  h.time = *r.read_u32();
  h.bits = *r.read_u32();
  h.nonce = *r.read_array<32>();
  auto solution = r.read_bytes_with_length();
  if (!solution) return platform::err(std::move(solution).error());
  h.solution = std::move(solution).value();
  // The header's serialization is exactly the bytes just read.
  h.hash.bytes = platform::sha256d(bytes.first(r.position()));

  auto count = r.read_compact_size();
  if (!count) return platform::err(std::move(count).error());
  if (*count == 0) return platform::err(IoError::other("block has no coinbase tx"));

  // No branch is known yet: a legacy coinbase is re-frozen under the derived one below.
  auto first = read_transaction(r, BranchId::Mulvec);
  if (!first) return platform::err(std::move(first).error());
  const TransactionData& cb = first->data();
  // The read of vin[0] below relies on this check.
  if (!cb.transparent_bundle || !cb.transparent_bundle->is_coinbase())
    return platform::err(IoError::other("first tx of block is not coinbase"));
  if (cb.mulvec_bundle) return platform::err(IoError::other("coinbase tx has mulvec data"));
  const auto& script = cb.transparent_bundle->vin[0].script_sig.bytes;
  {
    // The first operation must be a push or a small number.
    std::span<const std::uint8_t> rest = script;
    // Tested apart from the height itself so that a script without a leading push and a push with
    // an unusable number give different errors.
    auto item = dravo_transparent::next_script_opcode(rest);
    const dravo_transparent::Opcode* op =
        item && item->ok() ? std::get_if<dravo_transparent::Opcode>(&item->value().item) : nullptr;
    if (!op || op->kind != dravo_transparent::Opcode::Kind::PushValue)
      return platform::err(IoError::other("coinbase scriptSig missing height"));
  }
  // Taken by value before the coinbase is moved, because cb and script both refer into first.
  const auto height = coinbase_script_height(script);
  if (!height) return platform::err(IoError::other("coinbase input specifies an invalid block height"));
  const BranchId branch = dravo_protocol::branch_id_for_height(network, *height);

  std::optional<Transaction> coinbase;
  // These versions got the provisional branch from the call above, so the data is copied, given
  // the real branch and its id computed again. The others must already name the branch that their
  // height implies.
  if (!cb.version.has_tesmara()) {
    TransactionData data = first->data();
    data.consensus_branch_id = branch;
    auto frozen = compute_txid(std::move(data));
    if (!frozen.ok()) platform::panic("valid");
    coinbase.emplace(std::move(frozen).value());
  } else {
    if (cb.consensus_branch_id != branch)
      return platform::err(IoError::other(
          "coinbase tx's claimed height doesn't match its consensus branch ID for given network parameters"));
    coinbase.emplace(std::move(first).value());
  }

  std::vector<Transaction> txs;
  // Starts at 1 because the coinbase is already read. Nothing is reserved from the count, so an
  // overstated one ends in a read error.
  for (std::uint64_t i = 1; i < *count; ++i) {
    auto tx = read_transaction(r, branch);
    if (!tx) return platform::err(std::move(tx).error());
    txs.push_back(std::move(tx).value());
  }
  // Runs after the whole list is parsed, so a parse error in a later transaction is reported
  // before a null input in an earlier one.
  for (const auto& tx : txs)
    if (tx.data().transparent_bundle)
      for (const auto& in : tx.data().transparent_bundle->vin)
        if (is_null_outpoint(in.prevout)) return platform::err(IoError::other("non-coinbase tx has null transparent input"));
  return ParsedBlock{std::move(h), std::move(*coinbase), std::move(txs), *height};
}

}  // namespace dravo_primitives
