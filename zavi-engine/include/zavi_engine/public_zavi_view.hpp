#pragma once
// The wallet's public zAVI outputs: per owner key its unspent outputs and balance, kept in line with the
// chain's unspent set by walking only what changed since the set was last seen.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/persistent_ordered_map.hpp"

namespace zavi_engine::carrier {

// The wallet's public zAVI outputs as a session keeps them: one or two owner keys, each with its outputs
// and balance, and the chain's unspent set as last seen. Copies share structure.
using Bytes32 = std::array<std::uint8_t, 32>;
using ZaviUtxos = platform::PersistentOrderedMap<Bytes32, brelm_zavi::ZaviUtxo>;
struct PublicZaviView {
  struct Owner {
    brelm_zavi::KeyHash key{};
    ZaviUtxos outputs;
    unsigned __int128 balance = 0;
  };
  std::array<std::optional<Owner>, 2> owners;
  ZaviUtxos last_seen;
};
// Brings the owners' outputs in line with the chain's current unspent set; true when anything changed.
bool sweep_spent_outpoints(PublicZaviView& view, const ZaviUtxos& current);
struct ListedOutput {
  Bytes32 reference{};
  std::uint64_t units = 0;
  brelm_zavi::KeyHash owner{};
};
// At most `per_key_limit` outputs of each owner in map order, then largest units first, equal units by
// reference.
std::vector<ListedOutput> list_public_outputs(const PublicZaviView& view, std::size_t per_key_limit);

}  // namespace zavi_engine::carrier
