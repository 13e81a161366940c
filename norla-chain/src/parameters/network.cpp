/*
 * Answers questions about a network's identity and rules: its kind, names, magic, genesis hash,
 * activation heights and checkpoints. The state behind the answers is a shared pointer to
 * parameters, and a null pointer means mainnet, whose values come from constants and static
 * tables. Methods therefore test params_ before using it. Network upgrade heights are looked up
 * through the schedule functions, which take the Network itself.
 */
#include "norla_chain/parameters/network.hpp"

#include <cstdio>

#include "genesis_constants.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "platform/panic.hpp"

namespace norla_chain::parameters {
namespace {

const ActivationList& mainnet_activation_list() {
  static const ActivationList list = {
      {0, NetworkUpgrade::Genesis},        {1, NetworkUpgrade::BeforeCravensole},
      {347'500, NetworkUpgrade::Cravensole}, {419'200, NetworkUpgrade::Velmont},
      {653'600, NetworkUpgrade::Farrund},  {903'000, NetworkUpgrade::Lunderset},
      {1'046'400, NetworkUpgrade::Worsel}, {1'687'104, NetworkUpgrade::Nu5},
      {2'726'400, NetworkUpgrade::Nu6},    {3'146'400, NetworkUpgrade::Nu6_1},
      {3'364'600, NetworkUpgrade::Nu6_2},  {3'428'143, NetworkUpgrade::Nu6_3},
      {3'543'405, NetworkUpgrade::Nu7},
  };
  return list;
}

// Changes only the bytes A to Z, so the result does not depend on the locale and non-ASCII bytes
// pass through untouched.
std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// Null has to be refused here because the other methods would take such a network for mainnet.
Network Network::configured(std::shared_ptr<const Parameters> params) {
  BRELM_ASSERT(params != nullptr, "a configured network needs parameters");
  return Network(std::move(params));
}

Network Network::default_testnet() { return Network(shared_default_testnet()); }
Network Network::brelm() { return brelm_network_parameters(); }
Network Network::default_regtest() {
  auto r = new_regtest(ConfiguredRegtestParameters{});
  if (!r.ok()) platform::panic("regtest parameters should always be valid: " + r.error().message());
  return std::move(r).value();
}

// Configured networks that are not regtest count as Testnet here, whatever their magic. Code that
// must tell the production network apart needs is_production.
NetworkKind Network::kind() const {
  if (!params_) return NetworkKind::Mainnet;
  return is_regtest() ? NetworkKind::Regtest : NetworkKind::Testnet;
}

bool Network::is_regtest() const { return params_ && params_->is_regtest(); }
bool Network::is_default_testnet() const { return params_ && params_->is_default_testnet(); }
// The magic alone decides this, and mainnet, having no parameters, gives false.
bool Network::is_production() const { return params_ && params_->network_magic() == kBrelmMagic; }

Magic Network::magic() const { return params_ ? params_->network_magic() : kMainnetMagic; }

std::string Network::display_name() const { return params_ ? params_->network_name() : "Mainnet"; }

std::string Network::debug_string() const {
  if (!params_ || is_production() || is_default_testnet()) return display_name();
  if (is_regtest()) {
    std::string s = "Regtest { activation_heights: {";
    bool first = true;
    for (const auto& [h, u] : params_->activation_heights()) {
      if (!first) s += ", ";
      first = false;
      s += "Height(" + std::to_string(h) + "): " + std::string(to_string(u));
    }
    s += "}, funding_streams: " + parameters::debug_string(params_->funding_streams());
    s += ", lockbox_disbursements: [";
    first = true;
    for (const auto& d : params_->lockbox_disbursements()) {
      if (!first) s += ", ";
      first = false;
      s += "(\"" + d.address + "\", " + std::to_string(d.amount) + ")";
    }
    s += "], checkpoints: " + params_->checkpoints()->debug_string() + " }";
    return s;
  }
  return "ConfiguredTestnet(" + params_->debug_string() + ")";
}

std::string Network::lowercase_name() const { return ascii_lower(display_name()); }

// Adds the magic to the names of configured networks, so two that share a display name but differ
// in magic stay distinct. Mainnet, regtest and the default testnet keep their plain names.
std::string Network::unique_name() const {
  std::string name = lowercase_name();
  if (params_ && !is_regtest() && !is_default_testnet()) {
    const Magic m = params_->network_magic();
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "-%02x%02x%02x%02x", m[0], m[1], m[2], m[3]);
    // A dash and four bytes of two hex digits make 9 characters, as in "-01020aff" for the bytes
    // 01, 02, 0a, ff. The terminator is not counted and still fits in buf.
    if (n != 9) platform::panic("writing to a String cannot fail");
    name += buf;
  }
  return name;
}

// Regtest and configured testnets both report "test"; only mainnet and the production network
// differ.
std::string Network::chain_name() const {
  if (!params_) return "main";
  if (is_production()) return lowercase_name();
  return "test";
}

BlockHash Network::genesis_hash() const {
  if (params_) return params_->genesis_hash();
  auto h = block_hash_from_hex(genesis::kMainnetGenesisHash);
  if (!h.ok()) platform::panic("hard-coded hash parses");
  return *h;
}

std::shared_ptr<const CheckpointList> Network::checkpoint_list() const {
  return params_ ? params_->checkpoints() : CheckpointList::mainnet();
}

ActivationList Network::activation_list() const { return activation_map(); }

// Returns a reference to the static mainnet table or to the network's parameters, whereas
// activation_list hands out a copy.
const ActivationList& Network::activation_map() const {
  return params_ ? params_->activation_heights() : mainnet_activation_list();
}

Height Network::velmont_activation_height() const {
  auto h = network_upgrade_activation_height(NetworkUpgrade::Velmont, *this);
  if (!h) platform::panic("Velmont activation height needs to be set");
  return *h;
}

// The result is the last height before Worsel, so 1,046,399 for mainnet's activation at 1,046,400.
// Activation at 0 has no block before it, hence the check ahead of the subtraction.
Height Network::mandatory_checkpoint_height() const {
  auto h = network_upgrade_activation_height(NetworkUpgrade::Worsel, *this);
  if (!h) platform::panic("Worsel activation height must be present on all networks");
  if (*h == 0) platform::panic("Worsel activation height must be above min height");
  return *h - 1;
}

bool operator==(const Network& a, const Network& b) {
  if (a.params_ == b.params_) return true;
  if (!a.params_ || !b.params_) return false;
  // Equal networks may hold separate parameter objects, as two calls to default_testnet do, so
  // differing pointers still need a comparison by value.
  return *a.params_ == *b.params_;
}

// Case is ignored, so "MainNet" works, but other names such as "regtest" are refused. The error
// carries the text as it was given, not the lower-case form.
platform::Result<Network, InvalidNetworkError> network_from_str(std::string_view text) {
  // Full lower-casing only matters for the two ASCII names accepted here.
  const std::string lower = ascii_lower(std::string(text));
  if (lower == "mainnet") return Network::mainnet();
  if (lower == "testnet") return Network::default_testnet();
  return platform::err(InvalidNetworkError{std::string(text)});
}

// Accepts the same two names as network_from_str but treats an unknown one as a valid outcome: the
// network is left empty and the name is passed back with its case kept.
NetworkOrName network_from_name(std::string_view text) {
  const std::string lower = ascii_lower(std::string(text));
  if (lower == "mainnet") return {Network::mainnet(), {}};
  if (lower == "testnet") return {Network::default_testnet(), {}};
  return {std::nullopt, std::string(text)};
}

// Each call copies the default testnet parameters into a new shared object, so callers must not
// use pointer identity to recognise the default testnet.
std::shared_ptr<const Parameters> shared_default_testnet() {
  return std::make_shared<const Parameters>(*default_testnet_parameters());
}

}  // namespace norla_chain::parameters
