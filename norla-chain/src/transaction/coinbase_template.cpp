#include "norla_chain/transaction/coinbase_template.hpp"

#include <algorithm>

#include "dravo_script/solver.hpp"
#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/parameters/subsidy_check.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "platform/hex.hpp"

namespace norla_chain::transaction {

namespace {

using parameters::NetworkUpgrade;
constexpr parameters::Magic kBrelmMagic = {'B', 'R', 'E', '2'};

// The builder of this node has no shielded output builders: shielded coinbase outputs need the
// pool libraries' note encryption and provers.
constexpr const char* kNoShieldedBuilder = "shielded coinbase outputs are not available in this builder";

struct PayTo {
  Amount<NonNegative> amount;
  transparent::TransparentAddress address;
};

transparent::TransparentAddress from_payout(const parameters::PayoutAddress& p) {
  transparent::TransparentAddress a;
  a.kind = p.kind() == parameters::PayoutAddress::Kind::PayToPublicKeyHash ? transparent::TransparentAddress::Kind::PayToPublicKeyHash
           : p.kind() == parameters::PayoutAddress::Kind::PayToScriptHash ? transparent::TransparentAddress::Kind::PayToScriptHash
                                                                          : transparent::TransparentAddress::Kind::Tex;
  a.network_kind = static_cast<transparent::NetworkKind>(static_cast<std::uint8_t>(p.network_kind()));
  a.hash = p.hash();
  return a;
}

// A coinbase under construction: transparent outputs in call order.
class CoinbaseBuilder {
 public:
  platform::Status<std::string> add_transparent(const transparent::TransparentAddress& to, Amount<NonNegative> value) {
    auto script = transparent::lock_script_for(to);
    if (!script) return platform::err(std::string("invalid transparent address for an output"));
    outputs_.push_back(TxOut{value.as_u64(), script->bytes});
    return {};
  }
  platform::Status<std::string> add_null_data(std::span<const std::uint8_t> data) {
    if (data.size() > 80)
      return platform::err("null data of " + std::to_string(data.size()) + " bytes exceeds the limit of 80");
    std::vector<std::uint8_t> script = {0x6a};
    const auto push = data.size() <= 75 ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(data.size())}
                                        : std::vector<std::uint8_t>{0x4c, static_cast<std::uint8_t>(data.size())};
    script.insert(script.end(), push.begin(), push.end());
    script.insert(script.end(), data.begin(), data.end());
    outputs_.push_back(TxOut{0, std::move(script)});
    return {};
  }
  void add_raw(TxOut out) { outputs_.push_back(std::move(out)); }

  platform::Result<Transaction, std::string> build(const parameters::Network& network, std::uint32_t height,
                                                   std::span<const std::uint8_t> coinbase_data) const {
    TransactionData d;
    const NetworkUpgrade upgrade = parameters::current_network_upgrade(network, height);
    if (upgrade >= NetworkUpgrade::Nu5) {
      d.version = upgrade >= NetworkUpgrade::Nu6_3 ? TxVersion::v6() : TxVersion::v5();
      auto id = parameters::branch_id(upgrade);
      auto branch = id ? parameters::branch_id_from_u32(id->value) : std::nullopt;
      if (!branch) return platform::err(std::string("the transaction is missing a network upgrade"));
      d.consensus_branch_id = *branch;
    } else {
      d.version = TxVersion::v4();
    }
    d.expiry_height = height;
    TxIn in;
    in.prevout = RawOutPoint{Bytes32{}, 0xFFFFFFFF};
    in.script_sig = transparent::push_value_bytes(height);
    in.script_sig.insert(in.script_sig.end(), coinbase_data.begin(), coinbase_data.end());
    if (in.script_sig.size() < 2) in.script_sig.push_back(0x00);  // the shortest script a coinbase may carry
    if (in.script_sig.size() > 100) return platform::err(std::string("coinbase data does not fit the coinbase script"));
    in.sequence = 0xFFFFFFFF;
    d.transparent_bundle = TransparentBundle{{std::move(in)}, outputs_};
    return Transaction::from_data(std::move(d));
  }

 private:
  std::vector<TxOut> outputs_;
};

bool contains(const std::vector<ShieldedPool>& pools, ShieldedPool p) {
  return std::find(pools.begin(), pools.end(), p) != pools.end();
}

bool usable(const MinerAddress& a, const std::vector<ShieldedPool>& rejected, std::optional<ShieldedPool> action_pool) {
  switch (a.kind) {
    case MinerAddress::Kind::Velmont: return !contains(rejected, ShieldedPool::Velmont);
    case MinerAddress::Kind::Transparent:
    case MinerAddress::Kind::Tex: return true;
    case MinerAddress::Kind::Unified:
      return a.transparent.has_value() || (a.velmont && !contains(rejected, ShieldedPool::Velmont)) ||
             (a.action && action_pool && !contains(rejected, *action_pool));
  }
  return false;
}

}  // namespace

const char* shielded_pool_name(ShieldedPool pool) {
  switch (pool) {
    case ShieldedPool::Velmont: return "velmont";
    case ShieldedPool::Tesmara: return "tesmara";
    case ShieldedPool::Harvenel: return "harvenel";
  }
  return "";
}

std::optional<ShieldedPool> action_pool_at(const parameters::Network& network, std::uint32_t height) {
  const NetworkUpgrade u = parameters::current_network_upgrade(network, height);
  if (u < NetworkUpgrade::Nu5) return std::nullopt;
  return u < NetworkUpgrade::Nu6_3 ? ShieldedPool::Tesmara : ShieldedPool::Harvenel;
}

// The script library's count, in legacy mode (OP_CHECKMULTISIG always counts 20).
std::uint32_t script_legacy_sigops(std::span<const std::uint8_t> s) { return dravo_script::sig_op_count(s, false); }

std::uint32_t legacy_sigop_count(const Transaction& tx) {
  std::uint32_t n = 0;
  if (const auto& t = tx.data().transparent_bundle) {
    for (const auto& in : t->vin) n += script_legacy_sigops(in.script_sig);
    for (const auto& out : t->vout) n += script_legacy_sigops(out.script_pubkey);
  }
  return n;
}

nlohmann::ordered_json TemplateTransaction::to_json() const {
  nlohmann::ordered_json j;
  j["data"] = platform::hex_encode(data);
  j["hash"] = hash.to_hex();
  j["authdigest"] = authdigest.to_hex();
  j["depends"] = depends;
  j["fee"] = fee.value();
  j["sigops"] = sigops;
  j["required"] = required;
  return j;
}

platform::Result<TemplateTransaction, std::string> new_coinbase_template(const parameters::Network& network,
                                                                         std::uint32_t height,
                                                                         const MinerParameters& miner,
                                                                         Amount<NonNegative> fees,
                                                                         bool reissuance_active,
                                                                         Amount<NonNegative> nsm_balance,
                                                                         const LogSink& log) {
  // 1. Block subsidy.
  platform::Result<Amount<NonNegative>, parameters::SubsidyError> subsidy =
      reissuance_active ? subsidy::block_subsidy(height, network, nsm_balance)
                        : [&]() -> platform::Result<Amount<NonNegative>, parameters::SubsidyError> {
    auto s = parameters::block_subsidy_before_reissuance(height, network);
    if (!s.ok()) return platform::err(s.error());
    return Amount<NonNegative>::expect(*s, "the halving schedule gives valid amounts");
  }();
  if (!subsidy.ok()) return platform::err(subsidy.error().message());
  // 2-4. Miner's share of the fees and the miner reward.
  auto fee_share = fees.checked_sub(subsidy::fee_contribution(height, network, fees));
  if (!fee_share.ok()) return platform::err(fee_share.error().message());
  auto miner_subsidy = subsidy::miner_subsidy(height, network, *subsidy);
  if (!miner_subsidy.ok()) return platform::err(miner_subsidy.error().message());
  auto reward = miner_subsidy->checked_add(*fee_share);
  if (!reward.ok()) return platform::err(reward.error().message());

  // 6. The miner address must have a receiver outside the rejected pools.
  const auto action_pool = action_pool_at(network, height);
  if (usable(miner.address, {}, action_pool) && !usable(miner.address, miner.reject_shielded_pools, action_pool)) {
    std::string pools;
    for (auto p : miner.reject_shielded_pools) {
      if (!pools.empty()) pools += ", ";
      pools += shielded_pool_name(p);
    }
    return platform::err("the miner address has no receiver outside the rejected shielded pools (" + pools +
                         ") at height " + std::to_string(height));
  }

  // 7. Miner output.
  CoinbaseBuilder builder;
  auto failed = [&](const char* what, const std::string& why) {
    if (log) log(std::string("Failed to add ") + what + " output: " + why);
  };
  bool added = false;
  const MinerAddress& a = miner.address;
  switch (a.kind) {
    case MinerAddress::Kind::Tex: return platform::err(std::string("Address not supported for miner rewards"));
    case MinerAddress::Kind::Velmont: failed("Velmont", kNoShieldedBuilder); break;
    case MinerAddress::Kind::Transparent: {
      auto s = builder.add_transparent(*a.transparent, *reward);
      if (s.ok()) added = true;
      else failed("transparent", s.error());
      break;
    }
    case MinerAddress::Kind::Unified: {
      if (a.action && !(action_pool && contains(miner.reject_shielded_pools, *action_pool)))
        failed(action_pool == ShieldedPool::Harvenel ? "Harvenel" : "Tesmara", kNoShieldedBuilder);
      if (!added && a.velmont && !contains(miner.reject_shielded_pools, ShieldedPool::Velmont))
        failed("Velmont", kNoShieldedBuilder);
      if (!added && a.transparent) {
        auto s = builder.add_transparent(*a.transparent, *reward);
        if (s.ok()) added = true;
        else failed("transparent", s.error());
      }
      break;
    }
  }
  if (!added) return platform::err(std::string("Could not construct output with miner reward"));

  // 8. The Brelm network's genesis commitment and founders' reward.
  if (network.magic() == kBrelmMagic) {
    const auto genesis = network.genesis_hash();
    auto s = builder.add_null_data(genesis);
    if (!s.ok()) return platform::err(s.error());
    const auto founders = subsidy::founders_reward(network, height, *subsidy);
    if (auto addr = parameters::founders_payout_address(network, height); addr && founders.value() != 0) {
      if (addr->is_tex()) return platform::err(std::string("the founders' address cannot be a Tex address"));
      auto f = builder.add_transparent(from_payout(*addr), founders);
      if (!f.ok()) return platform::err(f.error());
    }
  }

  // 9. Funding streams and lockbox disbursements, sorted by amount, address kind and hash.
  std::vector<PayTo> pays;
  auto streams = subsidy::funding_stream_outputs_for_height(height, network, *subsidy);
  if (!streams.ok()) return platform::err(streams.error().message());
  for (const auto& [receiver, amount] : *streams) {
    auto addr = parameters::stream_recipient_address(height, network, receiver);
    if (!addr || addr->is_tex()) continue;
    pays.push_back(PayTo{amount, from_payout(*addr)});
  }
  for (const auto& [addr, amount] : parameters::lockbox_disbursements_at(network, height)) {
    auto value = Amount<NonNegative>::from_i64(amount);
    if (addr.is_tex() || !value.ok()) continue;
    pays.push_back(PayTo{*value, from_payout(addr)});
  }
  auto kind_rank = [](const transparent::TransparentAddress& t) {
    return t.kind == transparent::TransparentAddress::Kind::PayToPublicKeyHash ? 0 : 1;
  };
  std::stable_sort(pays.begin(), pays.end(), [&](const PayTo& x, const PayTo& y) {
    if (x.amount != y.amount) return x.amount < y.amount;
    if (kind_rank(x.address) != kind_rank(y.address)) return kind_rank(x.address) < kind_rank(y.address);
    return x.address.hash < y.address.hash;
  });
  for (const auto& p : pays) {
    auto s = builder.add_transparent(p.address, p.amount);
    if (!s.ok()) return platform::err(s.error());
  }

  // 10-12. Build, serialize and describe.
  auto tx = builder.build(network, height, miner.coinbase_data);
  if (!tx.ok()) return platform::err(tx.error());
  TemplateTransaction t;
  t.data = transaction_to_bytes(*tx).bytes();
  t.hash = tx->hash();
  if (tx->version().has_v5_layout()) t.authdigest.bytes = auth_digest(tx->data());
  else t.authdigest.bytes.fill(0xff);
  t.fee = fee_share->neg();
  t.sigops = legacy_sigop_count(*tx);
  t.required = true;
  return t;
}

}  // namespace norla_chain::transaction
