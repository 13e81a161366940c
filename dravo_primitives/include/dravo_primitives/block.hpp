#pragma once
// Serialized blocks as the wallet reads them: the header with its hash, the coinbase with the height it
// claims, and the other transactions read under the branch of that height.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dravo_primitives/io.hpp"
#include "dravo_primitives/transaction.hpp"

namespace dravo_primitives {

struct BlockHash {
  Bytes32 bytes{};
  // Exactly 32 bytes; any other length is a broken invariant.
  static BlockHash from_slice(std::span<const std::uint8_t> b);
  std::string to_string() const;  // byte-reversed hex
  friend bool operator==(const BlockHash&, const BlockHash&) = default;
};

struct ParsedBlockHeader {
  std::int32_t version = 0;
  Bytes32 previous_block_hash{};
  Bytes32 merkle_root{};
  Bytes32 block_commitments{};
  std::uint32_t time = 0;
  std::uint32_t bits = 0;
  Bytes32 nonce{};
  std::vector<std::uint8_t> solution;
  BlockHash hash;
};

struct ParsedBlock {
  ParsedBlockHeader header;
  Transaction coinbase;
  std::vector<Transaction> transactions;
  std::uint32_t coinbase_height = 0;
};

// The header with the hash of its serialization (140 fixed bytes, then the solution with its length).
[[nodiscard]] IoResult<ParsedBlockHeader> compute_block_hash(ParsedBlockHeader header);

// The height a coinbase script claims: its first operation as a number in 0..2^32-1; none otherwise.
std::optional<std::uint32_t> coinbase_script_height(std::span<const std::uint8_t> script_sig);
// A script number: small-number opcodes, or a push of at most eight bytes (and the one nine-byte
// encoding of the most negative value); none for anything else.
std::optional<std::int64_t> opcode_script_number(std::span<const std::uint8_t> script_from_opcode);

[[nodiscard]] IoResult<ParsedBlock> parse_block(std::span<const std::uint8_t> bytes,
                                                const dravo_protocol::WalletNetwork& network);

}  // namespace dravo_primitives
