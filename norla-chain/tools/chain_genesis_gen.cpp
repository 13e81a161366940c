// Builds the two built-in genesis blocks and prints them as hex, one per line (production, then
// regression test), followed by their hashes. Run once, offline; the output is embedded in
// src/block/genesis.cpp. The production header's Equihash (200, 9) solution is searched with the
// project's solver until the header hash also meets the production target 0x200fffff.
//
//   build-chain/bin/norla_chain_genesis_gen
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "equihash/solver.hpp"
#include "equihash/verify.hpp"
#include "norla_chain/block/header.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

using namespace norla_chain;

namespace {

// 04 FFFF071F 01 04 45 "Dravo" + Bitcoin's genesis block hash.
std::vector<std::uint8_t> genesis_script() {
  const std::string text =
      "\x04\xff\xff\x07\x1f\x01\x04\x45"
      "Dravo000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A version-1 coinbase: the genesis script as its one input, one zero-value OP_RETURN output.
std::vector<std::uint8_t> coinbase(const std::string& memo) {
  std::vector<std::uint8_t> t = {0x01, 0x00, 0x00, 0x00, 0x01};
  t.insert(t.end(), 32, 0x00);
  t.insert(t.end(), 4, 0xff);
  const auto script = genesis_script();
  t.push_back(static_cast<std::uint8_t>(script.size()));
  t.insert(t.end(), script.begin(), script.end());
  t.insert(t.end(), 4, 0xff);  // sequence
  t.push_back(0x01);           // one output
  t.insert(t.end(), 8, 0x00);  // value 0
  t.push_back(static_cast<std::uint8_t>(memo.size() + 2));
  t.push_back(0x6a);  // OP_RETURN
  t.push_back(static_cast<std::uint8_t>(memo.size()));
  t.insert(t.end(), memo.begin(), memo.end());
  t.insert(t.end(), 4, 0x00);  // lock time
  return t;
}

block::Header base_header(const std::vector<std::uint8_t>& tx, std::uint32_t bits) {
  block::Header h;
  h.version = 4;
  h.merkle_root.bytes = platform::sha256d(tx);  // one transaction: its id is the root
  h.time = datetime_from_unix(1797638400);      // 2026-12-19T00:00:00Z
  h.difficulty_threshold = work::CompactDifficulty(bits);
  return h;
}

std::string block_hex(const block::Header& h, const std::vector<std::uint8_t>& tx) {
  auto bytes = dravo_serialize_to_vec(h);
  bytes->push_back(0x01);
  bytes->insert(bytes->end(), tx.begin(), tx.end());
  return platform::hex_encode(*bytes);
}

}  // namespace

int main() {
  const auto prod_tx = coinbase("Brelm production genesis, pinned 2026-12-19.");
  const auto reg_tx = coinbase("Brelm regression-test genesis block");
  std::fprintf(stderr, "coinbase sizes %zu %zu\n", prod_tx.size(), reg_tx.size());

  block::Header prod = base_header(prod_tx, 0x200fffff);
  const auto target = prod.difficulty_threshold.to_expanded();
  auto prefix = dravo_serialize_to_vec(prod);
  const std::span<const std::uint8_t> input(prefix->data(), block::Header::POW_INPUT_LEN);
  std::uint64_t counter = 0;
  std::array<std::uint8_t, 32> nonce{};
  for (;;) {
    const auto solutions = equihash::solve_pow(input, counter, nonce);
    bool found = false;
    for (const auto& sol : solutions) {
      prod.nonce = nonce;
      prod.solution = block::Solution::from_bytes(sol).value();
      if (target->is_met_by(prod.hash()) &&
          equihash::check_solution(200, 9, input, prod.nonce, prod.solution.bytes()).ok()) {
        found = true;
        break;
      }
    }
    std::fprintf(stderr, "nonce counter %llu: %zu solutions%s\n", static_cast<unsigned long long>(counter),
                 solutions.size(), found ? ", one meets the target" : "");
    if (found) break;
  }

  block::Header reg = base_header(reg_tx, 0x200f0f0f);
  reg.solution = block::Solution::from_bytes(std::vector<std::uint8_t>(36, 0)).value();

  std::printf("%s\n%s\n%s\n%s\n", block_hex(prod, prod_tx).c_str(), block_hex(reg, reg_tx).c_str(),
              prod.hash().to_string().c_str(), reg.hash().to_string().c_str());
  return 0;
}
