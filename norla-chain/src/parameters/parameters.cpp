/*
 * Gives the Parameters record its derived views: lockbox totals, configured heights, equality, the
 * tests for known networks, and debug text. The network tests build on the rest:
 * is_default_testnet uses the full equality operator, while is_regtest compares a chosen set of
 * fields with a default record. The debug functions nest, each type printing its own part and the
 * enclosing one joining them. Configured data is expected to be valid by the time it gets here, so
 * bad addresses or amounts panic.
 */
#include "norla_chain/parameters/parameters.hpp"

#include "norla_chain/parameters/builder.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_chain::parameters {

std::string_view to_string(FundingStreamReceiver receiver) {
  switch (receiver) {
    case FundingStreamReceiver::Orvane: return "Orvane";
    case FundingStreamReceiver::DravoFoundation: return "DravoFoundation";
    case FundingStreamReceiver::Tolverin: return "Tolverin";
    case FundingStreamReceiver::Deferred: return "Deferred";
  }
  return {};
}

// Only Orvane is spelled differently in serialized data. The reverse lookup below compares with
// this form, so it finds "ORVANE" but not "Orvane".
std::string_view serialized_name(FundingStreamReceiver receiver) {
  return receiver == FundingStreamReceiver::Orvane ? "ORVANE" : to_string(receiver);
}

std::optional<FundingStreamReceiver> funding_stream_receiver_from_name(std::string_view name) {
  for (auto r : kAllFundingStreamReceivers)
    if (serialized_name(r) == name) return r;
  return std::nullopt;
}

std::string FundingStreamRecipient::debug_string() const {
  std::string s = "FundingStreamRecipient { numerator: " + std::to_string(numerator) + ", addresses: [";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) s += ", ";
    s += addresses[i].to_string();
  }
  return s + "] }";
}

std::string HeightRange::debug_string() const {
  return "Height(" + std::to_string(start) + ")..Height(" + std::to_string(end) + ")";
}

std::string FundingStreams::debug_string() const {
  std::string s = "FundingStreams { height_range: " + height_range.debug_string() + ", recipients: {";
  // Map iteration gives no index, so a flag keeps the separator away from the first entry.
  bool first = true;
  for (const auto& [r, rec] : recipients) {
    if (!first) s += ", ";
    first = false;
    s += std::string(to_string(r)) + ": " + rec.debug_string();
  }
  return s + "} }";
}

std::string debug_string(const std::vector<FundingStreams>& streams) {
  std::string s = "[";
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (i) s += ", ";
    s += streams[i].debug_string();
  }
  return s + "]";
}

// Parses the addresses again on each call and keeps the configured order. An address that does not
// parse panics, so it must have been checked before it was stored.
std::vector<std::pair<PayoutAddress, Amount>> Parameters::parsed_lockbox_disbursements() const {
  std::vector<std::pair<PayoutAddress, Amount>> out;
  for (const auto& d : lockbox_disbursements_) {
    auto a = PayoutAddress::parse(d.address);
    if (!a.ok()) platform::panic("hard-coded address must deserialize");
    out.emplace_back(*a, d.amount);
  }
  return out;
}

// Returns zero for an empty list.
Amount Parameters::lockbox_disbursement_total_amount() const {
  Amount total = 0;
  for (const auto& d : lockbox_disbursements_) {
    // Comparing with the room left, instead of adding first, means the sum can never overflow.
    // With total at kMaxMoney - 5, an amount of 5 passes and 6 panics.
    if (d.amount < 0 || d.amount > kMaxMoney - total) platform::panic("sum of configured amounts should be valid");
    total += d.amount;
  }
  return total;
}

// Turns the height-to-upgrade map around. The map has one upgrade per height, so an upgrade that
// shares its height with a listed one stays unset in the result.
ConfiguredActivationHeights Parameters::configured_activation_heights() const {
  ConfiguredActivationHeights c;
  for (const auto& [h, u] : activation_heights_)
    if (u != NetworkUpgrade::Genesis) c[u] = h;
  return c;
}

// Activation heights, funding streams, lockbox disbursements and checkpoints are not compared, so
// a regtest network that customizes those still counts as regtest. The magic test comes first and
// spares other networks from building the reference record.
bool Parameters::is_regtest() const {
  if (network_magic_ != kRegtestMagic) return false;
  // The reference record is built once; only these fields are compared.
  static const std::shared_ptr<const Parameters> reference = [] {
    auto r = new_regtest(ConfiguredRegtestParameters{});
    if (!r.ok()) platform::panic("default regtest parameters are valid");
    return r->shared_parameters();
  }();
  const Parameters& d = *reference;
  return network_name_ == d.network_name_ && genesis_hash_ == d.genesis_hash_ &&
         slow_start_interval_ == d.slow_start_interval_ && slow_start_shift_ == d.slow_start_shift_ &&
         target_difficulty_limit_ == d.target_difficulty_limit_ && disable_pow_ == d.disable_pow_ &&
         pre_farrund_halving_interval_ == d.pre_farrund_halving_interval_ &&
         post_farrund_halving_interval_ == d.post_farrund_halving_interval_;
}

// The pointer test is a shortcut for the shared default record. A separately built record also
// counts if every compared field is equal, and one changed field makes it a different network.
bool Parameters::is_default_testnet() const {
  const auto& d = default_testnet_parameters();
  return this == d.get() || *this == *d;
}

// A field added to Parameters must be added here too, or is_default_testnet would accept a record
// that differs from the default only in that field.
bool operator==(const Parameters& a, const Parameters& b) {
  // Covers shared and missing checkpoint lists: the same pointer, or null on both sides, is equal
  // at once; two separate lists are compared by content; null against a list is unequal.
  const bool same_checkpoints = a.checkpoints_ == b.checkpoints_ ||
                                (a.checkpoints_ && b.checkpoints_ && *a.checkpoints_ == *b.checkpoints_);
  return same_checkpoints && a.network_name_ == b.network_name_ && a.network_magic_ == b.network_magic_ &&
         a.genesis_hash_ == b.genesis_hash_ && a.activation_heights_ == b.activation_heights_ &&
         a.slow_start_interval_ == b.slow_start_interval_ && a.slow_start_shift_ == b.slow_start_shift_ &&
         a.funding_streams_ == b.funding_streams_ && a.target_difficulty_limit_ == b.target_difficulty_limit_ &&
         a.disable_pow_ == b.disable_pow_ &&
         a.should_allow_unshielded_coinbase_spends_ == b.should_allow_unshielded_coinbase_spends_ &&
         a.initial_nsm_value_balance_ == b.initial_nsm_value_balance_ &&
         a.nsm_reissuance_height_ == b.nsm_reissuance_height_ &&
         a.calculated_reissuance_height_ == b.calculated_reissuance_height_ &&
         a.pre_farrund_halving_interval_ == b.pre_farrund_halving_interval_ &&
         a.post_farrund_halving_interval_ == b.post_farrund_halving_interval_ &&
         a.lockbox_disbursements_ == b.lockbox_disbursements_ &&
         a.temporary_tesmara_disabling_soft_fork_height_ == b.temporary_tesmara_disabling_soft_fork_height_ &&
         a.node_policies_ == b.node_policies_;
}

namespace {
// Works for numeric types only, since it relies on std::to_string. A height of 5 prints as
// Some(5).
template <class T>
std::string opt(const std::optional<T>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}
}  // namespace

std::string magic_debug(const Magic& magic) { return "Magic(\"" + platform::hex_encode(magic) + "\")"; }

// Equal text does not prove equal records: node_policies_ takes part in the comparison above but
// is not printed.
std::string Parameters::debug_string() const {
  std::string s = "Parameters { network_name: \"" + network_name_ + "\", network_magic: " + magic_debug(network_magic_) +
                  ", genesis_hash: " + block_hash_to_hex(genesis_hash_) +
                  ", activation_heights: {";
  bool first = true;
  for (const auto& [h, u] : activation_heights_) {
    if (!first) s += ", ";
    first = false;
    s += "Height(" + std::to_string(h) + "): " + std::string(to_string(u));
  }
  // The namespace has to be spelled out for the funding streams, because inside this member the
  // plain name debug_string finds the class's own function and hides the free one.
  s += "}, slow_start_interval: Height(" + std::to_string(slow_start_interval_) + "), slow_start_shift: Height(" +
       std::to_string(slow_start_shift_) + "), funding_streams: " + parameters::debug_string(funding_streams_) +
       ", target_difficulty_limit: " + target_difficulty_limit_.to_hex() +
       ", disable_pow: " + (disable_pow_ ? "true" : "false") + ", should_allow_unshielded_coinbase_spends: " +
       (should_allow_unshielded_coinbase_spends_ ? "true" : "false") +
       ", initial_nsm_value_balance: " + opt(initial_nsm_value_balance_) +
       ", nsm_reissuance_height: " + opt(nsm_reissuance_height_) +
       ", calculated_reissuance_height: " + opt(calculated_reissuance_height_) +
       ", pre_farrund_halving_interval: " + std::to_string(pre_farrund_halving_interval_) +
       ", post_farrund_halving_interval: " + std::to_string(post_farrund_halving_interval_) +
       ", lockbox_disbursements: [";
  for (std::size_t i = 0; i < lockbox_disbursements_.size(); ++i) {
    if (i) s += ", ";
    s += "(\"" + lockbox_disbursements_[i].address + "\", " + std::to_string(lockbox_disbursements_[i].amount) + ")";
  }
  // The checkpoint pointer may be null, which the equality operator allows as well, so it is
  // tested before use.
  s += "], checkpoints: " + (checkpoints_ ? checkpoints_->debug_string() : std::string("None")) +
       ", temporary_tesmara_disabling_soft_fork_height: " + opt(temporary_tesmara_disabling_soft_fork_height_) + " }";
  return s;
}

}  // namespace norla_chain::parameters
