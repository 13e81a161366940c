/*
 * Builds what the session tests write to the engine: a seed, blocks on top of the genesis, and the
 * JSON and hex lines of a scan request. The chain is made by copying the genesis header, linking
 * each copy to the hash of the one before and hashing it again. The tips collected on the way are
 * the values that the scan lines must name, so blocks and tips belong together.
 */
#include "session_process.hpp"

#include <cstring>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

namespace zavi_engine::testing {

std::string test_seed(char fill) { return std::string(64, fill); }

TestChain build_test_chain(int count) {
  std::string_view text = norla_chain::block::brelm_genesis_hex();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  const auto genesis = platform::hex_decode(text).value();
  // The header is the first 1487 bytes. Byte 1487 is the transaction count, which each new block
  // gets back as a 1.
  const std::vector<std::uint8_t> header(genesis.begin(), genesis.begin() + 1487);
  const std::vector<std::uint8_t> coinbase(genesis.begin() + 1488, genesis.end());
  norla_chain::SliceReader reader(coinbase);
  auto tx = norla_chain::transaction::read_transaction(reader, norla_chain::parameters::BranchId::Nu7);
  const auto txid = tx.value().hash().bytes;
  TestChain c;
  auto prev = platform::sha256d(header);
  c.tips.push_back(platform::hex_encode_reversed(prev));
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> block = header;
    std::memcpy(block.data() + 4, prev.data(), 32);
    // With a single transaction the merkle root is that transaction's id.
    std::memcpy(block.data() + 36, txid.data(), 32);
    block[100] = static_cast<std::uint8_t>(block[100] + i + 1);  // a later time per block
    // Hashed before the count and the transaction are appended, since a block's hash covers its
    // header alone.
    prev = platform::sha256d(std::span<const std::uint8_t>(block).first(1487));
    block.push_back(1);
    block.insert(block.end(), coinbase.begin(), coinbase.end());
    c.blocks.push_back(std::move(block));
    c.tips.push_back(platform::hex_encode_reversed(prev));
  }
  return c;
}

std::string text_item(const std::vector<std::uint8_t>& block) { return platform::hex_encode(block) + "\n"; }

std::string scan_line(std::uint32_t from, std::string_view from_tip, std::uint64_t to, std::string_view tip,
                      std::string_view extra) {
  return "{\"from_height\":" + std::to_string(from) + ",\"from_tip\":\"" + std::string(from_tip) +
         "\",\"height\":" + std::to_string(to) + ",\"tip\":\"" + std::string(tip) + "\"" + std::string(extra) + "}\n";
}

}  // namespace zavi_engine::testing
