/*
 * Decides which kind of BTC operation, if one, a transaction carries, and derives the keys by
 * which two such transactions conflict. classify_zavi_transaction is the centre: it first tries
 * the unfunded service carrier, then searches the transparent outputs of an ordinary transaction
 * and holds a hit to strict rules on shape, fee and expiry. zavi_conflict_keys and the predicates
 * after it build on that verdict and classify afresh on each call, since no result is cached. The
 * one shared object is the default proof reader, built on first use.
 */
#include "norla_state/zavi/transaction.hpp"

#include <algorithm>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_zavi/service_operations.hpp"
#include "brelm_zavi/withdrawal.hpp"
#include "platform/sha256.hpp"

namespace norla_state::zavi {
namespace {

namespace bz = brelm_zavi;
namespace ctx = norla_chain::transaction;

namespace zee = zavi_envelope_error;
namespace zke = zavi_conflict_key_error;

bool is_v6(const Transaction& tx) { return tx.version().kind == ctx::TxVersion::Kind::V6; }

// The result points into the transaction's own bundle, so it must not outlive tx. Null means there
// is no transparent bundle; callers test for that separately from an empty output list.
const std::vector<ctx::TxOut>* outputs_of(const Transaction& tx) {
  const auto& t = tx.data().transparent_bundle;
  return t ? &t->vout : nullptr;
}

bool has_transparent_inputs(const Transaction& tx) {
  const auto& t = tx.data().transparent_bundle;
  return t && !t->vin.empty();
}

// The length test comes first, so a payload shorter than five bytes answers false before p[4] is
// read.
bool starts_with_kind(std::span<const std::uint8_t> p, std::uint8_t kind) {
  return p.size() >= 5 && std::equal(bz::kZaviMagic.begin(), bz::kZaviMagic.end(), p.begin()) && p[4] == kind;
}

// One recognised push. `pool` is filled for PrivatePool and `transfer` for Transfer, and the
// switch in classify_zavi_transaction relies on this when it dereferences them. `length` is the
// size of the push in bytes and feeds the fee floor.
struct Found {
  enum class Kind { DepositProofs, PrivatePool, Headers, Transfer } kind;
  std::size_t output = 0;
  std::size_t length = 0;
  std::optional<bz::PrivatePoolPayload> pool;
  Bytes transfer;
};

// Tries the four ordinary-transaction parsers on one output script; the first that finds its push decides.
platform::Result<std::optional<Found>, ZaviEnvelopeError> examine_output(std::span<const std::uint8_t> script,
                                                                         std::size_t index) {
  using R = platform::Result<std::optional<Found>, ZaviEnvelopeError>;
  // An error in one search ends the examination at once, so a malformed deposit push is reported
  // without trying the parsers below.
  auto deposit = bz::find_zavi_push(script, bz::zavi_tag(0x08), kMaxServicePush);
  if (!deposit.ok()) return platform::err(zee::ProofWire{bz::ProofWireError::Length});
  if (*deposit) {
    auto m = bz::read_deposit_message(**deposit);
    if (!m.ok()) return platform::err(zee::ProofWire{m.error()});
    return R(Found{Found::Kind::DepositProofs, index, (*deposit)->size(), {}, {}});
  }
  // This lookup serves only to measure the push. Whether the output holds a pool operation is
  // decided by find_private_pool_push alone, so an error here is not reported.
  auto pool_push = bz::find_zavi_push(script, bz::zavi_tag(0x05), kMaxPoolPush);
  auto pool = bz::find_private_pool_push(script);
  if (!pool.ok()) return platform::err(zee::PoolWire{pool.error()});
  if (*pool) {
    const std::size_t length = pool_push.ok() && *pool_push ? (*pool_push)->size() : 0;
    return R(Found{Found::Kind::PrivatePool, index, length, std::move(*pool), {}});
  }
  auto headers = bz::find_zavi_push(script, bz::zavi_tag(0x02), kMaxHeaderPush);
  if (!headers.ok()) return platform::err(zee::PoolWire{bz::PoolWireError::Length});
  if (*headers) {
    auto batch = bz::parse_service_header_batch(**headers);
    if (!batch.ok()) return platform::err(zee::PoolWire{batch.error()});
    return R(Found{Found::Kind::Headers, index, (*headers)->size(), {}, {}});
  }
  auto transfer = bz::find_utxo_transfer_push(script);
  if (!transfer.ok()) return platform::err(zee::TransferWire{transfer.error()});
  if (*transfer) {
    // The size is read before the bytes are moved out, because a moved-from buffer no longer has a
    // dependable size.
    const std::size_t length = (*transfer)->size();
    return R(Found{Found::Kind::Transfer, index, length, {}, std::move(**transfer)});
  }
  // An empty optional means that none of the four pushes was found, which differs from the errors
  // above: the caller goes on to the next output.
  return R(std::optional<Found>{});
}

}  // namespace

// Nullopt means only that the transaction does not have the carrier form. It is no rejection,
// since classify_zavi_transaction then goes on to the ordinary envelope rules.
std::optional<ServiceCarrier> service_carrier_of(const Transaction& tx) {
  const auto& d = tx.data();
  // A carrier must have an expiry and no lock time. With the next test it also has no transparent
  // input and none of the four bundles, so nothing in it pays a fee.
  if (!is_v6(tx) || d.lock_time != 0 || d.expiry_height == 0) return std::nullopt;
  if (has_transparent_inputs(tx) || d.mulvec_bundle || d.velmont_bundle || d.tesmara_bundle || d.harvenel_bundle)
    return std::nullopt;
  const auto* outs = outputs_of(tx);
  if (!outs || outs->size() != 1) return std::nullopt;
  const ctx::TxOut& out = outs->front();
  if (out.value != 0 || out.script_pubkey.size() > kMaxServiceScript) return std::nullopt;
  auto payload = parse_service_carrier_script(out.script_pubkey);
  if (!payload.ok()) return std::nullopt;
  auto summary = summarize_service_payload(*payload);
  if (!summary.ok()) return std::nullopt;
  return ServiceCarrier{out.script_pubkey, *summary};
}

std::optional<ServiceSummary> service_publication_summary(const Transaction& tx) {
  auto carrier = service_carrier_of(tx);
  if (!carrier) return std::nullopt;
  return carrier->summary;
}

bool has_service_carrier(const Transaction& tx) { return service_carrier_of(tx).has_value(); }

// Both sides must name the same non-zero height. Payload 500 with transaction expiry 500 passes;
// 500 with 501 gives Mismatch{500, 501}. Two zeros do not count as a match, and a Mulvec version
// is treated as having no expiry and reported as 0.
platform::Status<CarrierExpiryError> check_carrier_expiry(const Transaction& tx, std::uint32_t payload_expiry) {
  const bool has_expiry = tx.version().kind != ctx::TxVersion::Kind::Mulvec && tx.data().expiry_height != 0;
  if (payload_expiry == 0 || !has_expiry || tx.data().expiry_height != payload_expiry)
    return platform::err(CarrierExpiryError(
        carrier_expiry_error::Mismatch{payload_expiry, has_expiry ? tx.data().expiry_height : 0}));
  return {};
}

ZaviEnvelope classify_zavi_transaction(const Transaction& tx) {
  // The two paths cannot both accept a transaction: a carrier must have no Harvenel bundle, while
  // an ordinary envelope needs one to pay its fee.
  if (auto carrier = service_carrier_of(tx)) {
    auto payload = parse_service_carrier_script(carrier->script);
    // service_carrier_of hands back the script and summary but not the payload, so the script is
    // parsed again to reach the kind byte at index 4.
    if (!payload.ok()) return Rejection{payload.error().message()};
    if (payload->size() >= 5 && (*payload)[4] == 0x02) return HeaderPublication{std::move(carrier->script)};
    return ServicePublication{std::move(carrier->script)};
  }
  const auto* outs = outputs_of(tx);
  if (!outs || outs->empty()) return NoZavi{};
  std::optional<Found> found;
  // The search stops at the first hit or the first error, so later outputs are not examined. A hit
  // at any index still has to pass the single-output rule below: a plain output followed by a
  // transfer is rejected, not treated as NoZavi.
  for (std::size_t i = 0; i < outs->size() && !found; ++i) {
    auto r = examine_output((*outs)[i].script_pubkey, i);
    if (!r.ok()) return Rejection{r.error().message()};
    found = std::move(*r);
  }
  if (!found) return NoZavi{};

  const auto& d = tx.data();
  // This test must come before the fee is read, as it is what guarantees that harvenel_bundle is
  // present.
  if (outs->size() != 1 || found->output != 0 || outs->front().value != 0 || !is_v6(tx) || has_transparent_inputs(tx) ||
      !d.harvenel_bundle || d.velmont_bundle || d.tesmara_bundle || d.mulvec_bundle)
    return Rejection{"expected only one zero-value BTC output and Harvenel funding"};
  const std::int64_t fee = d.harvenel_bundle->value_balance();
  // The division rounds up: 1000 for each started group of 34 bytes in length + 15, on top of
  // 2000. A push of 100 bytes gives (100 + 48) / 34 = 4, hence a floor of 6000.
  const std::uint64_t floor = 2000 + 1000 * ((found->length + 15 + 33) / 34);
  // The sign is tested before the cast, since a negative balance turned unsigned would be huge and
  // would pass the floor.
  if (fee <= 0 || static_cast<std::uint64_t>(fee) < floor) return Rejection{"insufficient BRELM fee for BTC envelope"};

  switch (found->kind) {
    // Headers and deposit proofs are recognised only to be refused with a precise message. They
    // are valid only in the carrier form, which was tried first, and a wrong shape or low fee is
    // reported before this.
    case Found::Kind::Headers:
      return Rejection{"Bitcoin headers require a service publication"};
    case Found::Kind::DepositProofs:
      return Rejection{"Bitcoin deposit proofs require a service publication"};
    case Found::Kind::Transfer: {
      auto payload = bz::parse_utxo_transfer_payload(found->transfer);
      if (!payload.ok()) return Rejection{bz::message(payload.error())};
      if (auto e = check_carrier_expiry(tx, payload->expiry); !e.ok()) return Rejection{e.error().message()};
      return UtxoTransfer{std::move(payload).value()};
    }
    case Found::Kind::PrivatePool: {
      bz::PrivatePoolPayload& payload = *found->pool;
      if (auto e = check_carrier_expiry(tx, payload.expiry); !e.ok()) return Rejection{e.error().message()};
      // The fee must be equal, not merely sufficient: a bundle paying 7000 with a payload that
      // states 6000 is refused, even where the floor is 6000.
      if (payload.fee != static_cast<std::uint64_t>(fee))
        return Rejection{"BTC private pool fee must match the native BRELM carrier"};
      return PrivatePoolOp{std::move(payload), found->length};
    }
  }
  // Each of the four kinds returns inside the switch, so this only closes the path the language
  // still sees after it.
  return NoZavi{};
}

// Returns the proof's nullifiers first, then one derived key for each deposit right, in the order
// the reader gave them. One bad entry fails the whole call, so a partial key list is not returned.
platform::Result<std::vector<Hash32>, ZaviConflictKeyError> deposit_right_mempool_keys(
    const bz::PrivatePoolPayload& payload, const PrivatePoolProofReader& reader) {
  // An empty std::function throws when called, so a missing reader is turned into an error first.
  if (!reader) return platform::err(zke::MissingProofReader{});
  auto keys = reader(payload.proof);
  if (!keys.ok()) return platform::err(keys.error());
  std::vector<Hash32> out = keys->nullifiers;
  for (const Bytes& entry : keys->deposit_rights) {
    auto key = bz::deposit_right_mempool_key(entry);
    if (!key.ok()) return platform::err(zke::DepositRightEntry{key.error()});
    out.push_back(*key);
  }
  return out;
}

platform::Result<PrivatePoolProofKeys, ZaviConflictKeyError> read_private_pool_proof(std::span<const std::uint8_t> proof) {
  auto contents = brelm_token_primitives::read_private_pool_payload(proof);
  if (!contents.ok()) return platform::err(zke::Proof{contents.error().message()});
  return PrivatePoolProofKeys{std::move(contents->nullifiers), std::move(contents->deposit_rights)};
}

const PrivatePoolProofReader& private_pool_proof_reader() {
  // A function-local static is built once, even with concurrent first calls, so the returned
  // reference stays valid for later callers.
  static const PrivatePoolProofReader reader = read_private_pool_proof;
  return reader;
}

// Looks at the first output only, which suffices for service publications because a carrier has
// exactly one.
platform::Result<DirectDeposit, ZaviEnvelopeError> direct_deposit_of(const Transaction& tx) {
  const auto* outs = outputs_of(tx);
  if (!outs || outs->empty()) return platform::err(zee::MissingDirectDeposit{});
  auto push = bz::find_zavi_push(outs->front().script_pubkey, bz::zavi_tag(0x08), kMaxServicePush);
  if (!push.ok()) return platform::err(zee::ProofWire{bz::ProofWireError::Length});
  if (!*push) return platform::err(zee::MissingDirectDeposit{});
  Bytes payload = std::move(**push);
  auto m = bz::read_deposit_message(payload);
  if (!m.ok()) return platform::err(zee::ProofWire{m.error()});
  auto message = std::move(m).value();
  return DirectDeposit(std::move(payload), std::move(message));
}

// A rejected envelope is an error, while a transaction without one succeeds with no keys.
// Withdrawal ids, pool inputs and transfer inputs all become `spent` keys, so the same id used by
// two kinds of transaction yields the same key.
platform::Result<std::vector<ZaviConflictKey>, ZaviConflictKeyError> zavi_conflict_keys(
    const Transaction& tx, const PrivatePoolProofReader& reader) {
  using Keys = std::vector<ZaviConflictKey>;
  ZaviEnvelope env = classify_zavi_transaction(tx);
  Keys keys;
  if (const auto* r = std::get_if<Rejection>(&env)) return platform::err(zke::Rejected{r->message});
  // The key takes nothing from the transaction, so header publications share it whatever headers
  // they hold.
  if (std::holds_alternative<HeaderPublication>(env)) return Keys{ZaviConflictKey::headers()};
  if (const auto* s = std::get_if<ServicePublication>(&env)) {
    auto payload = parse_service_carrier_script(s->script);
    if (!payload.ok()) return platform::err(zke::Carrier{payload.error()});
    if (starts_with_kind(*payload, 0x08)) {
      auto dep = direct_deposit_of(tx);
      if (!dep.ok()) return platform::err(zke::Deposit{dep.error()});
      // The deposit message holds the legacy form only, so the double SHA-256 of its bytes is the txid the
      // crediting records; bytes that are no readable transaction still name one key, and the proof check
      // refuses them.
      const auto& deposit_tx = dep->message.proof.deposit_tx;
      Hash32 txid = platform::sha256d(deposit_tx);
      // The digest is turned round into the byte order in which Bitcoin txids are displayed.
      std::reverse(txid.begin(), txid.end());
      return Keys{ZaviConflictKey::outpoint(bz::BitcoinOutpoint{txid, dep->message.vout})};
    }
    auto ids = bz::withdrawal_conflict_ids(*payload);
    if (!ids.ok()) return platform::err(zke::Withdrawal{ids.error()});
    for (const Hash32& id : *ids) keys.push_back(ZaviConflictKey::spent(id));
    auto input = bz::reserve_registration_input(*payload);
    if (!input.ok()) return platform::err(zke::Withdrawal{input.error()});
    if (*input) keys.push_back(ZaviConflictKey::outpoint(**input));
    return keys;
  }
  if (const auto* p = std::get_if<PrivatePoolOp>(&env)) {
    for (const Hash32& id : p->payload.inputs) keys.push_back(ZaviConflictKey::spent(id));
    auto rights = deposit_right_mempool_keys(p->payload, reader);
    if (!rights.ok()) return platform::err(rights.error());
    for (const Hash32& k : *rights) keys.push_back(ZaviConflictKey::deposit_right(k));
    return keys;
  }
  if (const auto* t = std::get_if<UtxoTransfer>(&env)) {
    for (const auto& in : t->payload.inputs) keys.push_back(ZaviConflictKey::spent(in.utxo_id));
    return keys;
  }
  return keys;
}

bool is_utxo_transfer(const Transaction& tx) { return std::holds_alternative<UtxoTransfer>(classify_zavi_transaction(tx)); }

// With the feature disabled the answer is false without classifying at all.
bool is_pool_or_service_op(const Transaction& tx, bool enabled) {
  if (!enabled) return false;
  const ZaviEnvelope env = classify_zavi_transaction(tx);
  return std::holds_alternative<HeaderPublication>(env) || std::holds_alternative<ServicePublication>(env) ||
         std::holds_alternative<PrivatePoolOp>(env);
}

bool is_service_publication(const Transaction& tx) {
  const ZaviEnvelope env = classify_zavi_transaction(tx);
  return std::holds_alternative<HeaderPublication>(env) || std::holds_alternative<ServicePublication>(env);
}

// Classification picks HeaderPublication by the kind byte; this also requires the header batch
// itself to parse.
bool is_valid_header_publication(const Transaction& tx) {
  const ZaviEnvelope env = classify_zavi_transaction(tx);
  const auto* h = std::get_if<HeaderPublication>(&env);
  if (!h) return false;
  return parse_header_publication_payload(h->script).ok();
}

platform::Result<std::vector<bz::HeaderBytes>, std::string> parse_header_publication_payload(
    std::span<const std::uint8_t> script) {
  auto push = bz::find_zavi_push(script, bz::zavi_tag(0x02), kMaxHeaderPush);
  if (!push.ok()) return platform::err(std::string(bz::name(bz::PoolWireError::Length)));
  if (!*push) return platform::err(std::string("missing SPV BTC payload"));
  auto headers = bz::parse_service_header_batch(**push);
  if (!headers.ok()) return platform::err(std::string(bz::name(headers.error())));
  return std::move(headers).value();
}

}  // namespace norla_state::zavi
