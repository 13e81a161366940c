/*
 * Builds block scan errors and renders them as a sentence for people or as a structured debug
 * form. Each factory sets the kind and just the fields that kind needs, and both renderers switch
 * on the kind and print the same fields. A new kind therefore needs a factory and a case in each
 * of the two switches, and a case must not print a field its factory leaves unset.
 */
#include "dravo_client_backend/scanning/data_api/block_scan_error.hpp"

#include "dravo_primitives/transaction.hpp"

namespace dravo_client_backend::data_api::scanning {

namespace {
// Heights, tree sizes and indices all widen to 64 bits here, so one helper prints them without
// loss.
std::string n(std::uint64_t v) { return std::to_string(v); }
// Wraps the raw id in the transaction library's type so that it prints in that type's own text
// form.
std::string txid_display(const BlockScanError::TxId& t) { return dravo_primitives::TxId{t}.to_string(); }
std::string pool_text(ShieldedProtocol p) { return shielded_protocol_name(p); }
}  // namespace

BlockScanError BlockScanError::encoding_invalid(Height at_height, const TxId& txid, ShieldedProtocol pool_type,
                                                std::size_t index) {
  BlockScanError e(Kind::EncodingInvalid);
  e.at_height_ = at_height;
  e.txid_ = txid;
  e.pool_ = pool_type;
  e.index_ = index;
  return e;
}
BlockScanError BlockScanError::prev_hash_mismatch(Height at_height) {
  BlockScanError e(Kind::PrevHashMismatch);
  e.at_height_ = at_height;
  return e;
}
// Takes the previous height first; both have the same type, so swapped arguments would compile.
// With 100 and 102 the text reads "Block height discontinuity at height 102; previous height was:
// 100".
BlockScanError BlockScanError::block_height_discontinuity(Height prev_height, Height new_height) {
  BlockScanError e(Kind::BlockHeightDiscontinuity);
  e.prev_height_ = prev_height;
  e.new_height_ = new_height;
  return e;
}
// The size the block stated comes before the one worked out locally, and the compiler cannot catch
// a swap. Given 120 and computed 118, text() ends in "given 120, expected 118".
BlockScanError BlockScanError::tree_size_mismatch(ShieldedProtocol protocol, Height at_height, std::uint32_t given,
                                                  std::uint32_t computed) {
  BlockScanError e(Kind::TreeSizeMismatch);
  e.pool_ = protocol;
  e.at_height_ = at_height;
  e.given_ = given;
  e.computed_ = computed;
  return e;
}
BlockScanError BlockScanError::tree_size_unknown(ShieldedProtocol protocol, Height at_height) {
  BlockScanError e(Kind::TreeSizeUnknown);
  e.pool_ = protocol;
  e.at_height_ = at_height;
  return e;
}
BlockScanError BlockScanError::tree_size_invalid(ShieldedProtocol protocol, Height at_height) {
  BlockScanError e(Kind::TreeSizeInvalid);
  e.pool_ = protocol;
  e.at_height_ = at_height;
  return e;
}
// Records no size, as the one that would not fit in 32 bits cannot be held in the size fields
// either.
BlockScanError BlockScanError::tree_size_overflow(ShieldedProtocol protocol, Height at_height) {
  BlockScanError e(Kind::TreeSizeOverflow);
  e.pool_ = protocol;
  e.at_height_ = at_height;
  return e;
}
// Sets no pool, since a transparent input belongs to none of the shielded ones; the index counts
// inputs here, not outputs as in encoding_invalid.
BlockScanError BlockScanError::transparent_prevout_invalid(Height at_height, const TxId& txid, std::size_t index) {
  BlockScanError e(Kind::TransparentPrevoutInvalid);
  e.at_height_ = at_height;
  e.txid_ = txid;
  e.index_ = index;
  return e;
}

// The switch has no default, which lets compilers warn when a kind is left out. The empty string
// after it is reached only if kind_ holds none of the listed values.
std::string BlockScanError::text() const {
  switch (kind_) {
    case Kind::EncodingInvalid:
      return pool_text(pool_) + " output " + n(index_) + " of transaction " + txid_display(txid_) +
             " was improperly encoded.";
    case Kind::PrevHashMismatch:
      return "The parent hash of proposed block does not correspond to the block hash at height " + n(at_height_) +
             ".";
    case Kind::BlockHeightDiscontinuity:
      return "Block height discontinuity at height " + n(new_height_) + "; previous height was: " + n(prev_height_);
    case Kind::TreeSizeMismatch:
      return "The " + pool_text(pool_) +
             " note commitment tree size provided by a compact block did not match the expected size at height " +
             n(at_height_) + "; given " + n(given_) + ", expected " + n(computed_);
    case Kind::TreeSizeUnknown:
      return "Unable to determine " + pool_text(pool_) + " note commitment tree size at height " + n(at_height_);
    case Kind::TreeSizeInvalid:
      return "Received invalid (potentially default) " + pool_text(pool_) +
             " note commitment tree size metadata at height " + n(at_height_);
    case Kind::TreeSizeOverflow:
      return "The " + pool_text(pool_) + " note commitment tree size at height " + n(at_height_) +
             " would exceed the `u32` range.";
    case Kind::TransparentPrevoutInvalid:
      return "The prevout of transparent input " + n(index_) + " of transaction " + txid_display(txid_) +
             " at height " + n(at_height_) + " was improperly encoded.";
  }
  return {};
}

// Labels follow the kind rather than the member: pool_ prints as pool_type for EncodingInvalid but
// as protocol for the tree size kinds. A parent hash mismatch at height 7 gives "PrevHashMismatch
// { at_height: 7 }".
std::string BlockScanError::debug_string() const {
  // Shared prefix for the kinds that carry at_height_; BlockHeightDiscontinuity ignores it and
  // prints its own two heights.
  const std::string h = "at_height: " + n(at_height_);
  switch (kind_) {
    case Kind::EncodingInvalid:
      return "EncodingInvalid { " + h + ", txid: " + txid_display(txid_) + ", pool_type: " + pool_text(pool_) +
             ", index: " + n(index_) + " }";
    case Kind::PrevHashMismatch: return "PrevHashMismatch { " + h + " }";
    case Kind::BlockHeightDiscontinuity:
      return "BlockHeightDiscontinuity { prev_height: " + n(prev_height_) + ", new_height: " + n(new_height_) + " }";
    case Kind::TreeSizeMismatch:
      return "TreeSizeMismatch { protocol: " + pool_text(pool_) + ", " + h + ", given: " + n(given_) +
             ", computed: " + n(computed_) + " }";
    case Kind::TreeSizeUnknown: return "TreeSizeUnknown { protocol: " + pool_text(pool_) + ", " + h + " }";
    case Kind::TreeSizeInvalid: return "TreeSizeInvalid { protocol: " + pool_text(pool_) + ", " + h + " }";
    case Kind::TreeSizeOverflow: return "TreeSizeOverflow { protocol: " + pool_text(pool_) + ", " + h + " }";
    case Kind::TransparentPrevoutInvalid:
      return "TransparentPrevoutInvalid { " + h + ", txid: " + txid_display(txid_) + ", index: " + n(index_) + " }";
  }
  return {};
}

}  // namespace dravo_client_backend::data_api::scanning
