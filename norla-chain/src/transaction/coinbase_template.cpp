/*
 * Builds the coinbase transaction for a block template. The block subsidy and the fees give the
 * miner's reward, which is paid to the first receiver of the miner address that the builder
 * accepts; network-specific outputs, funding streams and lockbox disbursements follow. Outputs are
 * added to one builder in that order, and the build then consumes it. The result is serialized and
 * parsed again, and the parsed form supplies the signature operation count and the authorizing
 * digest. A failed miner receiver may fall back to the next one, while a refusal of a later output
 * ends the whole construction.
 */
#include "norla_chain/transaction/coinbase_template.hpp"

#include <algorithm>

#include "dravo_primitives/builder.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_script/script.hpp"
#include "dravo_transparent/script.hpp"
#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/parameters/subsidy_check.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "platform/hex.hpp"
#include "tesmara/builder.hpp"
#include "velmont_crypto/prover.hpp"

namespace norla_chain::transaction {

namespace {

using parameters::NetworkUpgrade;
// Networks with this magic get the genesis commitment and founders' outputs.
constexpr parameters::Magic kBrelmMagic = {'B', 'R', 'E', '2'};

// Why one output was not added. The miner-output fallback logs it and tries the next receiver; every
// other output turns it into the template's `Output` kind.
namespace output_error {
// Given for an address that library_address cannot express, such as a TEX address.
struct InvalidTransparentAddress {
  static constexpr std::string_view kName = "InvalidTransparentAddress";
  std::string message() const { return "invalid transparent address for an output"; }
};
// Given when the 43 address bytes do not decode.
struct InvalidVelmontAddress {
  static constexpr std::string_view kName = "InvalidVelmontAddress";
  std::string message() const { return "invalid Velmont payment address"; }
};
// Velmont outputs are proven with the node's Output parameters.
struct NoVelmontParameters {
  // Checked before the builder is called, so a missing prover shows up when the output is added
  // and not during the build.
  static constexpr std::string_view kName = "NoVelmontParameters";
  std::string message() const { return "the Velmont proving parameters are not loaded"; }
};
struct InvalidTesmaraReceiver {
  static constexpr std::string_view kName = "InvalidTesmaraReceiver";
  std::string message() const { return "invalid Tesmara receiver"; }
};
// Likewise found before the builder sees the output; it covers Tesmara and Harvenel alike.
struct NoActionProvingKeys {
  static constexpr std::string_view kName = "NoActionProvingKeys";
  std::string message() const { return "the action proving keys are not loaded"; }
};
// The protocol library's builder refused the output.
struct Builder {
  static constexpr std::string_view kName = "Builder";
  dravo_primitives::BuilderError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Builder(\"" + error.message() + "\")"; }
};
}  // namespace output_error
using OutputError = platform::ErrorKinds<output_error::InvalidTransparentAddress, output_error::InvalidVelmontAddress,
                                         output_error::NoVelmontParameters, output_error::InvalidTesmaraReceiver,
                                         output_error::NoActionProvingKeys, output_error::Builder>;

// Collected first and added later, because these outputs have to be sorted before they reach the
// builder.
struct PayTo {
  Amount<NonNegative> amount;
  transparent::TransparentAddress address;
};

// A kind that is neither of the two hash kinds becomes Tex. The network kind is carried over by
// its number, so both enums must number their values alike.
transparent::TransparentAddress from_payout(const parameters::PayoutAddress& p) {
  transparent::TransparentAddress a;
  a.kind = p.kind() == parameters::PayoutAddress::Kind::PayToPublicKeyHash ? transparent::TransparentAddress::Kind::PayToPublicKeyHash
           : p.kind() == parameters::PayoutAddress::Kind::PayToScriptHash ? transparent::TransparentAddress::Kind::PayToScriptHash
                                                                          : transparent::TransparentAddress::Kind::Tex;
  a.network_kind = static_cast<transparent::NetworkKind>(static_cast<std::uint8_t>(p.network_kind()));
  a.hash = p.hash();
  return a;
}

// The protocol library's view of this network: the same activation heights, so the same branch,
// version, expiry and Velmont rules at every height.
std::optional<dravo_protocol::WalletNetwork> library_network(const parameters::Network& network, std::uint32_t height) {
  using W = dravo_protocol::NetworkUpgrade;
  // Must stay in activation order, earliest first: the backward walk below treats the entries
  // after an upgrade as the later ones.
  static constexpr std::pair<NetworkUpgrade, W> kUpgrades[] = {
      {NetworkUpgrade::Cravensole, W::Cravensole}, {NetworkUpgrade::Velmont, W::Velmont},
      {NetworkUpgrade::Farrund, W::Farrund},       {NetworkUpgrade::Lunderset, W::Lunderset},
      {NetworkUpgrade::Worsel, W::Worsel},         {NetworkUpgrade::Nu5, W::Nu5},
      {NetworkUpgrade::Nu6, W::Nu6},               {NetworkUpgrade::Nu6_1, W::Nu6_1},
      {NetworkUpgrade::Nu6_2, W::Nu6_2},           {NetworkUpgrade::Nu6_3, W::Nu6_3},
      {NetworkUpgrade::Nu7, W::Nu7}};
  // Upgrades past the library's last one have no branch id it could write.
  if (parameters::current_network_upgrade(network, height) > NetworkUpgrade::Nu7) return std::nullopt;
  // A network may activate a later upgrade without listing the earlier ones: each upgrade is in force
  // from the lowest height of itself or any later upgrade.
  dravo_protocol::WalletNetwork::RegtestHeights heights{};
  std::optional<std::uint32_t> from;
  // Walks from the last upgrade to the first, carrying the lowest height seen so far. With Nu5 at
  // 100 and Nu6 at 50, Nu5 gets 50, and so do earlier upgrades that list no lower height. Upgrades
  // after the last one listed stay empty, which leaves them inactive.
  for (auto it = std::rbegin(kUpgrades); it != std::rend(kUpgrades); ++it) {
    if (auto h = parameters::network_upgrade_activation_height(it->first, network); h && (!from || *h < *from)) from = *h;
    // Indexed by the library's own enum value, so its numbering need not follow the table's order.
    heights[static_cast<std::size_t>(it->second)] = from;
  }
  return dravo_protocol::WalletNetwork::regtest(heights);
}

std::optional<dravo_transparent::TransparentAddress> library_address(const transparent::TransparentAddress& a) {
  using K = transparent::TransparentAddress::Kind;
  // Just the two hash kinds have a library form; a TEX address gives nothing, and add_transparent
  // turns that into an error.
  if (a.kind == K::PayToPublicKeyHash) return dravo_transparent::TransparentAddress::public_key_hash(a.hash);
  if (a.kind == K::PayToScriptHash) return dravo_transparent::TransparentAddress::script_hash(a.hash);
  return std::nullopt;
}

// The coinbase under construction, over the protocol library's coinbase builder.
class CoinbaseBuilder {
 public:
  // The height and the optional extra push are fixed here, before any output is added.
  CoinbaseBuilder(const dravo_protocol::WalletNetwork& network, std::uint32_t height,
                  std::optional<dravo_transparent::PushValue> extra)
      : builder_(network, height, dravo_primitives::BuildMode::coinbase(std::move(extra))) {}

  platform::Status<OutputError> add_transparent(const transparent::TransparentAddress& to, Amount<NonNegative> value) {
    // The address conversion is the one failure reported here; the amount is passed on as it is.
    auto address = library_address(to);
    if (!address) return platform::err(OutputError(output_error::InvalidTransparentAddress{}));
    builder_.add_transparent_output(*address, value.as_u64());
    return {};
  }
  platform::Status<OutputError> add_null_data(std::span<const std::uint8_t> data) {
    if (auto s = builder_.add_null_data_output(data); !s.ok())
      return platform::err(OutputError(output_error::Builder{s.error()}));
    return {};
  }
  platform::Status<OutputError> add_velmont(const std::array<std::uint8_t, 43>& to, Amount<NonNegative> value,
                                            const velmont_crypto::Memo& memo, bool have_parameters) {
    auto address = velmont_crypto::velmont_payment_address_from_bytes(to);
    // The address is checked before the parameters, so a malformed address is reported as such
    // even when no prover is loaded.
    if (!address) return platform::err(OutputError(output_error::InvalidVelmontAddress{}));
    if (!have_parameters) return platform::err(OutputError(output_error::NoVelmontParameters{}));
    // The all-zero outgoing viewing key: anybody can recover a coinbase output.
    const std::array<std::uint8_t, 32> zero_ovk{};
    if (auto s = builder_.add_velmont_output(zero_ovk, *address, value.as_u64(), memo); !s.ok())
      return platform::err(OutputError(output_error::Builder{s.error()}));
    return {};
  }
  platform::Status<OutputError> add_action(ShieldedPool pool, const std::array<std::uint8_t, 43>& to,
                                           Amount<NonNegative> value, const velmont_crypto::Memo& memo,
                                           bool have_keys) {
    // Harvenel and Tesmara receivers share this address format; the pool argument alone decides
    // which kind of output is added.
    auto address = ::tesmara::TesmaraAddress::from_raw_bytes(to);
    if (!address) return platform::err(OutputError(output_error::InvalidTesmaraReceiver{}));
    if (!have_keys) return platform::err(OutputError(output_error::NoActionProvingKeys{}));
    // The all-zero outgoing viewing key, as for Velmont outputs.
    const ::tesmara::OutgoingViewingKey zero_ovk(::tesmara::Bytes32{});
    ::tesmara::Memo m;
    // Copies between the two libraries' memo types. std::copy checks no length, so m must be at
    // least as long as memo.
    std::copy(memo.begin(), memo.end(), m.begin());
    auto s = pool == ShieldedPool::Harvenel ? builder_.add_harvenel_output(zero_ovk, *address, value.as_u64(), m)
                                            : builder_.add_tesmara_output(zero_ovk, *address, value.as_u64(), m);
    if (!s.ok()) return platform::err(OutputError(output_error::Builder{s.error()}));
    return {};
  }

  platform::Result<dravo_primitives::BuiltTransaction, CoinbaseTemplateError> build(
      const velmont_crypto::VelmontProver* prover, const ::tesmara::ActionProvingKeys* action_prover) && {
    // The library takes the prover by reference, so a null pointer is replaced by an empty prover.
    // The caller passes have_parameters as false in that case, so add_velmont has already refused
    // Velmont outputs.
    static const velmont_crypto::VelmontProver kNoParameters{};
    // Consumes the builder, so no output can be added afterwards and build can run only once. The
    // empty lists hold the keys, of which a coinbase needs none.
    auto built = std::move(builder_).build({}, {}, velmont_crypto::velmont_os_rng(), prover ? *prover : kNoParameters,
                                           {}, action_prover);
    if (!built.ok())
      return platform::err(CoinbaseTemplateError(coinbase_template_error::Build{built.error().message()}));
    return std::move(built.value());
  }

 private:
  dravo_primitives::TransactionBuilder builder_;
};

// The transparent outputs paying a height's funding streams and one-time lockbox disbursements, unsorted:
// an entry without an address, with an amount out of range or to a TEX address pays nothing.
std::vector<PayTo> coinbase_funding_outputs(std::uint32_t height, const parameters::Network& network,
                                            const subsidy::FundingStreamValues& values,
                                            const std::vector<std::pair<parameters::PayoutAddress, parameters::Amount>>& disbursements) {
  std::vector<PayTo> pays;
  auto pay = [&](const parameters::PayoutAddress& addr, std::int64_t amount) {
    // Checks the range first, as the amounts arrive as plain signed integers; a negative one is
    // dropped here.
    auto value = Amount<NonNegative>::from_i64(amount);
    if (!value.ok() || addr.is_tex()) return;
    pays.push_back(PayTo{*value, from_payout(addr)});
  };
  for (const auto& [receiver, amount] : values) {
    auto addr = parameters::stream_recipient_address(height, network, receiver);
    // A receiver with no address at this height is skipped, and its amount is not given to anyone
    // else.
    if (!addr) continue;
    pay(*addr, amount.value());
  }
  // Disbursements go through the same filter as the streams and join the same list, so the caller
  // sorts the two together.
  for (const auto& [addr, amount] : disbursements) pay(addr, amount);
  return pays;
}

// The miner reward to a transparent address; a refusal answers false and its error is dropped.
bool add_miner_transparent_output(CoinbaseBuilder& builder, const transparent::TransparentAddress& to,
                                  Amount<NonNegative> reward) {
  return builder.add_transparent(to, reward).ok();
}

// A builder step's failure as the coinbase construction's text error.
CoinbaseTemplateError coinbase_error_from_display(const OutputError& failure) {
  return CoinbaseTemplateError(coinbase_template_error::Output{failure.message()});
}

bool contains(const std::vector<ShieldedPool>& pools, ShieldedPool p) {
  return std::find(pools.begin(), pools.end(), p) != pools.end();
}

// Tells whether an address has a receiver outside the rejected pools, without trying to add an
// output. The caller runs it with and without the rejected list to see whether the rejection made
// the difference.
bool usable(const MinerAddress& a, const std::vector<ShieldedPool>& rejected, std::optional<ShieldedPool> action_pool) {
  switch (a.kind) {
    case MinerAddress::Kind::Velmont: return !contains(rejected, ShieldedPool::Velmont);
    case MinerAddress::Kind::Transparent:
    // A TEX address counts as usable so that the rejected-pools check lets it through and the
    // miner step can report its own error for it.
    case MinerAddress::Kind::Tex: return true;
    case MinerAddress::Kind::Unified:
      // One acceptable receiver is enough. The action receiver counts only when the height has an
      // action pool: before Nu5, a unified address with nothing else is not usable.
      return a.transparent.has_value() || (a.velmont && !contains(rejected, ShieldedPool::Velmont)) ||
             (a.action && action_pool && !contains(rejected, *action_pool));
  }
  return false;
}

}  // namespace

// These names are joined into the rejected-pools error.
const char* shielded_pool_name(ShieldedPool pool) {
  switch (pool) {
    case ShieldedPool::Velmont: return "velmont";
    case ShieldedPool::Tesmara: return "tesmara";
    case ShieldedPool::Harvenel: return "harvenel";
  }
  return "";
}

// Relies on the upgrade enum being in activation order: nothing before Nu5, Tesmara from Nu5 until
// just before Nu6_3, Harvenel from Nu6_3 on.
std::optional<ShieldedPool> action_pool_at(const parameters::Network& network, std::uint32_t height) {
  const NetworkUpgrade u = parameters::current_network_upgrade(network, height);
  if (u < NetworkUpgrade::Nu5) return std::nullopt;
  return u < NetworkUpgrade::Nu6_3 ? ShieldedPool::Tesmara : ShieldedPool::Harvenel;
}

// The script library's count, in legacy mode (OP_CHECKMULTISIG always counts 20).
std::uint32_t script_legacy_sigops(std::span<const std::uint8_t> s) { return dravo_script::sig_op_count(s, false); }

// Counts input and output scripts alike, the coinbase input's own script included. A transaction
// without a transparent bundle counts 0.
std::uint32_t legacy_sigop_count(const Transaction& tx) {
  std::uint32_t n = 0;
  if (const auto& t = tx.data().transparent_bundle) {
    for (const auto& in : t->vin) n += script_legacy_sigops(in.script_sig);
    for (const auto& out : t->vout) n += script_legacy_sigops(out.script_pubkey);
  }
  return n;
}

platform::Result<TemplateTransaction, CoinbaseTemplateError> new_coinbase_template(
    const parameters::Network& network, std::uint32_t height, const MinerParameters& miner, Amount<NonNegative> fees,
    bool reissuance_active, Amount<NonNegative> nsm_balance, const LogSink& log,
    const velmont_crypto::VelmontProver* velmont_prover, const ::tesmara::ActionProvingKeys* action_prover) {
  namespace ce = coinbase_template_error;
  using E = CoinbaseTemplateError;
  // 1. Block subsidy.
  platform::Result<Amount<NonNegative>, parameters::SubsidyError> subsidy =
      reissuance_active ? subsidy::block_subsidy(height, network, nsm_balance)
                        : [&]() -> platform::Result<Amount<NonNegative>, parameters::SubsidyError> {
    // This path does not use nsm_balance; only the reissuance path takes it into account.
    auto s = parameters::block_subsidy_before_reissuance(height, network);
    if (!s.ok()) return platform::err(s.error());
    return Amount<NonNegative>::expect(*s, "the halving schedule gives valid amounts");
  }();
  if (!subsidy.ok()) return platform::err(E(ce::Subsidy{subsidy.error().message()}));
  // 2-4. Miner's share of the fees and the miner reward.
  auto fee_share = fees.checked_sub(subsidy::fee_contribution(height, network, fees));
  if (!fee_share.ok()) return platform::err(E(ce::Amount{fee_share.error().message()}));
  auto miner_subsidy = subsidy::miner_subsidy(height, network, *subsidy);
  if (!miner_subsidy.ok()) return platform::err(E(ce::Amount{miner_subsidy.error().message()}));
  // Checked addition, so a reward outside the valid amount range is returned as an error before
  // anything is built.
  auto reward = miner_subsidy->checked_add(*fee_share);
  if (!reward.ok()) return platform::err(E(ce::Amount{reward.error().message()}));

  // 5. The library's coinbase builder, carrying the coinbase data as one push after the height.
  const auto library = library_network(network, height);
  // Empty when the height's upgrade is later than Nu7.
  if (!library) return platform::err(E(ce::MissingUpgrade{}));
  std::optional<dravo_transparent::PushValue> extra;
  // With empty data extra stays unset, so no push is requested, not even an empty one.
  if (!miner.coinbase_data.empty()) {
    extra = dravo_transparent::push_value_from_bytes(miner.coinbase_data);
    if (!extra) return platform::err(E(ce::CoinbaseDataTooLong{}));
  }
  CoinbaseBuilder builder(*library, height, std::move(extra));
  velmont_crypto::Memo memo{};
  // The memo starts as all zeros, so only the first byte has to be set when the miner gave none.
  if (miner.memo) memo = *miner.memo;
  else memo[0] = 0xF6;  // the empty memo

  // 6. The miner address must have a receiver outside the rejected pools.
  const auto action_pool = action_pool_at(network, height);
  // Two questions: could the address be paid at all, and can it still be once the rejected pools
  // are ruled out? Only a yes followed by a no blames the rejection. An address that was unusable
  // from the start goes on and ends as NoMinerOutput or, if its receiver is refused, with that
  // refusal logged first.
  if (usable(miner.address, {}, action_pool) && !usable(miner.address, miner.reject_shielded_pools, action_pool)) {
    std::string pools;
    for (auto p : miner.reject_shielded_pools) {
      if (!pools.empty()) pools += ", ";
      pools += shielded_pool_name(p);
    }
    return platform::err(E(ce::RejectedPools{std::move(pools), height}));
  }

  // 7. Miner output.
  bool added = false;
  // Takes the outcome of an add that has already run, since arguments are evaluated before the
  // call. A failure is logged, if a log is set, and does not return, which is what allows the next
  // receiver to be tried.
  auto attempt = [&](const char* failure_prefix, platform::Status<OutputError> s) {
    if (s.ok()) added = true;
    else if (log) log(failure_prefix + s.error().message());
  };
  const bool have_velmont_parameters = velmont_prover != nullptr;
  const MinerAddress& a = miner.address;
  switch (a.kind) {
    // Refused outright, with no fallback.
    case MinerAddress::Kind::Tex: return platform::err(E(ce::TexMinerAddress{}));
    case MinerAddress::Kind::Velmont:
      // The receiver is dereferenced unchecked, so an address of this kind must carry one. There
      // is no second receiver to try: a failure here ends in NoMinerOutput.
      attempt("Failed to add Velmont output: ", builder.add_velmont(*a.velmont, *reward, memo, have_velmont_parameters));
      break;
    case MinerAddress::Kind::Transparent:
      // A refusal leaves added false without a log line, and the check after the switch reports
      // it.
      added = add_miner_transparent_output(builder, *a.transparent, *reward);
      break;
    case MinerAddress::Kind::Unified: {
      // Order of preference is action pool, Velmont, then transparent. The later steps test added
      // first, so the reward is paid at most once. Without an action pool at this height the
      // rejected list is not consulted here.
      if (a.action && !(action_pool && contains(miner.reject_shielded_pools, *action_pool))) {
        // Heights without an action pool try Tesmara, whose builder is then absent.
        const ShieldedPool pool = action_pool.value_or(ShieldedPool::Tesmara);
        attempt(pool == ShieldedPool::Harvenel ? "Failed to add Harvenel output: " : "Failed to add Tesmara output: ",
                builder.add_action(pool, *a.action, *reward, memo, action_prover != nullptr));
      }
      if (!added && a.velmont && !contains(miner.reject_shielded_pools, ShieldedPool::Velmont))
        attempt("Failed to add Velmont output: ", builder.add_velmont(*a.velmont, *reward, memo, have_velmont_parameters));
      // The last resort; the rejected list names shielded pools and so does not apply to it.
      if (!added && a.transparent)
        attempt("Failed to add transparent output: ", builder.add_transparent(*a.transparent, *reward));
      break;
    }
  }
  // Catches every way the switch can finish without an output. Later steps can therefore rely on
  // the miner having been paid.
  if (!added) return platform::err(E(ce::NoMinerOutput{}));

  // 8. The Brelm network's genesis commitment and founders' reward.
  if (network.magic() == kBrelmMagic) {
    const auto genesis = network.genesis_hash();
    // The genesis hash goes into a data output that carries no payment; unlike a miner receiver, a
    // refusal here ends the construction.
    auto s = builder.add_null_data(genesis);
    if (!s.ok()) return platform::err(coinbase_error_from_display(s.error()));
    const auto founders = subsidy::founders_reward(network, height, *subsidy);
    // No output is added when the height has no founders' address or the amount is zero.
    if (auto addr = parameters::founders_payout_address(network, height); addr && founders.value() != 0) {
      // Checked here because the builder would refuse it with the general transparent-address
      // error.
      if (addr->is_tex()) return platform::err(E(ce::TexFoundersAddress{}));
      // Added before the funding outputs and not sorted with them, so it keeps its place right
      // after the data output.
      auto f = builder.add_transparent(from_payout(*addr), founders);
      if (!f.ok()) return platform::err(E(ce::Output{f.error().message()}));
    }
  }

  // 9. Funding streams and lockbox disbursements, sorted by amount, address kind and hash.
  auto streams = subsidy::funding_stream_outputs_for_height(height, network, *subsidy);
  if (!streams.ok()) return platform::err(E(ce::FundingStreams{streams.error().message()}));
  // Disbursements are looked up by height and merged with the streams, so that one sort covers
  // both.
  auto pays = coinbase_funding_outputs(height, network, *streams, parameters::lockbox_disbursements_at(network, height));
  // TEX entries were dropped while collecting, so rank 1 can only be a script hash here.
  auto kind_rank = [](const transparent::TransparentAddress& t) {
    return t.kind == transparent::TransparentAddress::Kind::PayToPublicKeyHash ? 0 : 1;
  };
  // Gives the outputs an order that does not depend on how they were collected. Amounts of 5 to a
  // script hash, 5 to a key hash and 3 to a script hash come out as 3, then 5 to the key hash,
  // then 5 to the script hash. Entries that tie on all three keys pay the same amount to the same
  // kind and hash, so their relative order does not matter.
  std::stable_sort(pays.begin(), pays.end(), [&](const PayTo& x, const PayTo& y) {
    if (x.amount != y.amount) return x.amount < y.amount;
    if (kind_rank(x.address) != kind_rank(y.address)) return kind_rank(x.address) < kind_rank(y.address);
    return x.address.hash < y.address.hash;
  });
  for (const auto& p : pays) {
    auto s = builder.add_transparent(p.address, p.amount);
    // No fallback as for the miner: the first refused payment ends the construction, so a template
    // never lacks one of the collected outputs.
    if (!s.ok()) return platform::err(coinbase_error_from_display(s.error()));
  }

  // 10-12. Build with no keys and no fee, serialize and describe.
  auto built = std::move(builder).build(velmont_prover, action_prover);
  if (!built.ok()) return platform::err(std::move(built).error());
  auto bytes = dravo_primitives::transaction_to_bytes(built->transaction.data());
  if (!bytes.ok()) return platform::err(E(ce::Encoding{bytes.error().message}));
  // Parses the bytes just written with the node's own reader, so a transaction it cannot read is
  // not handed out.
  auto tx = read_chain_transaction(*bytes);
  if (!tx.ok()) return platform::err(E(ce::Encoding{tx.error().message()}));
  TemplateTransaction t;
  // Moved only now, because the parse above reads from these bytes.
  t.data = std::move(bytes.value());
  // The id comes from the library's built transaction, while the digest and the count below come
  // from the parsed one.
  t.hash.bytes = built->transaction.txid().bytes;
  // Versions without the v5 layout get a digest filled with 0xff bytes.
  if (tx->version().has_v5_layout()) t.authdigest.bytes = tx->auth_digest();
  else t.authdigest.bytes.fill(0xff);
  // Negated: a share of 400 is reported as -400, since the coinbase pays the fees out instead of
  // adding to them.
  t.fee = fee_share->neg();
  // Covers all transparent outputs added above, so it has to be counted on the finished
  // transaction.
  t.sigops = legacy_sigop_count(*tx);
  t.required = true;
  return t;
}

}  // namespace norla_chain::transaction
