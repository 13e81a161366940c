// Light block filters: the 4-byte fingerprints of a block's P2PKH output scripts and spent outpoints,
// keyed by the block hash so that one block's filter says nothing about another's.
#include <algorithm>
#include <cstring>
#include <set>

#include "brelm_compact_header/compact_header.hpp"
#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "zavi_engine/light.hpp"
#include "light/common.hpp"

namespace zavi_engine::light {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_bool;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

constexpr std::string_view kFilterTag = "BrelmLightFilter/v1";
// Both limits are inclusive and count hex characters, so a block may have from 1,488 to 2,000,000
// bytes.
constexpr std::size_t kMinBlockHex = 2976;
constexpr std::size_t kMaxBlockHex = 4'000'000;
// This limit is exclusive, and a filter's length must be a multiple of 8, so the longest accepted
// one has 470,592 characters, or 58,824 fingerprints.
constexpr std::size_t kFilterHexBound = 470'593;

using Fingerprint = std::array<std::uint8_t, 4>;

// The txid goes in with its internal byte order, followed by the output index with the low byte
// first: index 258 becomes 02 01 00 00. Scanning and matching both build the item here, so they
// hash the same bytes.
std::array<std::uint8_t, 36> outpoint_item(const Bytes32& txid, std::uint32_t vout) {
  std::array<std::uint8_t, 36> item{};
  std::memcpy(item.data(), txid.data(), 32);
  for (int i = 0; i < 4; ++i) item[32 + i] = static_cast<std::uint8_t>(vout >> (8 * i));
  return item;
}

}  // namespace

// The tag separates the two kinds of item: 0 for an output script, 1 for a spent outpoint. Only
// the first four digest bytes are kept, so different items can share a fingerprint and a match
// means "possibly in this block", not "certainly".
Fingerprint light_filter_fingerprint(const Bytes32& block_hash, std::uint8_t tag, std::span<const std::uint8_t> item) {
  platform::Sha256 h;
  h.update(kFilterTag.data(), kFilterTag.size());
  const std::uint8_t zero = 0;
  h.update(&zero, 1);
  h.update(block_hash);
  h.update(&tag, 1);
  h.update(item);
  const auto digest = h.finalize();
  return {digest[0], digest[1], digest[2], digest[3]};
}

Result<Bytes32> transaction_merkle_root(const std::vector<Bytes32>& txids) {
  if (txids.empty()) return err(LightError(light_error::EmptyMerkleTree{}));
  std::vector<Bytes32> level = txids;
  while (level.size() > 1) {
    std::vector<Bytes32> next;
    next.reserve((level.size() + 1) / 2);
    for (std::size_t i = 0; i < level.size(); i += 2) {
      // The last entry of an odd level is paired with itself. Txids a, b, c give H(a,b) and
      // H(c,c), and the root is the hash of those two. The equality check must skip this self-made
      // pair, hence has_right.
      const bool has_right = i + 1 < level.size();
      const Bytes32& left = level[i];
      const Bytes32& right = has_right ? level[i + 1] : level[i];
      // Two equal siblings at distinct positions would let a block with a duplicated transaction share
      // the root of the block without it.
      if (has_right && left == right) return err(LightError(light_error::MutatedMerkleTree{}));
      std::array<std::uint8_t, 64> pair{};
      std::memcpy(pair.data(), left.data(), 32);
      std::memcpy(pair.data() + 32, right.data(), 32);
      next.push_back(platform::sha256d(pair));
    }
    level = std::move(next);
  }
  return level.front();
}

// Reads the header, then each transaction in turn, collecting txids and fingerprints, and builds
// the result only after the txids have been checked against the header's merkle root. The details
// flag adds the transaction list and leaves the filter unchanged.
Result<JsonValue> scan_light_block(std::string_view raw, bool details, bool compact_header) {
  if (raw.size() < kMinBlockHex || raw.size() > kMaxBlockHex) return err(LightError(light_error::BlockSize{}));
  auto decoded = platform::hex_decode(raw);
  if (!decoded) return err(LightError(light_error::Hex{decoded.error()}));
  const std::vector<std::uint8_t>& bytes = decoded.value();
  auto header = parse_light_header(std::span<const std::uint8_t>(bytes).first(std::min(bytes.size(), kRawHeaderBytes)));
  if (!header) return err(LightError(light_error::Header{std::move(header).error()}));
  const Bytes32 block_hash = header->hash;

  norla_chain::SliceReader reader(std::span<const std::uint8_t>(bytes).subspan(kRawHeaderBytes));
  auto count = norla_chain::CompactSize64::dravo_deserialize(reader);
  if (!count) return err(LightError(light_error::Count{std::move(count).error()}));
  const std::uint64_t n = count->value();
  // The count comes from the input and sizes the reserve below, so it is first held against the
  // bytes that are left: 1,000 remaining bytes allow at most 100 transactions.
  if (n < 1 || n > reader.remaining() / 10) return err(LightError(light_error::TransactionCount{}));

  std::set<Fingerprint> fingerprints;
  std::vector<Bytes32> txids;
  txids.reserve(static_cast<std::size_t>(n));
  std::vector<JsonValue> transactions;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto tx = norla_chain::transaction::read_transaction(reader, norla_chain::parameters::BranchId::Nu7);
    if (!tx) return err(LightError(light_error::Transaction{std::move(tx).error()}));
    const auto& data = tx->data();
    txids.push_back(tx->hash().bytes);
    const bool coinbase = data.transparent_bundle && data.transparent_bundle->is_coinbase();
    // The first transaction must be a coinbase and no later one may be. A first transaction
    // without a transparent bundle counts as not being one and is refused.
    if (coinbase != (i == 0)) return err(LightError(light_error::CoinbasePosition{}));
    std::vector<JsonValue> inputs, outputs;
    if (data.transparent_bundle) {
      // A coinbase input spends no earlier output, so it has no outpoint to record.
      if (!coinbase)
        for (const auto& in : data.transparent_bundle->vin) {
          const auto item = outpoint_item(in.prevout.hash, in.prevout.index);
          fingerprints.insert(light_filter_fingerprint(block_hash, 1, item));
          if (details)
            inputs.push_back(json_object({{"txid", json_string(platform::hex_encode_reversed(in.prevout.hash))},
                                          {"vout", json_uint(in.prevout.index)}}));
        }
      const auto& vout = data.transparent_bundle->vout;
      // k counts all outputs, including those skipped. If only outputs 0 and 2 are P2PKH, they are
      // listed with "vout" 0 and 2, which keeps the numbers usable as outpoints.
      for (std::size_t k = 0; k < vout.size(); ++k) {
        if (!is_p2pkh(vout[k].script_pubkey)) continue;
        fingerprints.insert(light_filter_fingerprint(block_hash, 0, vout[k].script_pubkey));
        if (details)
          outputs.push_back(json_object({{"script", json_string(platform::hex_encode(vout[k].script_pubkey))},
                                         {"value", json_uint(vout[k].value)},
                                         {"vout", json_uint(k)}}));
      }
    }
    if (details)
      transactions.push_back(json_object({{"coinbase", json_bool(coinbase)},
                                          {"inputs", json_array(std::move(inputs))},
                                          {"outputs", json_array(std::move(outputs))},
                                          {"txid", json_string(platform::hex_encode_reversed(tx->hash().bytes))}}));
  }
  // Bytes after the last transaction would not be covered by the merkle root, so they are refused.
  if (reader.remaining() != 0) return err(LightError(light_error::Commitment{}));
  auto root = transaction_merkle_root(txids);
  if (!root) return err(std::move(root).error());
  // This ties the transactions to the header. Without it a filter could be returned under a block
  // hash that does not commit to the transactions it was made from.
  if (root.value() != header->merkle_root) return err(LightError(light_error::Commitment{}));

  std::string filter;
  filter.reserve(fingerprints.size() * 8);
  // The set yields its entries in ascending order without repeats, which is the order
  // match_light_filter insists on. Three fingerprints give 24 characters.
  for (const auto& f : fingerprints) filter += platform::hex_encode(f);
  std::vector<std::pair<std::string, JsonValue>> members = {
      {"filter", json_string(std::move(filter))},
      {"hash", json_string(platform::hex_encode_reversed(block_hash))},
  };
  if (details) members.emplace_back("transactions", json_array(std::move(transactions)));
  // A header that cannot be packed does not fail the scan; the "packed" member is then left out.
  if (compact_header)
    if (auto packed = brelm_compact_header::compact_header_encode(std::span<const std::uint8_t>(bytes).first(kRawHeaderBytes)))
      members.emplace_back("packed", json_string(platform::hex_encode(*packed)));
  return json_object(std::move(members));
}

// Answers whether at least one of the scripts or outpoints may be in the block. The whole of both
// lists is parsed even after a hit, so a malformed later entry is still an error, and two empty
// lists give false.
Result<bool> match_light_filter(std::string_view hash, std::string_view filter, const std::vector<std::string>& scripts,
                                const std::vector<Point>& outpoints) {
  auto display = parse_hex32(hash);
  if (!display) return err(LightError(light_error::HexField{display.error()}));
  Bytes32 block_hash = display.value();
  // The text form of the hash is reversed, while the fingerprints were keyed with the internal
  // order. Left as it is, the lookups would be made with the wrong key.
  std::reverse(block_hash.begin(), block_hash.end());
  if (filter.size() >= kFilterHexBound || filter.size() % 8 != 0) return err(LightError(light_error::FilterSize{}));
  auto entries_bytes = platform::hex_decode(filter);
  if (!entries_bytes) return err(LightError(light_error::Hex{entries_bytes.error()}));
  std::vector<Fingerprint> entries(entries_bytes->size() / 4);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(entries[i].data(), entries_bytes->data() + 4 * i, 4);
    // The binary search needs sorted entries, and the strict comparison refuses repeats as well.
    // Bytes are compared from the first on, as in the set that produced the filter.
    if (i > 0 && !(entries[i - 1] < entries[i])) return err(LightError(light_error::FilterOrder{}));
  }
  bool found = false;
  // The search stands before the "or", so it runs on each call, and an earlier hit is not lost
  // when a later lookup finds nothing.
  auto look_up = [&](const Fingerprint& f) { found = std::binary_search(entries.begin(), entries.end(), f) || found; };
  for (const auto& s : scripts) {
    auto script = parse_hex25(s);
    if (!script) return err(LightError(light_error::HexField{script.error()}));
    if (!is_p2pkh(script.value())) return err(LightError(light_error::ScriptNotP2pkh{}));
    look_up(light_filter_fingerprint(block_hash, 0, script.value()));
  }
  for (const auto& p : outpoints) {
    auto txid = parse_hex32(p.txid);
    if (!txid) return err(LightError(light_error::HexField{txid.error()}));
    Bytes32 internal = txid.value();
    // Outpoint txids also arrive in display order and must be turned round to match the items
    // hashed during the scan.
    std::reverse(internal.begin(), internal.end());
    look_up(light_filter_fingerprint(block_hash, 1, outpoint_item(internal, p.vout)));
  }
  return found;
}

}  // namespace zavi_engine::light
