#pragma once
// Results of getblock, getblockheader, getbestblockheightandhash, z_gettreestate and z_getsubtreesbyindex.
// 32-byte hashes are held in internal order and written reversed; other byte strings are written as held.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/types/value_pools.hpp"

namespace norla_rpc {

using Hash32 = std::array<std::uint8_t, 32>;

// Lower-case hex of bytes, as held or reversed.
void write_hex(JsonWriter& w, std::span<const std::uint8_t> bytes, bool reversed = false);
std::string to_hex(std::span<const std::uint8_t> bytes, bool reversed = false);

struct GetBlockTrees {
  std::uint64_t velmont = 0, tesmara = 0, harvenel = 0;  // sizes; 0 leaves the pool out
  void write(JsonWriter& w) const;
};

struct TransactionObject;

// One "tx" element: a transaction id (internal order), a transaction object, or one already written as JSON.
using GetBlockTx = std::variant<Hash32, std::shared_ptr<const TransactionObject>, std::string>;

struct GetBlockResponseObject {
  Hash32 hash{};
  std::int64_t confirmations = 0;
  std::optional<std::int64_t> size;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> version;
  std::optional<Hash32> merkle_root;
  std::optional<Hash32> block_commitments;   // as held
  std::optional<Hash32> final_velmont_root;  // as held
  std::optional<Hash32> final_tesmara_root;  // as held
  std::vector<GetBlockTx> tx;                // "nTx" is its length
  std::optional<std::int64_t> time;
  std::optional<Hash32> nonce;  // as held
  std::optional<std::vector<std::uint8_t>> solution;
  std::optional<std::uint32_t> bits;
  std::optional<double> difficulty;
  std::optional<ValuePoolBalance> chain_supply;
  std::optional<std::vector<ValuePoolBalance>> value_pools;
  std::optional<ValuePoolBalance> nsm_value_balance;
  GetBlockTrees trees;
  std::optional<Hash32> previous_block_hash;
  std::optional<Hash32> next_block_hash;

  void write(JsonWriter& w) const;
};

// Verbosity 0: the block's serialized bytes as a hex string; otherwise the object.
using GetBlock = std::variant<std::vector<std::uint8_t>, std::shared_ptr<const GetBlockResponseObject>>;
void write_get_block(JsonWriter& w, const GetBlock& b);

struct GetBlockHeaderObject {
  Hash32 hash{};
  std::int64_t confirmations = 0;
  std::uint32_t height = 0;
  std::uint32_t version = 0;
  Hash32 merkle_root{};
  Hash32 block_commitments{};   // as held
  Hash32 final_velmont_root{};  // as held
  std::int64_t time = 0;
  Hash32 nonce{};  // as held
  std::vector<std::uint8_t> solution;
  std::uint32_t bits = 0;
  double difficulty = 0;
  Hash32 previous_block_hash{};
  std::optional<Hash32> next_block_hash;

  void write(JsonWriter& w) const;
};

using GetBlockHeader = std::variant<std::vector<std::uint8_t>, std::shared_ptr<const GetBlockHeaderObject>>;
void write_get_block_header(JsonWriter& w, const GetBlockHeader& h);

// The hash as 32 integers in internal order.
struct GetBlockHeightAndHashResponse {
  std::uint32_t height = 0;
  Hash32 hash{};
  void write(JsonWriter& w) const;
};

struct TreeCommitments {
  std::optional<std::vector<std::uint8_t>> final_root;
  std::optional<std::vector<std::uint8_t>> final_state;
};

struct GetTreestateResponse {
  Hash32 hash{};
  std::uint32_t height = 0;
  std::uint32_t time = 0;
  std::optional<TreeCommitments> mulvec;
  TreeCommitments velmont;
  TreeCommitments tesmara;
  std::optional<TreeCommitments> harvenel;
  void write(JsonWriter& w) const;
};

struct SubtreeEntry {
  std::string root;
  std::uint32_t end_height = 0;
};

struct GetSubtreesByIndexResponse {
  std::string pool;
  std::uint16_t start_index = 0;
  std::vector<SubtreeEntry> subtrees;
  void write(JsonWriter& w) const;
};

// Any record with write(JsonWriter&) as compact JSON text.
template <class R>
std::string to_json(const R& r) {
  JsonWriter w;
  r.write(w);
  return std::move(w).take();
}

}  // namespace norla_rpc
