// The private scan steps over the wallet's commitment tree and deposit-right tree.
#include "zavi_engine/scan_steps.hpp"

#include <algorithm>
#include <cstring>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_token_primitives/deposit_right.hpp"
#include "brelm_token_primitives/token_bundle.hpp"
#include "tesmara/note.hpp"
#include "brelm_zavi/deposit_right.hpp"

namespace zavi_engine {

using platform::err;

namespace {

// Linear search by value, used on the short lists that one operation carries.
bool contains(std::span<const ScanBytes32> list, const ScanBytes32& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// Checks the whole batch before the tree is touched, then passes leaves, marks and nullifiers to
// forget on in one call. A refusal from the checks here therefore leaves the state as it was.
platform::Status<brelm_token_primitives::WitnessTreeError> append_wallet_commitments(
    WalletScanState& state, std::span<const ScanBytes32> commitments, std::span<const PrivateNote> marks,
    std::span<const ScanBytes32> revealed) {
  namespace wte = brelm_token_primitives::witness_tree_error;
  // The size before the append is the position of the first new leaf. The range check on the marks
  // below depends on it.
  const std::uint64_t size = state.note_tree.size();
  if (size + commitments.size() > brelm_token_primitives::kWitnessTreeCapacity) return err(wte::Full{});
  std::vector<brelm_token_primitives::BatchMark> batch;
  for (const auto& note : marks) {
    // A mark must point at a leaf that this batch adds. With 10 leaves in the tree and 3
    // commitments, positions 10, 11 and 12 pass, while 9 and 13 are refused.
    const bool inside = note.position >= size && note.position < size + commitments.size();
    // The nullifier is the key under which a mark is later found and forgotten, so two marks may
    // share neither it nor a position.
    const bool repeated = std::any_of(batch.begin(), batch.end(), [&](const auto& m) {
      return m.key == note.nullifier || m.position == note.position;
    });
    // A nullifier already marked in the tree is refused too, which also stops the same received
    // notes from being appended a second time.
    if (!inside || repeated || state.note_tree.marks().contains(note.nullifier))
      return err(wte::InvalidMark{});
    batch.push_back({note.nullifier, note.position});
  }
  // Revealed nullifiers that the wallet marks are its spent notes: their paths are no longer needed.
  std::vector<ScanBytes32> forget;
  // The batch's own marks are searched as well, because they are not in the tree yet. Nullifiers
  // that belong to others match neither place and are left out.
  for (const auto& n : revealed)
    if (state.note_tree.marks().contains(n) || std::any_of(batch.begin(), batch.end(), [&](const auto& m) { return m.key == n; }))
      forget.push_back(n);
  return brelm_token_primitives::apply_wallet_tree_batch(state.note_tree, commitments, batch, forget);
}

// Turns a proof into the lists that scan_private_pool_part applies, without changing any wallet
// state. The caller must pass the current leaf count of the note tree as tree_size, since the
// positions of the received notes are counted from it.
platform::Result<PrivatePoolPart, brelm_token_primitives::PoolTreeError> read_private_pool_part(
    const tesmara::FullViewingKey& keys, std::span<const std::uint8_t> proof, std::uint64_t tree_size) {
  namespace pte = brelm_token_primitives::pool_tree_error;
  auto effects = brelm_token_primitives::read_btc_spend_effects(proof);
  if (!effects) return err(pte::Spend{std::move(effects).error()});
  // Capacity is checked here, before tree_size is narrowed to 32 bits for the note reader below.
  if (tree_size + effects->note_commitments.size() > brelm_token_primitives::kWitnessTreeCapacity)
    return err(pte::Tree{brelm_token_primitives::witness_tree_error::Full{}});
  PrivatePoolPart part;
  part.nullifiers = effects->nullifiers;
  part.commitments = effects->note_commitments;
  for (const auto& right : effects->rights) {
    ScanBytes32 nf{};
    // The nullifier is the part of the right that starts at byte 32. The first 32 bytes are not
    // kept.
    std::copy(right.begin() + 32, right.end(), nf.begin());
    part.claimed_rights.push_back(nf);
  }
  // An operation without new commitments can bring no notes, so received stays empty and the keys
  // are not used.
  if (!effects->note_commitments.empty()) {
    auto notes = brelm_token_primitives::token_notes_in_spend(keys, proof, static_cast<std::uint32_t>(tree_size));
    if (!notes) return err(pte::Notes{std::move(notes).error()});
    for (const auto& n : *notes) {
      // Only the received list skips the zero-valued note. Its commitment stays in
      // part.commitments, so the positions of later leaves do not shift.
      if (n.note.value.inner() == 0) continue;  // padding
      part.received.push_back(PrivateNote{n.nullifier, n.note.value.inner(), n.position,
                                          tesmara::tesmara_note_cmx(n.note).to_bytes(), n.note});
    }
  }
  return part;
}

// Applies one part in a fixed order: old holdings are totalled, the tree grows, claimed rights go,
// and only then are the new notes and nullifiers recorded. If the tree refuses, the lists of
// notes, rights and spent nullifiers are still unchanged.
platform::Result<PrivateScanResult, brelm_token_primitives::WitnessTreeError> scan_private_pool_part(
    WalletScanState& state, const PrivatePoolPart& part) {
  // The totals are 128 bits wide so that adding up many amounts does not wrap.
  unsigned __int128 received = 0;
  for (const auto& n : part.received) received += n.value;
  unsigned __int128 spent = 0;
  // This must run before the nullifiers are inserted below, or the notes would look already spent
  // and count for nothing. The second test keeps a nullifier seen earlier from being debited
  // again.
  for (const auto& note : state.notes)
    if (contains(part.nullifiers, note.nullifier) && !state.spent_nullifiers.contains(note.nullifier))
      spent += note.value;
  if (auto s = append_wallet_commitments(state, part.commitments, part.received, part.nullifiers); !s)
    return err(std::move(s).error());

  if (!part.claimed_rights.empty()) {
    auto& rights = state.deposit_rights;
    // Erasing returns the iterator to the next element, so the loop advances by hand only when the
    // right is kept.
    for (auto it = rights.begin(); it != rights.end();) {
      if (!contains(part.claimed_rights, it->nullifier)) {
        ++it;
        continue;
      }
      // The claimed right's path is no longer needed.
      state.deposit_tree.forget_mark(it->nullifier);
      // A claimed right counts as spent, like a note. Claiming 1,000 and receiving a note of 900
      // gives a net of -100.
      spent += it->amount;
      it = rights.erase(it);
    }
  }
  for (const auto& n : part.received) state.notes.push_back(n);
  // Nullifiers that are not the wallet's are recorded as well. Spent notes stay in state.notes
  // until order_wallet_holdings removes them.
  for (const auto& n : part.nullifiers) state.spent_nullifiers.insert(n, {});
  PrivateScanResult r;
  // Activity is judged from both totals and not from the net: 500 received and 500 spent is
  // activity with a net of 0.
  r.has_activity = received != 0 || spent != 0;
  r.net = static_cast<__int128>(received) - static_cast<__int128>(spent);
  return r;
}

// Adds one deposit to the deposit tree and returns the receiver's index if the root key recognizes
// it, or an empty optional if not. Calls must follow the order of the deposits, because the
// position of a leaf is the tree size at the time of the call.
platform::Result<std::optional<std::uint32_t>, DepositScanError> process_deposit_right(
    WalletScanState& state, const brelm_zavi::DepositRootKey& root, const ScanBytes32& policy_id,
    const brelm_zavi::DepositReceiver& receiver, const ScanBytes32& txid, std::uint32_t vout, std::uint64_t amount) {
  using R = platform::Result<std::optional<std::uint32_t>, DepositScanError>;
  namespace dse = deposit_scan_error;
  // The same nonce goes into the commitment and, for the wallet's own deposit, into the nullifier
  // and the stored record.
  const ScanBytes32 nonce = brelm_zavi::deposit_right_nonce(policy_id, txid, vout);
  ScanBytes32 field{};
  // The commitment takes only the receiver bytes from offset 11 on.
  std::copy(receiver.begin() + 11, receiver.end(), field.begin());
  auto commitment = brelm_zavi::deposit_right_commitment(field, nonce, amount);
  if (!commitment) return err(dse::Right{commitment.error()});
  auto index = brelm_zavi::recognize_deposit_receiver(root, policy_id, receiver);
  if (!index) return err(dse::Right{index.error()});
  if (!index->has_value()) {
    // A deposit for someone else still takes its leaf, only without a mark. Skipping it would
    // shift the positions of the wallet's later deposits.
    if (auto s = state.deposit_tree.append_leaf(commitment.value(), std::nullopt); !s) return err(dse::Tree{s.error()});
    return R(std::optional<std::uint32_t>{});
  }
  auto secret = brelm_zavi::derive_deposit_secret(root, policy_id, **index);
  if (!secret) return err(dse::Right{secret.error()});
  auto nullifier = brelm_token_primitives::deposit_right_nullifier(secret.value(), nonce);
  if (!nullifier) return err(dse::Nullifier{nullifier.error()});
  // Read before the append, when the size still equals the index of the new leaf.
  const std::uint64_t position = state.deposit_tree.size();
  // The record holds a 32-bit position, so a larger one is refused before the tree changes.
  if (position > 0xFFFFFFFFu) return err(dse::PositionOverflow{});
  if (auto s = state.deposit_tree.append_leaf(commitment.value(), nullifier.value()); !s)
    return err(dse::Tree{s.error()});
  // The record is added only after the append succeeded, so a right in the list has its marked
  // leaf in the tree.
  state.deposit_rights.push_back(DepositRightRecord{policy_id, nonce, nullifier.value(), amount, **index,
                                                    static_cast<std::uint32_t>(position)});
  return R(std::optional<std::uint32_t>(**index));
}

// Members are initialized in the order of their declaration, whatever the order here. The class
// must keep fvk before ivks and ivks before prepared, as each is computed from the one before;
// keys is already moved from once fvk is built.
BrelmViewKeys::BrelmViewKeys(tesmara::FullViewingKey keys)
    : fvk(std::move(keys)),
      ivks{fvk.scoped_ivk(tesmara::TesmaraKeyScope::External), fvk.scoped_ivk(tesmara::TesmaraKeyScope::Internal)},
      prepared(prepare_keys(ivks)) {}

// Drops spent notes, then puts the largest holdings first. Equal amounts are ordered by nullifier,
// so the result does not depend on the order in which the holdings were found.
void order_wallet_holdings(WalletScanState& state) {
  std::erase_if(state.notes, [&](const PrivateNote& n) { return state.spent_nullifiers.contains(n.nullifier); });
  std::stable_sort(state.notes.begin(), state.notes.end(), [](const PrivateNote& a, const PrivateNote& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.nullifier < b.nullifier;
  });
  std::stable_sort(state.deposit_rights.begin(), state.deposit_rights.end(),
                   [](const DepositRightRecord& a, const DepositRightRecord& b) {
                     if (a.amount != b.amount) return a.amount > b.amount;
                     return a.nullifier < b.nullifier;
                   });
}

}  // namespace zavi_engine
