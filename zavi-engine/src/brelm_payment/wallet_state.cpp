// A BTC wallet state seen as the wallet session of a Brelm payment: its fee-note records decoded into
// pool notes, and its Brelm note tree behind the builder's tree interface.
#include <algorithm>

#include "tesmara/address.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "zavi_engine/carrier.hpp"

namespace zavi_engine::brelm_payment {

using platform::err;
using platform::json::JsonValue;

namespace {

// The state's tree answers one path per position; each must lead from its note to the tree's root.
class StateTree final : public PoolCommitmentTree {
 public:
  // Holds a reference and copies nothing, so the carrier tree must outlive this object.
  explicit StateTree(const carrier::BrelmCommitmentTree& tree) : tree_(tree) {}
  PoolWitnessResult<tesmara::Anchor> root() const override {
    auto anchor = tree_.root();
    if (!anchor) return err(PoolWitnessError(pool_witness_error::CarrierTree{anchor.error()}));
    return anchor.value();
  }
  PoolWitnessResult<std::vector<tesmara::MerklePath>> paths(std::span<const PoolLeaf> leaves) const override {
    // The root is taken once and every path is held against it, so all returned paths share one
    // anchor. They come back in the order of the leaves.
    auto anchor = root();
    if (!anchor) return err(std::move(anchor).error());
    std::vector<tesmara::MerklePath> out;
    out.reserve(leaves.size());
    for (const PoolLeaf& leaf : leaves) {
      auto path = tree_.witness(leaf.position);
      if (!path) return err(PoolWitnessError(pool_witness_error::CarrierTree{path.error()}));
      // The path is folded up from the note's own commitment. Bytes that are no valid field
      // element and a path that ends at another root give the same AnchorMismatch, which names the
      // position.
      const auto cmx = tesmara::Fp::from_bytes(leaf.cmx);
      if (!cmx.has_value_vartime() || !(path->root(cmx.value) == anchor.value()))
        return err(PoolWitnessError(pool_witness_error::Witness{note_witness_error::AnchorMismatch{leaf.position}}));
      out.push_back(std::move(path).value());
    }
    return out;
  }

 private:
  const carrier::BrelmCommitmentTree& tree_;
};

// Rebuilds the note from the raw parts of its record. A part that does not decode, or parts that
// do not form a note together, give the one NoteRecord error.
PaymentResult<SessionNote> session_note(const carrier::FeeInputRecord& r) {
  const BrelmPaymentError kBad = brelm_payment_error::NoteRecord{};
  const auto to = tesmara::TesmaraAddress::from_raw_bytes(r.recipient);
  const auto rho = tesmara::Rho::from_bytes(r.rho).to_optional();
  if (!to || !rho || r.note_version > 1) return err(kBad);
  // The seed is decoded against rho, so rho has to be known good first.
  const auto rseed = tesmara::tesmara_rseed_from_bytes(r.rseed, *rho);
  if (!rseed) return err(kBad);
  // The check above leaves only 0 and 1: 0 is V1 and 1 is V2.
  const auto version = r.note_version == 0 ? tesmara::NoteVersion::V1 : tesmara::NoteVersion::V2;
  auto note = tesmara::tesmara_note_from_parts(*to, tesmara::NoteValue::from_raw(r.note_value), *rho, *rseed, version);
  if (!note) return err(kBad);
  return SessionNote{r.nullifier, r.value, std::move(*note), r.position};
}

}  // namespace

// Turns the stored wallet state into a session, then hands over to the overload that takes one.
// One bad record fails the whole payment; it is not skipped.
PaymentResult<JsonValue> run_brelm_payment(const JsonValue& request, std::span<const std::uint8_t> seed,
                                           const BtcWalletState& state) {
  WalletSession session;
  for (const auto& bytes : state.fee_notes) {
    auto record = carrier::decode_fee_input_record(bytes);
    if (!record || record->kind != carrier::kBrelmFeeNoteKind)
      return err(BrelmPaymentError(brelm_payment_error::NoteRecord{}));
    // Spent notes are dropped by nullifier before the note is rebuilt, so a spent record must
    // still decode and have the right kind, but its note parts are not examined.
    if (std::find(state.spent_notes.begin(), state.spent_notes.end(), record->nullifier) != state.spent_notes.end()) continue;
    auto note = session_note(*record);
    if (!note) return err(std::move(note).error());
    session.notes.push_back(std::move(note).value());
  }
  static const EmptyPoolCommitmentTree kEmpty;
  // Declared outside the if because the session keeps a plain pointer to it: it has to live until
  // the run below returns.
  std::optional<StateTree> tree;
  if (state.brelm_tree) tree.emplace(*state.brelm_tree);
  // A state without a tree gets the empty one, so the session's tree pointer is not null.
  session.tree = tree ? static_cast<const PoolCommitmentTree*>(&*tree) : &kEmpty;
  return run_brelm_payment(request, seed, session);
}

}  // namespace zavi_engine::brelm_payment
