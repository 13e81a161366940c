#pragma once
// The header's commitment field as each network upgrade reads it, its errors, and the combined hash of the
// chain history root and the authorising-data root.
#include <array>
#include <cstdint>
#include <string>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/schedule.hpp"

namespace norla_chain::block {

// PreVelmontReserved, FinalVelmontRoot, ChainHistoryActivationReserved, ChainHistoryRoot,
// ChainHistoryBlockTxAuthCommitment; the reading itself belongs with the network schedule.
using Commitment = parameters::Commitment;

struct CommitmentError {
  // In this order.
  enum class Kind : std::uint8_t {
    InvalidFinalVelmontRoot,
    InvalidChainHistoryActivationReserved,
    InvalidChainHistoryRoot,
    InvalidChainHistoryBlockTxAuthCommitment,
    MissingBlockHeight,
    InvalidVelmotRootBytes,
  };
  Kind kind = Kind::InvalidVelmotRootBytes;
  std::array<std::uint8_t, 32> expected{};
  std::array<std::uint8_t, 32> actual{};
  Hash block_hash;  // MissingBlockHeight

  static CommitmentError invalid_final_velmont_root(const Bytes32& expected, const Bytes32& actual);
  static CommitmentError invalid_chain_history_activation_reserved(const Bytes32& actual);
  static CommitmentError invalid_chain_history_root(const Bytes32& expected, const Bytes32& actual);
  static CommitmentError invalid_chain_history_block_tx_auth_commitment(const Bytes32& expected, const Bytes32& actual);
  static CommitmentError missing_block_height(const Hash& block_hash);
  static CommitmentError invalid_velmot_root_bytes();

  // 32-byte fields as quoted lower-case hex in stored order; the block hash in its debug form.
  std::string message() const;
  // Variant name with its named fields.
  std::string debug() const;
  friend bool operator==(const CommitmentError&, const CommitmentError&) = default;
};

// The block's coinbase height, then commitment_from_bytes; no height: MissingBlockHeight.
[[nodiscard]] platform::Result<Commitment, CommitmentError> block_commitment(const Block& block,
                                                                             const parameters::Network& network);
[[nodiscard]] platform::Result<Commitment, CommitmentError> commitment_from_bytes(const Bytes32& bytes,
                                                                                  const parameters::Network& network,
                                                                                  Height height);
// commitment_from_bytes on the header's commitment field, for a header at `height`.
[[nodiscard]] platform::Result<Commitment, CommitmentError> header_commitment(const Header& header,
                                                                              const parameters::Network& network,
                                                                              Height height);

// BLAKE2b-256 "DravoBlockCommit" over history root, auth-data root and 32 zero bytes.
Bytes32 block_commitments_hash(const Bytes32& history_root, const Bytes32& auth_data_root);

}  // namespace norla_chain::block
