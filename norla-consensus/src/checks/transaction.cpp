/*
 * Consensus rules for a single transaction that need only the transaction, its block's height and
 * time, and the network. check_block_transaction runs the shape rules, then the lock time, then
 * the version check. The shape rules are a table of functions reading one shared ShapeContext, run
 * until one fails. check_coinbase_output_decryption stands apart and takes the decryption test as
 * an argument. Apart from a hash key fixed for the life of the process, the code here keeps no
 * state between calls.
 */
#include "norla_consensus/checks/transaction.hpp"

#include <random>
#include <unordered_set>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/lock_time.hpp"
#include "norla_state/zavi/transaction.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "upgrade_order.hpp"

namespace norla_consensus::checks {

namespace tx = norla_chain::transaction;
namespace p = norla_chain::parameters;
using Kind = TransactionError::Kind;
using Status = platform::Status<TransactionError>;

namespace {

Status fail(Kind k) { return platform::err(TransactionError::of(k)); }

bool has_velmont_spends(const tx::TransactionData& d) {
  return d.velmont_bundle && !d.velmont_bundle->shielded_spends.empty();
}
bool has_velmont_outputs(const tx::TransactionData& d) {
  return d.velmont_bundle && !d.velmont_bundle->shielded_outputs.empty();
}
std::size_t joinsplit_count(const tx::TransactionData& d) {
  return d.mulvec_bundle ? d.mulvec_bundle->joinsplits.size() : 0;
}

bool is_coinbase(const tx::TransactionData& d) { return d.transparent_bundle && d.transparent_bundle->is_coinbase(); }

// One null prevout among the inputs is enough, so this also catches a mix of null and ordinary
// inputs.
bool has_coinbase_shaped_input(const tx::TransactionData& d) {
  if (!d.transparent_bundle) return false;
  for (const auto& in : d.transparent_bundle->vin)
    if (in.prevout.is_null()) return true;
  return false;
}

std::optional<Height> activation(NetworkUpgrade u, const Network& n) {
  auto h = p::network_upgrade_activation_height(u, n);
  if (!h) return std::nullopt;
  return Height(*h);
}

// A hash keyed at random once per process, so crafted values cannot force collisions.
std::uint64_t process_hash_key() {
  // The key has to stay the same while a set is in use, or lookups would search the wrong buckets
  // and miss repeats.
  static const std::uint64_t key = platform::os_random_u64();
  return key;
}
struct KeyedBytesHash {
  std::size_t operator()(const tx::Bytes32& b) const noexcept {
    // SipHash would do as well; a keyed multiply-xor over the words is enough against chosen collisions
    // of a table that lives for one check.
    std::uint64_t h = process_hash_key();
    for (std::size_t i = 0; i < 32; i += 8) {
      std::uint64_t w = 0;
      for (std::size_t j = 0; j < 8; ++j) w |= static_cast<std::uint64_t>(b[i + j]) << (8 * j);
      h ^= w;
      h *= 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
  }
};
// Mixes in the output index so that outputs of the same transaction, which share a hash, still
// spread over different buckets.
struct KeyedOutPointHash {
  std::size_t operator()(const tx::RawOutPoint& o) const noexcept {
    return KeyedBytesHash{}(o.hash) ^ (static_cast<std::size_t>(o.index) * 0xC2B2AE3D27D4EB4Full);
  }
};

// For the action pools the spends flag alone decides; the actions themselves are not inspected.
Status check_coinbase_shielded_spends(const tx::TransactionData& d) {
  if (joinsplit_count(d) > 0) return fail(Kind::CoinbaseHasJoinSplit);
  if (has_velmont_spends(d)) return fail(Kind::CoinbaseHasSpend);
  if (d.tesmara_bundle && d.tesmara_bundle->flags().spends_enabled) return fail(Kind::CoinbaseHasEnableSpendsTesmara);
  if (d.harvenel_bundle && d.harvenel_bundle->flags().spends_enabled) return fail(Kind::CoinbaseHasEnableSpendsHarvenel);
  return {};
}

// The expiry height; 0 means none.
std::optional<Height> expiry_of(const tx::TransactionData& d) {
  // Versions below 3 count as having no expiry, whatever the field holds.
  if (d.version.number() < 3 || d.expiry_height == 0) return std::nullopt;
  return Height(d.expiry_height);
}

// From Nu5 on, the expiry must equal the block height exactly, so a missing expiry fails too.
// Before Nu5, an expiry is optional and only has to stay within the maximum.
Status check_coinbase_expiry(const Transaction& t, Height height, const Network& network) {
  const auto& d = t.data();
  const auto expiry = expiry_of(d);
  const auto nu5 = activation(NetworkUpgrade::Nu5, network);
  if (nu5 && height >= *nu5) {
    if (!expiry || *expiry != height)
      return platform::err(TransactionError::coinbase_expiry_block_height(expiry, height, t.hash()));
    return {};
  }
  if (expiry && expiry->value > kMaxExpiryHeightValue)
    return platform::err(TransactionError::maximum_expiry_height(*expiry, true, height, t.hash()));
  return {};
}

// A joinsplit may move public value in one direction only: values 5 and 0 pass, as do 0 and 0,
// while 5 and 3 fail.
Status check_joinsplit_public_values(const tx::TransactionData& d) {
  if (!d.mulvec_bundle) return {};
  for (const auto& js : d.mulvec_bundle->joinsplits)
    if (js.vpub_old != 0 && js.vpub_new != 0) return fail(Kind::BothVPubsNonZero);
  return {};
}

// From Worsel activation on, a nonzero vpub_old is refused; before that height the joinsplits are
// left alone.
Status check_mulvec_pool_deposits(const tx::TransactionData& d, Height height, const Network& network) {
  const auto worsel = activation(NetworkUpgrade::Worsel, network);
  if (!worsel) platform::panic("Worsel activation height must be present for both networks");
  if (height < *worsel || !d.mulvec_bundle) return {};
  for (const auto& js : d.mulvec_bundle->joinsplits)
    if (js.vpub_old != 0) return fail(Kind::DisabledAddToMulvecPool);
  return {};
}

// Looks for repeats inside this one transaction; spends made by other transactions are not
// consulted. The order is transparent, Mulvec, Velmont, Tesmara, Harvenel, and the first repeat is
// the one reported.
Status check_duplicate_spends(const Transaction& t, bool count_tesmara) {
  const auto& d = t.data();
  if (d.transparent_bundle) {
    std::unordered_set<tx::RawOutPoint, KeyedOutPointHash> seen;
    for (const auto& in : d.transparent_bundle->vin) {
      if (!seen.insert(in.prevout).second) {
        return platform::err(TransactionError::duplicate_transparent_spend(
            norla_chain::transparent::OutPoint{tx::Hash{in.prevout.hash}, in.prevout.index}));
      }
    }
  }
  // Each call builds its own set, so equal nullifier bytes in two different pools do not count as
  // a duplicate.
  auto pool = [&](Kind k, const std::vector<tx::Bytes32>& nfs) -> Status {
    std::unordered_set<tx::Bytes32, KeyedBytesHash> seen;
    for (const auto& nf : nfs)
      if (!seen.insert(nf).second) return platform::err(TransactionError::duplicate_nullifier(k, nf));
    return {};
  };
  std::vector<tx::Bytes32> mulvec;
  for (const tx::Bytes32& n : t.mulvec_nullifiers()) mulvec.push_back(n);
  BRELM_TRY_VOID(pool(Kind::DuplicateMulvecNullifier, mulvec));
  std::vector<tx::Bytes32> velmont;
  for (const tx::Bytes32& n : t.velmont_nullifiers()) velmont.push_back(n);
  BRELM_TRY_VOID(pool(Kind::DuplicateVelmontNullifier, velmont));
  // Raw nullifier bytes: the checks read bundles as carried, before the pool library decodes them.
  auto action_nfs = [](const std::optional<tx::ActionBundle>& b) {
    std::vector<tx::Bytes32> out;
    if (b)
      for (const auto& a : b->actions()) out.push_back(a.nf);
    return out;
  };
  if (count_tesmara) BRELM_TRY_VOID(pool(Kind::DuplicateTesmaraNullifier, action_nfs(d.tesmara_bundle)));
  BRELM_TRY_VOID(pool(Kind::DuplicateHarvenelNullifier, action_nfs(d.harvenel_bundle)));
  return {};
}

}  // namespace

bool is_brelm_network(const Network& network) { return network.is_production() || network.is_regtest(); }

// Recognises a script that starts with 0x6a and one data push whose content begins with DADU. The
// offset skips the opcode, the push byte and its length bytes: 6a 04 44 41 44 55 uses offset 2 and
// matches, while pushes through 0x4c, 0x4d and 0x4e carry 1, 2 and 4 length bytes and start at 3,
// 4 and 6.
bool script_has_dadu_marker(std::span<const std::uint8_t> s) {
  if (s.size() < 2 || s[0] != 0x6a) return false;
  const std::uint8_t b = s[1];
  std::size_t offset = 0;
  if (b >= 0x01 && b <= 0x4b) {
    offset = 2;
  } else if (b == 0x4c) {
    offset = 3;
  } else if (b == 0x4d) {
    offset = 4;
  } else if (b == 0x4e) {
    offset = 6;
  } else {
    return false;
  }
  // The declared push length is deliberately not compared with the script length.
  if (s.size() < offset + 4) return false;
  return s[offset] == 'D' && s[offset + 1] == 'A' && s[offset + 2] == 'D' && s[offset + 3] == 'U';
}

// Cheap structural tests come first: version 6, no lock time, a nonzero expiry, no shielded
// bundle, no inputs and a single zero-value output. Only a transaction of that shape reaches the
// envelope classifier, and both no envelope and a rejected one answer false, so the ordinary
// presence rules then apply.
bool is_zavi_transaction(const Transaction& t) {
  const auto& d = t.data();
  const bool v6 = d.version.kind == tx::TxVersion::Kind::V6 ||
                  (d.version.kind == tx::TxVersion::Kind::Mulvec && d.version.mulvec_number == 6);
  if (!v6 || d.lock_time != 0 || d.expiry_height == 0) return false;
  if (d.mulvec_bundle || d.velmont_bundle || d.tesmara_bundle || d.harvenel_bundle) return false;
  if (!d.transparent_bundle || !d.transparent_bundle->vin.empty() || d.transparent_bundle->vout.size() != 1) return false;
  const auto& out = d.transparent_bundle->vout[0];
  if (out.value != 0 || out.script_pubkey.size() > 1'001'079) return false;
  const auto envelope = norla_state::zavi::classify_zavi_transaction(t);
  return !std::holds_alternative<norla_state::zavi::NoZavi>(envelope) &&
         !std::holds_alternative<norla_state::zavi::Rejection>(envelope);
}

// A Mulvec bundle counts by its presence alone, Velmont needs at least one output, and the action
// pools go by their outputs flag.
bool has_shielded_outputs(const Transaction& t) {
  const auto& d = t.data();
  return d.mulvec_bundle.has_value() || has_velmont_outputs(d) ||
         (d.tesmara_bundle && d.tesmara_bundle->flags().outputs_enabled) ||
         (d.harvenel_bundle && d.harvenel_bundle->flags().outputs_enabled);
}

bool tesmara_disabled_at(const Network& network, Height height) {
  return p::is_temporary_tesmara_disabling_soft_fork_active(network, height.value);
}

// Empty both for layouts that carry no branch id and for an id the chain library does not map to
// an upgrade; consensus_branch_id reports either as a missing id.
std::optional<NetworkUpgrade> transaction_network_upgrade(const Transaction& t) {
  const auto& d = t.data();
  if (!d.version.has_v5_layout()) return std::nullopt;
  return p::network_upgrade_from_branch(d.consensus_branch_id);
}

tx::MempoolTxId unmined_id_of(const Transaction& t) { return tx::mempool_tx_id_of(t); }

namespace {

// What the shape rules read: the transaction and the block context, with the facts several rules share.
struct ShapeContext {
  // These are references, so a context must not outlive the transaction, height-independent data
  // and network it was built from.
  const Transaction& t;
  const tx::TransactionData& d;
  Height height;
  NetworkUpgrade upgrade;
  const Network& network;
  bool production;
  bool brelm;
  // zAVI consensus transactions skip the presence rules and count as having no Tesmara bundle.
  bool zavi;
  // Null when there is no Tesmara bundle, so the rules test this pointer before reading through
  // it.
  const tx::ActionBundle* tesmara;
  bool coinbase;
};

// Applies on production networks only and looks at outputs, not inputs. A single marked output
// rejects the transaction.
Status unsupported_asset_carrier(const ShapeContext& c) {
  if (c.production && c.d.transparent_bundle) {
    for (const auto& out : c.d.transparent_bundle->vout)
      if (script_has_dadu_marker(out.script_pubkey)) return fail(Kind::BrelmUnsupportedAsset);
  }
  return {};
}

// A Mulvec bundle without joinsplits is tolerated, whereas a Velmont or Tesmara bundle is refused
// by its mere presence.
Status only_transparent_and_harvenel(const ShapeContext& c) {
  const auto& d = c.d;
  if (c.brelm && ((d.mulvec_bundle && !d.mulvec_bundle->joinsplits.empty()) || d.velmont_bundle || d.tesmara_bundle))
    return fail(Kind::BrelmLegacyShieldedPool);
  return {};
}

// The zAVI exemption is needed because such transactions have no inputs by definition and would
// fail here.
Status has_inputs_and_outputs(const ShapeContext& c) {
  if (c.zavi) return {};
  if (!c.t.has_inputs()) return fail(Kind::NoInputs);
  if (!c.t.has_outputs()) return fail(Kind::NoOutputs);
  return {};
}

// A bundle that permits neither spends nor outputs is refused; one enabled flag is enough.
Status tesmara_flags(const ShapeContext& c) {
  if (c.zavi) return {};
  if (c.tesmara && !c.tesmara->flags().spends_enabled && !c.tesmara->flags().outputs_enabled)
    return fail(Kind::NotEnoughTesmaraFlags);
  return {};
}

Status harvenel_flags(const ShapeContext& c) {
  const auto& h = c.d.harvenel_bundle;
  if (h && !h->flags().spends_enabled && !h->flags().outputs_enabled) return fail(Kind::NotEnoughHarvenelFlags);
  return {};
}

// The cross-address flag is refused only for bundle version 3 in the Tesmara pool, at any upgrade.
// The balance rule starts with Nu6_3, and a balance of exactly zero passes.
Status tesmara_cross_address_and_value_balance(const ShapeContext& c) {
  if (!c.tesmara) return {};
  if (c.tesmara->pool() == tx::ActionPool::Tesmara && c.tesmara->bundle_version() == 3 &&
      c.tesmara->flags().cross_address_enabled)
    return fail(Kind::TesmaraHasEnableCrossAddress);
  if (at_least(c.upgrade, NetworkUpgrade::Nu6_3) && c.tesmara->value_balance() < 0)
    return fail(Kind::NegativeTesmaraValueBalance);
  return {};
}

Status coinbase_without_tesmara_actions(const ShapeContext& c) {
  if (at_least(c.upgrade, NetworkUpgrade::Nu6_3) && c.coinbase && c.tesmara) return fail(Kind::CoinbaseHasTesmaraActions);
  return {};
}

// Against the upgrade computed here from the height, not the one passed in.
Status consensus_branch_id(const ShapeContext& c) {
  const NetworkUpgrade here = p::current_network_upgrade(c.network, c.height.value);
  // Both conditions must hold: before Nu5, or for versions below 5, no branch id is demanded.
  if (at_least(here, NetworkUpgrade::Nu5) && c.d.version.number() >= 5) {
    const auto named = transaction_network_upgrade(c.t);
    if (!named) return fail(Kind::MissingConsensusBranchId);
    if (*named != here) return fail(Kind::WrongConsensusBranchId);
  }
  return {};
}

Status tesmara_not_disabled(const ShapeContext& c) {
  if (c.tesmara && tesmara_disabled_at(c.network, c.height))
    return platform::err(
        TransactionError::with_text(Kind::Other, "transaction has Tesmara actions (temporarily disabled)"));
  return {};
}

// The proof length must match the number of actions exactly. Tesmara proofs are held to this from
// Nu6_2 activation on, Harvenel proofs at any height.
Status action_proof_sizes(const ShapeContext& c) {
  if (c.tesmara) {
    const auto nu6_2 = activation(NetworkUpgrade::Nu6_2, c.network);
    if (nu6_2 && c.height >= *nu6_2 &&
        c.tesmara->proof().size() != expected_action_proof_size(c.tesmara->actions().size()))
      return fail(Kind::TesmaraProofSize);
  }
  const auto& h = c.d.harvenel_bundle;
  if (h && h->proof().size() != expected_action_proof_size(h->actions().size())) return fail(Kind::HarvenelProofSize);
  return {};
}

// A coinbase and an ordinary transaction follow separate paths. The coinbase has its own expiry
// rule, so the general limits below are not applied to it.
Status coinbase_shape_and_expiry(const ShapeContext& c) {
  const auto& d = c.d;
  if (c.coinbase) {
    BRELM_TRY_VOID(check_coinbase_shielded_spends(d));
    return check_coinbase_expiry(c.t, c.height, c.network);
  }
  if (has_coinbase_shaped_input(d)) return fail(Kind::NonCoinbaseHasCoinbaseInput);
  if (d.version.number() >= 3) {
    if (d.expiry_height > kMaxExpiryHeightValue)
      return platform::err(TransactionError::maximum_expiry_height(Height(d.expiry_height), false, c.height, c.t.hash()));
    // The expiry height itself is still valid: with expiry 500 the transaction passes at height
    // 500 and fails at 501. Zero means no expiry and must be excluded, or it would fail at every
    // later height.
    if (d.expiry_height != 0 && d.expiry_height < c.height.value)
      return platform::err(TransactionError::expired_transaction(Height(d.expiry_height), c.height, c.t.hash()));
  }
  return {};
}

// The passes over joinsplit values come before the duplicate search, which has to build hash sets.
Status values_and_duplicate_spends(const ShapeContext& c) {
  BRELM_TRY_VOID(check_joinsplit_public_values(c.d));
  BRELM_TRY_VOID(check_mulvec_pool_deposits(c.d, c.height, c.network));
  return check_duplicate_spends(c.t, c.tesmara != nullptr);
}

struct ShapeRule {
  const char* name;
  Status (*check)(const ShapeContext&);
};

// In this order: the first failure decides which error a transaction breaking several rules gets.
constexpr ShapeRule kShapeRules[] = {
    {"unsupported asset carrier", unsupported_asset_carrier},
    {"only transparent and Harvenel components", only_transparent_and_harvenel},
    {"inputs and outputs", has_inputs_and_outputs},
    {"Tesmara flags", tesmara_flags},
    {"Harvenel flags", harvenel_flags},
    {"Tesmara cross-address and value balance", tesmara_cross_address_and_value_balance},
    {"coinbase without Tesmara actions", coinbase_without_tesmara_actions},
    {"consensus branch id", consensus_branch_id},
    {"Tesmara not disabled", tesmara_not_disabled},
    {"action proof sizes", action_proof_sizes},
    {"coinbase shape and expiry", coinbase_shape_and_expiry},
    {"values and duplicate spends", values_and_duplicate_spends},
};

}  // namespace

// Computes the shared facts once, then hands the same context to each rule in the table.
Status check_transaction_shape(const Transaction& t, Height height, NetworkUpgrade upgrade, const Network& network) {
  const auto& d = t.data();
  const bool production = network.is_production();
  // The production test comes first, so other networks neither classify the transaction nor grant
  // it the zAVI exemptions.
  const bool zavi = production && is_zavi_transaction(t);
  const ShapeContext c{t,
                       d,
                       height,
                       upgrade,
                       network,
                       production,
                       is_brelm_network(network),
                       zavi,
                       (!zavi && d.tesmara_bundle) ? &*d.tesmara_bundle : nullptr,
                       is_coinbase(d)};
  for (const auto& rule : kShapeRules) BRELM_TRY_VOID(rule.check(c));
  return {};
}

// The caller supplies both height and upgrade and must keep them consistent: most rules trust the
// upgrade passed in, while the branch id rule derives its own from the height.
Status check_block_transaction(const Transaction& t, const BlockTxRequest& request, const Network& network) {
  BRELM_TRY_VOID(check_transaction_shape(t, request.height, request.upgrade, network));
  BRELM_TRY_VOID(check_lock_time(t, request.height, request.time));
  return check_version_for_upgrade(t, request.upgrade);
}

Status check_lock_time(const Transaction& t, Height height, std::optional<norla_chain::DateTime> time) {
  const auto lock = tx::transaction_lock_time(t);
  if (!lock) return {};
  if (lock->kind == tx::LockTime::Kind::Height) {
    // The lock is strict: a transaction locked at height 100 fails in block 100 and first passes
    // in block 101.
    if (lock->value >= height.value) return platform::err(TransactionError::locked_until_height(Height(lock->value)));
    return {};
  }
  // Only a time lock needs the block time, so a caller may leave it out for other transactions;
  // leaving it out here stops the process instead of returning an error.
  if (!time) platform::panic("time must be provided if LockTime is a time");
  const norla_chain::DateTime lock_time = norla_chain::datetime_from_unix(lock->value);
  if (lock_time >= *time) return platform::err(TransactionError::locked_until_time(lock_time));
  return {};
}

// Only versions 4 to 6 are looked up against the upgrade; the older kinds are refused under every
// upgrade.
Status check_version_for_upgrade(const Transaction& t, NetworkUpgrade u) {
  switch (t.data().version.kind) {
    case tx::TxVersion::Kind::V4:
    case tx::TxVersion::Kind::V5:
    case tx::TxVersion::Kind::V6: {
      const std::uint32_t v = t.data().version.number();
      if (!version_valid_under(v, u)) return platform::err(TransactionError::unsupported_by_network_upgrade(v, u));
      return {};
    }
    case tx::TxVersion::Kind::Mulvec:
    case tx::TxVersion::Kind::V3:
      return fail(Kind::WrongVersion);
  }
  // Reached only if kind holds a value outside the cases above, which is refused as well.
  return fail(Kind::WrongVersion);
}

// Meant for coinbase transactions: from Lunderset on, any other transaction with shielded outputs
// gets NotCoinbase. Without shielded outputs, or before that height, the result is success and
// decrypt is never called.
Status check_coinbase_output_decryption(const Transaction& t, const Network& network, Height height,
                                        const CoinbaseOutputsDecrypt& decrypt) {
  if (!has_shielded_outputs(t)) return {};
  const auto lunderset = activation(NetworkUpgrade::Lunderset, network);
  if (!lunderset) platform::panic("Lunderset height is known");
  if (height < *lunderset) return {};
  if (!is_coinbase(t.data())) return fail(Kind::NotCoinbase);
  if (!decrypt(t, network, height)) return fail(Kind::CoinbaseOutputsNotDecryptable);
  return {};
}

}  // namespace norla_consensus::checks
