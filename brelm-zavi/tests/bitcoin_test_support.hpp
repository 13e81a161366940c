// Raw Bitcoin bytes, block Merkle trees and header-chain entries the suites build by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/bitcoin_headers.hpp"
#include "platform/sha256.hpp"

namespace brelm_zavi::test_bytes {

// Little-endian integers.
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A one-byte length prefix: every script these suites build stays below 253 bytes.
inline void put_bytes(std::vector<std::uint8_t>& b, const std::vector<std::uint8_t>& s) {
  b.push_back(static_cast<std::uint8_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

inline Hash32 txid(const std::vector<std::uint8_t>& t) { return platform::sha256d(t); }

// Merkle root and branch of `index` over the leaves (Bitcoin's duplicate-last rule).
inline std::pair<Hash32, MerkleBranch> merkle(std::vector<Hash32> level, std::uint32_t index) {
  MerkleBranch br;
  br.index = index;
  br.count = static_cast<std::uint32_t>(level.size());
  std::uint32_t i = index;
  while (level.size() > 1) {
    if (level.size() % 2) level.push_back(level.back());
    br.hashes.push_back(level[i ^ 1]);
    std::vector<Hash32> up;
    for (std::size_t k = 0; k < level.size(); k += 2) {
      std::vector<std::uint8_t> buf(level[k].begin(), level[k].end());
      buf.insert(buf.end(), level[k + 1].begin(), level[k + 1].end());
      up.push_back(platform::sha256d(buf));
    }
    level = up;
    i /= 2;
  }
  return {level[0], br};
}

// A header entered directly, without its proof of work.
inline void put_entry(BitcoinHeaderChain& chain, std::uint32_t height, const Hash32& hash, const Hash32& prev,
                      const Hash32& merkle_display) {
  BitcoinHeaderEntry e;
  e.point.height = height;
  e.point.hash = hash;
  e.point.merkle_root = merkle_display;
  e.prev_hash = prev;
  chain.headers.insert(hash, e);
}

// BIP 32 test vector 1: m/0h, m/0h/1 and m/0h/1/2h.
inline const std::string kM0h =
    "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw";
inline const std::string kM0h1 =
    "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ";
inline const std::string kM0h12h =
    "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5";

}  // namespace brelm_zavi::test_bytes
