/*
 * Turns a proven Bitcoin payment into a leaf of an append-only Poseidon Merkle tree and books its
 * amount. apply_private_deposit checks the state, the reserve's Bitcoin anchor and the payment
 * proof, then hands over to credit_private_deposit, which derives a nonce from the outpoint,
 * commits to field, nonce and amount, and appends that commitment. The tree is stored as a
 * frontier with one left subtree per set bit of its size. Both functions finish their checks
 * before writing to the caller's state, so a returned error leaves it unchanged.
 */
#include "brelm_zavi/deposit_right.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "brelm_zavi/service_operations.hpp"
#include "brelm_zavi/withdrawal.hpp"
#include "platform/panic.hpp"
#include "platform/sha256.hpp"
#include "vird2_poseidon/poseidon.hpp"

namespace brelm_zavi {
namespace {

using marso_curves::Fp;

constexpr std::string_view kNonceDomain = "Brelm/BTC/deposit-right/nonce/v1";
static_assert(kNonceDomain.size() == 32);

bool all_zero(const Hash32& h) {
  return std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0; });
}

// Asserts on a value at or above the field modulus rather than reducing it, which would silently
// turn it into a different node.
Fp read_fp(const Hash32& bytes) {
  auto v = marso_curves::fp_from_repr_checked(bytes);
  BRELM_ASSERT(v.has_value_vartime(), "stored deposit-right node is not canonical");
  return v.value;
}

}  // namespace

// SHA-512 runs over the domain, a zero byte, e, txid and the little-endian vout, all of fixed
// width, so different inputs never form the same byte string. Reducing 512 bits to one field
// element keeps the bias negligible.
Hash32 deposit_right_nonce(const Hash32& e, const Hash32& txid, std::uint32_t vout) {
  platform::Sha512 h;
  h.update({reinterpret_cast<const std::uint8_t*>(kNonceDomain.data()), kNonceDomain.size()});
  const std::uint8_t zero = 0;
  h.update({&zero, 1});
  h.update(e);
  h.update(txid);
  h.update(le32(vout));
  return marso_curves::fp_wide_reduce(h.finalize()).to_bytes();
}

// Both 32-byte inputs must be canonical; otherwise two byte strings could stand for one field
// element and share a commitment.
platform::Result<Hash32, DepositFieldError> deposit_right_commitment(const Hash32& field, const Hash32& nonce,
                                                              std::uint64_t amount) {
  if (amount < 1 || amount > kMaxBitcoinSupply) return platform::err(deposit_field_error::InvalidAmount{});
  auto f = marso_curves::fp_from_repr_checked(field);
  auto n = marso_curves::fp_from_repr_checked(nonce);
  if (!f.has_value_vartime() || !n.has_value_vartime()) return platform::err(deposit_field_error::NoncanonicalField{});
  const Fp c = vird2_poseidon::poseidon_hash<4>(
      {Fp::from_u64(0x50425202), f.value, n.value, Fp::from_u64(amount)});
  return c.to_bytes();
}

// The level is part of the hash input, so the same two children give different nodes at levels 0
// and 1.
Fp deposit_right_node_hash(std::uint8_t level, const Fp& left, const Fp& right) {
  return vird2_poseidon::poseidon_hash<3>({Fp::from_u64(0x50425300u + level), left, right});
}

// Entry l is the root of an empty subtree with 2^l leaves, made by hashing entry l-1 with itself.
// The table is filled on the first call, and its extra slot holds the root of the whole empty
// tree.
const Fp& deposit_right_empty_root(unsigned level) {
  static const std::array<Fp, kDepositRightDepth + 1> table = [] {
    std::array<Fp, kDepositRightDepth + 1> t{};
    t[0] = Fp::zero();
    for (unsigned l = 0; l < kDepositRightDepth; ++l)
      t[l + 1] = deposit_right_node_hash(static_cast<std::uint8_t>(l), t[l], t[l]);
    return t;
  }();
  BRELM_ASSERT(level <= kDepositRightDepth, "deposit-right tree level out of range");
  return table[level];
}

Hash32 deposit_right_root(const DepositRightTree& tree) {
  return tree.size == 0 ? deposit_right_empty_root(kDepositRightDepth).to_bytes() : tree.root;
}

namespace {

// Root of a frontier: walk up from the leaf level, joining each stored left subtree with the node
// carried so far (or an empty subtree) and padding lone nodes with empty right siblings.
Fp frontier_root(const DepositRightTree& t) {
  // Stays unset up to the lowest set bit of size. With size 6 (binary 110), level 0 is skipped,
  // level 1 joins ommers[1] with an empty subtree, level 2 joins ommers[2] with that result, and
  // the levels above pad on the right.
  std::optional<Fp> node;
  for (unsigned l = 0; l < kDepositRightDepth; ++l) {
    const auto level = static_cast<std::uint8_t>(l);
    if ((t.size >> l) & 1u)
      node = deposit_right_node_hash(level, read_fp(t.ommers[l]), node ? *node : deposit_right_empty_root(l));
    else if (node)
      node = deposit_right_node_hash(level, *node, deposit_right_empty_root(l));
  }
  return node ? *node : deposit_right_empty_root(kDepositRightDepth);
}

}  // namespace

platform::Status<DepositCreditError> credit_private_deposit(CompiledBtcPolicy& s, const Hash32& e, const Hash32& txid,
                                                            std::uint32_t vout, const Hash32& field, std::uint64_t amount) {
  namespace dce = deposit_credit_error;
  if (amount < 1 || amount > kMaxBitcoinSupply) return platform::err(dce::Amount{});
  if (all_zero(e) || all_zero(txid)) return platform::err(dce::UsedDeposit{});
  const BitcoinOutpoint outpoint{txid, vout};
  if (s.used_reserve_outpoints.contains(outpoint)) return platform::err(dce::UsedDeposit{});
  // amount <= supply, so a total at or below the supply cannot overflow when the sum is checked first.
  for (std::uint64_t total : {s.private_units, s.reserve_backing})
    if (total > kMaxBitcoinSupply || amount > kMaxBitcoinSupply - total) return platform::err(dce::Amount{});
  const Hash32 nonce = deposit_right_nonce(e, txid, vout);
  auto commitment = deposit_right_commitment(field, nonce, amount);
  if (!commitment.ok()) return platform::err(dce::Commitment{commitment.error()});

  DepositRightTree tree = s.deposit_rights;
  if (tree.size >= (std::uint64_t{1} << kDepositRightDepth)) return platform::err(dce::TreeFull{});
  Fp carry = read_fp(*commitment);
  // Works like a binary increment. With size 3 (binary 11), the leaf is joined with ommers[0],
  // then ommers[1], and the result lands in ommers[2]. The two old entries stay behind, but size 4
  // has their bits clear, so frontier_root does not read them.
  for (unsigned l = 0; l < kDepositRightDepth; ++l) {
    if (((tree.size >> l) & 1u) == 0) {
      tree.ommers[l] = carry.to_bytes();
      break;
    }
    carry = deposit_right_node_hash(static_cast<std::uint8_t>(l), read_fp(tree.ommers[l]), carry);
  }
  // Must precede the root, because frontier_root follows the bits of the new size. It cannot serve
  // a full tree, whose only set bit lies above the levels it visits.
  ++tree.size;
  // The last leaf completes the whole tree; its root is the carried node.
  tree.root = tree.size == (std::uint64_t{1} << kDepositRightDepth) ? carry.to_bytes() : frontier_root(tree).to_bytes();

  s.used_reserve_outpoints.insert(outpoint, Unit{});
  s.private_units += amount;
  s.reserve_backing += amount;
  // Earlier roots are kept, so a root stays known after later deposits change the tree.
  s.known_deposit_right_roots.insert(tree.root, Unit{});
  s.deposit_rights = std::move(tree);
  return {};
}

platform::Result<BitcoinOutpoint, BtcSpvError> apply_private_deposit(ZaviState& s, std::uint32_t h,
                                                                    const DepositMessage& m) {
  using K = BtcSpvError::Kind;
  const auto spv = [](K k) { return platform::err(BtcSpvError::of(k)); };
  if (!s.deposit_right.installed || h < s.deposit_right.activation_height) return spv(K::Inactive);
  if (s.frozen) return spv(K::Frozen);
  if (!s.reserve || h < s.reserve->activation_height || m.proof.bitcoin_height < s.reserve->first_bitcoin_height)
    return spv(K::BitcoinDepth);
  // Refers into s, so it must not be used once s is replaced at the end.
  const PrivateMultisigReserve& reserve = *s.reserve;
  const bool assigned = s.directory && s.directory->receivers.contains(m.receiver);
  // Keeps the subtraction on the next line from wrapping below zero.
  if (reserve.first_bitcoin_height == 0) return spv(K::BitcoinDepth);
  // The active header just below the reserve's first block must carry the recorded hash, which
  // ties the reserve to one Bitcoin chain.
  auto below = active_bitcoin_header_at(s.headers, reserve.first_bitcoin_height - 1);
  if (!below || below->hash != reserve.previous_bitcoin_hash) return spv(K::BitcoinDepth);
  Hash32 field;
  // The field is the last 32 bytes of the receiver.
  std::copy(m.receiver.end() - 32, m.receiver.end(), field.begin());
  if (!deposit_right_field_from_bytes(field).ok()) return spv(K::Registration);
  auto address = deposit_address_for_receiver(reserve.descriptor, s.first.policy.chain_genesis_hash, m.receiver);
  // The length check also guards the copy into a 34-byte array further down.
  if (!address.ok() || address->script_pub_key.size() != 34) return spv(K::Derivation);
  auto outpoint = verify_bitcoin_payment(s.headers, m.proof, m.vout, m.amount, address->script_pub_key,
                                         reserve.first_bitcoin_height);
  if (!outpoint.ok()) return platform::err(outpoint.error());

  // The credit goes to this copy, which later replaces next.first as a whole, so changes to the
  // policy belong here and not in next.first.
  CompiledBtcPolicy first = s.first;
  if (!credit_private_deposit(first, s.deposit_right.digest, outpoint->txid, outpoint->vout, field, m.amount).ok())
    return spv(K::PrivateCredit);
  // The assignment is the last check that can fail; it runs on a copy so a refusal leaves no trace.
  ZaviState next = s;
  // A receiver already in the directory keeps its entry; only a first deposit assigns one.
  if (!assigned) {
    std::array<std::uint8_t, 34> script;
    std::copy(address->script_pub_key.begin(), address->script_pub_key.end(), script.begin());
    if (auto st = assign_reserve_index(next, h, m.receiver, script); !st.ok()) return platform::err(st.error());
  }
  insert_reserve_item(first, *outpoint, m.amount);
  next.first = std::move(first);
  next.proven_bitcoin_blocks.insert(m.proof.bitcoin_height, m.proof.block_hash);
  s = std::move(next);
  return *outpoint;
}

}  // namespace brelm_zavi
