/*
 * Turns testnet settings from a configuration into a Network. Each setting that is present is
 * applied to a ParametersBuilder in a fixed order, and the first step that fails ends the
 * conversion with its message as a ConfigError. The finished builder is then compared with the
 * default testnet: an unchanged one yields the shared default network, and an incompatible one
 * must not reuse the public peers or network magic. The helpers merge the old and new forms of
 * funding stream settings and parse the difficulty limit.
 */
#include "norla_chain/parameters/testnet_config.hpp"
#include "platform/hex.hpp"

#include <algorithm>
#include <string>

#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"

namespace norla_chain::parameters {
namespace {

ConfigError cfg(std::string text) { return ConfigError{std::move(text)}; }

constexpr std::string_view kIncompatiblePeers =
    "cannot use default initial peers with incompatible testnet; for public Testnet, remove explicit consensus "
    "overrides from [network.testnet_parameters] to use the updated public defaults, including NU7; for a custom "
    "network, configure its own initial_testnet_peers and network_magic distinct from public Testnet";
constexpr std::string_view kIncompatibleMagic =
    "incompatible testnet parameters require network_magic distinct from public Testnet; for public Testnet, remove "
    "explicit consensus overrides from [network.testnet_parameters] (including activation_heights and "
    "funding_streams) to use the updated public defaults, including NU7; for a custom network, configure its own "
    "network_magic and initial_testnet_peers";

// The address list is created even when the recipient has no addresses, so the result holds an
// empty list and not an unset one.
ConfiguredFundingStreamRecipient to_configured(FundingStreamReceiver r, const FundingStreamRecipient& rec) {
  ConfiguredFundingStreamRecipient c{r, rec.numerator, std::vector<std::string>{}};
  for (const auto& a : rec.addresses) c.addresses->push_back(a.to_string());
  return c;
}

}  // namespace

// Combines the three settings in the order pre-Nu6, post-Nu6, general list. An unset result means
// that nothing was configured, and the caller then leaves the builder's streams alone. An empty
// general list on its own comes back as a present, empty list, which is passed on to the builder.
platform::Result<std::optional<std::vector<ConfiguredFundingStreams>>, ConfigError> merge_funding_streams(
    const std::optional<std::vector<ConfiguredFundingStreams>>& funding_streams,
    const std::optional<ConfiguredFundingStreams>& pre_nu6, const std::optional<ConfiguredFundingStreams>& post_nu6) {
  using R = platform::Result<std::optional<std::vector<ConfiguredFundingStreams>>, ConfigError>;
  if (funding_streams && funding_streams->empty() && (pre_nu6 || post_nu6))
    return platform::err(cfg("funding_streams = [] cannot be combined with pre_nu6_funding_streams or "
                             "post_nu6_funding_streams"));
  if (!funding_streams && !pre_nu6 && !post_nu6) return R(std::optional<std::vector<ConfiguredFundingStreams>>{});
  std::vector<ConfiguredFundingStreams> out;
  if (pre_nu6) out.push_back(*pre_nu6);
  if (post_nu6) {
    ConfiguredFundingStreams post = *post_nu6;
    // Gaps in the post-Nu6 entry are filled from the second default testnet stream, height range
    // and recipients separately. The pre-Nu6 entry is passed on as written.
    const FundingStreams& def = default_testnet_funding_streams().at(1);
    if (!post.height_range) post.height_range = def.height_range;
    if (!post.recipients) {
      post.recipients.emplace();
      for (const auto& [r, rec] : def.recipients) post.recipients->push_back(to_configured(r, rec));
    }
    out.push_back(std::move(post));
  }
  if (funding_streams) out.insert(out.end(), funding_streams->begin(), funding_streams->end());
  return R(std::optional<std::vector<ConfiguredFundingStreams>>(std::move(out)));
}

// Reads a big-endian hex number with an optional 0x prefix. The prefix is removed before the
// length checks, so a bare 0x counts as empty and 64 digits are allowed besides it.
platform::Result<Target256, TargetHexError> target_from_hex(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return platform::err(TargetHexError(target_hex_error::Empty{}));
  if (text.size() > 64) return platform::err(TargetHexError(target_hex_error::TooLarge{text.size()}));
  Target256 t;
  // Digits are right-aligned: an odd count has an implied leading zero.
  std::string even;
  if (text.size() % 2 != 0) even.push_back('0');
  even.append(text);
  auto bytes = platform::hex_decode(even);
  if (!bytes) return platform::err(TargetHexError(target_hex_error::InvalidDigit{}));
  // Copies to the end of the array, so short input fills the low-order bytes. The text 0xfff
  // becomes 0fff and sets the last two bytes to 0f and ff. The limit of 64 digits keeps the
  // decoded length at 32 bytes or less.
  std::copy(bytes.value().begin(), bytes.value().end(), t.be.end() - static_cast<std::ptrdiff_t>(bytes.value().size()));
  return t;
}

platform::Result<Network, ConfigError> testnet_from_config(DTestnetParameters params,
                                                          const std::vector<std::string>& initial_testnet_peers,
                                                          const std::function<bool(std::string_view)>& is_default_peer) {
  // Gives every fallible builder call the same error type, so that BRELM_STEP can return it
  // directly.
  auto step = [](auto r) -> platform::Result<ParametersBuilder, ConfigError> {
    if (!r.ok()) return platform::err(cfg(r.error().message()));
    return std::move(r).value();
  };
// Each call consumes b and the result is moved back into it. On failure the function returns at
// once, so the moved-from builder is not used again. The do-while form lets the macro stand as a
// single statement after an if.
#define BRELM_STEP(expr)                         \
  do {                                           \
    auto s_ = step(expr);                        \
    if (!s_.ok()) return platform::err(s_.error()); \
    b = std::move(s_).value();                   \
  } while (0)

  if (params.should_allow_unshielded_coinbase_spends)
    return platform::err(cfg("should_allow_unshielded_coinbase_spends is only supported on Regtest"));
  ParametersBuilder b;
  if (params.initial_nsm_value_balance) {
    // A missing magic counts as the public one. The public seed together with the public magic is
    // not passed to the builder, so spelling out that default does not set the builder apart from
    // an untouched one.
    const bool public_magic = !params.network_magic || *params.network_magic == kDefaultTestnetMagic;
    if (!(public_magic && *params.initial_nsm_value_balance == kDefaultTestnetNsmSeed))
      b = std::move(b).with_initial_nsm_value_balance(*params.initial_nsm_value_balance);
  }
  if (params.network_name) BRELM_STEP(std::move(b).with_network_name(*params.network_name));
  if (params.network_magic) BRELM_STEP(std::move(b).with_network_magic(*params.network_magic));
  if (params.genesis_hash) BRELM_STEP(std::move(b).with_genesis_hash(*params.genesis_hash));
  // The setter returns no error for this value, so the height limit is checked here first.
  if (params.slow_start_interval) {
    if (*params.slow_start_interval > kMaxHeight)
      return platform::err(cfg("heights must be less than or equal to Height::MAX"));
    b = std::move(b).with_slow_start_interval(*params.slow_start_interval);
  }
  if (params.target_difficulty_limit) {
    auto t = target_from_hex(*params.target_difficulty_limit);
    if (!t.ok()) return platform::err(cfg(t.error().message()));
    BRELM_STEP(std::move(b).with_target_difficulty_limit(*t));
  }
  if (params.disable_pow) b = std::move(b).with_disable_pow(*params.disable_pow);
  if (params.activation_heights) BRELM_STEP(std::move(b).with_activation_heights(*params.activation_heights));
  if (params.nsm_reissuance_height) b = std::move(b).with_nsm_reissuance_height(*params.nsm_reissuance_height);
  if (params.pre_farrund_halving_interval) BRELM_STEP(std::move(b).with_halving_interval(*params.pre_farrund_halving_interval));
  auto merged = merge_funding_streams(params.funding_streams, params.pre_nu6_funding_streams,
                                      params.post_nu6_funding_streams);
  if (!merged.ok()) return platform::err(merged.error());
  if (*merged) BRELM_STEP(std::move(b).with_funding_streams(**merged));
  if (params.lockbox_disbursements) b = std::move(b).with_lockbox_disbursements(*params.lockbox_disbursements);
  // Runs whether or not checkpoints were configured, unlike the other steps.
  BRELM_STEP(std::move(b).with_checkpoints(params.checkpoints));
  // Comes after the configured streams are in the builder, so that the extension sees them and not
  // the defaults they replace.
  if (params.extend_funding_stream_addresses_as_required) BRELM_STEP(std::move(b).extend_funding_streams());
  if (params.temporary_tesmara_disabling_soft_fork_height) {
    if (*params.temporary_tesmara_disabling_soft_fork_height > kMaxHeight)
      return platform::err(cfg("heights must be less than or equal to Height::MAX"));
    b = std::move(b).with_temporary_tesmara_disabling_soft_fork_height(*params.temporary_tesmara_disabling_soft_fork_height);
  }
#undef BRELM_STEP

  // Any configured name, even one equal to the default, skips this shortcut and has a network
  // built from b.
  if (!params.network_name && b == ParametersBuilder()) return Network::configured(shared_default_testnet());
  // Parameters that differ from the public testnet must not be mixed with its peers or its magic.
  // Peers are checked first, so that message wins when both rules are broken. Without an
  // is_default_peer function the peer check is skipped, while an unset magic is refused like the
  // public one.
  if (!::norla_chain::subsidy::builder_is_default_testnet(b)) {
    for (const auto& peer : initial_testnet_peers)
      if (is_default_peer && is_default_peer(peer)) return platform::err(cfg(std::string(kIncompatiblePeers)));
    if (!params.network_magic || *params.network_magic == kDefaultTestnetMagic)
      return platform::err(cfg(std::string(kIncompatibleMagic)));
  }
  auto net = std::move(b).to_network();
  if (!net.ok()) return platform::err(cfg(net.error().message()));
  return std::move(net).value();
}

}  // namespace norla_chain::parameters
