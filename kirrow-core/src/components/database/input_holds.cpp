/*
 * Tracks which notes and transparent outputs unfinished sends are spending. A proposal's inputs
 * are gathered from its steps, checked against the shared held set and added to it under one lock,
 * then erased from it when the hold is released. HeldInputsRead works on its own copy of a held
 * set and appends it to the exclude list of each query it passes to the store, so input selection
 * skips those inputs.
 */
#include "components/database/input_holds.hpp"

#include <algorithm>
#include <utility>

namespace kirrow_core::database {

namespace be = dravo_client_backend;
namespace is = dravo_client_backend::data_api::input_selection;

HeldInputs inputs_of(const be::Proposal& proposal) {
  HeldInputs in;
  for (const auto& step : proposal.steps()) {
    if (step.shielded_inputs)
      for (const auto& note : *step.shielded_inputs) in.notes.insert({note.pool, note.note_ref});
    for (const auto& t : step.transparent_inputs) in.outpoints.insert(t.outpoint);
  }
  return in;
}

void InputHold::release() {
  // An explicit release is followed by the destructor's; a second erase could free inputs that
  // another send has taken in between.
  std::call_once(released_, [this] {
    if (holds_) holds_->give_back(inputs_);
  });
}

HeldInputs InputHolds::held() const {
  platform::MutexLock l(m_);
  return held_;
}

std::shared_ptr<InputHold> InputHolds::take(const be::Proposal& proposal) {
  HeldInputs in = inputs_of(proposal);
  {
    platform::MutexLock l(m_);
    // The whole proposal is checked before anything is inserted, so a conflict leaves held_
    // unchanged.
    const bool taken = std::any_of(in.notes.begin(), in.notes.end(), [&](const auto& n) REQUIRES(m_) { return held_.notes.count(n); }) ||
                       std::any_of(in.outpoints.begin(), in.outpoints.end(),
                                   [&](const auto& o) REQUIRES(m_) { return held_.outpoints.count(o); });
    if (taken) return nullptr;
    held_.notes.insert(in.notes.begin(), in.notes.end());
    held_.outpoints.insert(in.outpoints.begin(), in.outpoints.end());
  }
  // shared_from_this needs this object to be owned by a shared_ptr; the hold's copy then keeps it
  // alive until the inputs are given back.
  return std::make_shared<InputHold>(shared_from_this(), std::move(in));
}

void InputHolds::give_back(const HeldInputs& inputs) {
  platform::MutexLock l(m_);
  for (const auto& n : inputs.notes) held_.notes.erase(n);
  for (const auto& o : inputs.outpoints) held_.outpoints.erase(o);
}

is::NoteQuery HeldInputsRead::with_held(const is::NoteQuery& query) const {
  is::NoteQuery q = query;
  q.exclude.insert(q.exclude.end(), held_.notes.begin(), held_.notes.end());
  return q;
}

platform::Result<std::vector<be::SpendableTransparentOutput>, be::StoreError> HeldInputsRead::spendable_transparent_outputs(
    const is::TransparentOutputQuery& query) {
  is::TransparentOutputQuery q = query;
  q.exclude.insert(q.exclude.end(), held_.outpoints.begin(), held_.outpoints.end());
  return store_.spendable_transparent_outputs(q);
}

platform::Result<is::PoolNotes, be::StoreError> HeldInputsRead::spendable_notes(const is::NoteQuery& query) {
  return store_.spendable_notes(with_held(query));
}

platform::Result<std::optional<be::SpendableNote>, be::StoreError> HeldInputsRead::covering_note(
    const is::NoteQuery& query) {
  return store_.covering_note(with_held(query));
}

platform::Result<be::fees::WalletNoteMeta, be::StoreError> HeldInputsRead::note_meta(
    const is::AccountUuid& account, be::Dribs min_value, std::uint32_t target_height,
    std::span<const be::fees::NoteRef> exclude) {
  // The caller's exclusions are kept and the held notes added to them.
  std::vector<be::fees::NoteRef> all(exclude.begin(), exclude.end());
  all.insert(all.end(), held_.notes.begin(), held_.notes.end());
  return store_.note_meta(account, min_value, target_height, all);
}

}  // namespace kirrow_core::database
