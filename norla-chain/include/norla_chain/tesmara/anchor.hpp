#pragma once
// Anchors and roots carried as raw bytes, turned into the pools' tree roots.
#include <array>
#include <cstdint>
#include <optional>

#include "marso_curves/fields.hpp"
#include "ternak/scalar.hpp"

namespace norla_chain::transaction {
class Transaction;
}

namespace norla_chain::tesmara {

// The Tesmara tree root named by a transaction's shared Tesmara anchor; none for a transaction
// without Tesmara actions or with a non-canonical anchor encoding.
std::optional<marso_curves::Fp> tesmara_anchor_root(const transaction::Transaction& tx);

}  // namespace norla_chain::tesmara

namespace norla_chain::velmont {

// A Velmont tree root from 32 bytes of the node's own data, which are known to be canonical; a
// non-canonical value there is a broken invariant and panics.
ternak::TernakBase velmont_root_from_bytes(const std::array<std::uint8_t, 32>& bytes);

}  // namespace norla_chain::velmont
