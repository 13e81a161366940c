/*
 * Exercises withdrawal messages from their bytes to their effect on a ZaviState. The sixth byte
 * gives the kind: 1 a signed quote, 2 and 3 batches, 4 a reserve registration. An applied quote
 * turns a utxo into an assigned record and takes a reserve input; a settlement then pays that
 * record, while a quote arriving after its expiry is cancelled and refunded. Batches and
 * registrations also carry a Bitcoin transaction with a Merkle proof, checked here against small
 * hand-made header chains.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <secp256k1.h>

#include "brelm_zavi/withdrawal.hpp"
#include "platform/sha256.hpp"
#include "bitcoin_test_support.hpp"

using namespace brelm_zavi;
using namespace brelm_zavi::test_bytes;

namespace {

// A refused message's kind and text, or "ok".
using Refusal = std::pair<std::string, std::string>;
// Pairs the error's kind with its text, so one comparison checks both. An error wrapping another
// shows the outer kind with the inner text, such as "Message" with "invalid withdrawal proof".
Refusal refusal(const platform::Status<WithdrawalApplyError>& st) {
  if (st.ok()) return {"ok", ""};
  return {std::string(st.error().name()), st.error().message()};
}

template <class C>
void put(Bytes& b, const C& c) {
  // Appends the raw contents without a length, so callers write a length byte themselves where the
  // format has one.
  b.insert(b.end(), c.begin(), c.end());
}

secp256k1_context* ctx() {
  // Created on first use and kept for the rest of the run, since building a context is costly and
  // both signing and key derivation need it.
  static secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  return c;
}

// The test quote signer's secret key (9) and public key.
const std::array<std::uint8_t, 32> kQuoteSignerSecret = [] {
  std::array<std::uint8_t, 32> sk{};
  // Secret keys are big-endian, so the last byte alone makes the number 9.
  sk[31] = 9;
  return sk;
}();
std::array<std::uint8_t, 33> quote_signer() {
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(ctx(), &pub, kQuoteSignerSecret.data())) ADD_FAILURE();
  std::array<std::uint8_t, 33> key;
  // The capacity going in and the written length coming out; a compressed key is always 33 bytes.
  std::size_t len = 33;
  secp256k1_ec_pubkey_serialize(ctx(), key.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  return key;
}

const std::array<std::uint8_t, 34> kReserveScript = [] {
  std::array<std::uint8_t, 34> s;
  s.fill(0x33);
  // 0x00 0x20 marks a version 0 witness program of 32 bytes (P2WSH). The rest is filler, so this
  // script is good for comparing but has no known preimage here.
  s[0] = 0x00;
  s[1] = 0x20;
  return s;
}();

// The defaults form a valid quote: 50'000 + 1'000 + 500 = 51'500 to be covered by the utxo, paid
// from a reserve input of 100'000. A test changes a field and calls build, which signs afterwards,
// so a refusal comes from the changed term and not from a stale signature.
struct QuoteSpec {
  Hash32 reserve_txid{0x10};
  std::uint32_t reserve_vout = 1;
  std::uint64_t reserve_value = 100'000;
  std::uint64_t payout = 50'000;
  std::uint64_t withdrawal_fee = 1'000;
  std::uint64_t service_fee = 500;
  std::array<std::uint8_t, 20> service_key{0x55};
  std::array<std::uint8_t, 20> refund_key{0x66};
  Bytes payout_script = Bytes(22, 0x44);
  Hash32 utxo_id{0x77};
  Hash32 secret{0x88};
  bool high_s = false;
  std::size_t trailing = 0;

  Bytes build() const {
    Bytes pscript = payout_script;
    // Just 22-byte scripts are turned into P2WPKH. A script of another length is kept as it is,
    // which lets a test pass the reserve script as the payout.
    if (pscript.size() == 22) {
      pscript[0] = 0x00;
      pscript[1] = 0x14;
    }
    Bytes m = {'Z', 'A', 'V', 'I', 0x09, 1};
    platform::Sha256 c;
    // The commitment is SHA-256 of the secret followed by the refund key hash. The secret itself
    // travels later in the message.
    c.update(secret).update(refund_key);
    put(m, c.finalize());
    put(m, reserve_txid);
    put32(m, reserve_vout);
    put64(m, reserve_value);
    put64(m, payout);
    put64(m, withdrawal_fee);
    put64(m, service_fee);
    put(m, service_key);
    put(m, refund_key);
    // The expiry height, which the applying tests are built around.
    put32(m, 5000);
    put(m, kReserveScript);
    m.push_back(static_cast<std::uint8_t>(pscript.size()));
    put(m, pscript);
    put(m, utxo_id);
    put(m, secret);
    // Sign the quote digest: bytes 0..125, 20 zeros, bytes 146..end of the payout script.
    platform::Sha256 d;
    // 126 is the offset of the refund key hash: 6 for the header, 32 + 32 for commitment and txid,
    // 4 for the output index, 4 * 8 for the amounts and 20 for the service key hash.
    d.update(std::span<const std::uint8_t>(m.data(), 126));
    // Zeros take the place of the refund key hash, which the signature covers only through the
    // commitment in bytes 6 to 37.
    const std::array<std::uint8_t, 20> zeros{};
    d.update(zeros);
    // The signed part stops before the utxo id and the secret, 32 bytes each. The subtraction
    // counts on the key and signature not being appended yet, so the digest has to be taken at
    // this point.
    d.update(std::span<const std::uint8_t>(m.data() + 146, m.size() - 32 - 32 - 146));
    const Hash32 digest = d.finalize();
    const auto key = quote_signer();
    secp256k1_ecdsa_signature sig;
    // With no nonce function given, libsecp256k1 derives the nonce from the key and digest, so
    // building the same spec twice gives the same bytes. It also returns the low form of s.
    if (!secp256k1_ecdsa_sign(ctx(), &sig, digest.data(), kQuoteSignerSecret.data(), nullptr, nullptr)) ADD_FAILURE();
    std::array<std::uint8_t, 64> compact;
    secp256k1_ecdsa_signature_serialize_compact(ctx(), compact.data(), &sig);
    if (high_s) {
      // The order of the secp256k1 group. Replacing s by n - s keeps the signature mathematically
      // valid but puts s in the upper half, the form that is refused as non-canonical.
      static const std::uint8_t n[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                         0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
      int borrow = 0;
      // Big-endian subtraction from the last byte up. If a byte comes to -3, it is stored as 253
      // and one is borrowed from the next. In the compact form s fills bytes 32 to 63.
      for (int i = 31; i >= 0; --i) {
        const int v = n[i] - compact[32 + i] - borrow;
        borrow = v < 0;
        compact[32 + i] = static_cast<std::uint8_t>(v + (borrow ? 256 : 0));
      }
    }
    put(m, key);
    put(m, compact);
    // Added after signing, so the message stays authentic and only its length is wrong.
    m.insert(m.end(), trailing, 0);
    return m;
  }
};

std::string withdrawal_error(const Bytes& m) {
  auto r = parse_withdrawal_message(m);
  // An empty string means the message was parsed; the tests compare real refusals with their exact
  // text.
  return r.ok() ? "" : r.error().message();
}

// A legacy Bitcoin transaction spending the given outpoints.
Bytes bitcoin_tx(const std::vector<BitcoinOutpoint>& ins, const std::vector<std::pair<std::uint64_t, Bytes>>& outs) {
  Bytes b;
  put32(b, 2);
  // Counts and script lengths are written as single bytes, which is a correct compact size up to
  // 252.
  b.push_back(static_cast<std::uint8_t>(ins.size()));
  for (const auto& o : ins) {
    // An outpoint holds its txid in display order while a raw transaction stores it in hashing
    // order, so the bytes are written from last to first.
    for (int i = 31; i >= 0; --i) b.push_back(o.txid[i]);
    put32(b, o.vout);
    b.push_back(0);
    put32(b, 0xFFFF'FFFD);
  }
  b.push_back(static_cast<std::uint8_t>(outs.size()));
  for (const auto& [v, s] : outs) {
    put64(b, v);
    b.push_back(static_cast<std::uint8_t>(s.size()));
    put(b, s);
  }
  put32(b, 0);
  return b;
}

}  // namespace

TEST(ZaviWithdrawal, QuoteParsing) {
  const Bytes good = QuoteSpec{}.build();
  auto q = parse_withdrawal_message(good);
  ASSERT_TRUE(q.ok()) << q.error().message();
  const auto& rec = std::get<WithdrawalQuote>(*q).record;
  EXPECT_EQ(rec.status, "assigned");
  EXPECT_EQ(rec.payout_amount, 50'000u);
  // The last 161 bytes are left out: utxo id 32, secret 32, key 33 and signature 64. Unlike the
  // signed digest, this hash includes the real refund key hash.
  EXPECT_EQ(rec.quote_hash, platform::sha256(std::span<const std::uint8_t>(good.data(), good.size() - 161)));
  // 346 bytes are fixed; only the payout script varies in length.
  EXPECT_EQ(good.size(), 346u + 22u);

  QuoteSpec trailing;
  trailing.trailing = 1;
  EXPECT_EQ(withdrawal_error(trailing.build()), "unexpected bytes after withdrawal");
  QuoteSpec high;
  high.high_s = true;
  EXPECT_EQ(withdrawal_error(high.build()), "non-canonical quote signature");
  // The fees are lowered along with the payout, so the reserve input still covers everything and
  // the payout of 329 is what gets refused.
  QuoteSpec small;
  small.payout = 329;
  small.withdrawal_fee = 1;
  small.service_fee = 0;
  EXPECT_EQ(withdrawal_error(small.build()), "invalid BTC withdrawal quote");
  QuoteSpec same_script;
  same_script.payout_script.assign(kReserveScript.begin(), kReserveScript.end());
  EXPECT_EQ(withdrawal_error(same_script.build()), "invalid BTC withdrawal quote");
  QuoteSpec thin;
  // After the payout and the withdrawal fee, 329 would be left as change, and that is refused just
  // as a payout of 329 is.
  thin.reserve_value = 50'000 + 1'000 + 329;
  EXPECT_EQ(withdrawal_error(thin.build()), "invalid BTC withdrawal quote");
  QuoteSpec no_service_key;
  no_service_key.service_key = {};
  EXPECT_EQ(withdrawal_error(no_service_key.build()), "invalid BTC withdrawal quote");
  Bytes tampered = good;
  // Offset 100 lies in the service fee, bytes 98 to 105. The value changes after signing, so the
  // signature no longer matches.
  tampered[100] ^= 1;  // inside the signed part
  EXPECT_EQ(withdrawal_error(tampered), "unauthenticated quote");
  Bytes wrong_commit = good;
  // Byte 6 starts the commitment, which is also part of the signed bytes. The answer names the
  // commitment, so that check runs before the signature check.
  wrong_commit[6] ^= 1;
  EXPECT_EQ(withdrawal_error(wrong_commit), "wrong refund commitment");
  Bytes bad_key = good;
  // The key and signature take the last 33 + 64 = 97 bytes, so this is the key's first byte; a
  // compressed key starts with 0x02 or 0x03.
  bad_key[bad_key.size() - 97] = 0x07;
  EXPECT_EQ(withdrawal_error(bad_key), "invalid quote key");
  // 184 bytes end right before the payout script's length byte, so the fixed part itself is
  // incomplete.
  EXPECT_EQ(withdrawal_error(Bytes(good.begin(), good.begin() + 184)), "truncated withdrawal");
  // Here the length byte says 22 but only 5 script bytes follow.
  Bytes short_payout(good.begin(), good.begin() + 190);
  EXPECT_EQ(withdrawal_error(short_payout), "short payout script");
}

TEST(ZaviWithdrawal, EnvelopeAndBatchParsing) {
  EXPECT_EQ(withdrawal_error(Bytes{'Z', 'A', 'V', 'I', 0x09}), "truncated withdrawal");
  EXPECT_EQ(withdrawal_error(Bytes{'Z', 'A', 'V', 'I', 0x08, 1}), "wrong BTC withdrawal version");
  EXPECT_EQ(withdrawal_error(Bytes{'Z', 'A', 'V', 'I', 0x09, 5}), "invalid BTC withdrawal tag");
  EXPECT_EQ(withdrawal_error(Bytes{'Z', 'A', 'V', 'I', 0x09, 2}), "truncated withdrawal");
  // A missing count is a truncation, while a count of 0 or 17 is a size error, reported before any
  // key is read.
  EXPECT_EQ(withdrawal_error(Bytes{'Z', 'A', 'V', 'I', 0x09, 2, 0}), "withdrawal batch size");
  EXPECT_EQ(withdrawal_error(Bytes{'Z', 'A', 'V', 'I', 0x09, 3, 17}), "withdrawal batch size");
  // Two keys need 64 bytes and three are present.
  EXPECT_EQ(withdrawal_error(Bytes{'Z', 'A', 'V', 'I', 0x09, 2, 2, 1, 2, 3}), "truncated withdrawal");
  Bytes batch = {'Z', 'A', 'V', 'I', 0x09, 2, 1};
  // The key is complete, so reading gets as far as the proof, where ten bytes are too few.
  batch.insert(batch.end(), 32, 1);
  batch.insert(batch.end(), 10, 0);
  EXPECT_EQ(withdrawal_error(batch), "invalid withdrawal proof");
  // A registration's script must be 213 bytes long; another size is refused on the length byte
  // alone.
  EXPECT_EQ(withdrawal_error(Bytes{'Z', 'A', 'V', 'I', 0x09, 4, 200}), "invalid multisig size");
  EXPECT_EQ(withdrawal_error(Bytes{'Z', 'A', 'V', 'I', 0x09, 4, 213, 0}), "truncated withdrawal");
  Bytes reg = {'Z', 'A', 'V', 'I', 0x09, 4, 213};
  // 230 - 7 = 223 bytes follow the header: a full 213-byte script and ten bytes that do not make a
  // proof.
  reg.resize(230, 0);
  EXPECT_EQ(withdrawal_error(reg), "invalid reserve proof");
}

TEST(ZaviWithdrawal, ConflictIds) {
  const Bytes q = QuoteSpec{}.build();
  auto ids = withdrawal_conflict_ids(q);
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 2u);
  // A quote conflicts on the utxo it spends and on the reserve outpoint it claims. Two quotes
  // sharing either one share an id, even if everything else differs.
  EXPECT_EQ((*ids)[0], Hash32{0x77});
  EXPECT_EQ((*ids)[1], withdraw_anchor_key(BitcoinOutpoint{Hash32{0x10}, 1}));
  EXPECT_NE(withdraw_anchor_key(BitcoinOutpoint{Hash32{0x10}, 2}), (*ids)[1]);
  EXPECT_EQ(withdrawal_conflict_ids(Bytes{'Z', 'A', 'V', 'I', 0x09}).error().message(), "truncated withdrawal");
  const auto unread = withdrawal_conflict_ids(Bytes{'Z', 'A', 'V', 'I', 0x09}).error();
  ASSERT_TRUE(unread.is<withdrawal_inputs_error::Message>());
  EXPECT_EQ(unread.debug(), "Message { Truncated }");
}

namespace {

// Records are stored under their own quote hash, the key by which a batch names them.
CompiledBtcPolicy state_with(const std::vector<WithdrawalRecord>& records, std::uint64_t backing) {
  CompiledBtcPolicy s;
  for (const auto& r : records) s.withdrawal_records.insert(r.quote_hash, r);
  s.reserve_backing = backing;
  return s;
}

// The id is worked into the quote hash, outpoint, scripts and keys, so records with different
// small ids never collide. The reserve script is the same for all, as the change of a joint
// settlement goes back to it. Adding 100 to the id must stay within one byte.
WithdrawalRecord record(std::uint8_t id, std::uint64_t value, std::uint64_t payout, std::uint64_t fee) {
  WithdrawalRecord r;
  r.status = "assigned";
  r.quote_hash = Hash32{id};
  r.reserve_input = BitcoinOutpoint{Hash32{static_cast<std::uint8_t>(id + 100)}, id};
  r.reserve_input_value = value;
  r.reserve_script = kReserveScript;
  r.payout_amount = payout;
  r.withdrawal_fee = fee;
  r.service_fee = 10;
  r.payout_script = Bytes(22, id);
  r.refund_key_hash = {id, 1};
  r.service_key_hash = {id, 2};
  r.utxo_id = Hash32{static_cast<std::uint8_t>(id + 50)};
  return r;
}

}  // namespace

TEST(ZaviWithdrawal, SettlementSplitsTheFee) {
  const auto a = record(1, 10'000, 3'000, 100), b = record(2, 10'000, 4'000, 100), c = record(3, 10'000, 2'000, 100);
  CompiledBtcPolicy s = state_with({a, b, c}, 1'000'000);
  const Bytes reserve(kReserveScript.begin(), kReserveScript.end());
  // Total in 30,000 - payouts 9,000 = 21,000; change 20,993: a Bitcoin fee of 7 over 3 withdrawals.
  const Bytes tx = bitcoin_tx({a.reserve_input, b.reserve_input, c.reserve_input},
                              {{3'000, a.payout_script}, {4'000, b.payout_script}, {2'000, c.payout_script}, {20'993, reserve}});
  // Inputs and payouts follow the order of the keys, and the change comes last, at position 3
  // here. The fee of 7 is split as 7 / 3 = 2 with the remainder 1 going to the first withdrawal,
  // which makes 3, 2 and 2.
  auto settled = settle_withdrawal_batch(s, {a.quote_hash, b.quote_hash, c.quote_hash}, false, tx);
  ASSERT_TRUE(settled.ok()) << settled.error().message();
  EXPECT_EQ(settled->change.position, 3u);
  EXPECT_EQ(settled->change.value, 20'993u);
  // Shares 3, 2, 2: refunds of 97, 98, 98 and service fees of 10 each.
  auto credited = [&](const WithdrawalRecord& r, std::string_view label) -> std::uint64_t {
    // The id of a credited utxo is derived from the label, the quote hash and the spent utxo's id,
    // so it can be computed without searching. A missing utxo counts as 0.
    const auto* u = s.utxos.find(zavi_tagged_hash(label, {r.quote_hash, r.utxo_id}));
    return u ? u->amount : 0;
  };
  // Each withdrawal authorized a fee of 100 and gets back what Bitcoin did not use: 100 - 3 = 97,
  // then 100 - 2 = 98 twice.
  EXPECT_EQ(credited(a, "withdraw-refund"), 97u);
  EXPECT_EQ(credited(b, "withdraw-refund"), 98u);
  EXPECT_EQ(credited(c, "withdraw-refund"), 98u);
  EXPECT_EQ(credited(a, "withdraw-service"), 10u);
  EXPECT_EQ(s.withdrawal_records.find(a.quote_hash)->status, "paid");
  // Every settled record names the settlement transaction, in display order.
  Hash32 display;
  std::reverse_copy(settled->txid.begin(), settled->txid.end(), display.begin());
  for (const auto* r : {&a, &b, &c}) EXPECT_EQ(s.withdrawal_records.find(r->quote_hash)->settlement_txid, display);
  // Backing falls by what left the reserve, the payouts and the Bitcoin fee: 1'000'000 - 9'000 - 7
  // = 990'993. Refunds and service fees stay backed, as they become utxos.
  EXPECT_EQ(s.reserve_backing, 1'000'000u - 9'000u - 7u);
  // The change output is recorded as a new reserve output.
  EXPECT_EQ(s.reserve_output_values.size(), 1u);
  // The same batch again: the withdrawals are no longer assigned.
  EXPECT_EQ(settle_withdrawal_batch(s, {a.quote_hash}, false, tx).error().message(), "incompatible withdrawal batch");
}

TEST(ZaviWithdrawal, SettlementFaults) {
  const auto a = record(1, 10'000, 3'000, 100), b = record(2, 10'000, 4'000, 100);
  const Bytes reserve(kReserveScript.begin(), kReserveScript.end());
  const auto run = [&](std::vector<Hash32> keys, const Bytes& tx, bool refund = false, std::uint64_t backing = 1'000'000) {
    // Every run starts from a new state, so one case cannot leave records paid for the next.
    CompiledBtcPolicy s = state_with({a, b}, backing);
    auto r = settle_withdrawal_batch(s, keys, refund, tx);
    return r.ok() ? std::string() : r.error().message();
  };
  // In 20'000, payouts 7'000 and change 12'990: a fee of 10. The cases below each depart from this
  // transaction or its arguments.
  const Bytes good = bitcoin_tx({a.reserve_input, b.reserve_input},
                                {{3'000, a.payout_script}, {4'000, b.payout_script}, {12'990, reserve}});
  EXPECT_EQ(run({a.quote_hash, b.quote_hash}, good), "");
  // Naming a withdrawal twice is refused before it could be paid twice.
  EXPECT_EQ(run({a.quote_hash, a.quote_hash}, good), "incompatible withdrawal batch");
  EXPECT_EQ(run({Hash32{9}}, good), "unknown withdrawal");
  // The same two inputs in the other order: input i has to belong to key i.
  const Bytes swapped = bitcoin_tx({b.reserve_input, a.reserve_input},
                                   {{3'000, a.payout_script}, {4'000, b.payout_script}, {12'990, reserve}});
  EXPECT_EQ(run({a.quote_hash, b.quote_hash}, swapped), "Bitcoin withdrawal inputs changed");
  const Bytes wrong_change = bitcoin_tx({a.reserve_input, b.reserve_input},
                                        {{3'000, a.payout_script}, {4'000, b.payout_script}, {12'990, Bytes(34, 1)}});
  EXPECT_EQ(run({a.quote_hash, b.quote_hash}, wrong_change), "invalid reserve change");
  // 7'000 + 13'000 uses up the whole 20'000, and a fee of zero is refused.
  const Bytes no_fee = bitcoin_tx({a.reserve_input, b.reserve_input},
                                  {{3'000, a.payout_script}, {4'000, b.payout_script}, {13'000, reserve}});
  EXPECT_EQ(run({a.quote_hash, b.quote_hash}, no_fee), "empty withdrawal fee");
  // The fee is 20'000 - 7'000 - 12'700 = 300, more than the 2 * 100 that the two withdrawals
  // authorized.
  const Bytes big_fee = bitcoin_tx({a.reserve_input, b.reserve_input},
                                   {{3'000, a.payout_script}, {4'000, b.payout_script}, {12'700, reserve}});
  EXPECT_EQ(run({a.quote_hash, b.quote_hash}, big_fee), "recipient or fee differs from authorization");
  const Bytes underpaid = bitcoin_tx({a.reserve_input, b.reserve_input},
                                     {{2'999, a.payout_script}, {4'000, b.payout_script}, {12'990, reserve}});
  EXPECT_EQ(run({a.quote_hash, b.quote_hash}, underpaid), "recipient or fee differs from authorization");
  // 7'000 would cover the payouts but not the fee of 10 on top, so the backing has to be at least
  // 7'010.
  EXPECT_EQ(run({a.quote_hash, b.quote_hash}, good, false, 7'000), "unbacked withdrawal");
  // A refund pays nothing out; the change returns everything but the fee.
  const Bytes refund_tx = bitcoin_tx({a.reserve_input, b.reserve_input}, {{19'990, reserve}});
  // 20'000 - 19'990 leaves the same fee of 10, with the change as the only output.
  EXPECT_EQ(run({a.quote_hash, b.quote_hash}, refund_tx, true), "");
  // The settlement transaction still has its payout outputs, which a refund does not allow.
  EXPECT_EQ(run({a.quote_hash, b.quote_hash}, good, true), "invalid Bitcoin withdrawal transaction");
}

namespace {

// A state ready to open the quote: the owned utxo, the working output and its online keys.
ZaviState quote_state(const Bytes& quote, std::uint64_t utxo_amount = 51'500) {
  // The state is built from the parsed quote, so the ids, script and values match whatever spec
  // the test used.
  const auto rec = std::get<WithdrawalQuote>(parse_withdrawal_message(quote).value()).record;
  ZaviState s;
  s.electrum.spv_activation_height = 1;
  ZaviUtxo u;
  u.amount = utxo_amount;
  // The utxo belongs to the first 20 bytes of the quote hash, which ties it to this quote alone.
  // The default amount is payout plus both fees.
  std::copy(rec.quote_hash.begin(), rec.quote_hash.begin() + 20, u.owner.begin());
  s.first.utxos.insert(rec.utxo_id, u);
  s.first.reserve_output_scripts.insert(rec.reserve_input, kReserveScript);
  s.first.reserve_output_values.insert(rec.reserve_input, rec.reserve_input_value);
  std::array<std::array<std::uint8_t, 33>, 3> online{};
  // The signer sits in the middle slot with the others zero, so a search that looked only at the
  // first key would fail.
  online[1] = quote_signer();
  s.first.online_keys.insert(kReserveScript, online);
  return s;
}

}  // namespace

TEST(ZaviWithdrawal, ApplyingQuotes) {
  const Bytes q = QuoteSpec{}.build();
  const auto rec = std::get<WithdrawalQuote>(parse_withdrawal_message(q).value()).record;
  ZaviState s = quote_state(q);
  // 4950 is 50 blocks before the expiry of 5000, inside the limit of 120.
  ASSERT_TRUE(apply_withdrawal_message(s, 4950, q).ok());
  EXPECT_FALSE(s.first.utxos.contains(rec.utxo_id));
  EXPECT_EQ(s.first.withdrawal_records.find(rec.quote_hash)->status, "assigned");
  EXPECT_EQ(s.first.withdrawal_records.find(rec.quote_hash)->applied_height, 4950u);
  {
    // The stored record keeps the quote's refund commitment, secret and signature, as carried in the message.
    const WithdrawalRecord& stored = *s.first.withdrawal_records.find(rec.quote_hash);
    // The whole point is that the record holds the message's own bytes: the commitment from offset
    // 6 and the signature from the last 64 bytes.
    EXPECT_EQ(stored.refund_secret, QuoteSpec{}.secret);
    EXPECT_TRUE(std::equal(stored.refund_commitment.begin(), stored.refund_commitment.end(), q.begin() + 6));
    EXPECT_TRUE(std::equal(stored.quote_signature.begin(), stored.quote_signature.end(), q.end() - 64));
    EXPECT_FALSE(stored.settlement_txid);
  }
  // The reserve input moves from the free outputs to the assigned ones, which keeps a second quote
  // from claiming it.
  EXPECT_EQ(*s.first.assigned_reserve_inputs.find(rec.reserve_input), rec.quote_hash);
  EXPECT_FALSE(s.first.reserve_output_values.contains(rec.reserve_input));
  // The same quote again: its utxo is gone.
  EXPECT_EQ(refusal(apply_withdrawal_message(s, 4950, q)), Refusal("MissingCommitment", "missing BTC commitment"));

  // Wrong amount; an expiry more than 120 blocks ahead; a key that is not an online key; frozen.
  ZaviState wrong_amount = quote_state(q, 51'499);
  // The amount has to be exact; 51'499 is one short of the 51'500 the terms add up to.
  EXPECT_EQ(refusal(apply_withdrawal_message(wrong_amount, 4950, q)),
            Refusal("TermsMismatch", "withdrawal terms do not match owner or amount"));
  ZaviState early = quote_state(q);
  const Refusal reserve_input("ReserveInput", "invalid or already assigned reserve input");
  // 5000 - 4879 = 121, one block over the limit.
  EXPECT_EQ(refusal(apply_withdrawal_message(early, 4879, q)), reserve_input);
  EXPECT_TRUE(early.first.utxos.contains(rec.utxo_id));  // nothing changed
  ZaviState stranger = quote_state(q);
  // Replaces the keys stored for the reserve script with empty ones. The quote is still correctly
  // signed, but its signer is no longer among the online keys.
  stranger.first.online_keys.insert(kReserveScript, std::array<std::array<std::uint8_t, 33>, 3>{});
  EXPECT_EQ(refusal(apply_withdrawal_message(stranger, 4950, q)), reserve_input);
  ZaviState frozen = quote_state(q);
  frozen.frozen = true;
  const Refusal halted("Frozen", "BTC withdrawals frozen");
  EXPECT_EQ(refusal(apply_withdrawal_message(frozen, 4950, q)), halted);
  // This state is not frozen; height 0 gets the same refusal.
  EXPECT_EQ(refusal(apply_withdrawal_message(s, 0, q)), halted);

  // A quote that arrives after its expiry (5000) is refunded at once to the refund key.
  ZaviState late = quote_state(q);
  // One block past the expiry the message still succeeds: the utxo is consumed and paid back
  // instead of being left locked to the quote.
  ASSERT_TRUE(apply_withdrawal_message(late, 5001, q).ok());
  EXPECT_EQ(late.first.withdrawal_records.find(rec.quote_hash)->status, "cancelled");
  const auto* refund = late.first.utxos.find(zavi_tagged_hash("withdraw-refund", {rec.quote_hash, rec.utxo_id}));
  ASSERT_NE(refund, nullptr);
  // The full amount comes back, both fees included, since no Bitcoin transaction is made.
  EXPECT_EQ(refund->amount, 51'500u);
  EXPECT_EQ(refund->owner, rec.refund_key_hash);
  EXPECT_TRUE(late.first.reserve_output_values.contains(rec.reserve_input));  // the reserve input stays free
}

TEST(ZaviWithdrawal, ApplyingBatchesAndRegistrationsNeedTheReserve) {
  ZaviState s;
  s.electrum.spv_activation_height = 1;
  Bytes batch = {'Z', 'A', 'V', 'I', 0x09, 2, 1};
  // One key and nothing after it, so the proof is missing.
  batch.insert(batch.end(), 32, 1);
  // The message's own refusal is kept inside.
  auto unread = apply_withdrawal_message(s, 10, batch);
  EXPECT_EQ(refusal(unread), Refusal("Message", "invalid withdrawal proof"));
  // The pointer refers to the error inside unread, which therefore stays in scope until the last
  // check.
  const auto* inner = unread.error().get_if<withdrawal_apply_error::Message>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(unread.error().debug(), "Message { " + inner->error.debug() + " }");
  // Not a registration: no fee input.
  auto none = reserve_registration_input(QuoteSpec{}.build());
  // A message of another kind is a success without a value, which callers must tell apart from an
  // error.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  Bytes reg = {'Z', 'A', 'V', 'I', 0x09, 4, 213};
  // Here the kind does match, so a proof that cannot be read is an error and not an empty result.
  reg.resize(230, 0);
  EXPECT_EQ(reserve_registration_input(reg).error().message(), "invalid reserve proof");
}

namespace {

Bytes coinbase_tx(std::uint32_t height) {
  Bytes b;
  put32(b, 1);
  b.push_back(1);
  // A coinbase input spends nothing: 32 zero bytes and the index 0xFFFF'FFFF.
  b.insert(b.end(), 32, 0);
  put32(b, 0xFFFF'FFFF);
  // BIP 34 puts the block height first in the script, little-endian after its length: 1000 is
  // 0x03E8, written 02 E8 03. The fixed length of two suits heights from 128 to 32'767.
  Bytes script = {0x02, static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 0x51};
  b.push_back(static_cast<std::uint8_t>(script.size()));
  put(b, script);
  put32(b, 0xFFFF'FFFF);
  b.push_back(1);
  put64(b, 625'000'000);
  b.push_back(25);
  b.insert(b.end(), 25, 0x76);
  put32(b, 0);
  return b;
}

Hash32 dsha(const Bytes& b) { return platform::sha256d(b); }

}  // namespace

TEST(ZaviWithdrawal, SettlementBatchProvenOnTheHeaderChain) {
  const auto a = record(1, 10'000, 3'000, 100);
  const Bytes reserve(kReserveScript.begin(), kReserveScript.end());
  // 10'000 in, 3'000 paid and 6'990 returned leave a fee of 10, within the authorized 100.
  const Bytes settle_tx = bitcoin_tx({a.reserve_input}, {{3'000, a.payout_script}, {6'990, reserve}});
  const Bytes cb = coinbase_tx(1000);  // height 1000 needs two bytes: 0xe8 0x03
  // Block of two transactions: root = H(coinbase || settlement).
  Bytes pair;
  // The ids stay in hashing order, as the Merkle tree joins them that way, coinbase first.
  const Hash32 cid = dsha(cb), sid = dsha(settle_tx);
  put(pair, cid);
  put(pair, sid);
  const Hash32 root = dsha(pair);
  ZaviState s;
  s.electrum.spv_activation_height = 1;
  s.first = state_with({a}, 1'000'000);
  s.reserve.emplace();
  // The block used for the proof, 1000, lies above the reserve's first height.
  s.reserve->first_bitcoin_height = 900;
  // Places a header in the map directly, without proof of work. Only the fields that link the
  // chain and locate the transaction are filled in.
  auto entry = [&](std::uint32_t h, Hash32 hash, Hash32 prev, Hash32 merkle) {
    BitcoinHeaderEntry e;
    e.point.height = h;
    e.point.hash = hash;
    e.point.merkle_root = merkle;
    e.prev_hash = prev;
    s.headers.headers.insert(hash, e);
  };
  Hash32 display_root;
  // Header entries hold the Merkle root in display order, so the computed root has to be reversed
  // or the proof would not match.
  std::reverse_copy(root.begin(), root.end(), display_root.begin());
  s.headers.bootstrap_height = 999;
  entry(999, Hash32{0x99}, Hash32{}, Hash32{});
  entry(1000, Hash32{0xA0}, Hash32{0x99}, display_root);
  // Block 1001 builds on the proven block and is the tip, so the proof points below the best
  // header rather than at it.
  entry(1001, Hash32{0xA1}, Hash32{0xA0}, Hash32{});
  s.headers.best_hash = Hash32{0xA1};
  // The message: one withdrawal key, then the proof (index 1 of 2; each branch one hash).
  Bytes m = {'Z', 'A', 'V', 'I', 0x09, 2, 1};
  put(m, a.quote_hash);
  // The proof gives the block's height and hash, the transaction's position and the number of
  // transactions. A tree of two leaves has one level, so each of the two branches is a single
  // hash.
  put32(m, 1000);
  put(m, Hash32{0xA0});
  put32(m, 1);
  put32(m, 2);
  put(m, cid);  // sibling of the settlement
  // The coinbase is proven too, because its script states the height and its position fixes the
  // shape of the tree.
  put(m, sid);  // sibling of the coinbase
  put32(m, static_cast<std::uint32_t>(settle_tx.size()));
  put(m, settle_tx);
  put32(m, static_cast<std::uint32_t>(cb.size()));
  put(m, cb);
  auto applied = apply_withdrawal_message(s, 10, m);
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(s.first.withdrawal_records.find(a.quote_hash)->status, "paid");
  // An accepted proof records the block by height.
  EXPECT_EQ(*s.proven_bitcoin_blocks.find(1000), Hash32{0xA0});
  // The same batch again: its withdrawal is paid, and the settlement's own refusal is kept inside.
  {
    // The replay runs on a copy, leaving s as the base for the next case.
    ZaviState again = s;
    auto replayed = apply_withdrawal_message(again, 10, m);
    EXPECT_EQ(refusal(replayed), Refusal("Settlement", "incompatible withdrawal batch"));
    EXPECT_EQ(replayed.error().debug(), "Settlement { IncompatibleBatch }");
  }
  // Without the reserve policy the batch cannot be proven, and nothing is kept.
  ZaviState no_reserve = s;
  // The record is put back to assigned, so the missing reserve is the only thing left to refuse.
  no_reserve.first = state_with({a}, 1'000'000);
  no_reserve.reserve.reset();
  // Cleared beforehand; otherwise the block recorded by the first success would defeat the check
  // that nothing is kept.
  no_reserve.proven_bitcoin_blocks = {};
  auto unproven = apply_withdrawal_message(no_reserve, 10, m);
  EXPECT_EQ(refusal(unproven), Refusal("Proof", "missing reserve policy"));
  EXPECT_EQ(unproven.error().debug(), "Proof { MissingReserve }");
  EXPECT_EQ(no_reserve.first.withdrawal_records.find(a.quote_hash)->status, "assigned");
  EXPECT_TRUE(no_reserve.proven_bitcoin_blocks.empty());
}

TEST(ZaviWithdrawal, ReserveRegistrationMovesADeposit) {
  const std::string k1 = "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw";
  const std::string k2 = "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ";
  const std::string k3 = "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5";
  ZaviState s;
  s.electrum.spv_activation_height = 1;
  // The reserve's branches are derived from the descriptor together with this hash, so it must be
  // set before they are computed and stay the same afterwards.
  s.first.policy.chain_genesis_hash = Hash32{0x5A};
  s.reserve.emplace();
  s.reserve->descriptor =
      parse_reserve_descriptor("wsh(sortedmulti(2," + k1 + "/4/*," + k2 + "/4/*," + k3 + "/4/*))").value();
  s.reserve->first_bitcoin_height = 900;
  const auto branches = reserve_branches(&s.reserve->descriptor, s.first.policy.chain_genesis_hash).value();

  // Three online keys (secret keys 11, 12, 13), ascending.
  std::vector<std::array<std::uint8_t, 33>> online;
  // Fixed small secrets give the same three keys on each run. The keys are sorted after the loop
  // because the order of the secrets says nothing about the order of their public keys.
  for (std::uint8_t k : {11, 12, 13}) {
    std::array<std::uint8_t, 32> sk{};
    sk[31] = k;
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(ctx(), &pub, sk.data())) ADD_FAILURE();
    std::array<std::uint8_t, 33> key;
    std::size_t len = 33;
    secp256k1_ec_pubkey_serialize(ctx(), key.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
    online.push_back(key);
  }
  std::sort(online.begin(), online.end());
  // The working script is OP_IF, the recovery 2-of-3, OP_ELSE, the online 2-of-3, OP_ENDIF. Its
  // size is 1 + 105 + 1 + 1 + 3 * 34 + 3 = 213 bytes, the size a registration requires.
  Bytes working = {0x63};
  put(working, branches.recovery_witness_script);
  working.push_back(0x67);
  working.push_back(0x52);
  for (const auto& k : online) {
    working.push_back(0x21);
    put(working, k);
  }
  for (std::uint8_t b : {0x53, 0xAE, 0x68}) working.push_back(b);
  ASSERT_EQ(working.size(), 213u);
  // A P2WSH output commits to a single SHA-256 of the script, not the double hash used for
  // transaction ids.
  Bytes working_spk = {0x00, 0x20};
  put(working_spk, platform::sha256(working));

  const BitcoinOutpoint deposit{Hash32{0xD1}, 0}, fee_in{Hash32{0xF1}, 3};
  // Only the deposit is a known reserve output. The other input brings the Bitcoin fee, so the
  // deposit's 80'000 can move to the working script undiminished.
  s.first.reserve_output_values.insert(deposit, 80'000);
  // The deposit comes first and the fee input second; the outputs are the working script and then
  // the 500 for the budget script.
  const Bytes funding = bitcoin_tx({deposit, fee_in}, {{80'000, working_spk}, {500, branches.budget_script_pub_key}});
  const Bytes cb = coinbase_tx(1000);
  Bytes pair;
  const Hash32 cid = dsha(cb), fid = dsha(funding);
  put(pair, cid);
  put(pair, fid);
  const Hash32 root = dsha(pair);
  Hash32 display_root;
  std::reverse_copy(root.begin(), root.end(), display_root.begin());
  auto entry = [&](std::uint32_t h, Hash32 hash, Hash32 prev, Hash32 merkle) {
    BitcoinHeaderEntry e;
    e.point.height = h;
    e.point.hash = hash;
    e.point.merkle_root = merkle;
    e.prev_hash = prev;
    s.headers.headers.insert(hash, e);
  };
  s.headers.bootstrap_height = 999;
  entry(999, Hash32{0x99}, Hash32{}, Hash32{});
  entry(1000, Hash32{0xA0}, Hash32{0x99}, display_root);
  entry(1001, Hash32{0xA1}, Hash32{0xA0}, Hash32{});
  s.headers.best_hash = Hash32{0xA1};

  Bytes m = {'Z', 'A', 'V', 'I', 0x09, 4, 213};
  put(m, working);
  put32(m, 1000);
  put(m, Hash32{0xA0});
  // Position 1 of 2: the funding transaction follows the coinbase, so its sibling is the coinbase
  // id and the other way round.
  put32(m, 1);
  put32(m, 2);
  put(m, cid);
  put(m, fid);
  put32(m, static_cast<std::uint32_t>(funding.size()));
  put(m, funding);
  put32(m, static_cast<std::uint32_t>(cb.size()));
  put(m, cb);

  // Reads the fee input from the message alone, before any state is involved.
  EXPECT_EQ(reserve_registration_input(m).value(), fee_in);
  // Kept for the tampered message, which needs a state where the deposit has not moved yet.
  const ZaviState before = s;
  auto applied = apply_withdrawal_message(s, 10, m);
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  Hash32 display;
  std::reverse_copy(fid.begin(), fid.end(), display.begin());
  // Reserve outputs are keyed by the txid in display order, hence the reversed copy of the funding
  // id.
  const BitcoinOutpoint working_out{display, 0};
  EXPECT_FALSE(s.first.reserve_output_values.contains(deposit));
  EXPECT_EQ(*s.first.reserve_output_values.find(working_out), 80'000u);
  // The fee input is remembered as used, although it was never a reserve output.
  EXPECT_TRUE(s.first.used_reserve_outpoints.contains(fee_in));
  std::array<std::uint8_t, 34> spk;
  std::copy(working_spk.begin(), working_spk.end(), spk.begin());
  ASSERT_NE(s.first.online_keys.find(spk), nullptr);
  // The online keys are read out of the script and stored under its output script, in script
  // order.
  EXPECT_EQ((*s.first.online_keys.find(spk))[0], online[0]);
  // Replaying it finds no confirmed deposit any more.
  EXPECT_EQ(refusal(apply_withdrawal_message(s, 10, m)), Refusal("InvalidFundingSource", "invalid reserve funding source"));
  // A working script whose emergency branch is not the reserve's recovery branch.
  ZaviState other = before;
  Bytes tampered = m;
  // Seven header bytes, then offset 5 of the script: that is inside the first key of the recovery
  // branch, which starts after OP_IF. The script's hash no longer fits the funding output either,
  // but the branch is what the refusal names.
  tampered[7 + 5] ^= 1;
  EXPECT_EQ(refusal(apply_withdrawal_message(other, 10, tampered)), Refusal("MissingEmergency", "missing emergency 2-of-3"));
}
