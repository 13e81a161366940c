/*
 * Hash functors for keying containers by account key tag or by transaction output, plus a helper
 * that reduces a scanned block to its height, hash and three final tree sizes.
 */
#include "dravo_client_backend/scanning/scan_keys.hpp"

#include <cstring>

namespace dravo_client_backend::scanning {

std::size_t KeyTagHash::operator()(const KeyTag& t) const noexcept {
  std::uint64_t lo = 0, hi = 0;
  std::memcpy(&lo, t.account.data(), 8);
  std::memcpy(&hi, t.account.data() + 8, 8);
  // Doubling clears the low bit before the scope is added, so tags of one account with different
  // scopes get different 64-bit values.
  return static_cast<std::size_t>((lo ^ (hi * 0x9E3779B97F4A7C15ull)) * 2 + static_cast<std::uint64_t>(t.scope));
}

std::size_t OutPointHash::operator()(const OutPoint& o) const noexcept {
  std::uint64_t v = 0;
  std::memcpy(&v, o.txid.data(), 8);
  return static_cast<std::size_t>(v ^ (static_cast<std::uint64_t>(o.index) * 0x9E3779B97F4A7C15ull));
}

BlockMetadata block_metadata_of(const ScannedBlock& block) {
  return BlockMetadata{block.height, block.hash, block.velmont.final_tree_size, block.tesmara.final_tree_size,
                       block.harvenel.final_tree_size};
}

}  // namespace dravo_client_backend::scanning
