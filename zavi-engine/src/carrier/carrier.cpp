// Fee carrier transactions: strict reading, output classification, the carrier checks and the builder.
#include "zavi_engine/carrier.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "brelm_token_primitives/token_keys.hpp"
#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/service_carrier.hpp"
#include "brelm_zavi/tagged_hash.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/secret.hpp"
#include "reddsa/random.hpp"
#include "tesmara/builder.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace zavi_engine::carrier {

using platform::err;
namespace nt = norla_chain::transaction;

namespace {

// Reads the lowest byte first: 01 02 followed by six zeros gives 0x0201, or 513. The span must
// hold at least eight bytes.
std::uint64_t le64(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[static_cast<std::size_t>(i)];
  return v;
}
// Writes the low n bytes, lowest first, and drops anything above them: 258 with n = 4 becomes 02
// 01 00 00. The caller provides room for n bytes.
void put_le(std::uint8_t* out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <class Kind>
platform::Err<CarrierError> refuse(Kind kind) {
  return err(CarrierError(std::move(kind)));
}

}  // namespace

platform::Result<nt::Transaction, CarrierError> read_strict(std::span<const std::uint8_t> bytes) {
  norla_chain::SliceReader reader(bytes);
  auto tx = nt::read_transaction(reader, norla_chain::parameters::BranchId::Nu7);
  if (!tx) return refuse(carrier_error::Read{std::move(tx).error()});
  // The bytes must be exactly one transaction; whatever is left over is refused with its length.
  if (reader.remaining() != 0) return refuse(carrier_error::Trailing{reader.remaining()});
  return std::move(tx).value();
}

// Sorts a script into a private pool payload, a transfer payload, no envelope or an error. The
// checks run in a fixed order and the first push found decides. At each step a failed search is an
// error, while a search that finds nothing moves on to the next.
Classified classify_output_script(std::span<const std::uint8_t> script, bool allow_private) {
  // A deposit proof belongs in a service transaction, never in a fee carrier.
  auto deposit = brelm_zavi::find_zavi_push(script, brelm_zavi::zavi_tag(0x08), brelm_zavi::kMaxServicePush);
  if (!deposit) return classify_error::DepositPush{};
  // A deposit push ends in an error either way; reading its message only decides which error is
  // given.
  if (*deposit) {
    auto message = brelm_zavi::read_deposit_message(**deposit);
    if (!message) return classify_error::DepositMessage{message.error()};
    return classify_error::DepositOutsideService{};
  }
  // When private payloads are not allowed, the script is not searched for one, so such a push
  // raises no error here and the transfer search goes on.
  if (allow_private) {
    auto pool = brelm_zavi::find_private_pool_push(script);
    if (!pool) return classify_error::PrivatePayload{pool.error()};
    if (*pool) return std::move(**pool);
  }
  auto transfer = brelm_zavi::find_utxo_transfer_push(script);
  if (!transfer) return classify_error::Transfer{transfer.error()};
  if (*transfer) {
    auto parsed = brelm_zavi::parse_utxo_transfer_payload(**transfer);
    if (!parsed) return classify_error::Transfer{parsed.error()};
    return std::move(parsed).value();
  }
  return NoEnvelope{};
}

platform::Result<CarrierTerms, CarrierError> check_carrier_shape(const nt::Transaction& tx) {
  const auto& d = tx.data();
  // The order matters: the transparent bundle is known to exist before its inputs and outputs are
  // looked at, and the count of one is known before vout[0] is read.
  const bool shape = d.version.kind == nt::TxVersion::Kind::V6 &&
                     d.consensus_branch_id == norla_chain::parameters::BranchId::Nu7 && d.transparent_bundle &&
                     d.transparent_bundle->vin.empty() && d.transparent_bundle->vout.size() == 1 &&
                     d.transparent_bundle->vout[0].value == 0 && !d.velmont_bundle && !d.tesmara_bundle;
  if (!shape) return refuse(carrier_error::Shape{});
  if (!d.harvenel_bundle) return refuse(carrier_error::MissingFeeBundle{});
  // A positive balance is what the bundle pays out, and so the fee. Refusing zero and below also
  // keeps the cast to unsigned from turning a negative balance into a huge fee.
  if (d.harvenel_bundle->value_balance() <= 0 || d.harvenel_bundle->bundle_version() != 3)
    return refuse(carrier_error::FeeBundle{});
  return CarrierTerms{static_cast<std::uint64_t>(d.harvenel_bundle->value_balance()), d.expiry_height};
}

// Returns the first envelope among the outputs with the fee and expiry of its carrier. A
// transaction without one gives an empty result, not an error, so callers must tell the two apart.
platform::Result<std::optional<BlockCarrier>, CarrierError> find_block_carrier(std::span<const std::uint8_t> bytes,
                                                                             std::uint32_t height) {
  auto tx = read_strict(bytes);
  if (!tx) return err(std::move(tx).error());
  const auto& d = tx->data();
  if (!d.transparent_bundle) return std::optional<BlockCarrier>{};
  for (const auto& out : d.transparent_bundle->vout) {
    // Private payloads are accepted at every height but 0.
    Classified c = classify_output_script(out.script_pubkey, height != 0);
    if (auto* e = std::get_if<ClassifyError>(&c)) return refuse(carrier_error::Envelope{std::move(*e)});
    if (std::holds_alternative<NoEnvelope>(c)) continue;
    // The shape is checked only once an envelope is found, so ordinary transactions pass by
    // without a Shape error. From here on it is strict: an envelope in a transaction with two
    // outputs is refused.
    auto terms = check_carrier_shape(tx.value());
    if (!terms) return err(std::move(terms).error());
    // The empty transfer payload only fills the slot until one of the two branches below puts in
    // the real envelope.
    BlockCarrier found{brelm_zavi::UtxoTransferPayload{}, terms.value()};
    if (auto* p = std::get_if<brelm_zavi::PrivatePoolPayload>(&c))
      found.envelope = std::move(*p);
    else
      found.envelope = std::move(std::get<brelm_zavi::UtxoTransferPayload>(c));
    return std::optional<BlockCarrier>(std::move(found));
  }
  return std::optional<BlockCarrier>{};
}

// Has three outcomes: an error if the bytes do not read or the matching transaction has the wrong
// shape, an empty result if no output carries the expected script, and otherwise the carrier's
// terms.
platform::Result<std::optional<CarrierTerms>, CarrierError> check_provided_carrier(
    std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> expected) {
  auto tx = read_strict(bytes);
  if (!tx) return err(std::move(tx).error());
  const auto& d = tx->data();
  if (!d.transparent_bundle) return std::optional<CarrierTerms>{};
  const bool found = std::any_of(d.transparent_bundle->vout.begin(), d.transparent_bundle->vout.end(), [&](const nt::TxOut& o) {
    // Compares whole scripts, lengths included, so a script that merely starts with the expected
    // bytes does not match.
    return std::equal(o.script_pubkey.begin(), o.script_pubkey.end(), expected.begin(), expected.end());
  });
  if (!found) return std::optional<CarrierTerms>{};
  auto terms = check_carrier_shape(tx.value());
  if (!terms) return err(std::move(terms).error());
  return std::optional<CarrierTerms>(terms.value());
}

// ---- fee input records ----

FeeInputRecord::~FeeInputRecord() { platform::secure_wipe(rseed.data(), rseed.size()); }

// The fields lie back to back at fixed offsets: nullifier 0, value 32, recipient 40, note_value
// 83, rho 91, rseed 123, note_version 155, kind 156 and position 157 to 160.
// decode_fee_input_record reads the same offsets, so both must change together.
std::vector<std::uint8_t> encode_fee_input_record(const FeeInputRecord& r) {
  std::vector<std::uint8_t> b(kFeeNoteRecordSize, 0);
  std::memcpy(b.data(), r.nullifier.data(), 32);
  put_le(b.data() + 32, r.value, 8);
  std::memcpy(b.data() + 40, r.recipient.data(), 43);
  put_le(b.data() + 83, r.note_value, 8);
  std::memcpy(b.data() + 91, r.rho.data(), 32);
  std::memcpy(b.data() + 123, r.rseed.data(), 32);
  b[155] = r.note_version;
  b[156] = r.kind;
  put_le(b.data() + 157, r.position, 4);
  return b;
}

// Only the length is checked here. Whether kind, version and amounts make sense is left to the
// callers, and both of them test the kind before using the note.
std::optional<FeeInputRecord> decode_fee_input_record(std::span<const std::uint8_t> b) {
  if (b.size() != kFeeNoteRecordSize) return std::nullopt;
  FeeInputRecord r;
  std::memcpy(r.nullifier.data(), b.data(), 32);
  r.value = le64(b.subspan(32, 8));
  std::memcpy(r.recipient.data(), b.data() + 40, 43);
  r.note_value = le64(b.subspan(83, 8));
  std::memcpy(r.rho.data(), b.data() + 91, 32);
  std::memcpy(r.rseed.data(), b.data() + 123, 32);
  r.note_version = b[155];
  r.kind = b[156];
  // The top byte is widened to unsigned before its shift, because a byte of 128 or more shifted by
  // 24 does not fit a signed int.
  r.position = static_cast<std::uint32_t>(b[157] | b[158] << 8 | b[159] << 16 | std::uint32_t{b[160]} << 24);
  return r;
}

// ---- the leaf-list tree ----

Result<tesmara::Anchor> LeafListTree::root() const {
  // Positions are 32-bit, so 2^32 leaves is the most they can number.
  if (leaves_.size() > (std::uint64_t{1} << 32)) return refuse(carrier_error::TreeFull{});
  std::vector<tesmara::MerkleHashTesmara> level = leaves_;
  for (std::uint8_t l = 0; l < tesmara::kMerkleDepth; ++l) {
    // Can only hold on the first pass, for a tree with no leaves: a level with at least one node
    // always gives a next level with at least one.
    if (level.empty()) return tesmara::tesmara_empty_root(tesmara::kMerkleDepth);
    std::vector<tesmara::MerkleHashTesmara> up;
    up.reserve((level.size() + 1) / 2);
    for (std::size_t i = 0; i < level.size(); i += 2) {
      // A node without a right neighbour is paired with the root of an empty subtree of its own
      // height. Leaves a, b, c become (a,b) and (c,empty), then one node, which is paired with
      // ever taller empty subtrees up to full depth.
      const auto right = i + 1 < level.size() ? level[i + 1] : tesmara::tesmara_empty_root(l);
      up.push_back(tesmara::tesmara_merkle_combine(l, level[i], right));
    }
    level = std::move(up);
  }
  return level.front();
}

Result<tesmara::MerklePath> LeafListTree::witness(std::uint32_t position) const {
  // Refuses positions past the last leaf, so an empty tree has no witness at all.
  if (position >= leaves_.size()) return refuse(carrier_error::MissingWitness{position});
  tesmara::MerklePath path;
  path.position = position;
  std::vector<tesmara::MerkleHashTesmara> level = leaves_;
  std::uint64_t index = position;
  for (std::uint8_t l = 0; l < tesmara::kMerkleDepth; ++l) {
    // Flipping the lowest bit gives the other node of the pair. With three leaves and position 2,
    // the sibling is 3, which is absent, so the empty root is used; then the index is 1 and the
    // sibling 0, the node over the first two leaves; then the index is 0 and its sibling is absent
    // again.
    const std::uint64_t sibling = index ^ 1;
    path.auth_path[l] = sibling < level.size() ? level[sibling] : tesmara::tesmara_empty_root(l);
    std::vector<tesmara::MerkleHashTesmara> up;
    for (std::size_t i = 0; i < level.size(); i += 2) {
      // Must pad exactly as root() does, or the path would lead to a different root.
      const auto right = i + 1 < level.size() ? level[i + 1] : tesmara::tesmara_empty_root(l);
      up.push_back(tesmara::tesmara_merkle_combine(l, level[i], right));
    }
    level = std::move(up);
    index >>= 1;
  }
  return path;
}

// ---- the builder ----

namespace {

// Data before the push, and the length the push declares; none unless the push is minimal.
struct Push {
  std::size_t data_pos = 0;
  std::size_t declared = 0;
};
// Accepts one encoding per length: a direct length byte for 1 to 75, 0x4c for 76 to 255 and 0x4d
// for 256 and up. So 6a 4c 50 gives data at 3 and 80 declared, and 6a 4d 2c 01 gives data at 4 and
// 300 declared. Whether that many bytes follow is left to the caller.
std::optional<Push> minimal_push(std::span<const std::uint8_t> s) {
  if (s.size() < 2 || s[0] != 0x6a) return std::nullopt;
  const std::uint8_t op = s[1];
  if (op >= 1 && op <= 75) return Push{2, op};
  if (op == 0x4c && s.size() >= 3 && s[2] > 75) return Push{3, s[2]};
  if (op == 0x4d && s.size() >= 4 && s[3] != 0) return Push{4, static_cast<std::size_t>(s[2] | s[3] << 8)};
  return std::nullopt;
}

// Fills the authorization with default values so that the bundle can stand in the transaction
// while the signature hash is computed, before there is a proof or a signature.
dravo_primitives::ActionBundle unsigned_form(const tesmara::Bundle<tesmara::UnprovenAuthorization>& b) {
  std::vector<tesmara::Action<tesmara::Signature>> actions;
  actions.reserve(b.actions().size());
  for (const auto& a : b.actions()) actions.push_back(a.with_authorization(tesmara::Signature{}));
  return b.with_authorization<tesmara::Authorized>(std::move(actions), tesmara::Authorized{{}, tesmara::Signature{}});
}

}  // namespace

// Checks terms and script first, then the key and each fee note, and only then does the costly
// work: build the bundle, hash, prove, sign, verify and encode. Each step needs the one before it,
// and no bytes are returned unless all of them succeed.
Result<std::vector<std::uint8_t>> build_carrier(std::span<const std::uint8_t> spending_key, const BrelmCommitmentTree* tree,
                                                std::span<const std::vector<std::uint8_t>> fee_inputs, std::uint64_t fee,
                                                std::uint32_t expiry_height, std::span<const std::uint8_t> script) {
  if (fee < 1 || fee > kMaxDrib || expiry_height < 1 || expiry_height > 499'999'999 || fee_inputs.empty())
    return refuse(carrier_error::Terms{});
  const auto push = minimal_push(script);
  if (!push) return refuse(carrier_error::Script{});
  // The push must reach exactly to the end of the script. A declared length of 80 with data at 3
  // needs a script of 83 bytes; one more or one fewer is refused.
  if (push->declared != script.size() - push->data_pos || push->declared > kMaxCarrierPayload)
    return refuse(carrier_error::PayloadLength{});

  auto sk = brelm_token_primitives::parse_token_key_or_seed(spending_key);
  if (!sk) return refuse(carrier_error::SpendingKey{sk.error()});
  const tesmara::FullViewingKey fvk = tesmara::FullViewingKey::from_spending_key(sk.value());

  struct Input {
    tesmara::Note note;
    std::uint32_t position;
  };
  std::vector<Input> inputs;
  std::set<Bytes32> seen;
  std::uint64_t total = 0;
  for (const auto& bytes : fee_inputs) {
    auto r = decode_fee_input_record(bytes);
    // Both amounts in the record must agree and be above zero, so the total below counts what the
    // notes are really built with.
    if (!r || r->kind != kBrelmFeeNoteKind || r->value == 0 || r->value != r->note_value || r->note_version > 1)
      return refuse(carrier_error::FeeNote{});
    auto recipient = tesmara::TesmaraAddress::from_raw_bytes(std::span<const std::uint8_t, 43>(r->recipient));
    auto rho = tesmara::Rho::from_bytes(r->rho);
    if (!recipient || !rho.has_value_vartime()) return refuse(carrier_error::FeeNote{});
    auto rseed = tesmara::tesmara_rseed_from_bytes(r->rseed, rho.value);
    if (!rseed) return refuse(carrier_error::FeeNote{});
    // The cast relies on the version having been limited to 0 or 1 above.
    auto note = tesmara::tesmara_note_from_parts(*recipient, tesmara::NoteValue{r->value}, rho.value, *rseed,
                                                 static_cast<tesmara::NoteVersion>(r->note_version));
    // The nullifier is worked out again under this key and must equal the recorded one, which ties
    // the record's contents to the spending key. The set refuses a note that is listed twice,
    // which would otherwise count double in the total.
    if (!note || fvk.nullifier(*note).to_bytes() != r->nullifier || !seen.insert(r->nullifier).second) return refuse(carrier_error::FeeNote{});
    // The sum is checked after each note, for wrapping round and for the cap, so the total stays
    // within kMaxDrib throughout the loop.
    if (__builtin_add_overflow(total, r->value, &total) || total > kMaxDrib)
      return refuse(carrier_error::FeeInputOverflow{});
    inputs.push_back({std::move(*note), r->position});
  }
  if (total < fee) return refuse(carrier_error::InsufficientFee{});
  if (!tree) return refuse(carrier_error::MissingTree{});
  // Reserves at least two new leaves: one input counts as two, three as three. With 2^32 - 2
  // leaves in the tree, one or two inputs still fit and three do not.
  const std::uint64_t added = std::max<std::uint64_t>(inputs.size(), 2);
  if (tree->size() + added > (std::uint64_t{1} << 32)) return refuse(carrier_error::TreeFull{});

  // The builder is tied to this root, and the paths below come from the same tree, so the tree
  // must not change in between.
  auto anchor = tree->root();
  if (!anchor) return err(std::move(anchor).error());
  auto builder = tesmara::ActionBundleBuilder::create(tesmara::BundleKind::transactional(),
                                                      tesmara::BundleVersion::harvenel_v3(),
                                                      tesmara::Flags{true, true, true}, anchor.value());
  if (!builder) return refuse(carrier_error::ActionBuild{builder.error()});
  for (const auto& in : inputs) {
    auto path = tree->witness(in.position);
    if (!path) return err(std::move(path).error());
    if (auto st = builder->add_spend(fvk, in.note, path.value()); !st) return refuse(carrier_error::Spend{st.error()});
  }
  // Whatever the fee does not use goes back to the key's own internal address: notes of 50000 and
  // a fee of 20000 give change of 30000. An exact match adds no change output.
  if (total > fee) {
    tesmara::Memo memo{};
    memo[0] = 0xF6;  // the empty memo
    const auto scope = tesmara::TesmaraKeyScope::Internal;
    if (auto st = builder->add_change_output(fvk, fvk.ovk(scope), fvk.address_at(tesmara::DiversifierIndex{}, scope),
                                             tesmara::NoteValue{total - fee}, memo);
        !st)
      return refuse(carrier_error::Change{st.error()});
  }
  reddsa::RandomSource& rng = reddsa::os_random();
  auto built = std::move(builder.value()).build(rng);
  if (!built) return refuse(carrier_error::ActionBuild{built.error()});
  if (!built.value()) return refuse(carrier_error::EmptyBundle{});
  const auto& unproven = built.value()->bundle;
  // Makes sure that what the bundle pays out is the fee asked for, since check_carrier_shape later
  // reads the fee from this very balance.
  if (unproven.value_balance() != static_cast<std::int64_t>(fee)) return refuse(carrier_error::FeeBalance{});

  dravo_primitives::TransactionData tx;
  tx.version = dravo_primitives::TxVersion::v6();
  tx.consensus_branch_id = dravo_primitives::BranchId::Nu7;
  tx.lock_time = 0;
  tx.expiry_height = expiry_height;
  dravo_primitives::TransparentBundle transparent;
  // The only output has value 0 and carries the script, with no transparent inputs, as
  // check_carrier_shape demands.
  transparent.vout.push_back(dravo_primitives::TxOut{0, dravo_primitives::Script{std::vector<std::uint8_t>(script.begin(), script.end())}});
  tx.transparent_bundle = std::move(transparent);
  tx.harvenel_bundle = unsigned_form(unproven);
  // The hash is taken over the transaction as it stands here, so version, expiry, output and
  // bundle must all be set before it. Changing any of them afterwards would leave the signatures
  // made for another transaction.
  const auto sighash = dravo_primitives::tx_signature_hash(dravo_primitives::prepare_digest_cache(tx),
                                                           dravo_primitives::SighashInput::shielded());
  const auto& prover = tesmara::process_action_proving_keys().prover_for(tesmara::ProtocolVersion::V3);
  auto proven = tesmara::prove_actions(unproven, prover, rng);
  if (!proven) return refuse(carrier_error::Proof{std::move(proven).error()});
  // One signing key is enough, because each input was matched to the viewing key derived from the
  // same spending key.
  const tesmara::SpendAuthorizingKey ask = tesmara::SpendAuthorizingKey::from_spending_key(sk.value());
  auto authorized = tesmara::sign_bundle(proven.value(), rng, sighash, std::span<const tesmara::SpendAuthorizingKey>(&ask, 1));
  if (!authorized) return refuse(carrier_error::ActionBuild{authorized.error()});
  // The prover does not check its gates: a fresh proof is verified before anyone is given it.
  if (!tesmara::verify_authorized_bundle(authorized.value(), sighash,
                                         tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::V3)))
    return refuse(carrier_error::Verification{});
  // Puts the proven and signed bundle in place of the unsigned form that was hashed; encoding any
  // earlier would write out the default authorization.
  tx.harvenel_bundle = std::move(authorized).value();
  auto bytes = dravo_primitives::transaction_to_bytes(tx);
  if (!bytes) return refuse(carrier_error::Encode{bytes.error().message});
  // The limit itself is already too large: the encoded size must stay below it.
  if (bytes->size() >= nt::kMaxTransactionBytes) return refuse(carrier_error::TooLarge{bytes->size()});
  return std::move(bytes).value();
}

}  // namespace zavi_engine::carrier
