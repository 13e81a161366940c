/*
 * Opens the node's on-disk state for reading and gives the wallet a handle on it, with failures
 * reported as ReadStateError values. A network definition, such as one from read_state_network,
 * goes with the cache directory into open_secondary, whose handle shares ownership of the opened
 * state. From then on catch_up brings in what the primary has written since, and a CatchUpGate,
 * when one is attached, limits how often that is tried. Resolving the gRPC address is a separate
 * job that shares only the error type.
 */
#include "kirrow_chain/read_state.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include "kirrow_chain/validator_rpc.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_state/config.hpp"
#include "norla_state/service/read_only.hpp"
#include "platform/panic.hpp"

namespace kirrow_chain {

namespace params = norla_chain::parameters;

// Takes "host:port" or "[host]:port" and returns the first address the lookup yields in numeric
// form, so the result needs no second name lookup. IPv6 results get their brackets back, and the
// port text is carried over as written. The lookup may block.
platform::Result<std::string, ReadStateError> resolve_grpc_address(std::string_view address) {
  // A cause of nullopt means the lookup succeeded but gave no address, which message() words
  // differently from a failure.
  auto failed = [&](std::optional<std::string> cause) {
    ReadStateError e;
    e.kind = ReadStateError::Kind::GrpcAddress;
    e.address = std::string(address);
    e.io_error = std::move(cause);
    return e;
  };
  std::string host;
  std::string_view port;
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    // When the bracket is the last character, close + 1 equals the length and substr gives an
    // empty view instead of throwing, so "[::1]" is refused here.
    if (close == std::string_view::npos || address.substr(close + 1, 1) != ":")
      return platform::err(failed("invalid socket address"));
    host = std::string(address.substr(1, close - 1));
    port = address.substr(close + 2);
  } else {
    // Splitting at the last colon lets an unbracketed "::1:80" through as host "::1" and port
    // "80".
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return platform::err(failed("invalid socket address"));
    host = std::string(address.substr(0, colon));
    port = address.substr(colon + 1);
  }
  // The order of these tests matters: stoul throws on empty or non-numeric text, so it runs only
  // on one to five digits. That leaves at most 99999 to convert, and 65536 is then refused by the
  // range test.
  const bool port_ok = !port.empty() && port.size() <= 5 &&
                       std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       std::stoul(std::string(port)) <= 65535;
  if (host.empty() || !port_ok) return platform::err(failed("invalid socket address"));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is already known to be digits, so the resolver need not look it up as a service name.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port_text(port);
  if (const int rc = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found); rc != 0)
    return platform::err(failed(std::string(::gai_strerror(rc))));
  if (found == nullptr) return platform::err(failed(std::nullopt));
  char ip[NI_MAXHOST];
  const int rc = ::getnameinfo(found->ai_addr, found->ai_addrlen, ip, sizeof ip, nullptr, 0, NI_NUMERICHOST);
  // Read before the list is freed, because found points into it.
  const bool v6 = found->ai_family == AF_INET6;
  ::freeaddrinfo(found);
  if (rc != 0) return platform::err(failed(std::string(::gai_strerror(rc))));
  std::string out;
  if (v6) out += '[';
  out += ip;
  if (v6) out += ']';
  out += ':';
  out += port_text;
  return out;
}

// The switch has no default. Wrapped leaves it for the final return, which hands back the text
// stored by wrap unchanged.
std::string ReadStateError::message() const {
  switch (kind) {
    case Kind::GrpcAddress:
      if (io_error)
        return "failed to resolve indexer.read_state_service.grpc_address '" + address + "': " + *io_error;
      return "indexer.read_state_service.grpc_address '" + address + "' resolved to no IP addresses";
    case Kind::StateVersion:
      return "failed to read the norla-state database version at '" + path.string() + "': " + io_error.value_or("");
    case Kind::MissingState:
      return "no norla-state v" + std::to_string(major_version) + " database found under '" + path.string() +
             "'; check that indexer.read_state_service.norla_state_path points at norlad's state cache directory, "
             "and that norlad's on-disk state format matches Kirrow's norla-state version";
    case Kind::Wrapped:
      break;
  }
  return wrapped;
}

namespace {

// The wallet's eleven upgrades in the library's terms.
constexpr std::pair<dravo_protocol::NetworkUpgrade, params::NetworkUpgrade> kUpgrades[] = {
    {dravo_protocol::NetworkUpgrade::Cravensole, params::NetworkUpgrade::Cravensole},
    {dravo_protocol::NetworkUpgrade::Velmont, params::NetworkUpgrade::Velmont},
    {dravo_protocol::NetworkUpgrade::Farrund, params::NetworkUpgrade::Farrund},
    {dravo_protocol::NetworkUpgrade::Lunderset, params::NetworkUpgrade::Lunderset},
    {dravo_protocol::NetworkUpgrade::Worsel, params::NetworkUpgrade::Worsel},
    {dravo_protocol::NetworkUpgrade::Nu5, params::NetworkUpgrade::Nu5},
    {dravo_protocol::NetworkUpgrade::Nu6, params::NetworkUpgrade::Nu6},
    {dravo_protocol::NetworkUpgrade::Nu6_1, params::NetworkUpgrade::Nu6_1},
    {dravo_protocol::NetworkUpgrade::Nu6_2, params::NetworkUpgrade::Nu6_2},
    {dravo_protocol::NetworkUpgrade::Nu6_3, params::NetworkUpgrade::Nu6_3},
    {dravo_protocol::NetworkUpgrade::Nu7, params::NetworkUpgrade::Nu7},
};

// An upgrade for which the wallet has no height stays unset in the result, which is different from
// being active at height 0. BeforeCravensole has no counterpart in the table, so it is set by
// hand.
params::ConfiguredActivationHeights activation_heights_of(const dravo_protocol::WalletNetwork& wallet) {
  params::ConfiguredActivationHeights h;
  h[params::NetworkUpgrade::BeforeCravensole] = 1;
  for (const auto& [ours, theirs] : kUpgrades)
    if (auto at = wallet.activation_height(ours)) h[theirs] = *at;
  return h;
}

// Changes only the error type, so that builder failures can be returned directly from functions
// that report ReadStateError. The result is taken by value to let the builder inside be moved out.
template <class T>
platform::Result<T, ReadStateError> step(platform::Result<T, params::BuilderStepError> r) {
  if (!r.ok()) return platform::err(ReadStateError::wrap(r.error().message()));
  return std::move(r).value();
}

}  // namespace

// Builds the network step by step from the wallet's own constants. A constant that does not parse
// is a programming error and panics, while a refusal by the builder is returned to the caller.
platform::Result<params::Network, ReadStateError> configured_brelm_network() {
  params::Target256 limit;
  if (!params::target_from_compact(0x200fffff, limit)) platform::panic("valid compact target");
  if (limit.is_zero()) platform::panic("valid target");
  const std::string genesis(pinned_genesis_hash());
  auto genesis_hash = params::block_hash_from_hex(genesis);
  if (!genesis_hash.ok()) platform::panic("valid pinned genesis hash");

  params::ParametersBuilder b;
  // Each step consumes the builder held in s and stores the next one there, so s must be checked
  // before value() is taken from it again.
  auto s = step(std::move(b).with_target_difficulty_limit(limit));
  if (!s.ok()) return platform::err(s.error());
  s = step(std::move(s).value().with_network_name("Brelm"));
  if (!s.ok()) return platform::err(s.error());
  s = step(std::move(s).value().with_network_magic(params::Magic{'B', 'R', 'E', '2'}));
  if (!s.ok()) return platform::err(s.error());
  s = step(std::move(s).value().with_genesis_hash(genesis));
  if (!s.ok()) return platform::err(s.error());
  // The library's issuance check refuses a network whose upgrades all start at height 1 unless the slow
  // start is off, as it is on the library's own pinned network.
  s = std::move(s).value().with_slow_start_interval(params::Height(0));
  s = step(std::move(s).value().with_activation_heights(activation_heights_of(dravo_protocol::WalletNetwork::brelm())));
  if (!s.ok()) return platform::err(s.error());
  // The only checkpoint is the genesis block, with the same pinned hash that was given to the
  // builder as text above.
  s = step(std::move(s).value().with_checkpoints(params::ConfiguredCheckpoints::explicit_list(
      {params::CheckpointList::Entry{params::Height(0), genesis_hash.value()}})));
  if (!s.ok()) return platform::err(s.error());
  s = step(std::move(s).value().with_target_difficulty_limit(limit));
  if (!s.ok()) return platform::err(s.error());
  s = step(std::move(s).value().with_funding_streams({}));
  if (!s.ok()) return platform::err(s.error());
  auto built = std::move(s).value().with_lockbox_disbursements({});
  return step(std::move(built).to_network());
}

// Only Regtest takes its activation heights from the wallet passed in; the other kinds use the
// library's definitions as they are.
platform::Result<params::Network, ReadStateError> read_state_network(const dravo_protocol::WalletNetwork& wallet) {
  switch (wallet.kind()) {
    case dravo_protocol::WalletNetwork::Kind::Main:
      return params::Network::mainnet();
    case dravo_protocol::WalletNetwork::Kind::Test:
      return params::Network::default_testnet();
    case dravo_protocol::WalletNetwork::Kind::Regtest: {
      params::ConfiguredRegtestParameters config;
      config.activation_heights = activation_heights_of(wallet);
      return step(params::new_regtest(config));
    }
    case dravo_protocol::WalletNetwork::Kind::Brelm:
      break;
  }
  // The library's own pinned network: it is the one the node runs, so the wallet opens the node's state
  // under the same identity (the test suite checks that the wallet's construction agrees with it).
  return params::Network::brelm();
}

// Tests and records the time under one lock, so two threads asking together cannot both be let
// through unforced. With an interval of 10 seconds, calls at 0, 4 and 10 seconds give true, false
// and true: the refused call does not move last_. A forced call does, and so restarts the
// interval.
bool CatchUpGate::due(bool force) {
  const auto now = std::chrono::steady_clock::now();
  platform::MutexLock lock(mu_);
  if (!force && last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

ReadStateHandle::ReadStateHandle(std::shared_ptr<const norla_state::service::read::ReadStateService> service,
                                 std::shared_ptr<const void> keep_alive, bool secondary,
                                 std::shared_ptr<CatchUpGate> gate)
    : service_(std::move(service)), keep_alive_(std::move(keep_alive)), secondary_(secondary), gate_(std::move(gate)) {}

// Blocks until the start-up thread has finished. The outer result tells whether that thread
// panicked, the inner one whether the database opened.
platform::Result<ReadStateHandle, ReadStateError> ReadStateHandle::open_secondary(
    const std::filesystem::path& cache_dir, const params::Network& network) {
  norla_state::Config config;
  config.cache_dir = cache_dir;
  // The directory holds the node's database, so this side asks neither for a throwaway state nor
  // for old versions to be deleted.
  config.ephemeral = false;
  config.delete_old_database = false;
  auto opened = norla_state::service::spawn_init_read_only(config, network).join();
  if (!opened.ok()) return platform::err(ReadStateError::wrap("the read-only state start-up panicked"));
  if (!opened.value().ok()) {
    const auto& e = opened.value().error();
    // A missing database gets its own kind so that the message can give the path, the expected
    // version and the setting to check. Other open errors keep the library's text.
    if (e.kind == norla_state::service::finalized_state::StateOpenError::Kind::ReadOnlyDatabaseNotFound) {
      ReadStateError missing;
      missing.kind = ReadStateError::Kind::MissingState;
      missing.major_version = norla_state::STATE_DATABASE_MAJOR_VERSION;
      missing.path = cache_dir;
      return platform::err(std::move(missing));
    }
    return platform::err(ReadStateError::wrap(e.message()));
  }
  auto state = std::make_shared<norla_state::service::ReadOnlyState>(std::move(opened).value().value());
  // This pointer aims at a member of state but shares its reference count, so the whole state
  // lives as long as the service is held.
  auto service = std::shared_ptr<const norla_state::service::read::ReadStateService>(state, &state->read_service);
  return ReadStateHandle(std::move(service), state, true);
}

// Success also covers the cases where nothing was tried, so it does not prove that the view is
// fresh. The gate is asked only for a secondary, and it records the attempt before the outcome is
// known, so a failed catch-up also waits out the interval unless forced.
platform::Result<platform::Unit, CatchUpError> ReadStateHandle::catch_up() const {
  if (!secondary_ || (gate_ && !gate_->due())) return platform::Unit{};
  auto st = service_->db().db().try_catch_up_with_primary();
  if (!st.ok()) return platform::err(CatchUpError(catch_up_error::SecondaryBehind{st.error().message}));
  return platform::Unit{};
}

}  // namespace kirrow_chain
