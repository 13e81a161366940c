// Light transaction inventory: which of the few Brelm transaction shapes a light wallet relays a raw
// transaction is, with its ids. Everything outside those shapes is refused by the rule it breaks.
#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/service_operations.hpp"
#include "brelm_zavi/tagged_hash.hpp"
#include "brelm_zavi/withdrawal.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/light.hpp"
#include "zavi_engine/public_inputs.hpp"
#include "light/common.hpp"

namespace zavi_engine::light {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;
namespace ctx = norla_chain::transaction;

namespace {

// This limit counts hex digits, two for each byte, so it allows 1,001,137 bytes.
constexpr std::size_t kMaxTransactionHex = 2'002'274;
// Also in hex digits: 100,000 bytes. It applies to every shape except the service carrier, which
// kind_of tests before this limit.
constexpr std::size_t kMaxPaymentHex = 200'000;
constexpr std::size_t kMaxHarvenelActions = 7;
constexpr std::size_t kMaxPublicInputs = 50;
constexpr std::size_t kMaxHeaderPush = 12'807;
constexpr std::size_t kMaxServicePush = 1'001'073;

using light_error::ShapeFault;

// Wraps a shape fault as a LightError, so that the rules below can each refuse in one short
// return.
platform::Err<LightError> fail(ShapeFault fault) { return err(LightError(light_error::Shape{fault})); }

// The zAVI service payload of a carrier script: a header batch (0x02), a deposit (0x08) or a
// withdrawal message (0x09). Only a deposit holds Bitcoin deposit proofs.
Result<std::string> deposit_kind(std::span<const std::uint8_t> script) {
  namespace bz = brelm_zavi;
  // Tags are tried in this order and the first one found decides the outcome, so a script is never
  // judged by a later tag once an earlier one is present.
  const std::pair<std::uint8_t, std::size_t> kinds[] = {{0x02, kMaxHeaderPush}, {0x08, kMaxServicePush}, {0x09, kMaxServicePush}};
  for (const auto& [tag, max] : kinds) {
    // The result has two layers: a failure means the script could not be read, while an empty
    // value means this tag is absent and the next one is tried.
    auto push = bz::find_zavi_push(script, bz::zavi_tag(tag), max);
    if (!push) return fail(ShapeFault::ServiceCarrierScript);
    if (!*push) continue;
    const std::vector<std::uint8_t>& payload = **push;
    // A header batch is refused either way. Parsing it only chooses between the fault for bad
    // headers and the one for a payload that is not a deposit.
    if (tag == 0x02) {
      if (!bz::parse_service_header_batch(payload)) return fail(ShapeFault::BitcoinHeaders);
      return fail(ShapeFault::NotDepositProof);
    }
    // Withdrawal messages are likewise never accepted here, but a malformed one reports its own
    // parse error.
    if (tag == 0x09) {
      if (auto m = bz::parse_withdrawal_message(payload); !m) return err(LightError(light_error::Withdrawal{m.error()}));
      return fail(ShapeFault::NotDepositProof);
    }
    if (!bz::read_deposit_message(payload)) return fail(ShapeFault::DepositEncoding);
    return std::string("deposit");
  }
  return fail(ShapeFault::IneligibleServiceCarrier);
}

// Looks for a private pool push first and for a UTXO transfer push only when there is none.
// Whichever is found must agree with the transaction around it.
Result<std::string> btc_carrier_kind(std::span<const std::uint8_t> script, std::int64_t value_balance,
                                     std::uint32_t expiry) {
  namespace bz = brelm_zavi;
  auto pool = bz::find_private_pool_push(script);
  if (!pool) return fail(ShapeFault::BtcPoolCarrier);
  if (*pool) {
    // value_balance is at least 1 here.
    if ((*pool)->fee == static_cast<std::uint64_t>(value_balance) && (*pool)->expiry == expiry)
      return std::string("btc");
    // A pool push that disagrees ends the search. With fee 500 and expiry 900, the transaction
    // needs value_balance 500 and expiry_height 900; a balance of 501 is refused here.
    return fail(ShapeFault::UnexpectedBtcCarrier);
  }
  auto transfer = bz::find_utxo_transfer_push(script);
  if (!transfer) return fail(ShapeFault::BtcTransferCarrier);
  if (!*transfer) return fail(ShapeFault::UnexpectedBtcCarrier);
  auto parsed = bz::parse_utxo_transfer_payload(**transfer);
  if (!parsed) return fail(ShapeFault::BtcTransferCarrier);
  // A transfer is tied to the transaction by its expiry alone; value_balance is not compared on
  // this path.
  if (parsed->expiry != expiry) return fail(ShapeFault::UnexpectedBtcCarrier);
  return std::string("btc");
}

// Sorts a transaction by its bundles: service carrier first, then purely transparent, then those
// with a Harvenel bundle. The order matters, because the later branches rely on what the earlier
// ones have ruled out and the first broken rule names the fault.
Result<std::string> kind_of(const ctx::Transaction& tx, std::size_t hex_len) {
  const auto& d = tx.data();
  const bool v6 = d.version.kind == ctx::TxVersion::Kind::V6;
  const auto& t = d.transparent_bundle;
  // A service carrier spends nothing and pays nothing: no inputs and a single output of value
  // zero. This test has to precede the payment size limit, or carriers over 200,000 hex digits
  // would be refused.
  if (v6 && t && !d.harvenel_bundle && d.lock_time == 0 && d.expiry_height != 0 && t->vin.empty() &&
      t->vout.size() == 1 && t->vout[0].value == 0)
    return deposit_kind(t->vout[0].script_pubkey);
  if (hex_len > kMaxPaymentHex) return fail(ShapeFault::PaymentSize);
  if (!d.harvenel_bundle) {
    if (!t) return fail(ShapeFault::MissingTransparent);
    // A plain public payment needs at least one input and one output, and a coinbase does not
    // count as spending.
    if (t->vin.empty() || t->vout.empty() || t->is_coinbase()) return fail(ShapeFault::NotSpending);
    // Only V5 passes as public. A V6 transaction without a Harvenel bundle is accepted solely as a
    // service carrier.
    if (d.version.kind == ctx::TxVersion::Kind::V5) return std::string("public");
    return fail(ShapeFault::TransactionVersion);
  }
  const auto& bundle = *d.harvenel_bundle;
  const bool harvenel_pool = bundle.pool() == ctx::ActionPool::Harvenel;
  if (!v6 || d.lock_time != 0 || d.expiry_height == 0 || bundle.bundle_version() == 0 ||
      !harvenel_pool || bundle.actions().size() > kMaxHarvenelActions)
    return fail(ShapeFault::HarvenelShape);
  // A positive balance is value leaving the pool and a negative one is value entering it. With no
  // transparent side, whatever leaves is the fee, so it must be at least 1.
  const std::int64_t v = bundle.value_balance();
  if (!t) {
    if (v >= 1) return std::string("brelm");
    return fail(ShapeFault::MissingFee);
  }
  if (t->vin.size() > kMaxPublicInputs || t->is_coinbase() || t->vout.size() > 1)
    return fail(ShapeFault::TransparentPoolShape);
  if (t->vout.size() == 1 && is_op_return(t->vout[0].script_pubkey)) {
    // A BTC carrier is paid for from the pool alone: no transparent inputs, a zero-value output
    // and a positive balance.
    if (!t->vin.empty()) return fail(ShapeFault::BtcCarrier);
    if (v < 1 || t->vout[0].value != 0) return fail(ShapeFault::BtcCarrier);
    return btc_carrier_kind(t->vout[0].script_pubkey, v, d.expiry_height);
  }
  // At most one output is left at this point, and it must be a non-zero P2PKH payment.
  for (const auto& out : t->vout)
    if (!is_p2pkh(out.script_pubkey) || out.value == 0) return fail(ShapeFault::BrelmPoolPayment);
  if (t->vin.empty()) {
    // The balance has to exceed the output so that a fee remains: 1000 against 900 leaves 100,
    // while 900 against 900 is refused. Testing v >= 1 first keeps a negative balance from turning
    // huge in the cast.
    if (v >= 1 && !t->vout.empty() && static_cast<std::uint64_t>(v) > t->vout[0].value) return std::string("brelm");
    return fail(ShapeFault::BrelmPoolPayment);
  }
  // With transparent inputs present, value must flow into the pool, so a zero or positive balance
  // is refused.
  if (v >= 0) return fail(ShapeFault::BrelmPoolPayment);
  for (const auto& in : t->vin)
    if (in.script_sig.empty()) return fail(ShapeFault::BrelmPoolPayment);
  return std::string("brelm");
}

}  // namespace

std::string_view light_error::Shape::what() const {
  switch (fault) {
    case ShapeFault::ServiceCarrierScript: return "invalid service carrier script";
    case ShapeFault::BitcoinHeaders: return "invalid Bitcoin headers";
    case ShapeFault::NotDepositProof: return "expected a Bitcoin deposit proof";
    case ShapeFault::DepositEncoding: return "invalid Bitcoin deposit encoding";
    case ShapeFault::IneligibleServiceCarrier: return "ineligible service carrier";
    case ShapeFault::BtcPoolCarrier: return "invalid BTC pool carrier";
    case ShapeFault::UnexpectedBtcCarrier: return "unexpected BTC payment carrier";
    case ShapeFault::BtcTransferCarrier: return "invalid BTC transfer carrier";
    case ShapeFault::PaymentSize: return "invalid wallet payment size";
    case ShapeFault::MissingTransparent: return "missing transparent bundle";
    case ShapeFault::NotSpending: return "expected a spending transaction";
    case ShapeFault::TransactionVersion: return "unsupported transaction version";
    case ShapeFault::HarvenelShape: return "invalid Harvenel payment shape";
    case ShapeFault::MissingFee: return "private BRELM payment is missing its fee";
    case ShapeFault::TransparentPoolShape: return "invalid transparent pool payment shape";
    case ShapeFault::BtcCarrier: return "invalid BTC carrier";
    case ShapeFault::BrelmPoolPayment: return "invalid BRELM pool payment";
  }
  // The switch has no default, so this covers a value outside the listed faults.
  return "invalid BRELM pool payment";
}

// Bounds the text before decoding it, then requires one whole Nu7 transaction of a known shape.
// The size handed to kind_of is in hex digits, as its limit is.
Result<JsonValue> classify_transaction(std::string_view raw) {
  if (raw.empty() || raw.size() > kMaxTransactionHex) return err(LightError(light_error::TransactionSize{}));
  auto bytes = platform::hex_decode(raw);
  if (!bytes) return err(LightError(light_error::Hex{bytes.error()}));
  norla_chain::SliceReader reader(bytes.value());
  auto tx = ctx::read_transaction(reader, norla_chain::parameters::BranchId::Nu7);
  if (!tx) return err(LightError(light_error::Transaction{std::move(tx).error()}));
  const auto& d = tx->data();
  // Leftover bytes are refused, so the input has to be exactly one transaction.
  if (reader.remaining() != 0 || d.consensus_branch_id != norla_chain::parameters::BranchId::Nu7 || d.velmont_bundle ||
      d.tesmara_bundle)
    return err(LightError(light_error::UnsupportedTransaction{}));
  auto kind = kind_of(tx.value(), raw.size());
  if (!kind) return err(std::move(kind).error());

  // The wtxid is the transaction hash followed by the auth digest, in stored byte order. The txid
  // member is printed reversed, so it does not appear as a textual prefix of wtxid.
  std::vector<std::uint8_t> wtxid(tx->hash().bytes.begin(), tx->hash().bytes.end());
  const auto auth = ctx::auth_digest(d);
  wtxid.insert(wtxid.end(), auth.begin(), auth.end());
  std::vector<std::pair<std::string, JsonValue>> members = {
      {"kind", json_string(kind.value())},
      {"txid", json_string(platform::hex_encode_reversed(tx->hash().bytes))},
      {"wtxid", json_string(platform::hex_encode(wtxid))},
  };
  if (kind.value() == "brelm") {
    members.emplace_back("expiry_height", json_uint(d.expiry_height));
    // Stays unset when there is no transparent bundle, which public_input_entries can tell apart
    // from a bundle with an empty input list.
    std::optional<std::vector<PublicInput>> inputs;
    if (d.transparent_bundle) {
      inputs.emplace();
      for (const auto& in : d.transparent_bundle->vin) inputs->push_back({in.prevout.hash, in.prevout.index});
    }
    members.emplace_back("public_inputs", public_input_entries(inputs));
  }
  return json_object(std::move(members));
}

}  // namespace zavi_engine::light
