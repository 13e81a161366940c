/*
 * Builds the answers for the chain, node, network, peer and deprecation queries from inputs the
 * caller has gathered. State is reached through a read function and peers through the optional
 * address book, and the functions return plain records, or an error where a read or a task fails.
 * Many missing inputs are tolerated: an absent address book means no peers and an unreadable
 * version becomes 0. The zavi section combines policies compiled into the node with activation
 * flags worked out from the tip height.
 */
#include "norla_rpc/methods/node/info.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"
#include "norla_rpc/methods/zavi_policy.hpp"
#include "norla_state/zavi/private_deposits_view.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/semver.hpp"

namespace norla_rpc {

namespace params = norla_chain::parameters;
using norla_state::request::ReadRequest;
using norla_state::response::ReadResponse;

// Puts the text in the form numeric_version_from_build accepts, which requires the leading v:
// 1.2.3 becomes v1.2.3, while v1.2.3 and empty text stay as they are.
std::string build_version_text(std::string_view rendered) {
  if (rendered.empty() || rendered.front() == 'v') return std::string(rendered);
  std::string out;
  out.reserve(rendered.size() + 1);
  out += 'v';
  out += rendered;
  return out;
}

// Packs the version into one decimal number: v1.2.3+45 gives 1000000 + 20000 + 300 + 45 = 1020345.
// Text without the leading v, or that does not parse, gives no number.
std::optional<std::uint64_t> numeric_version_from_build(std::string_view build) {
  if (build.empty() || build.front() != 'v') return std::nullopt;
  auto version = platform::SemVer::parse(build.substr(1));
  if (!version.ok()) return std::nullopt;
  std::uint64_t build_number = 0;
  if (!version->build.empty()) {
    std::string_view part = version->build.front();  // the text up to the first "."
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The build part counts only if all of it is digits and fits in 64 bits. A part such as 12abc
    // stops the parse early and leaves the build number at 0.
    if (!part.empty() && ec == std::errc() && p == part.data() + part.size()) build_number = n;
  }
  return 1'000'000 * version->major + 10'000 * version->minor + 100 * version->patch + build_number;
}

// ---- getblockchaininfo ----

namespace {

std::string lower_ascii(std::string s) {
  // The cast to unsigned char is required because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An upgrade without a branch id is reported as 0.
std::uint32_t branch_value(const params::Network& network, std::uint32_t height) {
  const auto id = params::branch_id(params::current_network_upgrade(network, height));
  return id ? id->value : 0;
}

}  // namespace

// Only a failed usage read, or a usage or pool response of the wrong type, stops the call. Failed
// pool and difficulty reads fall back to defaults, so a node without a tip still answers.
RpcResult<GetBlockchainInfoResponse> blockchain_info(const BlockchainInfoInputs& in) {
  const params::Network& network = in.network;
  // The three reads are independent and run one after another on this thread (a thread each cost more
  // than the reads); all have answered before any is looked at.
  auto usage = misc_error(in.read_state(ReadRequest::UsageInfo{}));
  auto pools = in.read_state(ReadRequest::TipPoolValues{});
  auto difficulty = chain_tip_difficulty(network, in.read_state, true);

  if (!usage.ok()) return platform::err(std::move(usage).error());
  const auto* usage_info = usage->get_if<ReadResponse::UsageInfo>();
  if (!usage_info) platform::panic("internal error: entered unreachable code: unmatched response to a usage info request");

  GetBlockchainInfoResponse r;
  r.size_on_disk = usage_info->bytes;
  // These values stand when the pool read fails: the chain is then shown at height 0 with the
  // genesis hash and a default balance.
  std::uint32_t tip_height = 0;
  Hash32 tip_hash = network.genesis_hash();
  norla_chain::ValueBalance<norla_chain::NonNegative> balance;
  bool have_pools = false;
  if (pools.ok()) {
    const auto* p = pools->get_if<ReadResponse::TipPoolValues>();
    if (!p) platform::panic("internal error: entered unreachable code: unmatched response to a tip pool values request");
    tip_height = p->tip_height.value;
    tip_hash = p->tip_hash.bytes;
    balance = p->value_balance;
    have_pools = true;
  }
  r.difficulty = difficulty.ok() ? *difficulty : 0.0;

  using Estimator = params::NetworkChainTipHeightEstimator;
  // With no clock the time is the epoch, so a tip with a later block time counts as dated in the
  // future and its own height becomes the estimate.
  const Estimator::DateTime now_time = in.clock ? in.clock->wall_now() : Estimator::DateTime{};
  const std::int64_t now = std::chrono::floor<std::chrono::seconds>(now_time).time_since_epoch().count();
  // This tip comes from the watcher and not from the pool read, so the height behind the progress
  // figure can differ briefly from the one in blocks.
  const std::optional<WatcherTip> watched = in.watcher_tip ? in.watcher_tip() : std::nullopt;
  if (watched) {
    const std::uint32_t h = watched->height;
    const std::int64_t t = watched->block_time;
    const Estimator estimator =
        params::network_chain_tip_height_estimator_new(Estimator::DateTime(std::chrono::seconds(t)), h, network);
    const std::uint32_t e = params::estimate_network_chain_tip_height(estimator, now_time);
    // Regtest has no network beyond this node: its tip is the network's tip, however old its blocks are.
    r.estimated_height = (e < h || t > now || in.debug_force_finished_sync || network.is_regtest()) ? h : e;
    // The clock says nothing of a connected peer that is far ahead, for instance after this node was away.
    const std::optional<std::uint32_t> peer =
        in.best_peer_height && !in.debug_force_finished_sync ? in.best_peer_height() : std::nullopt;
    // The first comparison guards the unsigned subtraction, which would wrap to a huge lead for a
    // peer that is behind h.
    const bool peer_far_ahead = peer && *peer >= h && *peer - h >= kFarAheadPeerBlocks;
    if (peer_far_ahead) r.estimated_height = std::max(r.estimated_height, *peer);
    r.verification_progress = static_cast<double>(h) / static_cast<double>(r.estimated_height);
    // At regtest height 0 the division above is 0 by 0, so the finished value is set directly. A
    // peer far ahead still lets the real ratio show.
    if (network.is_regtest() && !peer_far_ahead) r.verification_progress = 1.0;
  } else if (network.is_regtest()) {
    r.verification_progress = 1.0;
  }

  for (const auto& [height, upgrade] : params::upgrade_activation_heights(network)) {
    const auto id = params::branch_id(upgrade);
    // Upgrades with no branch id cannot be keyed in the list and are left out.
    if (!id) continue;
    NetworkUpgradeInfo info;
    info.name = std::string(params::serialized_name(upgrade));
    info.activation_height = height;
    // An upgrade is active from its own height on, so a tip exactly at the activation height
    // already counts.
    info.status = tip_height < height ? NetworkUpgradeStatus::Pending : NetworkUpgradeStatus::Active;
    // The list is keyed by branch id and keeps insertion order. When two upgrades share an id, the
    // later one replaces the details but stays in the first one's position.
    auto same = std::find_if(r.upgrades.begin(), r.upgrades.end(), [&](const auto& e) { return e.first == id->value; });
    if (same != r.upgrades.end()) {
      same->second = std::move(info);
    } else {
      r.upgrades.emplace_back(id->value, std::move(info));
    }
  }
  r.chain_tip_branch = branch_value(network, tip_height);
  // Differs from chain_tip_branch exactly when the next block crosses into an upgrade with another
  // branch id.
  r.next_block_branch = branch_value(network, tip_height + 1);

  // Main has a fixed name, other production networks use their display name in lower case, and
  // everything else, regtest included, is reported as test.
  if (network.is_mainnet()) {
    r.chain = "main";
  } else if (network.is_production()) {
    r.chain = lower_ascii(network.display_name());
  } else {
    r.chain = "test";
  }
  if (network.is_production()) {
    r.brelm_wallet_summary = true;
    r.zavi = zavi_summary(tip_height);
  }

  r.value_pools = value_pool_list(balance);
  r.chain_supply = chain_supply(balance);
  // The entry is added only after a successful pool read; otherwise the default balance would look
  // like a measured one.
  if (have_pools) {
    const auto nsm = norla_chain::subsidy::nsm_value_pool_entry(network, tip_height, balance.nsm(), std::nullopt);
    ValuePoolBalance entry;
    entry.id = nsm.id;
    entry.chain_value_drib = nsm.chain_value.value();
    entry.monitored = nsm.monitored;
    r.nsm_value_balance = entry;
  }
  r.blocks = tip_height;
  r.headers = tip_height;
  r.best_block_hash = tip_hash;
  r.chainwork = 0;
  r.commitments = 0;
  r.pruned = false;
  return r;
}

namespace {

JsonValue jhex(const std::array<std::uint8_t, 32>& b) { return json_string(platform::hex_encode(b)); }

// The production policy's required Bitcoin deposit confirmations.
constexpr std::uint32_t kBtcDepositConfirmations = 2;

// The compiled SPV policy's pieces the summary shows, built once.
struct CompiledSpv {
  norla_state::zavi::ZaviGenesisContext context;
  std::optional<norla_state::zavi::PrivateDeposits> deposits;
};

// The function-local static is built on first use, and C++ makes concurrent first callers wait for
// it. A policy or state that fails to compile panics, whereas a failed deposits view just leaves
// deposits empty.
const CompiledSpv& compiled_spv() {
  static const CompiledSpv spv = [] {
    CompiledSpv c;
    c.context = norla_state::zavi::zavi_genesis_context();
    auto first = brelm_zavi::compile_btc_policy(brelm_zavi::builtin_btc_policy());
    if (!first.ok()) platform::panic("legacy BTC policy must be valid");
    auto state = brelm_zavi::mainnet_spv_state(*first);
    if (!state.ok()) platform::panic("compiled SPV policy must have a valid reserve and checkpoint");
    auto deposits = norla_state::zavi::private_deposits_view(c.context, *state, std::nullopt);
    if (deposits.ok()) c.deposits = *deposits;
    return c;
  }();
  return spv;
}

}  // namespace

// The active flags compare h with each activation height, so they turn true at that height itself.
// The rest comes from the compiled policies or is constant, apart from the sub-summaries that are
// also given h.
JsonValue zavi_summary(std::uint32_t h) {
  const brelm_zavi::BtcPolicy& policy = brelm_zavi::builtin_btc_policy();
  JsonValue attestors;
  attestors.kind = JsonValue::Kind::Array;
  for (const auto& key : policy.policy_keys) attestors.array.push_back(jhex(key));
  const auto pool = private_pool_summary(h, std::nullopt);

  const CompiledSpv& compiled = compiled_spv();
  const auto& context = compiled.context;
  std::vector<std::pair<std::string, JsonValue>> spv = {
      {"configured", json_bool(true)},
      {"active", json_bool(h >= context.spv_activation_height)},
      {"activation_height", json_uint(context.spv_activation_height)},
      {"policy_id", jhex(context.electrum_registration_digest)},
      {"checkpoint_height", json_uint(context.bitcoin_tip_height)},
      {"checkpoint_hash", jhex(context.bitcoin_tip_hash)},
      {"btc_deposit_confirmations", json_uint(kBtcDepositConfirmations)},
      {"header_batch_activation_height", json_uint(1)},
      {"next_header_batch_limit", json_uint(160)},
      {"mode", json_string("deposit-id")},
      {"multisig_deposits", context.reserve ? multisig_deposit_summary(*context.reserve, h) : JsonValue{}},
  };
  // The private_deposits key is left out entirely when the view could not be built, unlike
  // multisig_deposits and private_pool, whose keys stay with a default value.
  if (compiled.deposits) {
    const auto& d = *compiled.deposits;
    spv.emplace_back("private_deposits", private_deposit_summary(d.activation_height, d.policy_id, d.activation_by_deposit, h));
  }

  return json_object({
      {"version", json_uint(1)},
      {"configured", json_bool(true)},
      {"activation_height", json_uint(policy.activation_height)},
      {"active", json_bool(h >= policy.activation_height)},
      {"policy_id", jhex(brelm_zavi::btc_policy_id(policy))},
      {"threshold", json_uint(2)},
      {"attestors", std::move(attestors)},
      {"reserve_commitment", jhex(policy.policy_commitment)},
      {"bitcoin_genesis", jhex(policy.bitcoin_genesis_hash)},
      {"btc_deposit_confirmations", json_uint(kBtcDepositConfirmations)},
      {"third_output_height", json_uint(1)},
      {"next_output_limit", json_uint(3)},
      {"bitcoin_service", json_object({
                              {"max_message_bytes", json_uint(1001073)},
                              {"batch_activation_height", json_uint(1)},
                              {"max_messages_per_block", json_uint(9)},
                              {"max_deposits_per_block", json_uint(8)},
                              {"max_header_messages_per_block", json_uint(1)},
                              {"max_batch_deposit_bytes", json_uint(131072)},
                              {"max_merkle_siblings_per_block", json_uint(192)},
                          })},
      {"private_pool", pool ? pool->to_json() : JsonValue{}},
      {"spv_v2", json_object(std::move(spv))},
  });
}

// ---- getinfo, getdeprecationinfo ----

RpcResult<std::size_t> live_peer_count(const std::optional<norla_network::SharedAddressBook>& book,
                                       std::chrono::system_clock::time_point now) {
  // A node without an address book reports zero connections and no error.
  if (!book) return std::size_t{0};
  return run_as_task([&] {
    return book->recently_live_peers(std::chrono::time_point_cast<std::chrono::nanoseconds>(now)).size();
  });
}

// Only a failed peer count makes the call fail; version and difficulty fall back to 0 and a
// missing tip height to block 0.
RpcResult<GetInfo> node_info(const InfoInputs& in) {
  GetInfo r;
  r.version = numeric_version_from_build(in.build_version).value_or(0);
  auto connections = live_peer_count(in.address_book, in.now);
  if (!connections.ok()) return platform::err(std::move(connections).error());
  r.connections = *connections;
  const auto seconds = [](std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  };
  // With no warning recorded the timestamp is the time of the request, so it moves forward on each
  // call.
  if (in.latest_warning) {
    r.errors = in.latest_warning->message;
    r.errors_timestamp = seconds(in.latest_warning->at);
  } else {
    r.errors = "no errors";
    r.errors_timestamp = seconds(in.now);
  }
  r.blocks = in.tip_height.value_or(0);
  r.testnet = in.network.is_configured() && !in.network.is_production();
  r.pay_tx_fee = 0.0;
  r.relay_fee = kRelayFee;
  auto difficulty = chain_tip_difficulty(in.network, in.read_state, true);
  r.difficulty = difficulty.ok() ? *difficulty : 0.0;
  r.build = in.build_version;
  r.subversion = in.user_agent;
  r.protocol_version = kProtocolVersion;
  return r;
}

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  // Signed addition can overflow only when both operands have the same sign, so the sign of b
  // alone tells which limit to return.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

// Estimates when support ends by turning the block distance from the current height into seconds
// and adding it to now.
GetDeprecationInfoResponse deprecation_info(const params::Network& network,
                                            std::optional<std::uint32_t> end_of_support_height,
                                            std::optional<std::uint32_t> tip_height, std::int64_t now) {
  GetDeprecationInfoResponse r;
  // Without an end height, or off mainnet, the response goes back with end_of_service unset.
  if (!end_of_support_height || !network.is_mainnet()) return r;
  // With no known tip the highest checkpoint serves as the current height.
  const std::uint32_t current = tip_height ? *tip_height : network.checkpoint_list()->max_height();
  const std::uint32_t end = *end_of_support_height;
  // Negative when the end of support is already behind the current height.
  const std::int64_t duration = end >= current ? params::expected_duration_between(network, current, end).count()
                                               : -params::expected_duration_between(network, end, current).count();
  // The estimate is moved one day, 86400 seconds, earlier: now 1000000 with 200000 seconds left
  // gives 1113600. Both additions saturate, so an extreme duration cannot wrap around.
  std::int64_t estimated = saturating_add(saturating_add(now, duration), -86'400);
  // A negative estimate is raised to 0, so the reported time is never before the epoch.
  if (estimated <= 0) estimated = 0;
  r.end_of_service = EndOfService{*end_of_support_height, estimated};
  return r;
}

// ---- network and peers ----

std::string services_hex(std::uint64_t bits) {
  // Sixteen hex digits plus the terminating zero that snprintf writes; the returned string leaves
  // that zero out.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(bits));
  return std::string(out, 16);
}

RpcResult<GetNetworkInfoResponse> network_info(const params::Network& network, std::string_view build_version,
                                               std::string_view user_agent,
                                               const std::optional<norla_network::SharedAddressBook>& book,
                                               std::chrono::system_clock::time_point now) {
  GetNetworkInfoResponse r;
  r.version = numeric_version_from_build(build_version).value_or(0);
  r.subversion = std::string(user_agent);
  r.protocol_version = kProtocolVersion;
  // The two values differ in bit 26, which only production networks set; the padded text there is
  // 0000000004000001.
  r.local_services = services_hex(network.is_production() ? 0x4000001 : 0x1);
  r.time_offset = 0;
  auto connections = live_peer_count(book, now);
  if (!connections.ok()) return platform::err(std::move(connections).error());
  r.connections = *connections;
  r.networks = {
      NetworkEntry{"ipv4", false, true, "", false},
      NetworkEntry{"ipv6", false, true, "", false},
      NetworkEntry{"onion", false, false, "", false},
  };
  r.relay_fee = kRelayFee;
  r.local_addresses = {};
  r.warnings = "";
  return r;
}

namespace {

double decimal_seconds(std::chrono::nanoseconds d) {
  // Rounding down keeps the fraction non-negative, so the two parts add up for negative durations
  // as well: -0.25 s becomes -1 + 0.75.
  const auto whole = std::chrono::floor<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

}  // namespace

// Lists only the peers the address book counts as recently live at now. Optional details a peer
// lacks are left unset or get a neutral default, such as an empty user agent or version 0.
RpcResult<std::vector<PeerInfo>> peer_info(const std::optional<norla_network::SharedAddressBook>& book,
                                           const PeerHeights& heights, std::chrono::system_clock::time_point now,
                                           norla_network::Instant monotonic_now) {
  if (!book) return std::vector<PeerInfo>{};
  return run_as_task([&] {
    const auto live = book->recently_live_peers(std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
    std::vector<PeerInfo> out;
    out.reserve(live.size());
    for (const norla_network::MetaAddr& m : live) {
      PeerInfo p;
      p.addr = m.addr.to_string();
      p.services = services_hex(m.services ? m.services->bits() : 0);
      // The time of the last response is preferred, then the unverified last-seen time, and 0 when
      // neither is known.
      p.last_recv = m.last_response ? m.last_response->timestamp()
                                    : (m.untrusted_last_seen ? m.untrusted_last_seen->timestamp() : 0);
      p.inbound = m.is_inbound;
      p.ban_score = book->ban_score(m.addr);
      p.subver = m.user_agent.value_or("");
      p.version = m.negotiated_version.value_or(0);
      p.connection_state = norla_network::peer_addr_state_display(m.last_connection_state);
      // The lookup function may be empty when no height source exists, so it is tested before the
      // call.
      if (heights) p.reported_height = heights(m.addr);
      if (m.rtt) p.ping_time = decimal_seconds(*m.rtt);
      // monotonic_now was taken before the address book was read, so a ping sent in between would
      // give a negative wait; it is raised to zero.
      if (m.ping_sent_at) p.ping_wait = decimal_seconds(std::max(monotonic_now - *m.ping_sent_at, norla_network::Duration{0}));
      out.push_back(std::move(p));
    }
    return out;
  });
}

namespace {

// Accepts numeric addresses only, because inet_pton does no name lookup; a host name gives an
// empty result.
std::optional<norla_network::PeerSocketAddr> to_network_addr(const PeerSocketAddr& a) {
  std::string host = a.host;
  // inet_pton rejects a zone suffix, so fe80::1%eth0 is cut to fe80::1 and the zone is lost.
  if (auto pct = host.find('%'); pct != std::string::npos) host.resize(pct);
  if (a.ipv6) {
    std::array<std::uint8_t, 16> ip{};
    if (inet_pton(AF_INET6, host.c_str(), ip.data()) != 1) return std::nullopt;
    return norla_network::PeerSocketAddr::v6(ip, a.port);
  }
  std::array<std::uint8_t, 4> ip{};
  if (inet_pton(AF_INET, host.c_str(), ip.data()) != 1) return std::nullopt;
  return norla_network::PeerSocketAddr::v4(ip[0], ip[1], ip[2], ip[3], a.port);
}

}  // namespace

// The checks run in a fixed order that decides which error a caller sees: network, address syntax,
// address book present, then duplicate.
RpcResult<std::monostate> add_node(const params::Network& network,
                                   const std::optional<norla_network::SharedAddressBook>& book,
                                   const PeerSocketAddr& addr) {
  if (!network.is_regtest())
    return platform::err(error_object(error_code::kInvalidParams, "addnode command is only supported on regtest"));
  const auto peer = to_network_addr(addr);
  if (!peer) return platform::err(error_object(error_code::kInvalidParams, "invalid socket address syntax"));
  // Written before the insertion is tried, so the entry shows an attempt and not a success. Only
  // the redacted form of the address is logged.
  platform::log::info("norla_rpc::methods", "adding peer address to the address book",
                      {{"addr", norla_network::redacted_addr(*peer)}});
  if (!book) return platform::err(misc_error_object("the address book is not available"));
  // A false result is reported to the caller as an address that was already in the book.
  if (!book->add_peer_addr(*peer)) {
    return platform::err(error_object(LegacyCode::ClientNodeAlreadyAdded,
                                      "peer address was already present in the address book: " +
                                          norla_network::redacted_addr(*peer)));
  }
  return std::monostate{};
}

}  // namespace norla_rpc
