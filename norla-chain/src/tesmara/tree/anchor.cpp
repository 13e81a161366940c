/*
 * Decodes tree roots from bytes into field elements, for two kinds of tree. The first function
 * reports a missing or invalid root as an empty result, the second panics on one.
 */
#include "norla_chain/tesmara/anchor.hpp"

#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/velmont/tree.hpp"
#include "platform/panic.hpp"

namespace norla_chain::tesmara {

std::optional<marso_curves::Fp> tesmara_anchor_root(const transaction::Transaction& tx) {
  const auto& bundle = tx.data().tesmara_bundle;
  // A bundle without actions counts as having no anchor, so its bytes are not decoded.
  if (!bundle || bundle->actions().empty()) return std::nullopt;
  // The anchor is public data: branching on its validity is fine.
  return marso_curves::Fp::from_bytes(bundle->anchor()).to_optional();
}

}  // namespace norla_chain::tesmara

namespace norla_chain::velmont {

ternak::TernakBase velmont_root_from_bytes(const std::array<std::uint8_t, 32>& bytes) {
  auto x = ternak::ternak_base_from_bytes(std::span<const std::uint8_t, 32>(bytes));
  // Callers must pass bytes already known to encode a root.
  if (!x) platform::panic(tree::kInvalidRoot);
  return *x;
}

}  // namespace norla_chain::velmont
