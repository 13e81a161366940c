// The private pool's policy check and state as the wallet sees it, the plan's payload view and the
// review id that a build must match.
#include <cstring>

#include "brelm_zavi/deposit_right.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/sha256.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine::private_pool {

using platform::err;

namespace {

const brelm_zavi::CompiledBtcPolicy& active_view(const BtcWalletState& state) {
  return state.spv ? state.spv->first : state.ledger;
}

// Writes the low n bytes, lowest first; n may be at most 8, the size of the buffer. The value 258
// with n = 4 is hashed as 02 01 00 00.
void put_le(platform::Sha256& h, std::uint64_t v, int n) {
  std::uint8_t b[8];
  for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(std::span<const std::uint8_t>(b, static_cast<std::size_t>(n)));
}

}  // namespace

// Fixed layout: txid in bytes 0 to 31, value in 32 to 39, owner in 40 to 59, index in 60 to 63,
// with both numbers little-endian. sign_public_inputs reads the owner at offset 40, so the two
// must change together.
InputRecord public_input_record(const BtcUtxo& utxo, const KeyHash& owner) {
  InputRecord r{};
  std::memcpy(r.data(), utxo.txid.data(), 32);
  for (int i = 0; i < 8; ++i) r[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(utxo.value >> (8 * i));
  std::memcpy(r.data() + 40, owner.data(), 20);
  for (int i = 0; i < 4; ++i) r[60 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(utxo.index >> (8 * i));
  return r;
}

// Can be called at any stage of a plan. Before the build, the proof and authorisations are simply
// empty, which is how the review digest sees them.
brelm_zavi::PrivatePoolPayload plan_payload(const PrivatePlan& plan) {
  brelm_zavi::PrivatePoolPayload p;
  p.kind = plan.mode;
  p.expiry = plan.expiry_height;
  p.fee = plan.native_fee;
  p.inputs = plan.input_ids;
  p.outputs = plan.public_outputs;
  p.proof = plan.bundle;
  for (const Authorization& a : plan.authorizations) {
    brelm_zavi::InputAuthorization ia;
    std::memcpy(ia.signature.data(), a.data(), 64);
    std::memcpy(ia.public_key.data(), a.data() + 64, 33);
    p.authorizations.push_back(ia);
  }
  return p;
}

Bytes32 private_pool_policy_id() { return brelm_zavi::private_pool_id(); }

platform::Result<Bytes32, PoolPolicyError> check_private_pool_policy(const Request& r, std::uint32_t height) {
  const Bytes32 id = private_pool_policy_id();
  // A height below activation gets the same answer as a different policy id, and it is tested
  // before the request's id is looked at.
  if (height < kPoolActivationHeight) return err(PoolPolicyError(pool_policy_error::Changed{}));
  if (!r.pool_policy_id) return err(PoolPolicyError(pool_policy_error::Missing{}));
  auto given = parse_hex32(*r.pool_policy_id);
  if (!given) return err(PoolPolicyError(pool_policy_error::PolicyId{given.error()}));
  // An all-zero id is reported separately from one that merely differs.
  if (given.value() == Bytes32{}) return err(PoolPolicyError(pool_policy_error::Zero{}));
  if (given.value() != id) return err(PoolPolicyError(pool_policy_error::Changed{}));
  return id;
}

PoolState last_known_pool_state(const BtcWalletState& state) {
  const auto& view = active_view(state);
  PoolState p;
  p.units = view.private_units;
  p.note_count = view.private_pool_size;
  // A view with no root yet stands for an empty tree, so the empty tree's root is used in its
  // place.
  p.note_root = view.private_pool_root ? *view.private_pool_root : tesmara::tesmara_empty_root_32().to_bytes();
  p.right_count = view.deposit_rights.size;
  p.right_root = brelm_zavi::deposit_right_root(view.deposit_rights);
  return p;
}

// The height only decides whether the pool is active; the state returned is the view's latest, not
// a lookup of the past.
std::optional<PoolState> pool_state_at(const BtcWalletState& state, std::uint32_t height) {
  if (height < kPoolActivationHeight) return std::nullopt;
  return last_known_pool_state(state);
}

// Each variable-length part is preceded by its length or count, so different plans cannot run
// together into the same bytes. The order and widths of the fields define the id: changing them
// invalidates reviews already given.
Bytes32 private_review_digest(const PrivatePlan& plan, const Bytes32& pool_policy_id, std::uint32_t height,
                              const Bytes32& tip, std::span<const PrivateNote> notes,
                              std::span<const DepositRightRecord> rights,
                              std::span<const std::vector<std::uint8_t>> fee_notes) {
  static constexpr char kDomain[] = "BRELM/zAVI/private-wallet-review/v5";  // 35 bytes and its zero byte
  platform::Sha256 h;
  h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kDomain), sizeof kDomain));
  h.update(production_policy_id());
  h.update(brelm_zavi::public_effects_hash(plan_payload(plan), pool_policy_id));
  put_le(h, height, 4);
  h.update(tip);
  put_le(h, plan.units, 8);
  put_le(h, plan.to.size(), 8);
  h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plan.to.data()), plan.to.size()));
  put_le(h, plan.private_outputs.size(), 8);
  // Hashed in plan order, so the same outputs in another order give another id.
  for (const PrivateOutput& o : plan.private_outputs) {
    h.update(o.receiver);
    put_le(h, o.value, 8);
  }
  // The nullifiers tie the id to the exact notes and rights selected. If a new scan changes the
  // selection, the id changes even when the amounts do not.
  put_le(h, notes.size(), 8);
  for (const PrivateNote& n : notes) h.update(n.nullifier);
  put_le(h, rights.size(), 8);
  for (const DepositRightRecord& r : rights) h.update(r.nullifier);
  put_le(h, fee_notes.size(), 8);
  // Only the first 32 bytes of a fee note are hashed, so each entry must be at least that long.
  for (const auto& f : fee_notes) h.update(std::span<const std::uint8_t>(f.data(), 32));
  return h.finalize();
}

}  // namespace zavi_engine::private_pool
