#pragma once
// Why a block cannot be scanned on top of the wallet's view of the chain, or why its contents are
// malformed. The variants, fields and display texts are what the sync tasks and their logs see.
#include <array>
#include <cstdint>
#include <string>

#include "dravo_client_backend/shielded_protocol.hpp"

namespace dravo_client_backend::data_api::scanning {

class BlockScanError {
 public:
  enum class Kind : std::uint8_t {
    EncodingInvalid,
    PrevHashMismatch,
    BlockHeightDiscontinuity,
    TreeSizeMismatch,
    TreeSizeUnknown,
    TreeSizeInvalid,
    TreeSizeOverflow,
    TransparentPrevoutInvalid,
  };
  using Height = std::uint32_t;
  using TxId = std::array<std::uint8_t, 32>;

  static BlockScanError encoding_invalid(Height at_height, const TxId& txid, ShieldedProtocol pool_type, std::size_t index);
  static BlockScanError prev_hash_mismatch(Height at_height);
  static BlockScanError block_height_discontinuity(Height prev_height, Height new_height);
  static BlockScanError tree_size_mismatch(ShieldedProtocol protocol, Height at_height, std::uint32_t given,
                                           std::uint32_t computed);
  static BlockScanError tree_size_unknown(ShieldedProtocol protocol, Height at_height);
  static BlockScanError tree_size_invalid(ShieldedProtocol protocol, Height at_height);
  static BlockScanError tree_size_overflow(ShieldedProtocol protocol, Height at_height);
  static BlockScanError transparent_prevout_invalid(Height at_height, const TxId& txid, std::size_t index);

  Kind kind() const { return kind_; }
  Height at_height() const { return at_height_; }
  Height prev_height() const { return prev_height_; }
  Height new_height() const { return new_height_; }
  const TxId& txid() const { return txid_; }
  ShieldedProtocol pool_type() const { return pool_; }  // EncodingInvalid
  ShieldedProtocol protocol() const { return pool_; }   // the TreeSize variants
  std::size_t index() const { return index_; }
  std::uint32_t given() const { return given_; }
  std::uint32_t computed() const { return computed_; }

  std::string text() const;
  // The variant name with its named fields.
  std::string debug_string() const;

  friend bool operator==(const BlockScanError&, const BlockScanError&) = default;

 private:
  explicit BlockScanError(Kind k) : kind_(k) {}
  Kind kind_;
  Height at_height_ = 0;
  Height prev_height_ = 0;
  Height new_height_ = 0;
  TxId txid_{};
  ShieldedProtocol pool_ = ShieldedProtocol::Velmont;
  std::size_t index_ = 0;
  std::uint32_t given_ = 0;
  std::uint32_t computed_ = 0;
};

}  // namespace dravo_client_backend::data_api::scanning
