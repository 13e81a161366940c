#pragma once
// Fixture chains for the block stream, built in the test on the production genesis header: every block's
// first transaction is the coinbase a coinbase-only frame rebuilds, so each block can be sent as a hex
// line, a 0xF0 frame or (when it holds nothing else) a 0xF1 frame.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "zavi_engine/light.hpp"
#include "zavi_engine/private_scan.hpp"

namespace zavi_engine::testing {

inline std::vector<std::uint8_t> genesis_block_bytes() {
  std::string_view text = norla_chain::block::brelm_genesis_hex();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return platform::hex_decode(text).value();
}

inline Bytes32 txid_of(const std::vector<std::uint8_t>& tx) {
  norla_chain::SliceReader r(tx);
  return norla_chain::transaction::read_transaction(r, norla_chain::parameters::BranchId::Nu7).value().hash().bytes;
}

struct ScanBlock {
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;       // the serialized block
  std::vector<std::uint8_t> f1_payload;  // header, script length, script, two outputs
  std::string tip;                       // display hex of its hash
};

class ScanChain {
 public:
  ScanChain() {
    const auto g = genesis_block_bytes();
    header_.assign(g.begin(), g.begin() + light::kRawHeaderBytes);
    prev_ = platform::sha256d(header_);
    tips_.push_back(platform::hex_encode_reversed(prev_));
  }

  // The next block: its rebuilt coinbase (by default a script pushing the height; two payouts) then `txs`.
  const ScanBlock& add(const std::vector<std::vector<std::uint8_t>>& txs = {}, std::uint64_t reward = 5000,
                       std::vector<std::uint8_t> script = {}) {
    ScanBlock b;
    b.height = static_cast<std::uint32_t>(blocks_.size() + 1);
    if (script.empty())
      script = {0x04, static_cast<std::uint8_t>(b.height), static_cast<std::uint8_t>(b.height >> 8), 0x00, 0x00};
    std::array<std::uint8_t, 56> outs{};
    for (int i = 0; i < 8; ++i) outs[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reward >> (8 * i));
    outs[8] = 0x11;
    outs[28] = 0x01;
    outs[36] = 0x22;
    const auto coinbase = rebuild_private_scan_coinbase(script, outs, b.height);
    std::vector<Bytes32> ids{txid_of(coinbase)};
    for (const auto& t : txs) ids.push_back(txid_of(t));
    auto header = header_;
    std::memcpy(header.data() + 4, prev_.data(), 32);
    std::memcpy(header.data() + 36, light::transaction_merkle_root(ids).value().data(), 32);
    const std::uint32_t time = 1'700'000'000u + 150 * b.height;
    std::memcpy(header.data() + 100, &time, 4);
    prev_ = platform::sha256d(header);
    b.bytes = header;
    b.bytes.push_back(static_cast<std::uint8_t>(1 + txs.size()));  // fewer than 253 here
    b.bytes.insert(b.bytes.end(), coinbase.begin(), coinbase.end());
    for (const auto& t : txs) b.bytes.insert(b.bytes.end(), t.begin(), t.end());
    b.f1_payload = header;
    b.f1_payload.push_back(static_cast<std::uint8_t>(script.size()));
    b.f1_payload.insert(b.f1_payload.end(), script.begin(), script.end());
    b.f1_payload.insert(b.f1_payload.end(), outs.begin(), outs.end());
    b.tip = platform::hex_encode_reversed(prev_);
    tips_.push_back(b.tip);
    blocks_.push_back(std::move(b));
    return blocks_.back();
  }

  const std::vector<ScanBlock>& blocks() const { return blocks_; }
  const std::string& tip(std::size_t height) const { return tips_[height]; }

 private:
  std::vector<std::uint8_t> header_;
  Bytes32 prev_{};
  std::vector<ScanBlock> blocks_;
  std::vector<std::string> tips_;
};

inline std::string frame_of(std::uint8_t tag, const std::vector<std::uint8_t>& payload) {
  std::string f(1, static_cast<char>(tag));
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(n >> (8 * i)));
  f.append(payload.begin(), payload.end());
  return f;
}
inline std::string full_frame(const ScanBlock& b) { return frame_of(0xF0, b.bytes); }
inline std::string coinbase_frame(const ScanBlock& b) { return frame_of(0xF1, b.f1_payload); }
inline std::string hex_item(const ScanBlock& b) { return platform::hex_encode(b.bytes) + "\n"; }

}  // namespace zavi_engine::testing
