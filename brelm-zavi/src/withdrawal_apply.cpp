/*
 * Applies parsed withdrawal messages to the state. A quote consumes a utxo and ties up a reserve
 * input, a batch settles earlier quotes, and a registration turns a deposit into a reserve output
 * with its own online keys. Helpers write before their last check, so apply_withdrawal_message
 * runs them on a copy and moves it back on success. Batches and registrations also record the
 * Bitcoin block that proved them.
 */
#include <secp256k1.h>

#include <algorithm>

#include "brelm_zavi/withdrawal.hpp"
#include "platform/sha256.hpp"
#include "secp_context.hpp"

namespace brelm_zavi {
namespace {

namespace wae = withdrawal_apply_error;
using Status = platform::Status<WithdrawalApplyError>;

Status apply_quote(ZaviState& s, std::uint32_t height, const WithdrawalQuote& q) {
  CompiledBtcPolicy& f = s.first;
  WithdrawalRecord r = q.record;
  const ZaviUtxo* utxo = f.utxos.find(r.utxo_id);
  if (!utxo) return platform::err(wae::MissingCommitment{});
  const unsigned __int128 due = static_cast<unsigned __int128>(r.payout_amount) + r.withdrawal_fee + r.service_fee;
  // The utxo must have been made for this exact quote: its owner equals the leading bytes of the
  // quote hash, and its amount equals payout plus both fees. The sum is 128 bits wide so it cannot
  // wrap.
  if (!std::equal(utxo->owner.begin(), utxo->owner.end(), r.quote_hash.begin()) || utxo->amount != due)
    return platform::err(wae::TermsMismatch{});
  const Hash32 key = r.quote_hash;
  const bool is_new = !f.withdrawal_records.contains(key);
  f.utxos.erase(r.utxo_id);
  r.applied_height = height;
  // An expired quote still consumes the utxo, but its full amount goes straight back to the refund
  // key and no reserve is touched. A quote whose expiry equals the current height is not yet
  // expired.
  if (r.expiry_height < height) {
    if (due != 0) {
      // Same label and inputs as the refund credit in settle_withdrawal_batch, so both paths yield
      // the same id and cannot both release it.
      const Hash32 id = zavi_tagged_hash("withdraw-refund", {r.quote_hash, r.utxo_id});
      if (f.utxos.contains(id)) return platform::err(wae::DuplicateRelease{});
      f.utxos.insert(id, ZaviUtxo{static_cast<std::uint64_t>(due), r.refund_key_hash});
    }
    r.status = "cancelled";
    if (is_new) f.withdrawal_records.insert(key, r);
    return {};
  }
  const auto bad = [] { return platform::err(wae::ReserveInput{}); };
  // A live quote is accepted once per quote hash; a repeat must not replace the stored record.
  if (!is_new) return bad();
  const auto* online = f.online_keys.find(r.reserve_script);
  // The key that signed the quote has to be among the online keys registered for this reserve
  // script.
  if (!online || std::find(online->begin(), online->end(), r.quote_key) == online->end()) return bad();
  const auto* script = f.reserve_output_scripts.find(r.reserve_input);
  if (!script || *script != r.reserve_script) return bad();
  // At height 1000 the expiry may be at most 1120, which limits how long a quote can hold a
  // reserve input.
  const std::uint64_t limit = std::min<std::uint64_t>(std::uint64_t{height} + 120, 0xFFFF'FFFFu);
  if (r.expiry_height > limit) return bad();
  // Erasing takes the output out of the available reserve, so a second quote cannot claim it. If a
  // later check fails, the caller drops the copy and the entry remains.
  auto value = f.reserve_output_values.erase(r.reserve_input);
  if (!value || *value != r.reserve_input_value) return bad();
  if (f.assigned_reserve_inputs.contains(r.reserve_input)) return bad();
  f.assigned_reserve_inputs.insert(r.reserve_input, key);
  r.status = "assigned";
  f.withdrawal_records.insert(key, r);
  return {};
}

// Settlement comes first because it computes the position, value and script of the change output
// that the proof must then confirm.
Status apply_batch(ZaviState& s, const WithdrawalBatch& b) {
  auto settled = settle_withdrawal_batch(s.first, b.keys, b.refund, b.proof.deposit_tx);
  if (!settled.ok()) return platform::err(wae::Settlement{settled.error()});
  if (!s.reserve) return platform::err(wae::Proof{settlement_proof_error::MissingReserve{}});
  auto outpoint = verify_bitcoin_payment(s.headers, b.proof, static_cast<std::uint32_t>(settled->change.position),
                                         settled->change.value, settled->change.script, s.reserve->first_bitcoin_height);
  if (!outpoint.ok()) return platform::err(wae::Proof{settlement_proof_error::Unverified{}});
  Hash32 internal;
  // The proven txid is in the reverse byte order of the settled one, so it is flipped before
  // comparing.
  std::reverse_copy(outpoint->txid.begin(), outpoint->txid.end(), internal.begin());
  if (internal != settled->txid) return platform::err(wae::Proof{settlement_proof_error::TxidMismatch{}});
  return {};
}

Status apply_registration(ZaviState& s, const ReserveRegistrationMessage& m) {
  const ReserveDescriptor* descriptor = s.reserve ? &s.reserve->descriptor : nullptr;
  auto branches = reserve_branches(descriptor, s.first.policy.chain_genesis_hash);
  if (!branches.ok()) return platform::err(wae::Branches{branches.error()});
  const auto& w = m.working_script;
  const auto& emergency = branches->recovery_witness_script;
  // The script must read OP_IF, recovery branch, OP_ELSE, OP_2, three key pushes, OP_3,
  // OP_CHECKMULTISIG, OP_ENDIF. The recovery branch starts at byte 1 and must match the one
  // derived from the reserve descriptor.
  if (w[0] != 0x63 || w[106] != 0x67 || w[107] != 0x52 || w[210] != 0x53 || w[211] != 0xAE || w[212] != 0x68 ||
      !std::equal(emergency.begin(), emergency.end(), w.begin() + 1))
    return platform::err(wae::MissingEmergency{});
  std::array<std::array<std::uint8_t, 33>, 3> online;
  for (std::size_t i = 0; i < 3; ++i) {
    // The pushes start at 108, 142 and 176, and the last one ends just before OP_3 at 210.
    const std::size_t at = 108 + 34 * i;
    const auto bad = [] { return platform::err(wae::InvalidOnline{}); };
    if (w[at] != 0x21) return bad();
    std::copy(w.begin() + static_cast<std::ptrdiff_t>(at + 1), w.begin() + static_cast<std::ptrdiff_t>(at + 34), online[i].begin());
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_parse(secp(), &pk, online[i].data(), 33)) return bad();
    // An online key may not also be one of the three recovery keys, whose pushes start at 1, 35
    // and 69 of the recovery script.
    for (std::size_t k = 0; k < 3; ++k)
      if (std::equal(w.begin() + static_cast<std::ptrdiff_t>(at), w.begin() + static_cast<std::ptrdiff_t>(at + 34),
                     emergency.begin() + static_cast<std::ptrdiff_t>(1 + 34 * k)))
        return bad();
    // Strictly ascending order rules out duplicates and leaves one valid ordering for a set of
    // keys.
    if (i > 0 && !(online[i - 1] < online[i])) return bad();
  }
  auto inputs = read_two_spent_outpoints(m.proof.deposit_tx);
  if (!inputs.ok()) return platform::err(wae::InvalidReserveInputs{});
  const BitcoinOutpoint deposit = (*inputs)[0], fee_input = (*inputs)[1];
  CompiledBtcPolicy& f = s.first;
  // The deposit must not already be a reserve output with a registered script, and the fee input
  // must be unused and distinct from it.
  if (f.reserve_output_scripts.contains(deposit) || f.used_reserve_outpoints.contains(fee_input) || deposit == fee_input)
    return platform::err(wae::InvalidFundingSource{});
  auto amount = f.reserve_output_values.erase(deposit);
  if (!amount) return platform::err(wae::MissingDeposit{});
  // Witness version 0 output script: 0x00, 0x20, then the SHA-256 of the working script.
  std::array<std::uint8_t, 34> working{};
  working[0] = 0x00;
  working[1] = 0x20;
  const Hash32 program = platform::sha256(w);
  std::copy(program.begin(), program.end(), working.begin() + 2);
  std::array<std::uint8_t, 34> budget{};
  std::copy(branches->budget_script_pub_key.begin(), branches->budget_script_pub_key.end(), budget.begin());
  auto txid = read_funding_transaction(m.proof.deposit_tx, *amount, working, budget);
  if (!txid.ok()) return platform::err(wae::FundingChanged{});
  Hash32 display;
  std::reverse_copy(txid->begin(), txid->end(), display.begin());
  // Output 0 must carry the full deposit amount to the working script, so the fee input has to
  // cover the other costs.
  auto settled = verify_settlement(s.headers, s.reserve->first_bitcoin_height, m.proof, display, 0, *amount, working);
  if (!settled.ok()) return platform::err(wae::Proof{settled.error()});
  const BitcoinOutpoint working_output{display, 0};
  if (f.used_reserve_outpoints.contains(working_output)) return platform::err(wae::WorkingOutputCredited{});
  // Both outpoints are marked used so that neither can serve in a later registration. The online
  // keys stored below are what apply_quote looks up.
  f.used_reserve_outpoints.insert(working_output, Unit{});
  f.used_reserve_outpoints.insert(fee_input, Unit{});
  insert_reserve_item(f, working_output, *amount);
  f.reserve_output_scripts.insert(working_output, working);
  f.online_keys.insert(working, online);
  return {};
}

}  // namespace

platform::Status<WithdrawalApplyError> apply_withdrawal_message(ZaviState& state, std::uint32_t height,
                                                               std::span<const std::uint8_t> payload) {
  if (state.frozen || height < state.electrum.spv_activation_height) return platform::err(wae::Frozen{});
  auto msg = parse_withdrawal_message(payload);
  if (!msg.ok()) return platform::err(wae::Message{msg.error()});
  ZaviState copy = state;
  Status st;
  // Points into msg, which outlives it; stays null for a quote, which carries no proof.
  const DepositProof* proof = nullptr;
  if (auto* q = std::get_if<WithdrawalQuote>(&*msg)) {
    st = apply_quote(copy, height, *q);
  } else if (auto* b = std::get_if<WithdrawalBatch>(&*msg)) {
    st = apply_batch(copy, *b);
    proof = &b->proof;
  } else {
    const auto& r = std::get<ReserveRegistrationMessage>(*msg);
    st = apply_registration(copy, r);
    proof = &r.proof;
  }
  if (!st.ok()) return st;
  // Recorded so that a later header batch can notice if this block drops off the active chain, and
  // freeze the state.
  if (proof) copy.proven_bitcoin_blocks.insert(proof->bitcoin_height, proof->block_hash);
  state = std::move(copy);
  return {};
}

// Returns the second input, the one paying the fee, of a registration. Other payloads give an
// empty optional, while a malformed registration is an error.
platform::Result<std::optional<BitcoinOutpoint>, WithdrawalInputsError> reserve_registration_input(
    std::span<const std::uint8_t> p) {
  using R = platform::Result<std::optional<BitcoinOutpoint>, WithdrawalInputsError>;
  namespace wie = withdrawal_inputs_error;
  if (p.size() < 6 || !std::equal(kZaviMagic.begin(), kZaviMagic.end(), p.begin()) || p[4] != 0x09 || p[5] != 4)
    return R(std::optional<BitcoinOutpoint>{});
  auto msg = parse_withdrawal_message(p);
  if (!msg.ok()) return platform::err(wie::Message{msg.error()});
  const auto* r = std::get_if<ReserveRegistrationMessage>(&*msg);
  if (!r) return platform::err(wie::NotRegistration{});
  auto inputs = read_two_spent_outpoints(r->proof.deposit_tx);
  if (!inputs.ok()) return platform::err(wie::MissingReserveInputs{});
  return R(std::optional<BitcoinOutpoint>((*inputs)[1]));
}

}  // namespace brelm_zavi
