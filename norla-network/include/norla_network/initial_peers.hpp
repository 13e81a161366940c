#pragma once
// Turning the configured initial peer entries and the cached peer file into the addresses the peer set
// first connects to. Host names go through a small resolver interface so tests can supply their own.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "norla_network/config.hpp"

namespace platform::runtime {
class ThreadGroup;
}  // namespace platform::runtime

namespace norla_network {

using PeerAddrSet = std::unordered_set<PeerSocketAddr, PeerSocketAddrHash>;

inline constexpr std::chrono::seconds DNS_LOOKUP_TIMEOUT{5};
inline constexpr std::chrono::seconds DNS_RETRY_DELAY{5};

struct ResolveError {
  enum class Kind : std::uint8_t { InvalidInput, Timeout, Other };
  Kind kind = Kind::Other;
  std::string message;
};

// Resolves one "host:port" or "ip:port" entry.
class Resolver {
 public:
  virtual ~Resolver() = default;
  [[nodiscard]] virtual platform::Result<std::vector<PeerSocketAddr>, ResolveError> resolve(std::string_view entry) = 0;
};

// getaddrinfo on a helper thread, given up after DNS_LOOKUP_TIMEOUT; the resolver joins its look-ups when
// it goes.
class SystemResolver final : public Resolver {
 public:
  explicit SystemResolver(std::chrono::milliseconds timeout = DNS_LOOKUP_TIMEOUT);
  [[nodiscard]] platform::Result<std::vector<PeerSocketAddr>, ResolveError> resolve(std::string_view entry) override;

 private:
  std::chrono::milliseconds timeout_;
  std::shared_ptr<platform::runtime::ThreadGroup> lookups_;
};

// The peers of the cache file; empty on every failure (a missing file silently, others logged).
PeerAddrSet load_peer_cache(const Config& config);
// The parse step alone: one address per line, bad lines skipped and counted.
PeerAddrSet parse_peer_cache(std::string_view text, std::size_t* skipped = nullptr);

// One entry, one attempt. An entry without a valid port is a configuration error that must stop the node.
[[nodiscard]] platform::Result<PeerAddrSet, ConfigError> resolve_seed_entry(Resolver& resolver, std::string_view entry);

// Waits between passes; returns false to stop retrying (the caller gave up).
using RetryWait = std::function<bool(std::chrono::seconds)>;

// Every entry resolved; with `retry_while_empty`, passes repeat after DNS_RETRY_DELAY until one finds an
// address or `wait` says stop.
[[nodiscard]] platform::Result<PeerAddrSet, ConfigError> resolve_initial_peers(Resolver& resolver,
                                                                               const PeerEntrySet& entries,
                                                                               bool retry_while_empty,
                                                                               const RetryWait& wait);
// The configured entries resolved, joined with the cached peers (or loopback addresses only, when the
// network allows local peers only).
[[nodiscard]] platform::Result<PeerAddrSet, ConfigError> initial_peers(const Config& config, Resolver& resolver,
                                                                       const RetryWait& wait);

// Hands a valid initial peer to the address book; false once the book is gone.
using InitialPeerSink = std::function<bool(const PeerSocketAddr&)>;
// The peer set's port check for the network: none, or the reason text.
using PortCheck = std::function<std::optional<std::string>(const PeerSocketAddr&)>;

// Valid addresses go to `sink`; a random subset of at most `peerset_initial_target_size` is returned.
[[nodiscard]] platform::Result<PeerAddrSet, ConfigError> limit_initial_peers(const Config& config, Resolver& resolver,
                                                                             const InitialPeerSink& sink,
                                                                             const RetryWait& wait,
                                                                             const PortCheck& port_check = {});
// The address checks of limit_initial_peers: none, or the rejection text.
std::optional<std::string> check_initial_peer(const PeerSocketAddr& addr, const PortCheck& port_check = {});

}  // namespace norla_network
