#pragma once
// The inputs the running wallet's unfinished sends are spending. Held in memory only, by the pool of the
// open wallet database: a hold ends with its send or with the process, so a wallet killed mid-send
// restarts with every input free (the database never learns of the hold). While a send proves, its
// inputs are not yet marked spent in the store; the hold keeps every other send from choosing them.
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "dravo_client_backend/data_api/wallet/input_selection/proposal_read.hpp"
#include "dravo_client_backend/fees/change.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_transparent/builder.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace kirrow_core::database {

struct OutPointOrder {
  bool operator()(const dravo_transparent::OutPoint& a, const dravo_transparent::OutPoint& b) const {
    return std::tie(a.txid, a.index) < std::tie(b.txid, b.index);
  }
};

struct HeldInputs {
  std::set<dravo_client_backend::fees::NoteRef> notes;  // pool and store row id
  std::set<dravo_transparent::OutPoint, OutPointOrder> outpoints;
  bool empty() const { return notes.empty() && outpoints.empty(); }
};

// The inputs of a proposal, every step's.
HeldInputs inputs_of(const dravo_client_backend::Proposal& proposal);

class InputHolds;

// One send's hold on its inputs, given back by `release` or when the last owner drops it.
class InputHold {
 public:
  InputHold(std::shared_ptr<InputHolds> holds, HeldInputs inputs) : holds_(std::move(holds)), inputs_(std::move(inputs)) {}
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;
  ~InputHold() { release(); }
  // Once the send's transaction is stored its own spend marks keep the inputs from other sends; a send
  // that failed leaves them to the next. Safe to call more than once.
  void release();
  const HeldInputs& inputs() const { return inputs_; }

 private:
  std::shared_ptr<InputHolds> holds_;
  HeldInputs inputs_;
  std::once_flag released_;
};

class InputHolds : public std::enable_shared_from_this<InputHolds> {
 public:
  // Choosing inputs and holding them happen under this turn, so two sends never choose the same input:
  // the second one's selection already leaves the first one's inputs out. Taken before any database
  // lock, never while one is held.
  platform::Mutex& choosing() RETURN_CAPABILITY(choosing_) { return choosing_; }
  HeldInputs held() const EXCLUDES(m_);
  // Holds every input of the proposal, or none (null) when another send holds one of them.
  [[nodiscard]] std::shared_ptr<InputHold> take(const dravo_client_backend::Proposal& proposal) REQUIRES(choosing_)
      EXCLUDES(m_);

 private:
  friend class InputHold;
  void give_back(const HeldInputs& inputs) EXCLUDES(m_);

  // Guards no data: it orders the sends' choosing against each other.
  platform::Mutex choosing_;
  mutable platform::Mutex m_;
  HeldInputs held_ GUARDED_BY(m_);
};

// What a send refuses with when another send holds an input it chose; the choosing turn keeps this from
// happening to sends that take it.
inline constexpr std::string_view kInputsHeldByAnotherSend = "another send of this wallet is spending the chosen inputs";

struct HeldProposal {
  dravo_client_backend::Proposal proposal;
  std::shared_ptr<InputHold> hold;
};

// Runs `propose` (whose reads leave out what is held) and holds the inputs it chose, in one choosing
// turn. Fails with `propose`'s error, or with `conflict()` when an input is held already.
template <class Propose, class Conflict>
auto propose_and_hold(InputHolds& holds, Propose&& propose, Conflict&& conflict)
    -> platform::Result<HeldProposal, typename std::invoke_result_t<Propose&>::error_type> {
  platform::MutexLock turn(holds.choosing());
  auto proposal = propose();
  if (!proposal.ok()) return platform::err(std::move(proposal).error());
  auto hold = holds.take(proposal.value());
  if (!hold) return platform::err(conflict());
  return HeldProposal{std::move(proposal).value(), std::move(hold)};
}

// The store's proposal reads with the held inputs left out: no held note or output is offered to the
// selection, nor counted among the notes the change may be split against.
class HeldInputsRead final : public dravo_client_backend::data_api::input_selection::ProposalRead,
                             public dravo_client_backend::data_api::input_selection::WalletRead {
 public:
  HeldInputsRead(dravo_client_backend::data_api::input_selection::ProposalRead& store, HeldInputs held)
      : store_(store), held_(std::move(held)) {}
  void with_wallet_read(
      const std::function<void(dravo_client_backend::data_api::input_selection::ProposalRead&)>& read) override {
    read(*this);
  }
  platform::Result<std::vector<dravo_client_backend::SpendableTransparentOutput>, dravo_client_backend::StoreError>
  spendable_transparent_outputs(
      const dravo_client_backend::data_api::input_selection::TransparentOutputQuery& query) override;
  platform::Result<dravo_client_backend::data_api::input_selection::PoolNotes, dravo_client_backend::StoreError>
  spendable_notes(const dravo_client_backend::data_api::input_selection::NoteQuery& query) override;
  platform::Result<std::optional<dravo_client_backend::SpendableNote>, dravo_client_backend::StoreError> covering_note(
      const dravo_client_backend::data_api::input_selection::NoteQuery& query) override;
  platform::Result<dravo_client_backend::fees::WalletNoteMeta, dravo_client_backend::StoreError> note_meta(
      const dravo_client_backend::data_api::input_selection::AccountUuid& account, dravo_client_backend::Dribs min_value,
      std::uint32_t target_height, std::span<const dravo_client_backend::fees::NoteRef> exclude) override;

 private:
  dravo_client_backend::data_api::input_selection::NoteQuery with_held(
      const dravo_client_backend::data_api::input_selection::NoteQuery& query) const;

  dravo_client_backend::data_api::input_selection::ProposalRead& store_;
  HeldInputs held_;
};

}  // namespace kirrow_core::database
