#pragma once
// A regtest chain that carries Harvenel spends throughout, proved once and kept as a file of block hexes
// outside the checkout, so that no later run proves again. Regtest takes only transparent and Harvenel
// components, so every block after the shielding one holds spends_per_block() Harvenel spends (each one
// note spent into one new note of the same wallet, two actions under one proof) of the previous block's
// notes. The chain is mined in-process by a node assembled as the start command assembles it
// (chain_fixture.hpp); the benchmarks hand its blocks to real `norlad` programs or to the verifiers.
//
// The folder is BRELM_BENCH_SHIELDED_CHAIN when set, else ${XDG_CACHE_HOME:-~/.cache}/brelm-bench. A file
// that is absent, unreadable or of another shape is mined again (minutes: each spend's proof takes
// seconds), written whole and renamed into place.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "chain_fixture.hpp"
#include "norla_chain/block/block.hpp"

namespace shielded_chain {

namespace fs = std::filesystem;
using chain_bench::fail;
using chain_bench::SharedBlock;

inline constexpr std::uint32_t kPrefix = 130;  // coinbase-only; the first coinbases are mature after it
inline constexpr std::uint32_t kSpendBlocks = 200;
// Three by default; BRELM_BENCH_SHIELDED_SPENDS asks for another number, 1 to 30 (the coinbases the shielding
// block can spend), each number with a chain of its own.
inline std::size_t spends_per_block() {
  static const std::size_t n = [] {
    const char* given = std::getenv("BRELM_BENCH_SHIELDED_SPENDS");
    const long v = given != nullptr && *given != '\0' ? std::strtol(given, nullptr, 10) : 3;
    return static_cast<std::size_t>(v >= 1 && v <= 30 ? v : 3);
  }();
  return n;
}
// The prefix, the block of shielding transactions, then the blocks of spends.
inline constexpr std::uint32_t kHeight = kPrefix + 1 + kSpendBlocks;

inline fs::path cache_file() {
  fs::path dir;
  if (const char* d = std::getenv("BRELM_BENCH_SHIELDED_CHAIN"); d != nullptr && *d != '\0') {
    dir = d;
  } else if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && *x != '\0') {
    dir = fs::path(x) / "brelm-bench";
  } else {
    const char* home = std::getenv("HOME");
    dir = fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".cache" / "brelm-bench";
  }
  return dir / ("harvenel-chain-" + std::to_string(kSpendBlocks) + "x" + std::to_string(spends_per_block()) + ".hex");
}

struct Chain {
  std::vector<std::string> hex;      // heights 1..kHeight
  std::vector<SharedBlock> blocks;   // the same, read
  double mined_s = 0;                // the time it took to mine, when this run mined it
};

// The Harvenel note commitment tree over every action's cmx so far, its levels kept for the paths.
class HarvenelTree {
 public:
  explicit HarvenelTree(std::vector<tesmara::MerkleHashTesmara> leaves) {
    levels_.push_back(std::move(leaves));
    for (std::uint8_t h = 0; h < tesmara::kMerkleDepth; ++h) {
      const auto& level = levels_.back();
      const tesmara::MerkleHashTesmara empty = tesmara::tesmara_empty_root(h);
      std::vector<tesmara::MerkleHashTesmara> up;
      for (std::size_t i = 0; i < level.size(); i += 2)
        up.push_back(tesmara::tesmara_merkle_combine(h, level[i], i + 1 < level.size() ? level[i + 1] : empty));
      levels_.push_back(std::move(up));
    }
    if (levels_.back().size() != 1) fail("Harvenel tree");
  }
  const tesmara::MerkleHashTesmara& root() const { return levels_.back().front(); }
  tesmara::MerklePath path(std::uint32_t position) const {
    std::vector<tesmara::MerkleHashTesmara> siblings;
    std::uint64_t index = position;
    for (std::uint8_t h = 0; h < tesmara::kMerkleDepth; ++h) {
      const auto& level = levels_[h];
      siblings.push_back((index ^ 1) < level.size() ? level[index ^ 1] : tesmara::tesmara_empty_root(h));
      index >>= 1;
    }
    return tesmara::tesmara_merkle_path_from_parts(position, siblings);
  }

 private:
  std::vector<std::vector<tesmara::MerkleHashTesmara>> levels_;
};

// One standard-fee Harvenel spend of `note` into one note of the same wallet, with its own randomness so
// that the spends of a block are proved side by side. `fee` starts from the last one found.
inline std::string prove_spend(const tesmara::test::TestWallet& wallet, std::uint64_t seed,
                               const chain_bench::HarvenelNote& n, const tesmara::MerklePath& path,
                               const tesmara::MerkleHashTesmara& anchor, std::uint32_t height, std::int64_t fee) {
  static const velmont_crypto::VelmontProver kNoVelmont{};
  tesmara::test::SeededRandom rng(seed);
  return chain_bench::harvenel_spend_hex(wallet, rng, kNoVelmont, n, path, anchor, height, fee);
}

inline std::size_t harvenel_transactions(const norla_chain::block::Block& b) {
  std::size_t n = 0;
  for (const auto& t : b.transactions) n += chain_bench::has_shielded(*t, chain_bench::Pool::Harvenel) ? 1 : 0;
  return n;
}

// Mines the chain: the prefix, one block of spends_per_block() transparent-to-Harvenel transactions (coinbases
// into one note each), then each block spends every note of the block before it, under the tree's root
// after that block.
inline std::vector<std::string> mine() {
  using namespace chain_bench;
  ChainNode node(brelm_regtest());
  BenchWallet w;
  node.generate(kPrefix);
  std::uint32_t height = kPrefix;
  for (std::uint32_t i = 0; i < spends_per_block(); ++i)
    node.send(build_spend(w, coinbase_coin(node.chain, i + 1), height + 1, Shape::Harvenel));
  node.generate(1);
  ++height;
  std::vector<tesmara::MerkleHashTesmara> leaves;
  std::int64_t fee = 10'000;
  for (std::uint32_t b = 0; b < kSpendBlocks; ++b) {
    auto [fresh, notes] = scan_harvenel(w, {node.chain.block_at(height)});
    for (auto& n : notes) n.position += static_cast<std::uint32_t>(leaves.size());
    leaves.insert(leaves.end(), fresh.begin(), fresh.end());
    if (notes.size() != spends_per_block())
      fail("the wallet found " + std::to_string(notes.size()) + " notes in block " + std::to_string(height));
    const HarvenelTree tree(leaves);
    std::vector<std::future<std::string>> proving;
    for (std::size_t i = 0; i < notes.size(); ++i)
      proving.push_back(std::async(std::launch::async, [&, i] {
        return prove_spend(w.wallet, 0x5EED0000ull + b * spends_per_block() + i, notes[i], tree.path(notes[i].position),
                           tree.root(), height + 1, fee);
      }));
    std::vector<std::string> spends;
    for (auto& p : proving) spends.push_back(p.get());
    for (const auto& s : spends) node.send(s);
    node.generate(1);
    ++height;
    const auto mined = node.chain.block_at(height);
    if (harvenel_transactions(*mined) != spends_per_block())
      fail("block " + std::to_string(height) + " holds " + std::to_string(harvenel_transactions(*mined)) +
           " Harvenel transactions");
    if (b % 20 == 19) std::fprintf(stderr, "mined %u of %u blocks of spends\n", b + 1, kSpendBlocks);
  }
  std::vector<std::string> hex;
  for (std::uint32_t h = 1; h <= height; ++h)
    hex.push_back(platform::hex_encode(norla_chain::block::block_to_bytes(*node.chain.block_at(h))));
  return hex;
}

// The blocks read from `hex`, or none when a line is not a block, the chain does not start on regtest's
// genesis or link up, or a block of spends lacks its spends.
inline std::optional<std::vector<SharedBlock>> read_chain(const std::vector<std::string>& hex) {
  if (hex.size() != kHeight) return std::nullopt;
  std::vector<SharedBlock> blocks;
  auto prev = norla_chain::block::regtest_genesis_block()->hash();
  for (std::size_t i = 0; i < hex.size(); ++i) {
    auto bytes = platform::hex_decode(hex[i]);
    if (!bytes.ok()) return std::nullopt;
    auto block = norla_chain::block::block_from_bytes(std::span<const std::uint8_t>(*bytes));
    if (!block.ok() || block->header->previous_block_hash != prev) return std::nullopt;
    if (i >= kPrefix && harvenel_transactions(*block) != spends_per_block()) return std::nullopt;
    prev = block->hash();
    blocks.push_back(std::make_shared<const norla_chain::block::Block>(std::move(block).value()));
  }
  return blocks;
}

// The chain, read from the cache file or mined and stored there; once per process.
inline const Chain& chain() {
  static const Chain c = [] {
    Chain out;
    const fs::path file = cache_file();
    {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) out.hex.push_back(std::move(line));
    }
    if (auto blocks = read_chain(out.hex)) {
      out.blocks = std::move(*blocks);
      return out;
    }
    std::fprintf(stderr, "mining the shielded chain into %s\n", file.c_str());
    (void)platform::log::set_filter("warn");
    chain_bench::install_verifying_keys();
    const auto began = std::chrono::steady_clock::now();
    out.hex = mine();
    out.mined_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto blocks = read_chain(out.hex);
    if (!blocks) fail("the mined chain does not read back");
    out.blocks = std::move(*blocks);
    // Written whole, then renamed: a run cut short leaves no file behind.
    fs::create_directories(file.parent_path());
    const fs::path partial = file.string() + ".partial";
    {
      std::ofstream o(partial, std::ios::trunc);
      for (const auto& h : out.hex) o << h << '\n';
      if (!o.flush()) fail("cannot write " + partial.string());
    }
    fs::rename(partial, file);
    return out;
  }();
  return c;
}

}  // namespace shielded_chain
