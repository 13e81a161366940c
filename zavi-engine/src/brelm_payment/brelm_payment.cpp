// Brelm payments: request checks, the receiver, the coin order, the input walk and its fee rule, the quote
// object and its review id, and for a build the transparent part and the pool transfer.
#include <algorithm>
#include <set>
#include <utility>

#include "dravo_address/unified.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_transparent/address.hpp"
#include "brelm_token_primitives/token_keys.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "tesmara/address.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "platform/money.hpp"

namespace zavi_engine::brelm_payment {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

constexpr std::uint64_t kMaxMoney = static_cast<std::uint64_t>(platform::kMaxMoney);
constexpr std::uint32_t kMaxExpiry = 499'999'999;
constexpr std::uint32_t kExpiryWindow = 40;
constexpr char kReviewDomain[] = "Brelm BRELM pool payment review v1";  // 34 characters, then its zero byte

enum class Mode { Shield, Private, Unshield };

// For a quote made by select_inputs, `amount`, `fee` and `change` add up exactly to the first
// `count` candidates.
struct Quote {
  std::size_t count = 0;
  std::uint64_t fee = 0, amount = 0, change = 0;
};

platform::Status<BrelmPaymentError> check_request(const Request& r) {
  const BrelmPaymentError kBad = brelm_payment_error::ReviewOrExpiry{};
  const bool preview = r.op == "brelm-preview";
  if (!preview && r.op != "brelm-build") return err(kBad);
  if (r.wallet != "brelm") return err(kBad);
  // A preview must come without a review id and a build must bring one; the two flags being equal
  // means that one of these rules is broken.
  if (preview == r.expected_review.has_value()) return err(kBad);
  if (!parse_nonzero_hex32(r.tip)) return err(kBad);
  if (r.units == 0 || r.units > kMaxMoney || r.height == 0) return err(kBad);
  // The sum is taken in 64 bits and then capped, so a height near 2^32 does not wrap. At height
  // 1000, expiry heights 1001 to 1040 pass.
  const std::uint64_t window = std::min<std::uint64_t>(std::uint64_t{r.height} + kExpiryWindow, 0xFFFFFFFFu);
  if (r.expiry_height <= r.height || r.expiry_height > std::min<std::uint64_t>(window, kMaxExpiry))
    return err(kBad);
  return {};
}

// 1000 drib per logical action.
std::uint64_t payment_fee(Mode mode, std::uint64_t n) {
  // One coin costs 3000 to shield. A private payment costs 2000 for one or two notes and 3000 for
  // three. Unshielding costs 3000 for one or two notes and 4000 for three.
  switch (mode) {
    case Mode::Shield: return 1000 * (n + 2);
    case Mode::Private: return 1000 * std::max<std::uint64_t>(n, 2);
    case Mode::Unshield: break;
  }
  return 1000 * (std::max<std::uint64_t>(n, 2) + 1);
}

// Tries the first candidate, then the first two, and so on, so the caller's order decides what is
// spent. For a fixed amount the first group that covers amount and fee wins. With `maximum`,
// `units` is a ceiling on amount plus fee, and the group that leaves the largest amount wins.
PaymentResult<Quote> select_inputs(Mode mode, std::span<const std::uint64_t> candidates, std::uint64_t units,
                                   bool maximum) {
  std::optional<Quote> best;
  std::uint64_t sum = 0;
  for (std::size_t k = 1; k <= candidates.size(); ++k) {
    if (__builtin_add_overflow(sum, candidates[k - 1], &sum) || sum > kMaxMoney)
      return err(BrelmPaymentError(brelm_payment_error::InputOverflow{}));
    const std::uint64_t fee = payment_fee(mode, k);
    std::uint64_t amount = units;
    if (maximum) {
      // Shielding with units 10000 and coins 6000 and 5000: one coin has a fee of 3000 and sends
      // 3000. Two coins sum to 11000, reach is 10000, the fee is 4000, and 6000 is sent with 1000
      // as change.
      const std::uint64_t reach = std::min(sum, units);
      amount = reach > fee ? reach - fee : 0;
    }
    // Both terms stay below 2^52, so the sum cannot wrap.
    const bool feasible = amount != 0 && sum >= amount + fee;
    if (!feasible) continue;
    // The strict comparison keeps the smaller group on a tie. If the second coin were 1000, it
    // would only pay for its own fee, the amount would stay 3000, and the one-coin quote would
    // remain.
    if (!maximum || !best || amount > best->amount) best = Quote{k, fee, amount, sum - amount - fee};
    // Once the sum reaches `units`, more inputs can no longer raise `reach`, while the fee never
    // falls, so going on cannot improve the amount.
    if (!maximum || sum >= units) break;
  }
  if (!best) return err(BrelmPaymentError(brelm_payment_error::Insufficient{}));
  return *best;
}

std::string hex_of(std::span<const std::uint8_t> b) { return platform::hex_encode(b); }

}  // namespace

// Accepts a text only if it decodes to a single 43-byte receiver and encoding that receiver again
// gives the same text. The round trip leaves one accepted spelling per receiver, which matters
// because the text itself goes into the quote and its review id.
platform::Result<std::array<std::uint8_t, 43>, ShieldedReceiverError> parse_shielded_receiver(std::string_view text) {
  namespace sre = shielded_receiver_error;
  if (text.size() < 6 || text.size() > 480 || text.substr(0, 6) != "brelm1")
    return err(ShieldedReceiverError(sre::NotBrelm{}));
  auto decoded = dravo_address::decode_unified_container(text);
  if (!decoded) return err(ShieldedReceiverError(sre::Container{decoded.error().message()}));
  // The "brelm" prefix is the network kind Test's: the kind this engine's receivers are written for.
  if (decoded->first != dravo_address::NetworkType::Test || decoded->second.revision() != dravo_address::Revision::R0)
    return err(ShieldedReceiverError(sre::Network{}));
  const auto& items = decoded->second.items();
  // The count is tested first, so items[0] exists when its type and length are read.
  if (items.size() != 1 || !items[0].typecode().is(dravo_address::DataTypecode::Kind::Tesmara) ||
      items[0].data().size() != 43)
    return err(ShieldedReceiverError(sre::Receivers{}));
  std::array<std::uint8_t, 43> raw{};
  std::copy(items[0].data().begin(), items[0].data().end(), raw.begin());
  auto again = brelm_token_primitives::harvenel_receiver_codec(raw);
  if (!again) return err(ShieldedReceiverError(sre::Encoding{std::move(again).error()}));
  if (again.value() != text) return err(ShieldedReceiverError(sre::Noncanonical{}));
  return raw;
}

namespace {

// Hashes the domain, the chain, the wallet key, the tree root and then the quote text. The quote
// is the one part whose length changes from call to call, and it comes last, so no two different
// sets of parts run together into the same bytes.
Bytes32 review_id(const KeyHash& key_hash, const Bytes32& root, std::string_view quote_json) {
  platform::Sha256 h;
  h.update(kReviewDomain, sizeof kReviewDomain);  // the terminating zero byte included
  const std::string genesis = genesis_tip_text();
  h.update(genesis.data(), genesis.size());
  h.update(key_hash);
  h.update(root);
  h.update(quote_json.data(), quote_json.size());
  return h.finalize();
}

}  // namespace

namespace {

// The mode decides which destination is filled: `receiver` for shield and private, `to_hash` for
// unshield. The other one stays zero and must not be read.
struct Checked {
  Request request;
  Mode mode = Mode::Shield;
  std::array<std::uint8_t, 43> receiver{};
  KeyHash to_hash{};
};

// Steps 1 to 3: the record, its checks, the mode and the receiver; nothing of the wallet yet.
PaymentResult<Checked> check_payment(const JsonValue& request) {
  auto read = read_brelm_payment_request(request);
  if (!read) return err(BrelmPaymentError(brelm_payment_error::Record{read.error()}));
  Checked c{std::move(read).value()};
  const Request& r = c.request;
  BRELM_TRY_VOID(check_request(r));
  if (r.mode == "shield" || r.mode == "private") {
    c.mode = r.mode == "shield" ? Mode::Shield : Mode::Private;
    auto parsed = parse_shielded_receiver(r.to);
    if (!parsed) return err(BrelmPaymentError(brelm_payment_error::ShieldedReceiver{std::move(parsed).error()}));
    c.receiver = parsed.value();
  } else if (r.mode == "unshield") {
    c.mode = Mode::Unshield;
    auto parsed = parse_tm_address(r.to);
    if (!parsed) return err(BrelmPaymentError(brelm_payment_error::TmAddress{parsed.error()}));
    c.to_hash = parsed.value();
  } else {
    return err(BrelmPaymentError(brelm_payment_error::Mode{}));
  }
  return c;
}

}  // namespace

// Runs the same checks that open run_brelm_payment, without seed or session. Passing says nothing
// yet about funds, public inputs or the review id.
platform::Status<BrelmPaymentError> check_brelm_payment_request(const JsonValue& request) {
  auto c = check_payment(request);
  if (!c) return err(std::move(c).error());
  return {};
}

// Preview and build share one path: both check the request, choose inputs and compute the quote
// with its review id. A preview returns there. A build goes on only if the id it brought equals
// the one just computed, so it signs nothing when the wallet or the request has changed since the
// preview.
PaymentResult<JsonValue> run_brelm_payment(const JsonValue& request, std::span<const std::uint8_t> seed,
                                           const WalletSession& session) {
  auto checked = check_payment(request);
  if (!checked) return err(std::move(checked).error());
  const Request& r = checked->request;
  const Mode mode = checked->mode;
  const std::array<std::uint8_t, 43>& receiver = checked->receiver;
  const KeyHash& to_hash = checked->to_hash;

  // 4. The session key record; the first owner pays and receives the public side.
  auto owners = derive_owner_keys(seed);
  if (!owners) return err(BrelmPaymentError(brelm_payment_error::OwnerKeys{std::move(owners).error()}));
  const OwnerKey& owner = (*owners)[0];

  // 5. Public inputs: present exactly in mode "shield", each named once.
  if (r.inputs.size() > kMaxPublicInputs || (mode == Mode::Shield) == r.inputs.empty())
    return err(BrelmPaymentError(brelm_payment_error::PublicInputs{}));
  // The set holds views into the strings of `r.inputs`, which stay alive in `checked` for the
  // whole call.
  std::set<std::pair<std::string_view, std::uint32_t>> prevouts;
  for (const Coin& c : r.inputs) {
    if (!parse_nonzero_hex32(c.txid) || c.units == 0 || c.units > kMaxMoney ||
        !prevouts.insert({std::string_view(c.txid), c.vout}).second)
      return err(BrelmPaymentError(brelm_payment_error::Prevout{}));
  }

  // 6. Largest first, then txid text, then vout: a total order over distinct coins.
  std::vector<Coin> coins = r.inputs;
  // select_inputs takes coins from the front, so this order spends the fewest. It also makes the
  // quote independent of the order in the request, so preview and build agree when the same coins
  // are listed differently.
  std::stable_sort(coins.begin(), coins.end(), [](const Coin& a, const Coin& b) {
    if (a.units != b.units) return a.units > b.units;
    if (a.txid != b.txid) return a.txid < b.txid;
    return a.vout < b.vout;
  });

  // 7-9. Candidates and the walk.
  std::vector<std::uint64_t> candidates;
  if (mode == Mode::Shield) {
    for (std::size_t i = 0; i < coins.size() && i < kMaxCoinCandidates; ++i) candidates.push_back(coins[i].units);
  } else {
    // Notes are taken in the session's own order and are not sorted here. If that order changes
    // between preview and build, other notes may be picked and the review id no longer matches.
    for (std::size_t i = 0; i < session.notes.size() && i < kMaxNoteCandidates; ++i)
      candidates.push_back(session.notes[i].value);
  }
  auto quote = select_inputs(mode, candidates, r.units, r.maximum);
  if (!quote) return err(std::move(quote).error());
  const Quote q = quote.value();

  // 10. The quote object.
  std::vector<JsonValue> fee_inputs;
  // Candidate i is session note i, so the first `q.count` notes are exactly the ones the quote
  // counted.
  if (mode != Mode::Shield)
    for (std::size_t i = 0; i < q.count; ++i) fee_inputs.push_back(json_string(hex_of(session.notes[i].id)));
  const std::span<const Coin> spent_coins =
      mode == Mode::Shield ? std::span<const Coin>(coins).first(q.count) : std::span<const Coin>();
  // `units` is the amount of the quote, which under `maximum` can differ from the requested one.
  // `public_debit` covers amount and fee but not the change, since that returns to the owner.
  JsonValue out = json_object({
      {"brelm_fee_inputs", json_array(std::move(fee_inputs))},
      {"change", json_uint(q.change)},
      {"change_pool", json_string(mode == Mode::Shield ? "public" : "private")},
      {"expiry_height", json_uint(r.expiry_height)},
      {"fee_units", json_uint(q.fee)},
      {"height", json_uint(r.height)},
      {"mode", json_string(r.mode)},
      {"public_debit", json_uint(mode == Mode::Shield ? q.amount + q.fee : 0)},
      {"public_inputs", coins_to_json(spent_coins)},
      {"tip", json_string(r.tip)},
      {"to", json_string(r.to)},
      {"units", json_uint(q.amount)},
  });

  // 11. The review id over the wallet (key and tree) and the quote's compact text.
  if (session.tree == nullptr) return err(BrelmPaymentError(brelm_payment_error::MissingTree{}));
  // The root enters the review id, so a preview made on one state of the tree cannot confirm a
  // build on another.
  auto root = session.tree->root();
  if (!root) return err(BrelmPaymentError(brelm_payment_error::Tree{root.error()}));
  platform::json::JsonWriter w;
  // The text is written before `review_id`, `raw` and `txid` are appended, so the id covers the
  // quote alone. Adding a field above this point changes the id.
  w.sorted_value(out);
  const Bytes32 id = review_id(owner.hash, root->to_bytes(), w.str());
  const std::string id_text = hex_of(id);
  out.object.emplace_back("review_id", json_string(id_text));
  // A preview ends here, before the signing set is given a key.
  if (!r.expected_review) return out;

  // 12. Build what was confirmed, and only that.
  if (*r.expected_review != id_text) return err(BrelmPaymentError(brelm_payment_error::ReviewChanged{}));
  dravo_transparent::TransparentSigningSet signing;
  dravo_transparent::TransparentBuilder transparent;
  const auto own_address = dravo_transparent::TransparentAddress::public_key_hash(owner.hash);
  if (mode == Mode::Shield) {
    // Each coin is signed with the first owner's key and described with that owner's script, so
    // the public inputs have to be coins of this address.
    const auto public_key = signing.add_key(owner.secret.span());
    if (!public_key) return err(BrelmPaymentError(brelm_payment_error::PublicKey{}));
    const auto script = dravo_transparent::transparent_address_script_bytes(own_address);
    for (const Coin& c : spent_coins) {
      auto txid = parse_hex32(c.txid);
      if (!txid) return err(BrelmPaymentError(brelm_payment_error::Txid{txid.error()}));
      Bytes32 internal = txid.value();
      // The txid text shows the bytes in reverse of the order an outpoint stores, so the first
      // byte of the text becomes the last one here.
      std::reverse(internal.begin(), internal.end());
      const dravo_transparent::OutPoint outpoint{internal, c.vout};
      const dravo_transparent::TxOut coin{c.units, script};
      if (auto s = transparent.add_input(*public_key, outpoint, coin); !s)
        return err(BrelmPaymentError(brelm_payment_error::TransparentInput{s.error()}));
    }
    // Shield change returns to the owner's public address; a change of 0 adds no output.
    if (q.change != 0) transparent.add_output(own_address, q.change);
  } else if (mode == Mode::Unshield) {
    transparent.add_output(dravo_transparent::TransparentAddress::public_key_hash(to_hash), q.amount);
  }
  std::vector<PoolInput> spent_notes;
  if (mode != Mode::Shield)
    for (std::size_t i = 0; i < q.count; ++i) {
      const SessionNote& n = session.notes[i];
      spent_notes.push_back(PoolInput{n.id, n.value, n.note, n.position});
    }
  std::optional<PoolPayment> payment;
  // An unshield pays through the transparent output added above, so it passes no pool payment.
  if (mode != Mode::Unshield) payment = PoolPayment{receiver, q.amount};
  // Shield change is already a transparent output; passing it here as well would count it twice.
  // In the other modes it returns to the pool.
  const std::uint64_t shielded_change = mode == Mode::Shield ? 0 : q.change;
  auto bytes = build_pool_transfer(seed, *session.tree, spent_notes, payment, shielded_change, q.fee, r.expiry_height,
                                   std::move(transparent), signing);
  if (!bytes) return err(BrelmPaymentError(brelm_payment_error::Transfer{std::move(bytes).error()}));
  // The built bytes are read back as a transaction, which gives the txid and turns bytes that do
  // not parse into an error instead of a result.
  auto tx = dravo_primitives::read_transaction(bytes.value(), dravo_primitives::BranchId::Nu7);
  if (!tx) return err(BrelmPaymentError(brelm_payment_error::Transaction{tx.error().message}));
  out.object.emplace_back("raw", json_string(hex_of(bytes.value())));
  out.object.emplace_back("txid", json_string(tx->txid().to_string()));
  return out;
}

}  // namespace zavi_engine::brelm_payment
