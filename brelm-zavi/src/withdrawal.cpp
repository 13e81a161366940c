/*
 * Parses withdrawal messages and settles batches of assigned withdrawals against a Bitcoin
 * transaction. The sixth byte selects a quote, a payment or refund batch, or a reserve
 * registration, and the result is a variant of those. Settlement reads the stored records, splits
 * the transaction fee among them, credits what is left over as new utxos and registers the change
 * output as reserve. It writes to the policy while still checking, so callers must pass a copy
 * they can discard on error.
 */
#include "brelm_zavi/withdrawal.hpp"

#include <secp256k1.h>

#include <algorithm>

#include "platform/money.hpp"
#include "platform/sha256.hpp"
#include "le_read.hpp"
#include "secp_context.hpp"

namespace brelm_zavi {
namespace {

using Msg = platform::Result<WithdrawalMessage, WithdrawalMessageError>;
namespace wme = withdrawal_message_error;
namespace se = settlement_error;

// Does no bounds check; callers must have established that p + N fits in b.
template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t> b, std::size_t p) {
  std::array<std::uint8_t, N> a;
  std::copy(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(p + N), a.begin());
  return a;
}
template <std::size_t N>
bool all_zero(const std::array<std::uint8_t, N>& a) {
  return std::all_of(a.begin(), a.end(), [](std::uint8_t x) { return x == 0; });
}

constexpr std::uint64_t kMaxSats = static_cast<std::uint64_t>(platform::kMaxMoney);

// The message is a 185-byte head ending in the script length L, then the payout script, then 161
// bytes of utxo id, refund secret, quote key and signature. With L = 22 the total is 368 bytes and
// the signature starts at 304.
Msg parse_quote(std::span<const std::uint8_t> m) {
  if (m.size() < 185) return platform::err(wme::Truncated{});
  const std::size_t L = m[184];
  if (m.size() - 185 < L) return platform::err(wme::ShortPayoutScript{});
  const std::size_t after = m.size() - 185 - L;
  if (after < 161) return platform::err(wme::Truncated{});
  if (after > 161) return platform::err(wme::TrailingBytes{});
  WithdrawalQuote q;
  WithdrawalRecord& r = q.record;
  q.refund_commitment = take<32>(m, 6);
  r.reserve_input.txid = take<32>(m, 38);
  r.reserve_input.vout = rd32(m, 70);
  r.reserve_input_value = rd64(m, 74);
  r.payout_amount = rd64(m, 82);
  r.withdrawal_fee = rd64(m, 90);
  r.service_fee = rd64(m, 98);
  r.service_key_hash = take<20>(m, 106);
  r.refund_key_hash = take<20>(m, 126);
  r.expiry_height = rd32(m, 146);
  r.reserve_script = take<34>(m, 150);
  r.payout_script.assign(m.begin() + 185, m.begin() + static_cast<std::ptrdiff_t>(185 + L));
  r.utxo_id = take<32>(m, 185 + L);
  q.refund_secret = take<32>(m, 217 + L);
  r.quote_key = take<33>(m, 249 + L);
  q.quote_signature = take<64>(m, 282 + L);

  platform::Sha256 commit;
  commit.update(q.refund_secret).update(r.refund_key_hash);
  // The commitment is SHA-256 over the secret followed by the refund key hash, so it fixes both.
  if (commit.finalize() != q.refund_commitment) return platform::err(wme::WrongRefundCommitment{});

  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_parse(secp(), &pk, r.quote_key.data(), 33)) return platform::err(wme::InvalidQuoteKey{});
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ecdsa_signature_parse_compact(secp(), &sig, q.quote_signature.data())) return platform::err(wme::InvalidQuoteSignature{});
  secp256k1_ecdsa_signature normalized;
  // A return of 1 means the signature had a high S value. It is refused rather than normalized,
  // which leaves one accepted form instead of two for the same signature.
  if (secp256k1_ecdsa_signature_normalize(secp(), &normalized, &sig)) return platform::err(wme::NoncanonicalQuoteSignature{});
  platform::Sha256 digest;
  // The signed digest replaces the refund key hash at bytes 126 to 145 with zeros and stops before
  // utxo_id. The refund key hash is still bound, because the commitment at byte 6 is among the
  // signed bytes.
  digest.update(m.subspan(0, 126));
  const std::array<std::uint8_t, 20> zeros{};
  digest.update(zeros);
  digest.update(m.subspan(146, 185 + L - 146));
  const Hash32 d = digest.finalize();
  if (secp256k1_ecdsa_verify(secp(), &sig, d.data(), &pk) != 1) return platform::err(wme::UnauthenticatedQuote{});

  const auto& ps = r.payout_script;
  // Accepted payouts are witness version 0 with a 20- or 32-byte program and version 1 with 32
  // bytes.
  const bool payout_form = (ps.size() == 22 && ps[0] == 0x00 && ps[1] == 0x14) ||
                           (ps.size() == 34 && ((ps[0] == 0x00 && ps[1] == 0x20) || (ps[0] == 0x51 && ps[1] == 0x20)));
  const bool differs = !std::equal(ps.begin(), ps.end(), r.reserve_script.begin(), r.reserve_script.end());
  // The order of the amount tests matters: withdrawal_fee is known not to exceed payout_amount
  // before it is subtracted, and the kMaxSats bound keeps the last sum from overflowing. A payout
  // of 10000 with a withdrawal fee of 500 needs a reserve input of at least 10830.
  const bool ok = payout_form && differs && r.reserve_script[0] == 0x00 && r.reserve_script[1] == 0x20 &&
                  !all_zero(q.refund_commitment) && !all_zero(r.reserve_input.txid) && !all_zero(r.refund_key_hash) &&
                  (r.service_fee == 0 || !all_zero(r.service_key_hash)) && r.payout_amount >= 330 &&
                  r.payout_amount <= kMaxSats && r.withdrawal_fee >= 1 && r.withdrawal_fee <= r.payout_amount &&
                  r.service_fee <= r.payout_amount - r.withdrawal_fee && r.reserve_input_value <= kMaxSats &&
                  r.reserve_input_value >= r.payout_amount + r.withdrawal_fee + 330;
  if (!ok) return platform::err(wme::InvalidQuote{});
  // Unlike the signed digest, this hash covers the real refund key hash. It becomes the key of the
  // withdrawal record, and apply_quote compares the utxo owner with it.
  r.quote_hash = platform::sha256(m.subspan(0, 185 + L));
  r.status = "assigned";
  r.refund_commitment = q.refund_commitment;
  r.refund_secret = q.refund_secret;
  r.quote_signature = q.quote_signature;
  return WithdrawalMessage(std::move(q));
}

}  // namespace

Hash32 withdraw_anchor_key(const BitcoinOutpoint& o) {
  const auto vout = le32(o.vout);
  return zavi_tagged_hash("withdraw-anchor", {o.txid, vout});
}

platform::Result<WithdrawalMessage, WithdrawalMessageError> parse_withdrawal_message(std::span<const std::uint8_t> m) {
  if (m.size() < 5 || !std::equal(kZaviMagic.begin(), kZaviMagic.end(), m.begin()) || m[4] != 0x09)
    return platform::err(wme::WrongVersion{});
  if (m.size() == 5) return platform::err(wme::Truncated{});
  const std::uint8_t kind = m[5];
  if (kind == 2 || kind == 3) {
    if (m.size() < 7) return platform::err(wme::Truncated{});
    const std::size_t n = m[6];
    if (n == 0 || n > 16) return platform::err(wme::BatchSize{});
    // Compares against what remains after the 7-byte head. For n = 2 the keys fill bytes 7 to 70
    // and the proof starts at 71.
    if (m.size() - 7 < 32 * n) return platform::err(wme::Truncated{});
    WithdrawalBatch b;
    for (std::size_t i = 0; i < n; ++i) b.keys.push_back(take<32>(m, 7 + 32 * i));
    auto proof = read_deposit_proof(m.subspan(7 + 32 * n));
    if (!proof.ok()) return platform::err(wme::InvalidWithdrawalProof{});
    b.proof = std::move(proof).value();
    b.refund = kind == 3;
    return WithdrawalMessage(std::move(b));
  }
  if (kind == 4) {
    if (m.size() < 7) return platform::err(wme::Truncated{});
    if (m[6] != 213) return platform::err(wme::InvalidMultisigSize{});
    if (m.size() < 220) return platform::err(wme::Truncated{});
    ReserveRegistrationMessage r;
    r.working_script = take<213>(m, 7);
    auto proof = read_deposit_proof(m.subspan(220));
    if (!proof.ok()) return platform::err(wme::InvalidReserveProof{});
    r.proof = std::move(proof).value();
    return WithdrawalMessage(std::move(r));
  }
  if (kind != 1) return platform::err(wme::InvalidTag{});
  return parse_quote(m);
}

// Returns the ids a message lays claim to, so that two messages competing for the same thing share
// one. Batches give their record keys, a quote gives its utxo and reserve input, and a
// registration gives the deposit it spends, which is the first input.
platform::Result<std::vector<Hash32>, WithdrawalInputsError> withdrawal_conflict_ids(std::span<const std::uint8_t> data) {
  auto msg = parse_withdrawal_message(data);
  if (!msg.ok()) return platform::err(withdrawal_inputs_error::Message{msg.error()});
  if (auto* b = std::get_if<WithdrawalBatch>(&*msg)) return b->keys;
  if (auto* q = std::get_if<WithdrawalQuote>(&*msg))
    return std::vector<Hash32>{q->record.utxo_id, withdraw_anchor_key(q->record.reserve_input)};
  const auto& r = std::get<ReserveRegistrationMessage>(*msg);
  auto inputs = read_two_spent_outpoints(r.proof.deposit_tx);
  if (!inputs.ok()) return platform::err(withdrawal_inputs_error::MissingReserveInputs{});
  return std::vector<Hash32>{withdraw_anchor_key((*inputs)[0])};
}

void insert_reserve_item(CompiledBtcPolicy& s, const BitcoinOutpoint& o, std::uint64_t value) {
  s.reserve_output_values.insert(o, value);
}

// The id depends on label, quote hash and utxo id, so a withdrawal can be credited once per label.
// A zero amount succeeds without creating an entry.
platform::Status<SettlementError> credit_withdrawal_account(CompiledBtcPolicy& s, const WithdrawalRecord& record,
                                                           std::string_view label,
                                                           const std::array<std::uint8_t, 20>& key_hash, std::uint64_t amount) {
  if (amount == 0) return {};
  const Hash32 id = zavi_tagged_hash(label, {record.quote_hash, record.utxo_id});
  if (s.utxos.contains(id)) return platform::err(se::DuplicateRelease{});
  s.utxos.insert(id, ZaviUtxo{amount, key_hash});
  return {};
}

// keys must not be empty, since records[0] supplies the reserve script; the message parser
// guarantees 1 to 16. Records are copied in the first loop, so the later writes do not affect
// them.
platform::Result<Settlement, SettlementError> settle_withdrawal_batch(CompiledBtcPolicy& s, const std::vector<Hash32>& keys,
                                                                      bool refund, std::span<const std::uint8_t> tx) {
  std::vector<WithdrawalRecord> records;
  std::vector<BitcoinOutpoint> inputs;
  std::uint64_t total = 0;
  for (const auto& key : keys) {
    const WithdrawalRecord* r = s.withdrawal_records.find(key);
    if (!r) return platform::err(se::UnknownWithdrawal{});
    // Comparing reserve inputs also catches a key listed twice.
    const bool repeated = std::find(inputs.begin(), inputs.end(), r->reserve_input) != inputs.end();
    if (r->status != "assigned" || repeated || (!records.empty() && r->reserve_script != records[0].reserve_script))
      return platform::err(se::IncompatibleBatch{});
    // The share of the reserve input that should come back as change before fees. For a payment
    // the subtraction may wrap, but the next line then returns before the value is used.
    const std::uint64_t part = refund ? r->reserve_input_value : r->reserve_input_value - r->payout_amount;
    if ((!refund && r->reserve_input_value < r->payout_amount) || total + part < total) return platform::err(se::ReserveOverflow{});
    total += part;
    records.push_back(*r);
    inputs.push_back(r->reserve_input);
  }
  const std::size_t n = records.size();
  // In a payment, outputs 0 to n - 1 are the payouts in key order and the change follows them. A
  // refund has the change as its sole output, at 0.
  const std::size_t change_pos = refund ? 0 : n;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> outputs;
  auto txid = read_payout_transaction(tx, change_pos, outputs);
  if (!txid.ok()) return platform::err(se::InvalidTransaction{});
  if (!match_spent_outpoints(tx, inputs).ok()) return platform::err(se::InputsChanged{});
  const auto& reserve_script = records[0].reserve_script;
  if (outputs.size() != change_pos + 1 ||
      !std::equal(outputs[change_pos].second.begin(), outputs[change_pos].second.end(), reserve_script.begin(),
                  reserve_script.end()) ||
      outputs[change_pos].first < 330)
    return platform::err(se::InvalidReserveChange{});
  const std::uint64_t change = outputs[change_pos].first;
  if (total < change) return platform::err(se::NegativeFee{});
  if (total == change) return platform::err(se::EmptyFee{});
  // Both earlier returns make the fee at least 1.
  const std::uint64_t fee = total - change;
  for (std::size_t i = 0; i < n; ++i) {
    WithdrawalRecord r = records[i];
    // The remainder goes to the first records: a fee of 1001 over three gives 334, 334 and 333. A
    // share above the record's own withdrawal_fee fails the batch.
    const std::uint64_t share = fee / n + (i < fee % n ? 1 : 0);
    const bool paid_right = refund || (outputs[i].first == r.payout_amount && outputs[i].second == r.payout_script);
    if (share > r.withdrawal_fee || !paid_right) return platform::err(se::RecipientOrFee{});
    const std::uint64_t paid = refund ? 0 : r.payout_amount;
    if (s.reserve_backing < share + paid) return platform::err(se::Unbacked{});
    // Backing drops by what left the reserve on chain: the fee share, plus the payout when paying.
    s.reserve_backing -= share + paid;
    // Take payout 10000, withdrawal fee 500, service fee 100 and share 300. A refund credits
    // 10300; a payment credits 200 here and 100 to the service key. With the share and payout,
    // both add up to the 10600 the quote consumed.
    const std::uint64_t refund_credit =
        refund ? r.payout_amount + r.withdrawal_fee + r.service_fee - share : r.withdrawal_fee - share;
    if (auto st = credit_withdrawal_account(s, r, "withdraw-refund", r.refund_key_hash, refund_credit); !st.ok())
      return platform::err(std::move(st).error());
    if (!refund)
      if (auto st = credit_withdrawal_account(s, r, "withdraw-service", r.service_key_hash, r.service_fee); !st.ok())
        return platform::err(std::move(st).error());
    // Leaving "assigned" is what stops the record from being settled again.
    r.status = refund ? "cancelled" : "paid";
    r.settlement_txid.emplace();
    std::reverse_copy(txid->begin(), txid->end(), r.settlement_txid->begin());
    s.withdrawal_records.insert(keys[i], r);
  }
  Hash32 display;
  std::reverse_copy(txid->begin(), txid->end(), display.begin());
  const BitcoinOutpoint change_outpoint{display, static_cast<std::uint32_t>(change_pos)};
  // An outpoint may enter the reserve once. With its value and script stored below, the change can
  // serve as the reserve input of a later quote.
  if (s.used_reserve_outpoints.contains(change_outpoint)) return platform::err(se::ChangeAlreadyCredited{});
  s.used_reserve_outpoints.insert(change_outpoint, Unit{});
  insert_reserve_item(s, change_outpoint, change);
  s.reserve_output_scripts.insert(change_outpoint, reserve_script);
  return Settlement{*txid, ChangeOutput{change_pos, change, outputs[change_pos].second}};
}

}  // namespace brelm_zavi
