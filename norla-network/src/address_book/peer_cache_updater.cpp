/*
 * Saves the node's known peer addresses to a text file on a timer, so that a later start can read
 * them back. A pass asks the address book for its cacheable peers, gathers the addresses into a
 * set and replaces the file atomically. The sleep callback both times the loop and ends it by
 * returning false.
 */
#include "norla_network/peer_cache_updater.hpp"

#include <algorithm>
#include <system_error>

#include "norla_chain/common/atomic_write.hpp"
#include "norla_chain/serialization/io_error.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "config_target.hpp"

namespace norla_network {

namespace {
}

std::string peer_cache_text(const PeerAddrSet& peers) {
  std::vector<std::string> lines;
  lines.reserve(std::min(peers.size(), MAX_PEER_CACHE_SIZE));
  // The cap applies in the set's own order, before sorting, so the sort arranges the survivors and
  // does not choose them.
  for (const PeerSocketAddr& a : peers) {
    if (lines.size() == MAX_PEER_CACHE_SIZE) break;
    lines.push_back(a.to_string());
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

platform::Status<norla_chain::IoError> update_peer_cache(const Config& config, const PeerAddrSet& peers) {
  const auto path = peer_cache_file_path(config);
  if (!path) return {};
  // Writing an empty list would destroy a usable cache. This still counts as success, so
  // peer_cache_pass has to test the set for emptiness itself.
  if (peers.empty()) {
    platform::log::info(kConfigTarget, "cacheable peer list was empty, keeping previous cache",
                        {{"peer_cache_file", path->string()}});
    return {};
  }
  const std::string text = peer_cache_text(peers);
  // The text has no trailing newline, so three addresses hold two newlines and count as 3. Unlike
  // peers.size(), this respects the cap.
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  auto written = norla_chain::common::atomic_write(
      *path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written.ok()) return platform::err(std::move(written).error());
  if (!written->ok()) return platform::err(std::move(*written).error().error);
  platform::log::info(kConfigTarget, "updated cached peer IP addresses",
                      {{"cached_ip_count", lines}, {"peer_cache_file", path->string()}});
  platform::metrics::increment_counter("dravo.net.peers.cache", {}, lines);
  return {};
}

std::chrono::nanoseconds peer_cache_first_delay(const Config& config) {
  const auto path = peer_cache_file_path(config);
  if (!path) return PEER_CACHE_FIRST_DELAY;
  std::error_code ec;
  const bool exists = std::filesystem::exists(*path, ec);
  // A failed existence check is treated like an existing file, so the crawl interval can shorten
  // the delay only when the file is known to be absent.
  if (ec || exists) return PEER_CACHE_FIRST_DELAY;
  return std::min<std::chrono::nanoseconds>(PEER_CACHE_FIRST_DELAY, config.crawl_new_peer_interval);
}

bool peer_cache_pass(const Config& config, const AddressBookService& service) {
  auto answer = service.call(request::CacheablePeers{});
  if (!answer.ok()) return false;
  const auto* peers = std::get_if<response::Peers>(&answer.value());
  if (peers == nullptr)
    platform::panic("internal error: entered unreachable code: CacheablePeers requests always return Peers");
  PeerAddrSet set;
  for (const MetaAddr& m : peers->peers) set.insert(m.addr);
  if (!update_peer_cache(config, set).ok()) return false;
  return !set.empty();
}

void run_peer_cache_updater(const Config& config, const AddressBookService& service,
                            const std::function<bool(std::chrono::nanoseconds)>& sleep) {
  const platform::log::Span span = platform::log::info_span("norla_network::peer_cache_updater", "peer_cache_updater");
  const platform::log::SpanGuard entered = span.enter();
  if (!sleep(peer_cache_first_delay(config))) return;
  bool succeeded_once = false;
  for (;;) {
    // The flag latches: after one non-empty write, later failures no longer bring back
    // PEER_CACHE_FIRST_DELAY. The |= operator does not short-circuit, so the pass still runs.
    succeeded_once |= peer_cache_pass(config, service);
    if (!sleep(succeeded_once ? PEER_CACHE_INTERVAL : PEER_CACHE_FIRST_DELAY)) return;
  }
}

}  // namespace norla_network
