/*
 * Gathers the peer addresses a node starts from. Configured entries are resolved in parallel,
 * addresses cached on disk are added, unusable ones are dropped, and a random sample up to the
 * configured target is kept. A malformed entry is an error, while a failed look-up or an
 * unreadable cache just contributes no addresses. If nothing resolves and there is no cache to
 * fall back on, the look-ups repeat until the wait callback ends them.
 */
#include "norla_network/initial_peers.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "norla_chain/serialization/io_error.hpp"
#include "norla_network/address_checks.hpp"
#include "norla_network/protocol/external/message.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/native_lock.hpp"
#include "platform/random.hpp"
#include "platform/utf8.hpp"
#include "config_target.hpp"

namespace norla_network {

namespace {

constexpr std::string_view kInitTarget = "norla_network::peer_set::initialize";

bool is_loopback(const PeerSocketAddr& a) {
  if (!a.is_v6) return a.ip[0] == 127 && a.ip[1] == 0 && a.ip[2] == 0 && a.ip[3] == 1;
  for (int i = 0; i < 15; ++i)
    if (a.ip[i] != 0) return false;
  return a.ip[15] == 1;
}

std::string join(const PeerEntrySet& s) {
  std::string out = "{";
  for (const auto& e : s) out += (out.size() > 1 ? ", \"" : "\"") + e + "\"";
  return out + "}";
}

}  // namespace

SystemResolver::SystemResolver(std::chrono::milliseconds timeout)
    : timeout_(timeout), lookups_(std::make_shared<platform::runtime::ThreadGroup>()) {}

// Runs the blocking look-up on another thread and waits for it no longer than timeout_. The kind
// of error matters: resolve_seed_entry makes InvalidInput fatal and treats a timeout or a failed
// look-up as an empty answer.
platform::Result<std::vector<PeerSocketAddr>, ResolveError> SystemResolver::resolve(std::string_view entry) {
  // Split "host:port" (a bracketed IPv6 literal keeps its colons).
  std::string host;
  std::string port;
  if (!entry.empty() && entry.front() == '[') {
    const auto close = entry.find(']');
    if (close == std::string_view::npos || close + 1 >= entry.size() || entry[close + 1] != ':')
      return platform::err(ResolveError{ResolveError::Kind::InvalidInput, "invalid socket address"});
    host = std::string(entry.substr(1, close - 1));
    port = std::string(entry.substr(close + 2));
  } else {
    const auto colon = entry.rfind(':');
    if (colon == std::string_view::npos)
      return platform::err(ResolveError{ResolveError::Kind::InvalidInput, "invalid socket address"});
    host = std::string(entry.substr(0, colon));
    port = std::string(entry.substr(colon + 1));
  }
  // Length and digits are checked before std::stoul, which throws on text that is not a number.
  // The check also keeps out service names such as "http", which getaddrinfo would accept as a
  // port.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoul(port) > 65535)
    return platform::err(ResolveError{ResolveError::Kind::InvalidInput, "invalid port value"});

  // Shared ownership is needed because the caller may time out and return while the look-up thread
  // still has to store its result. Locals of the caller would be gone by then, which is also why
  // host and port are captured by copy.
  struct Shared {
    platform::Mutex m;
    std::condition_variable cv;
    bool done GUARDED_BY(m) = false;
    int rc GUARDED_BY(m) = 0;
    std::vector<PeerSocketAddr> out GUARDED_BY(m);
  };
  auto shared = std::make_shared<Shared>();
  // The look-up blocks; one given up finishes on its own and drops its own reference.
  lookups_->spawn([shared, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo lists the same address once for each type it supports.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    std::vector<PeerSocketAddr> out;
    for (addrinfo* p = res; rc == 0 && p != nullptr; p = p->ai_next) {
      if (p->ai_family == AF_INET) {
        const auto* s = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&s->sin_addr);
        out.push_back(PeerSocketAddr::v4(b[0], b[1], b[2], b[3], ntohs(s->sin_port)));
      } else if (p->ai_family == AF_INET6) {
        const auto* s = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
        std::array<std::uint8_t, 16> ip;
        std::memcpy(ip.data(), &s->sin6_addr, 16);
        out.push_back(canonicalize_socket_addr(PeerSocketAddr::v6(ip, ntohs(s->sin6_port))));
      }
    }
    if (res) freeaddrinfo(res);
    // Locked only after the look-up has finished, so the waiting caller can hold the mutex and
    // time out while getaddrinfo blocks.
    platform::MutexLock lock(shared->m);
    shared->rc = rc;
    shared->out = std::move(out);
    shared->done = true;
    shared->cv.notify_all();
  });
  platform::NativeUniqueLock lock(shared->m);
  // The predicate covers a look-up that finished before the wait began, as well as spurious
  // wake-ups. A result that comes after the time limit is dropped together with the shared state.
  if (!shared->cv.wait_for(lock.native(), timeout_, [&]() REQUIRES(shared->m) { return shared->done; }))
    return platform::err(ResolveError{ResolveError::Kind::Timeout, "deadline has elapsed"});
  // getaddrinfo has its own error codes, so the text comes from gai_strerror and not from errno.
  if (shared->rc != 0) return platform::err(ResolveError{ResolveError::Kind::Other, gai_strerror(shared->rc)});
  return std::move(shared->out);
}

// Reads one numeric address per line and does no look-ups. A bad line is counted and skipped
// without spoiling the rest. A blank line between two addresses counts as bad, but a final newline
// does not add one.
PeerAddrSet parse_peer_cache(std::string_view text, std::size_t* skipped) {
  PeerAddrSet out;
  std::size_t bad = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Removes the carriage return of a CRLF line end. On a last line without a newline it stays,
    // and the line then fails to parse.
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    if (auto a = parse_socket_addr(line)) {
      out.insert(*a);
    } else {
      ++bad;
      platform::log::info(kConfigTarget, "invalid peer address in cached peer list, skipping",
                          {{"peer_parse_error", "invalid socket address syntax"}});
    }
  }
  if (skipped) *skipped = bad;
  return out;
}

namespace peer_cache_file {

// Missing is kept apart from Failed because only a missing file makes load_peer_cache look for one
// under the earlier name.
enum class Read : std::uint8_t { Ok, Missing, Failed };

// The whole file, or the system error's text ("Is a directory (os error 21)") when it cannot be read.
Read read_whole(const std::filesystem::path& path, std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Read::Missing;
    error = norla_chain::IoError::from_errno(errno).message;
    return Read::Failed;
  }
  char buf[8192];
  for (;;) {
    // Opening a directory for reading succeeds on Linux, so that mistake shows up here and not at
    // open. A read interrupted by a signal is tried again.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // The message is taken before close, which may change errno.
      error = norla_chain::IoError::from_errno(errno).message;
      ::close(fd);
      return Read::Failed;
    }
  }
  ::close(fd);
  // Checked on the whole text, since a multi-byte character can be split between two reads of the
  // buffer.
  if (!platform::is_valid_utf8(text)) {
    error = "stream did not contain valid UTF-8";
    return Read::Failed;
  }
  return Read::Ok;
}

}  // namespace peer_cache_file

// Problems with the cache end in an empty set and not in an error, so start-up continues with the
// configured peers.
PeerAddrSet load_peer_cache(const Config& config) {
  auto path = peer_cache_file_path(config);
  if (!path) return {};
  std::string text;
  std::string error;
  auto read = peer_cache_file::read_whole(*path, text, error);
  if (read == peer_cache_file::Read::Missing) {
    // A cache written under the earlier file name moves to the current one, so its peers are not lost and
    // the updater's writes replace it; when the move fails it is read where it is.
    const auto legacy = legacy_peer_cache_file_path(config);
    std::error_code ec;
    if (!legacy || !std::filesystem::is_regular_file(*legacy, ec)) return {};
    std::filesystem::rename(*legacy, *path, ec);
    // From here on the path names the file that is really read, in the log line as well.
    if (ec) path = legacy;
    // The text is still empty at this point, because the first read found no file. read_whole
    // appends, so content left over from an earlier read would be mixed in.
    read = peer_cache_file::read_whole(*path, text, error);
    if (read == peer_cache_file::Read::Missing) return {};
  }
  if (read == peer_cache_file::Read::Failed) {
    platform::log::info(kConfigTarget, "could not load cached peer list, using default seed peers",
                        {{"peer_list_error", error}});
    return {};
  }
  PeerAddrSet out = parse_peer_cache(text);
  platform::log::info(kConfigTarget, "loaded cached peer IP addresses",
                      {{"cached_ip_count", out.size()}, {"peer_cache_file", path->string()}});
  platform::metrics::counter("dravo.net.peers.initial").increment(out.size());
  return out;
}

platform::Result<PeerAddrSet, ConfigError> resolve_seed_entry(Resolver& resolver, std::string_view entry) {
  auto r = resolver.resolve(entry);
  if (r.ok()) {
    PeerAddrSet out;
    for (const auto& a : *r) out.insert(canonicalize_socket_addr(a));
    platform::log::info(kConfigTarget, "resolved seed peer IP addresses",
                        {{"seed", entry}, {"remote_ip_count", out.size()}});
    // The label comes from a fixed table, so a user's own host names do not end up as metric
    // labels.
    platform::metrics::counter("dravo.net.peers.initial", {{"seed", seeder_metric_label(entry)}}).increment(out.size());
    return out;
  }
  const ResolveError& e = r.error();
  if (e.kind == ResolveError::Kind::InvalidInput)
    return platform::err(ConfigError{"Invalid peer IP address in Norla config: addresses must have ports:\nresolving \"" +
                                     std::string(entry) + "\" returned \"" + e.message + "\""});
  platform::log::info(kConfigTarget,
                      e.kind == ResolveError::Kind::Timeout ? "DNS timeout resolving peer IP addresses"
                                                            : "DNS error resolving peer IP addresses",
                      {{"host", entry}, {"e", e.message}});
  platform::log::info(kConfigTarget, "Seed peer DNS resolution failed, checking for addresses from other seed peers",
                      {{"host", entry}, {"attempts", 1}});
  return PeerAddrSet{};
}

// Returns an error only for a malformed entry. If no addresses are found, the result is an empty
// set, given at once or after retries depending on retry_while_empty.
platform::Result<PeerAddrSet, ConfigError> resolve_initial_peers(Resolver& resolver, const PeerEntrySet& entries,
                                                                 bool retry_while_empty, const RetryWait& wait) {
  if (entries.empty()) {
    platform::log::warn(kConfigTarget,
                        "no initial peers in the network config. Hint: you must configure at least one peer IP or DNS "
                        "seeder to run Norla, give it some previously cached peer IP addresses on disk, or make sure "
                        "Norla's listener port gets inbound connections.");
    return PeerAddrSet{};
  }
  for (;;) {
    // Entries run side by side, so one dead seeder delays a pass by at most the look-up limit.
    std::vector<std::thread> workers;
    // Declared inside the loop so that a retry starts clean. The workers refer to these by
    // reference, which is sound because they are joined before the scope ends.
    platform::Mutex m;
    PeerAddrSet all GUARDED_BY(m);
    std::optional<ConfigError> fatal GUARDED_BY(m);
    for (const auto& e : entries)
      workers.emplace_back([&, e] {
        // Resolved before taking the lock, or the look-ups would run one after another. The
        // resolver is shared by the workers and must allow calls from several threads at once.
        auto r = resolve_seed_entry(resolver, e);
        platform::MutexLock lock(m);
        if (!r.ok()) {
          if (!fatal) fatal = r.error();
        } else {
          all.insert(r->begin(), r->end());
        }
      });
    // After the joins no worker is left, so the results below can be read without the lock.
    for (auto& w : workers) w.join();
    // One malformed entry fails the whole call, even if other entries gave addresses in the same
    // pass.
    if (fatal) return platform::err(*fatal);
    if (!all.empty()) return all;
    if (!retry_while_empty) {
      platform::log::info(kConfigTarget, "empty peer list after DNS resolution, using the cached peers",
                          {{"peers", join(entries)}});
      return all;
    }
    platform::log::info(kConfigTarget,
                        "empty peer list after DNS resolution, retrying after " +
                            std::to_string(DNS_RETRY_DELAY.count()) + " seconds",
                        {{"peers", join(entries)}, {"peer_addresses", "{}"}});
    // Without a callback, or when it returns false, the retries stop with an empty set and no
    // error.
    if (!wait || !wait(DNS_RETRY_DELAY)) return all;
  }
}

platform::Result<PeerAddrSet, ConfigError> initial_peers(const Config& config, Resolver& resolver, const RetryWait& wait) {
  const PeerEntrySet entries = initial_peer_hostnames(config);
  // Local-only networks skip the disk cache. The retry stops at the first addresses of whatever
  // kind, and the loopback filter comes afterwards, so the result can still be empty.
  if (config.network.node_policies().local_initial_peers_only) {
    auto r = resolve_initial_peers(resolver, entries, true, wait);
    if (!r.ok()) return r;
    PeerAddrSet out;
    for (const auto& a : *r)
      if (is_loopback(a)) out.insert(a);
    return out;
  }
  PeerAddrSet cached = load_peer_cache(config);
  // The cache is loaded first because its content decides about retries: with cached peers in
  // hand, one pass of look-ups is enough.
  auto r = resolve_initial_peers(resolver, entries, cached.empty(), wait);
  if (!r.ok()) return r;
  PeerAddrSet out = std::move(r).value();
  out.insert(cached.begin(), cached.end());
  return out;
}

// Returns the reason for refusing an address, or nothing if it is acceptable. The optional port
// check sees only addresses with a specified IP and a non-zero port.
std::optional<std::string> check_initial_peer(const PeerSocketAddr& addr, const PortCheck& port_check) {
  if (IpAddr::of(addr).is_unspecified()) return std::string(kUnspecifiedIp);
  if (addr.port == 0) return std::string(kUnspecifiedPort);
  if (port_check) return port_check(addr);
  return std::nullopt;
}

platform::Result<PeerAddrSet, ConfigError> limit_initial_peers(const Config& config, Resolver& resolver,
                                                               const InitialPeerSink& sink, const RetryWait& wait,
                                                               const PortCheck& port_check) {
  auto all = initial_peers(config, resolver, wait);
  if (!all.ok()) return all;
  const std::size_t target = config.peerset_initial_target_size;
  if (all->size() > target)
    platform::log::info(kInitTarget, "limiting the initial peers list from " + std::to_string(all->size()) + " to " +
                                         std::to_string(target));
  std::vector<PeerSocketAddr> accepted;
  for (const auto& a : *all) {
    if (auto why = check_initial_peer(a, port_check)) {
      platform::log::info(kInitTarget, "invalid initial peer from DNS seeder, configured IP address, or disk cache",
                          {{"peer_addr", redacted_addr(a)}, {"error", *why}});
      continue;
    }
    accepted.push_back(a);
  }
  bool open = true;
  // The sink is offered the accepted addresses before sampling, including those that will not be
  // kept. Once it returns false it is not called again, but the sampling still goes ahead.
  for (const auto& a : accepted)
    if (open && sink) open = sink(a);
  std::mt19937_64 rng(platform::os_random_u64());
  const std::size_t keep = std::min(accepted.size(), target);
  // A shuffle that stops after the first keep slots. With five accepted and a target of two, slot
  // 0 swaps with one of 0 to 4 and slot 1 with one of 1 to 4, which gives a uniform sample without
  // repeats. An empty list makes keep zero, so the subtraction in the range below cannot wrap.
  for (std::size_t i = 0; i < keep; ++i) {
    std::uniform_int_distribution<std::size_t> pick(i, accepted.size() - 1);
    std::swap(accepted[i], accepted[pick(rng)]);
  }
  return PeerAddrSet(accepted.begin(), accepted.begin() + static_cast<std::ptrdiff_t>(keep));
}

}  // namespace norla_network
