// The BTC wallet state and the block stream that brings it to the caller's tip: hex lines and 0xF0
// frames carry whole blocks; every block must extend the tip reached so far.
#include <algorithm>
#include <cstring>
#include <variant>

#include "brelm_zavi/deposit_keys.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/service_carrier.hpp"
#include "brelm_zavi/service_operations.hpp"
#include "brelm_zavi/tagged_hash.hpp"
#include "brelm_zavi/utxo_transfer.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "zavi_engine/light.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/pool_replay.hpp"
#include "zavi_engine/private_scan.hpp"
#include "brelm_token_primitives/token_keys.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/witness.hpp"

namespace zavi_engine {

using platform::err;

namespace {

using ScanStatus = platform::Status<ScanError>;
template <class T>
using ScanResult = platform::Result<T, ScanError>;

// Reads the little-endian amount that follows the 32-byte nullifier; the record must have at least
// 40 bytes.
std::uint64_t note_value(const std::vector<std::uint8_t>& note) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | note[32 + static_cast<std::size_t>(i)];
  return v;
}

using norla_chain::transaction::Transaction;

// The ledger that rules and balances are judged on. Once ensure_spv_view has set state.spv, reads
// and changes go there and state.ledger stays as it was, so code that needs current outputs should
// go through this function.
brelm_zavi::CompiledBtcPolicy& active_view(BtcWalletState& state) { return state.spv ? state.spv->first : state.ledger; }

unsigned __int128 public_balance(const BtcWalletState& state) {
  const auto b = owner_balances(state);
  return b[0] + b[1];
}

// Names an entry by the sign of its net units. Zero is a "move" if the public side changed, as
// when value passes between the wallet's own public and private holdings, and otherwise a plain
// "transaction".
std::string kind_of(__int128 d, bool public_changed) {
  if (d > 0) return "receive";
  if (d < 0) return "send";
  return public_changed ? "move" : "transaction";
}

// Units go out as signed decimal text, so a spend of 250 reads "-250" and no JSON number has to
// hold a 128-bit value.
platform::json::JsonValue activity_row(std::string_view pool, std::string kind, __int128 units, std::uint32_t height,
                                       std::uint32_t time, const Transaction& tx) {
  using namespace platform::json;
  return json_object({{"asset", json_string("BTC")},
                      {"height", json_uint(height)},
                      {"kind", json_string(std::move(kind))},
                      {"pool", json_string(std::string(pool))},
                      {"time", json_uint(time)},
                      {"txid", json_string(tx.hash().to_hex())},
                      {"units", json_string(format_units(units))}});
}

// What a Bitcoin service transaction looks like before it is read: transparent outputs only, no inputs,
// nothing shielded. Anything else is an ordinary transaction.
bool service_shaped(const Transaction& tx) {
  // A first filter only: a transaction that passes may still turn out not to be a service
  // operation, and apply_block then treats it as an ordinary one.
  const auto& d = tx.data();
  return d.transparent_bundle && d.transparent_bundle->vin.empty() && !d.velmont_bundle && !d.tesmara_bundle &&
         !d.harvenel_bundle;
}

// What an ordinary transaction carries for the BTC ledger.
struct NoCarrier {};
struct CarriedTransfer {
  brelm_zavi::UtxoTransferPayload payload;
  // Sets the fee floor, which is priced by the size of the payload.
  std::size_t length = 0;  // the serialized transfer
};
struct CarriedPoolOp {
  brelm_zavi::PrivatePoolPayload payload;
  std::size_t length = 0;  // the pushed payload
};
using Carried = std::variant<NoCarrier, CarriedTransfer, CarriedPoolOp>;

// Looks through the outputs in order and returns the first carrier found, trying the pool form
// before the transfer form. A push that is recognised but malformed is an error that stops the
// scan, while an output with neither form is passed over.
ScanResult<Carried> read_service_carrier(const Transaction& tx) {
  const auto& d = tx.data();
  if (!d.transparent_bundle) return Carried(NoCarrier{});
  for (const auto& out : d.transparent_bundle->vout) {
    const auto& script = out.script_pubkey;
    // 0x6A is OP_RETURN; only such data outputs can hold a carrier.
    if (script.empty() || script[0] != 0x6A) continue;
    auto pool = brelm_zavi::find_private_pool_push(script);
    if (!pool) return err(ScanError(scan_error::PoolWire{pool.error()}));
    if (pool->has_value()) {
      // The parsed pool payload does not tell its encoded size, so the push is located once more
      // to get the length for the fee floor.
      auto push = brelm_zavi::find_zavi_push(script, brelm_zavi::zavi_tag(0x05), brelm_zavi::kMaxPoolPush);
      const std::size_t length = push && *push ? (*push)->size() : 0;
      return Carried(CarriedPoolOp{std::move(**pool), length});
    }
    auto push = brelm_zavi::find_utxo_transfer_push(script);
    if (!push) return err(ScanError(scan_error::TransferWire{push.error()}));
    if (!push->has_value()) continue;
    auto transfer = brelm_zavi::parse_utxo_transfer_payload(**push);
    if (!transfer) return err(ScanError(scan_error::TransferWire{transfer.error()}));
    return Carried(CarriedTransfer{std::move(transfer).value(), (*push)->size()});
  }
  return Carried(NoCarrier{});
}

// The Brelm commitment tree as the fee carrier builder reads it: a copy of the scan's tree (copies share
// nodes), so later scans do not change what a carrier was anchored on.
class WalletTreeView final : public carrier::BrelmCommitmentTree {
 public:
  // Takes the tree by value and keeps it for the life of the view; callers pass a copy of the
  // scan's tree.
  explicit WalletTreeView(brelm_token_primitives::WalletCommitmentTree tree) : tree_(std::move(tree)) {}
  std::uint64_t size() const override { return tree_.size(); }
  carrier::Result<tesmara::Anchor> root() const override {
    return tesmara::MerkleHashTesmara::from_fp(tree_.tree_root().hash);
  }
  carrier::Result<tesmara::MerklePath> witness(std::uint32_t position) const override {
    // Fails if the copy cannot give a path for the position, for example because the note was not
    // marked when the copy was made.
    auto w = tree_.witness(position);
    if (!w) return err(carrier::CarrierError(carrier::carrier_error::WalletWitness{w.error()}));
    std::array<tesmara::MerkleHashTesmara, brelm_token_primitives::kWitnessTreeDepth> hashes{};
    for (unsigned h = 0; h < hashes.size(); ++h) hashes[h] = tesmara::MerkleHashTesmara::from_fp(w->siblings[h]);
    return tesmara::tesmara_merkle_path_from_parts(position, hashes);
  }

 private:
  brelm_token_primitives::WalletCommitmentTree tree_;
};

// The wallet's notes of value among a Harvenel bundle's actions, with their nullifiers.
struct BrelmNotesOfTransaction {
  // Holds notes with a value above zero, whereas the two lists below are complete, padding
  // included, because the commitment tree must take every leaf.
  std::vector<ReceivedNote> received;
  std::vector<Bytes32> nullifiers, commitments;
};

// Scans one bundle with the wallet's keys. tree_size must be the leaf count before this
// transaction, since note positions follow from it.
ScanResult<BrelmNotesOfTransaction> wallet_harvenel_notes(const BrelmViewKeys& keys, const Transaction& tx,
                                                         std::uint64_t tree_size) {
  auto scan = carrier::scan_harvenel_actions(keys, tx, tree_size);
  if (!scan) return err(ScanError(scan_error::Harvenel{std::move(scan).error()}));
  BrelmNotesOfTransaction out;
  for (auto& n : scan->notes) {
    const std::uint64_t value = n.note.value.inner();
    if (value == 0) continue;  // padding
    // The nullifier is computed before the note is moved, which holds because braced initialisers
    // run left to right.
    out.received.push_back(ReceivedNote{keys.fvk.nullifier(n.note, n.cm).to_bytes(), value, std::move(n.note), n.position});
  }
  out.nullifiers = std::move(scan->nullifiers);
  out.commitments = std::move(scan->commitments);
  return out;
}

// Encodes a received note as the record kept in state.fee_notes. The rest of the code reads it by
// offset, with the nullifier in bytes 0 to 31 and the value in bytes 32 to 39, so those places
// must not change.
std::vector<std::uint8_t> fee_note_record(const ReceivedNote& n) {
  carrier::FeeInputRecord r;
  r.nullifier = n.nullifier;
  r.value = n.value;
  r.recipient = n.note.recipient.to_raw_bytes();
  r.note_value = n.note.value.inner();
  r.rho = n.note.rho.to_bytes();
  r.rseed = n.note.rseed.as_bytes();
  r.note_version = static_cast<std::uint8_t>(n.note.version);
  r.kind = carrier::kBrelmFeeNoteKind;
  r.position = n.position;
  return carrier::encode_fee_input_record(r);
}

// A deposit the SPV view just credited: the wallet's deposit-right tree takes the same leaf, and a
// deposit to one of the wallet's receivers becomes a right of the wallet.
ScanStatus take_deposit_right(BtcWalletState& state, std::span<const std::uint8_t> payload, std::uint32_t height,
                              std::uint32_t time, const Transaction& tx, bool track) {
  // Recognition reports an outcome and not the message, so the payload is read again here.
  auto message = brelm_zavi::read_deposit_message(payload);
  if (!message) return err(ScanError(scan_error::DepositMessage{message.error()}));
  // The outpoint's txid is worked out from the raw Bitcoin transaction inside the proof, and the
  // message supplies the output number.
  auto outpoint = brelm_zavi::outpoint_from_raw_tx(message->proof.deposit_tx, message->vout);
  if (!outpoint) return err(ScanError(scan_error::DepositOutpoint{outpoint.error()}));
  if (!state.deposit_key_secret) return err(ScanError(scan_error::MissingServiceState{}));
  // Runs whatever track says and for other people's deposits too, because the wallet's tree has to
  // take the same leaves as the chain's. The index is set only when the right belongs to the
  // wallet. state.spv must be present, which the caller has checked.
  auto index = process_deposit_right(state.private_pool, *state.deposit_key_secret, state.spv->deposit_right.digest,
                                     message->receiver, outpoint->txid, outpoint->vout, message->amount);
  if (!index) return err(ScanError(scan_error::DepositRight{std::move(index).error()}));
  // Tracking governs the activity entry alone; the right itself has been recorded by now.
  if (track && index->has_value()) {
    using namespace platform::json;
    state.btc_activity.append(
        height, json_object({{"asset", json_string("BTC")},
                             {"bitcoinTxid", json_string(platform::hex_encode(outpoint->txid))},
                             {"bitcoinVout", json_uint(outpoint->vout)},
                             {"height", json_uint(height)},
                             {"kind", json_string("deposit")},
                             {"pool", json_string("private")},
                             {"time", json_uint(time)},
                             {"txid", json_string(tx.hash().to_hex())},
                             {"units", json_string(format_units(static_cast<__int128>(message->amount)))}}));
  }
  return {};
}

// Private Brelm notes of one transaction: the wallet's received and spent value, the activity entry,
// and the bookkeeping that every transaction gets whatever the tracking.
ScanStatus replay_brelm_notes(BtcWalletState& state, const BrelmViewKeys& keys, const Transaction& tx,
                              std::uint32_t height, std::uint32_t time, bool track) {
  if (!tx.data().harvenel_bundle) return {};
  // The current tree size is the position of this transaction's first commitment, so it must be
  // read before the batch below grows the tree.
  auto found = wallet_harvenel_notes(keys, tx, state.brelm_notes.size());
  if (!found) return err(std::move(found).error());
  unsigned __int128 received = 0;
  for (const auto& n : found->received) received += n.value;
  // Notes already in spent_notes are left out, so a note is counted as spent once. The new notes
  // are not in fee_notes yet and cannot count as spent here.
  const OwnedSum spent = owned_amount_sum(state.fee_notes, found->nullifiers, state.spent_notes);
  // Restores the full total from the wrapped sum: one wrap and a sum of 5 mean 2^64 + 5.
  const unsigned __int128 s = (static_cast<unsigned __int128>(spent.wraps) << 64) + spent.sum;
  if (track && (received != 0 || s != 0)) {
    using namespace platform::json;
    const __int128 net = static_cast<__int128>(received) - static_cast<__int128>(s);
    std::vector<std::pair<std::string, JsonValue>> row = {
        {"asset", json_string("BRELM")}, {"height", json_uint(height)},
        {"kind", json_string(net > 0 ? "receive" : net < 0 ? "send" : "transaction")},
        {"pool", json_string("private")}, {"time", json_uint(time)},
        {"txid", json_string(tx.hash().to_hex())}, {"units", json_string(format_units(net))}};
    const auto& d = tx.data();
    const std::int64_t balance = d.harvenel_bundle->value_balance();
    // Marks a payment shielded by someone else in which the wallet got a part of the value. A
    // negative balance is value entering the bundle: with -1000 and 600 received, 400 went
    // elsewhere. The wallet must have spent nothing, and the value must come from transparent
    // inputs alone. The negation is done in 128 bits, where the smallest 64-bit balance cannot
    // overflow.
    if (s == 0 && received > 0 && balance < 0 && received < static_cast<unsigned __int128>(-static_cast<__int128>(balance)) &&
        is_pure_transparent_spend(tx) && !d.mulvec_bundle && !d.velmont_bundle && !d.tesmara_bundle)
      row.emplace_back("externalShieldOutput", json_bool(true));
    state.brelm_activity.append(height, json_object(std::move(row)));
  }
  std::vector<brelm_token_primitives::BatchMark> marks;
  // Marks are keyed by nullifier, so a later spend can find and release its mark without knowing
  // the position.
  for (const auto& n : found->received) marks.push_back({n.nullifier, n.position});
  std::vector<Bytes32> forget;
  // Most nullifiers in a block belong to others; only those with a mark in the tree are passed on
  // to be forgotten.
  for (const auto& nf : found->nullifiers)
    if (state.brelm_notes.marks().contains(nf)) forget.push_back(nf);
  // Appends all of the transaction's commitments, the wallet's or not, since roots and later
  // positions depend on each leaf. The marks keep witnesses available for the wallet's own notes.
  if (auto grown = brelm_token_primitives::apply_wallet_tree_batch(state.brelm_notes, found->commitments, marks, forget);
      !grown)
    return err(ScanError(scan_error::BrelmNotes{std::move(grown).error()}));
  // Only nullifiers of the wallet's own notes can ever matter to the set (a note is always found before
  // it is spent); keeping every nullifier of the chain would make each lookup grow with the chain.
  for (const auto& nf : found->nullifiers) {
    const bool own = std::any_of(state.fee_notes.begin(), state.fee_notes.end(),
                                 [&](const auto& n) { return std::memcmp(n.data(), nf.data(), 32) == 0; });
    // The search keeps spent_notes free of duplicates.
    if (own && std::find(state.spent_notes.begin(), state.spent_notes.end(), nf) == state.spent_notes.end())
      state.spent_notes.push_back(nf);
  }
  // Appended unsorted and after the spent check; tidy_fee_notes removes spent records and restores
  // the order at the end of the scan.
  for (const auto& n : found->received) state.fee_notes.push_back(fee_note_record(n));
  return {};
}

// What a public spend and its outputs mean for the wallet's owners: whether they touch them, and the net
// units (paid to them less spent of theirs), read against the active view before it changes.
struct PublicShare {
  // Kept apart from delta because a transfer can touch the wallet and still net to zero, for
  // instance when it pays one owner from the other.
  bool touched = false;
  __int128 delta = 0;
};
// Inputs that the view does not know add nothing, so this must run before the operation is
// applied: a spent output is gone afterwards and the spend would be missed. For an owned input of
// 900 with 300 paid out and 600 returned, delta is -300.
PublicShare public_share(const BtcWalletState& state, const brelm_zavi::CompiledBtcPolicy& view,
                         std::span<const Bytes32> inputs, std::span<const brelm_zavi::PublicOutput> outputs) {
  const auto owned = [&](const KeyHash& h) { return h == state.owners[0] || h == state.owners[1]; };
  PublicShare share;
  for (const auto& id : inputs)
    if (const auto* u = view.utxos.find(id); u && owned(u->owner)) {
      share.touched = true;
      share.delta -= u->amount;
    }
  for (const auto& o : outputs)
    if (owned(o.key_hash)) {
      share.touched = true;
      share.delta += o.amount;
    }
  return share;
}

// A confirmed private-pool operation: its envelope as the chain accepts it, then the pool rule on the
// active view with the wallet's share (new notes, spent notes and rights) applied alongside.
ScanStatus replay_pool_operation(BtcWalletState& state, const BrelmViewKeys& keys, const Transaction& tx,
                                 const CarriedPoolOp& op, std::uint32_t height, std::uint32_t time, bool track) {
  const auto& d = tx.data();
  // The bundle is there, because a pool operation is found only in a transparent output.
  const auto& t = *d.transparent_bundle;
  if (t.vout.size() != 1 || t.vout[0].value != 0 || d.version.kind != norla_chain::transaction::TxVersion::Kind::V6 ||
      !t.vin.empty() || !d.harvenel_bundle || d.velmont_bundle || d.tesmara_bundle || d.mulvec_bundle)
    return err(ScanError(scan_error::PoolCarrierShape{}));
  // With no transparent inputs, a single zero-value output and no other bundle, the value leaving
  // this bundle can only be the fee.
  const std::int64_t fee = d.harvenel_bundle->value_balance();
  // Priced with a count of 2, the lowest the formula knows; a carrier that spends more notes may
  // pay more, so the test is a minimum and not an equality.
  auto floor = carrier_fee(op.length, 2);
  if (!floor) return err(ScanError(scan_error::Fee{std::move(floor).error()}));
  // The sign is tested first, since a negative fee cast to unsigned would look huge and pass the
  // floor.
  if (fee <= 0 || static_cast<std::uint64_t>(fee) < floor.value())
    return err(ScanError(scan_error::PoolFeeFloor{}));
  // The carrier's expiry must equal the one inside the payload, and zero is not accepted as an
  // expiry.
  if (op.payload.expiry == 0 || d.expiry_height != op.payload.expiry)
    return err(ScanError(scan_error::PoolExpiry{}));
  // The payload states its own fee, which has to agree with what the bundle really pays.
  if (op.payload.fee != static_cast<std::uint64_t>(fee))
    return err(ScanError(scan_error::PoolFee{}));

  brelm_zavi::CompiledBtcPolicy& view = active_view(state);
  // The wallet's public side: its inputs spent and the public output paid to it.
  const auto [public_touched, public_delta] = public_share(state, view, op.payload.inputs, op.payload.outputs);
  // Applies the operation to the view and to the wallet's private pool in one call, whatever track
  // says. A rule that fails here stops the scan.
  auto share = replay_private_pool_operation(view, state.private_pool, keys.fvk, op.payload, height,
                                             brelm_token_primitives::private_pool_proof_verifier());
  if (!share) return err(ScanError(scan_error::PrivatePool{std::move(share).error()}));
  // One entry for the operation: its public and private effects on the wallet together.
  if (!track || !(public_touched || share->has_activity)) return {};
  // With -1000 on the public side and +1000 on the private side the units are 0, and the changed
  // public side makes the entry a "move".
  const __int128 units = public_delta + share->net;
  append_btc_activity(state, height,
                      activity_row(share->has_activity ? "private" : "public", kind_of(units, public_delta != 0), units,
                                   height, time, tx));
  return {};
}

}  // namespace

platform::SecretBytes<32> deposit_key_secret(std::span<const std::uint8_t> seed, const brelm_zavi::BtcPolicy& policy) {
  // The policy record begins with the chain's genesis hash, which identifies it to the key schedule.
  return brelm_zavi::derive_deposit_root_key(seed, policy.chain_genesis_hash);
}

std::string format_units(__int128 value) {
  // Digits of the magnitude, taken as unsigned so the smallest value has one.
  unsigned __int128 m = value < 0 ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  // The loop body runs at least once, so zero gives "0" and not an empty string.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  // Digits were collected lowest first, so the sign goes on last and the reversal puts it in
  // front: "052-" becomes "-250".
  if (value < 0) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

// Block hashes are shown with their bytes reversed, and the scan compares tips in this text form.
std::string hash_display_text(const Bytes32& hash) { return platform::hex_encode_reversed(hash); }

// Not reversed, because the policy stores its genesis hash in display order already;
// check_wallet_genesis compares it the same way.
std::string genesis_tip_text() { return platform::hex_encode(brelm_zavi::builtin_btc_policy().chain_genesis_hash); }

// An owner missing from the public account has a balance of zero.
std::array<unsigned __int128, 2> owner_balances(const BtcWalletState& state) {
  std::array<unsigned __int128, 2> out{};
  for (std::size_t o = 0; o < 2; ++o)
    if (const auto& owner = state.public_account.owners[o]) out[o] = owner->balance;
  return out;
}

// Trims, decodes and parses the genesis block, then compares its hash with the policy's. On
// success it returns the block's time, which a new state uses as its scan time.
platform::Result<std::uint32_t, ScanError> check_wallet_genesis(std::string_view genesis_text,
                                                             const brelm_zavi::BtcPolicy& policy) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = genesis_text.find_first_not_of(kSpace);
  // Text that is blank throughout becomes empty here instead of doing arithmetic with npos.
  genesis_text = first == std::string_view::npos
                     ? std::string_view()
                     : genesis_text.substr(first, genesis_text.find_last_not_of(kSpace) - first + 1);
  auto bytes = platform::hex_decode(genesis_text);
  if (!bytes) return err(ScanError(scan_error::GenesisHex{bytes.error()}));
  auto block = norla_chain::block::block_from_bytes(bytes.value());
  if (!block) return err(ScanError(scan_error::GenesisBlock{std::move(block).error()}));
  if (hash_display_text(block->hash().bytes) != platform::hex_encode(policy.chain_genesis_hash))
    return err(ScanError(scan_error::Genesis{}));
  return block->header->time32().timestamp();
}

// Builds a state that stands on the genesis, with no blocks read: keys, the compiled ledger and
// empty holdings. Everything that can fail returns before a state is handed out, so the caller
// gets a complete one or an error.
platform::Result<BtcWalletState, ScanError> open_btc_wallet_state(const brelm_zavi::BtcPolicy& policy,
                                                                  std::span<const std::uint8_t> seed) {
  auto owners = derive_owner_keys(seed);
  if (!owners) return err(ScanError(scan_error::OwnerKeys{std::move(owners).error()}));

  // The embedded genesis block must be the chain the policy names.
  auto genesis_time = check_wallet_genesis(norla_chain::block::brelm_genesis_hex(), policy);
  if (!genesis_time) return err(std::move(genesis_time).error());

  auto ledger = brelm_zavi::compile_btc_policy(policy);
  if (!ledger) return err(ScanError(scan_error::Policy{std::move(ledger).error()}));
  BtcWalletState state;
  // The same order as derive_owner_keys, which select_btc_inputs checks before it spends.
  state.owners = {owners.value()[0].hash, owners.value()[1].hash};
  for (std::size_t o = 0; o < 2; ++o) state.public_account.owners[o] = carrier::PublicZaviView::Owner{state.owners[o], {}, 0};
  state.ledger = std::move(ledger).value();
  state.scan_time = genesis_time.value();
  // Shared rather than held by value, so copies of the state, such as the probe in quote_transfer,
  // do not duplicate the secret.
  state.deposit_key_secret = std::make_shared<const platform::SecretBytes<32>>(deposit_key_secret(seed, policy));
  auto brelm = brelm_token_primitives::account_keys_from_secret(seed);
  if (!brelm) return err(ScanError(scan_error::BrelmKeys{std::move(brelm).error()}));
  state.brelm_keys = std::make_shared<const BrelmViewKeys>(std::move(brelm).value());
  // A view of the still empty tree, so the pointer is set before the first scan replaces it.
  state.brelm_tree = std::make_shared<WalletTreeView>(state.brelm_notes.copy());
  return state;
}

// Applies the transfer to the active view as well as judging it. A caller that wants just the
// verdict must pass a copy, as quote_transfer does; apply_block passes the real state because the
// block is being replayed.
platform::Status<brelm_zavi::BtcError> check_btc_transaction(BtcWalletState& state, std::uint32_t height,
                                                             const brelm_zavi::UtxoTransferPayload& t) {
  return brelm_zavi::apply_utxo_transfer(active_view(state), t, height);
}

// Replays one block at height on top of tip and returns the new tip as display text. Notes,
// services and transfers change the state as they are read, and some checks, such as the Merkle
// root, come last. An error can therefore leave the state partly advanced, and it must not be
// scanned further.
platform::Result<std::string, ScanError> apply_block(BtcWalletState& state, const BrelmViewKeys& keys,
                                                    std::span<const std::uint8_t> block, std::uint32_t height,
                                                    std::string_view tip, const brelm_zavi::BtcPolicy& policy,
                                                    bool track) {
  norla_chain::SliceReader reader(block);
  auto header = carrier::read_block_header(reader);
  if (!header) return err(ScanError(scan_error::BlockHeader{std::move(header).error()}));
  // Checked before anything is changed, so a block from another branch leaves the state untouched.
  if (hash_display_text(header->previous_block_hash.bytes) != tip)
    return err(ScanError(scan_error::Branch{}));
  const std::uint32_t block_time = header->time32().timestamp();

  state.scan_height = height;
  // Opened before the transactions, since service messages and pool operations work on this view.
  if (auto spv = ensure_spv_view(state, height); !spv)
    return err(ScanError(scan_error::Policy{std::move(spv).error()}));

  auto count = norla_chain::CompactSize64::dravo_deserialize(reader);
  if (!count) return err(ScanError(scan_error::CountField{std::move(count).error()}));
  // A transaction takes at least one byte, so a count above the bytes left cannot be true.
  // Refusing it here also bounds the reserve below by the size of the block.
  if (count->value() == 0 || count->value() > reader.remaining()) return err(ScanError(scan_error::Count{}));
  const std::uint32_t activation = policy.activation_height;
  std::vector<light::Bytes32> txids;
  txids.reserve(static_cast<std::size_t>(count->value()));
  // The block's publication budget and the SPV tip it began with, taken at its first publication (no
  // earlier transaction of the block changes the header chain).
  brelm_zavi::ServiceBlockBudget budget;
  std::optional<Bytes32> spv_tip;
  for (std::uint64_t i = 0; i < count->value(); ++i) {
    auto read = norla_chain::transaction::read_transaction(reader, norla_chain::parameters::BranchId::Nu7);
    if (!read) return err(ScanError(scan_error::Transaction{std::move(read).error()}));
    const Transaction& tx = read.value();
    // Collected in block order for the Merkle root, before the paths below that skip to the next
    // transaction.
    txids.push_back(tx.hash().bytes);
    // Runs for each transaction ahead of those paths, because a commitment left out would shift
    // the positions of all later notes.
    BRELM_TRY_VOID(replay_brelm_notes(state, keys, tx, height, block_time, track));

    if (service_shaped(tx)) {
      // Header batches, deposit proofs and withdrawal messages change the SPV view, within the block's
      // publication budget as the chain charges it.
      if (!spv_tip && state.spv) spv_tip = brelm_zavi::best_bitcoin_header(state.spv->headers).hash;
      if (track && state.spv) sync_public_account(state);  // so the balance before is this block's
      const unsigned __int128 before = public_balance(state);
      // A credited deposit adds a right, so a changed size afterwards tells a deposit from the
      // other service messages.
      const std::uint64_t rights_before = state.spv ? state.spv->first.deposit_rights.size : 0;
      auto recognized = carrier::recognize_service_transaction(state.spv, tx, height, block_time, budget, spv_tip);
      if (!recognized) return err(ScanError(scan_error::Service{std::move(recognized).error()}));
      // With another outcome the transaction is not a service operation and goes on to the
      // ordinary carrier path below.
      if (recognized.value() == carrier::ServiceOutcome::Applied) {
        // The operation read and applied; the pushed data is read again only for what the wallet keeps.
        const auto service = brelm_zavi::parse_service_carrier_script(tx.data().transparent_bundle->vout[0].script_pubkey);
        if (service && state.spv->first.deposit_rights.size != rights_before)
          BRELM_TRY_VOID(take_deposit_right(state, service.value(), height, block_time, tx, track));
        // The size test guards the read of byte 4. The sync stands last in the condition so that
        // it has run before public_balance is read in the body.
        if (track && service && service->size() > 4 && (*service)[4] == 0x09 && sync_public_account(state)) {
          // The unsigned difference may wrap, and the cast brings it back as negative: 900 before
          // and 400 after give -500.
          const __int128 d = static_cast<__int128>(public_balance(state) - before);
          append_btc_activity(state, height, activity_row("public", kind_of(d, false), d, height, block_time, tx));
        }
        continue;
      }
    }
    // Carriers below the activation height mean nothing to the ledger; notes and txids have been
    // taken by this point.
    if (height < activation || !tx.data().transparent_bundle) continue;
    auto carried = read_service_carrier(tx);
    if (!carried) return err(std::move(carried).error());
    if (std::holds_alternative<NoCarrier>(carried.value())) continue;
    if (auto* op = std::get_if<CarriedPoolOp>(&carried.value())) {
      // Pool operations need the SPV view, and the plain ledger is no substitute for it.
      if (!state.spv) return err(ScanError(scan_error::PoolInactive{}));
      BRELM_TRY_VOID(replay_pool_operation(state, keys, tx, *op, height, block_time, track));
      continue;
    }
    const auto& transfer = std::get<CarriedTransfer>(carried.value());
    // Without a shielded bundle the fee counts as zero, which the test below refuses.
    const auto fee_paid = tx.data().harvenel_bundle ? tx.data().harvenel_bundle->value_balance() : 0;
    // The same minimum as for pool operations, priced at a count of 2: a 300-byte transfer must
    // pay at least 12,000.
    auto floor = carrier_fee(transfer.length, 2);
    if (!floor) return err(ScanError(scan_error::Fee{std::move(floor).error()}));
    if (transfer.payload.expiry == 0 || transfer.payload.expiry != tx.data().expiry_height || fee_paid <= 0 ||
        static_cast<std::uint64_t>(fee_paid) < floor.value())
      return err(ScanError(scan_error::CarrierFeeOrExpiry{}));
    // The wallet's share is read off the transfer itself (what it spends of the owners' outputs and pays
    // to them), which is what a sync of the public account would find, without walking every output.
    std::vector<Bytes32> spent;
    spent.reserve(transfer.payload.inputs.size());
    for (const auto& in : transfer.payload.inputs) spent.push_back(in.utxo_id);
    // Has to precede check_btc_transaction, which applies the transfer and thereby removes the
    // spent outputs that are looked up here.
    const auto [touches, d] = public_share(state, active_view(state), spent, transfer.payload.outputs);
    if (auto checked = check_btc_transaction(state, height, transfer.payload); !checked)
      return err(ScanError(scan_error::Transfer{checked.error()}));
    if (track && touches)
      append_btc_activity(state, height, activity_row("public", kind_of(d, false), d, height, block_time, tx));
  }
  // The declared count must use up the block exactly.
  if (reader.remaining() != 0) return err(ScanError(scan_error::TrailingBytes{}));
  // Ties the transactions to the header: a missing, added or reordered one gives another root. It
  // needs every txid, so it cannot run sooner.
  auto root = light::transaction_merkle_root(txids);
  if (!root || root.value() != header->merkle_root.bytes)
    return err(ScanError(scan_error::MerkleRoot{}));
  state.scan_time = block_time;
  return hash_display_text(header->hash().bytes);
}

void append_btc_activity(BtcWalletState& state, std::uint32_t height, platform::json::JsonValue row) {
  state.btc_activity.append(height, std::move(row));
}

// Opens the SPV view once, built from state.ledger, and does nothing if there is one or at height
// 0. Repeated calls are harmless, which lets each block and each quote call it first.
platform::Status<brelm_zavi::BtcSpvError> ensure_spv_view(BtcWalletState& state, std::uint32_t height) {
  if (height == 0 || state.spv) return {};
  auto spv = brelm_zavi::mainnet_spv_state(state.ledger);
  if (!spv) return err(std::move(spv).error());
  state.spv = std::move(spv).value();
  return {};
}

// Brings the public account in line with the outputs of the active view. apply_block runs it
// around a service operation to measure the change, and a scan runs it once at its end.
bool sync_public_account(BtcWalletState& state) {
  return carrier::sweep_spent_outpoints(state.public_account, active_view(state).utxos);
}

void tidy_private_lists(BtcWalletState& state) { order_wallet_holdings(state.private_pool); }

// Drops spent notes and sorts the rest by value, largest first, with the nullifier deciding ties.
// select_fee_notes takes notes from the front, so this order pays with as few as possible, and it
// gives the same choice when a quote is repeated.
void tidy_fee_notes(BtcWalletState& state) {
  auto& notes = state.fee_notes;
  std::erase_if(notes, [&](const std::vector<std::uint8_t>& n) {
    Bytes32 id;
    std::memcpy(id.data(), n.data(), 32);
    return std::find(state.spent_notes.begin(), state.spent_notes.end(), id) != state.spent_notes.end();
  });
  std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
    const std::uint64_t va = note_value(a), vb = note_value(b);
    if (va != vb) return va > vb;
    return std::memcmp(a.data(), b.data(), 32) < 0;
  });
}

namespace {

// The frame reader of each source of a block stream.
platform::Result<PrivateScanItem, FrameError> next_frame(InputReader& in, std::uint32_t height) {
  return read_private_scan_frame(in, height);
}
platform::Result<PrivateScanItem, FrameError> next_frame(ByteCursor& in, std::uint32_t height) {
  return read_private_scan_frame_from_bytes(in, height);
}

// One scan over either source: the buffered input or a byte string in memory.
template <class Source>
ScanStatus scan_over(BtcWalletState& state, const BrelmViewKeys& keys, Source& in, const brelm_zavi::BtcPolicy& policy,
                     const ChainPosition& from, const ChainPosition& to, bool track) {
  // Nothing to read when start and target agree; the input is left untouched.
  if (from.height == to.height && from.tip == to.tip) return {};
  std::string tip = from.tip;
  // A 64-bit counter, because a 32-bit one would wrap to 0 after the highest height and the loop
  // would not end.
  for (std::uint64_t h = std::uint64_t{from.height} + 1; h <= to.height; ++h) {
    auto next = in.peek();
    if (!next) return err(ScanError(scan_error::Input{std::move(next).error()}));
    std::vector<std::uint8_t> block;
    // The mask lets through 0xF0 and 0xF1, the two frame markers. Another byte, or the end of the
    // input, goes to the text path, and hex text cannot begin with either marker.
    if (next->has_value() && (**next & 0xFE) == 0xF0) {
      auto item = next_frame(in, static_cast<std::uint32_t>(h));
      if (!item) return err(ScanError(scan_error::Frame{std::move(item).error()}));
      if (auto* header = std::get_if<norla_chain::block::Header>(&item.value())) {
        // A coinbase-only block: nothing in it can concern the wallet, so only the position moves.
        if (hash_display_text(header->previous_block_hash.bytes) != tip)
          return err(ScanError(scan_error::FrameParent{}));
        // Moves the same fields that apply_block moves for a full block: height, view and time.
        // The parent was checked first, as it is there.
        state.scan_height = static_cast<std::uint32_t>(h);
        if (auto spv = ensure_spv_view(state, state.scan_height); !spv)
          return err(ScanError(scan_error::Policy{std::move(spv).error()}));
        state.scan_time = header->time32().timestamp();
        tip = hash_display_text(header->hash().bytes);
        continue;
      }
      block = std::get<std::vector<std::uint8_t>>(std::move(item).value());
    } else {
      // The bound keeps a line without an end from filling memory.
      auto line = in.read_bounded_line(kMaxBlockTextItem);
      if (!line) return err(ScanError(scan_error::Input{std::move(line).error()}));
      auto bytes = platform::hex_decode(line.value());
      if (!bytes) return err(ScanError(scan_error::BlockHex{bytes.error()}));
      block = std::move(bytes).value();
    }
    auto new_tip = apply_block(state, keys, block, static_cast<std::uint32_t>(h), tip, policy, track);
    if (!new_tip) return err(std::move(new_tip).error());
    tip = std::move(new_tip).value();
  }
  // The links prove that the blocks form a chain, and this proves that it ends at the block the
  // caller named. The blocks are applied by now, so a state that fails here is not usable.
  if (tip != to.tip) return err(ScanError(scan_error::Tip{}));
  // The steps from here on run once per scan instead of once per block. Fee selection and input
  // selection count on the tidied lists, so they must not be skipped after a scan that read
  // blocks.
  sync_public_account(state);
  tidy_private_lists(state);
  tidy_fee_notes(state);
  // Copied after the last block so that witnesses from the view match the tip just reached.
  state.brelm_tree = std::make_shared<WalletTreeView>(state.brelm_notes.copy());
  return {};
}

// A fresh state stands on the policy's genesis already, so a target equal to it reads nothing (the scan
// runs no end-of-scan step either).
template <class Source>
ScanResult<BtcWalletState> open_over(std::span<const std::uint8_t> seed, Source& in,
                                     const brelm_zavi::BtcPolicy& policy, std::uint32_t height,
                                     const Bytes32& target_tip, bool track) {
  auto state = open_btc_wallet_state(policy, seed);
  if (!state) return err(std::move(state).error());
  // Both tips are encoded without reversing, so the policy's hash and target_tip must be in
  // display order to match hash_display_text.
  const ChainPosition from{0, platform::hex_encode(policy.chain_genesis_hash)};
  const ChainPosition to{height, platform::hex_encode(target_tip)};
  // An error returns here, and the partly scanned state is dropped with it.
  BRELM_TRY_VOID(scan_over(state.value(), *state->brelm_keys, in, policy, from, to, track));
  return state;
}

}  // namespace

// Continues an existing state. from must be where that state already stands: it is not compared
// with state.scan_height, and only the first block's parent is checked against from.tip. After an
// error the state may be partly advanced.
platform::Status<ScanError> scan_to_tip(BtcWalletState& state, const BrelmViewKeys& keys, InputReader& in,
                                        const brelm_zavi::BtcPolicy& policy, const ChainPosition& from,
                                        const ChainPosition& to, bool track) {
  return scan_over(state, keys, in, policy, from, to, track);
}

platform::Result<BtcWalletState, ScanError> open_wallet_state(std::span<const std::uint8_t> seed, InputReader& in,
                                                             const brelm_zavi::BtcPolicy& policy,
                                                             std::uint32_t height, const Bytes32& target_tip,
                                                             bool track) {
  return open_over(seed, in, policy, height, target_tip, track);
}

// The heights past the genesis are those of the blocks, so the count is the target height.
platform::Result<BtcWalletState, ScanError> open_wallet_state_from_bytes(std::span<const std::uint8_t> seed,
                                                                        ByteCursor& in,
                                                                        const brelm_zavi::BtcPolicy& policy,
                                                                        std::uint32_t block_count,
                                                                        const Bytes32& target_tip, bool track) {
  return open_over(seed, in, policy, block_count, target_tip, track);
}

}  // namespace zavi_engine
