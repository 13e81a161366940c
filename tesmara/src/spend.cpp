/*
 * Adds spends to a builder, either with a Merkle path that is checked at once against the
 * builder's anchor, or without one when the anchor is deferred. Both entry points test the anchor
 * mode, then the spends flag, then whether the viewing key has a scope for the note's recipient,
 * and the first failing test picks the error. The spend list grows after the last test, so a
 * refused call leaves it unchanged.
 */
#include "tesmara/spend.hpp"

namespace tesmara {

std::string to_string(SpendError e) {
  switch (e) {
    case SpendError::AnchorDeferred: return "The anchor is deferred to proving time; add spends without witnesses";
    case SpendError::AnchorFixed: return "The anchor is fixed at build time; add spends with a witness";
    case SpendError::SpendsDisabled: return "Spends are not enabled for this builder";
    case SpendError::FvkMismatch: return "FullViewingKey does not correspond to the given note";
    case SpendError::AnchorMismatch: return "All anchors must be equal.";
  }
  return {};
}

// A zero-value note passes even with a path that leads to some other root, and a spend without a
// witness passes because there is no path to compute.
bool tesmara_spend_has_matching_anchor(const SpendInfo& spend, const Anchor& anchor) {
  if (spend.note.value.inner() == 0 || !spend.witness) return true;
  return spend.witness->root(tesmara_note_cmx(spend.note).inner) == anchor;
}

platform::Status<SpendError> tesmara_builder_add_spend(TesmaraBuilder& b, const FullViewingKey& fvk, const Note& note,
                                                       const MerklePath& path) {
  if (b.anchor_deferred) return platform::err(SpendError::AnchorDeferred);
  if (!b.flags.spends_enabled) return platform::err(SpendError::SpendsDisabled);
  const auto scope = fvk.scope_for_address(note.recipient);
  if (!scope) return platform::err(SpendError::FvkMismatch);
  SpendInfo s{path, note, fvk, *scope, std::nullopt};
  if (!tesmara_spend_has_matching_anchor(s, b.anchor)) return platform::err(SpendError::AnchorMismatch);
  b.spends.push_back(std::move(s));
  return {};
}

platform::Status<SpendError> tesmara_builder_add_spend_unwitnessed(TesmaraBuilder& b, const FullViewingKey& fvk,
                                                                   const Note& note) {
  if (!b.anchor_deferred) return platform::err(SpendError::AnchorFixed);
  if (!b.flags.spends_enabled) return platform::err(SpendError::SpendsDisabled);
  const auto scope = fvk.scope_for_address(note.recipient);
  if (!scope) return platform::err(SpendError::FvkMismatch);
  b.spends.push_back(SpendInfo{std::nullopt, note, fvk, *scope, std::nullopt});
  return {};
}

}  // namespace tesmara
