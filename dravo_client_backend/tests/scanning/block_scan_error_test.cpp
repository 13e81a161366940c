/*
 * Pins the exact wording of the block scan errors: a table pairs errors built by the factory
 * functions with their expected message and debug text, and one loop compares both strings for
 * equality.
 */
#include <gtest/gtest.h>

#include "dravo_client_backend/scanning/data_api/block_scan_error.hpp"

namespace dravo_client_backend::data_api::scanning {
namespace block_scan_error_test {

using E = BlockScanError;

TEST(BlockScanError, DisplayAndDebugTexts) {
  E::TxId txid{};
  txid[0] = 0xAB;  // shown last: the display form reverses the bytes
  txid[31] = 0x01;
  // Byte 31 prints first as "01", the 30 zero bytes between give 60 zeros, and byte 0 prints last
  // as "ab": 64 hex digits in all.
  const std::string shown = "01" + std::string(60, '0') + "ab";
  struct Case {
    E e;
    std::string text, debug;
  };
  // Neighbouring numbers differ within a case, so swapped arguments change the text. The
  // discontinuity factory takes the previous height first (99, 101), while its message names 101
  // first. The last tree size is "expected" in the message but "computed" in the debug text, and
  // the encoding error shows its height 7 only in the debug text.
  const std::vector<Case> cases = {
      {E::encoding_invalid(7, txid, ShieldedProtocol::Tesmara, 3),
       "Tesmara output 3 of transaction " + shown + " was improperly encoded.",
       "EncodingInvalid { at_height: 7, txid: " + shown + ", pool_type: Tesmara, index: 3 }"},
      {E::prev_hash_mismatch(42),
       "The parent hash of proposed block does not correspond to the block hash at height 42.",
       "PrevHashMismatch { at_height: 42 }"},
      {E::block_height_discontinuity(99, 101), "Block height discontinuity at height 101; previous height was: 99",
       "BlockHeightDiscontinuity { prev_height: 99, new_height: 101 }"},
      {E::tree_size_mismatch(ShieldedProtocol::Velmont, 5, 10, 12),
       "The Velmont note commitment tree size provided by a compact block did not match the expected size at "
       "height 5; given 10, expected 12",
       "TreeSizeMismatch { protocol: Velmont, at_height: 5, given: 10, computed: 12 }"},
      {E::tree_size_unknown(ShieldedProtocol::Harvenel, 8), "Unable to determine Harvenel note commitment tree size at height 8",
       "TreeSizeUnknown { protocol: Harvenel, at_height: 8 }"},
      {E::tree_size_invalid(ShieldedProtocol::Tesmara, 9),
       "Received invalid (potentially default) Tesmara note commitment tree size metadata at height 9",
       "TreeSizeInvalid { protocol: Tesmara, at_height: 9 }"},
      {E::tree_size_overflow(ShieldedProtocol::Velmont, 10),
       "The Velmont note commitment tree size at height 10 would exceed the `u32` range.",
       "TreeSizeOverflow { protocol: Velmont, at_height: 10 }"},
      {E::transparent_prevout_invalid(11, txid, 2),
       "The prevout of transparent input 2 of transaction " + shown + " at height 11 was improperly encoded.",
       "TransparentPrevoutInvalid { at_height: 11, txid: " + shown + ", index: 2 }"},
  };
  // EXPECT rather than ASSERT, so one changed wording does not hide the cases after it.
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.text(), c.text);
    EXPECT_EQ(c.e.debug_string(), c.debug);
  }
}

}  // namespace block_scan_error_test
}  // namespace dravo_client_backend::data_api::scanning
