#pragma once
// The crawler's window on the address book: the next peer to dial (paced 100 ms apart), the number of peers
// ready to dial, and crawls that ask a connected peer for addresses and feed them into the book (one at a
// time, 31 s apart).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norla_network/address_book_updater.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network {

inline constexpr std::chrono::nanoseconds MIN_PEER_RECONNECTION_DELAY = std::chrono::milliseconds(100);
inline constexpr std::chrono::nanoseconds MIN_PEER_GET_ADDR_INTERVAL = std::chrono::seconds(31);
inline constexpr std::chrono::nanoseconds PEER_GOSSIP_TIMEOUT = std::chrono::seconds(8);
inline constexpr std::size_t GOSSIP_BATCH_SIZE = 100;

struct CrawlError {
  std::string message;
};

// Waits on the monotonic clock until the given instant.
using SleepUntil = std::function<void(Instant)>;
SleepUntil real_sleep_until();

// Shifts a gossiped list back so that no time lies after `now`, keeping the spacing; a list that would need
// times below zero is emptied. Every record must carry a last-seen time (panic otherwise).
void adjust_gossiped_last_seen(std::vector<MetaAddr>& list, norla_chain::DateTime32 now);

// At most one crawl at a time, the next no earlier than `interval` after the previous one finished; a crawl
// asked for too early answers false at once.
class CrawlRateLimit {
 public:
  using Inner = std::function<platform::Result<bool, CrawlError>(std::optional<std::size_t>)>;
  CrawlRateLimit(Inner inner, std::chrono::nanoseconds interval, std::shared_ptr<const platform::Clock> clock);
  [[nodiscard]] platform::Result<bool, CrawlError> call(std::optional<std::size_t> peer_limit) const;

 private:
  struct State {
    platform::Mutex mu;
    std::optional<Instant> next_allowed GUARDED_BY(mu);  // none while a crawl runs
  };
  Inner inner_;
  std::chrono::nanoseconds interval_;
  std::shared_ptr<const platform::Clock> clock_;
  std::shared_ptr<State> state_;
};

// Spaces the answers that hand out a peer to dial `interval` apart; other answers and errors pass at once.
class ReconnectRateLimit {
 public:
  ReconnectRateLimit(AddressBookService inner, std::chrono::nanoseconds interval, std::shared_ptr<const platform::Clock> clock,
                     SleepUntil sleep);
  [[nodiscard]] platform::Result<AddressBookResponse, ServiceError> call(AddressBookRequest request) const;
  // The wrapped service, for requests that bypass the spacing.
  const AddressBookService& inner() const { return inner_; }

 private:
  struct State {
    platform::Mutex mu;
    Instant next_slot GUARDED_BY(mu);
  };
  AddressBookService inner_;
  std::chrono::nanoseconds interval_;
  std::shared_ptr<const platform::Clock> clock_;
  SleepUntil sleep_;
  std::shared_ptr<State> state_;
};

// Asks one ready peer for the addresses it knows, giving up at the deadline. An error means the network
// service itself failed (the crawl ends with it); none means that peer's request failed.
using PeersRequester =
    std::function<platform::Result<std::optional<std::vector<MetaAddr>>, CrawlError>(Instant deadline)>;

// One crawl under the 8 s limit: ask, adjust the times, send the changes in batches of 100.
class CrawlService {
 public:
  CrawlService(PeersRequester peers, AddressBookService address_book, std::shared_ptr<const platform::Clock> clock)
      : peers_(std::move(peers)), address_book_(std::move(address_book)), clock_(std::move(clock)) {}
  [[nodiscard]] platform::Result<bool, CrawlError> call(std::optional<std::size_t> peer_limit) const;

 private:
  PeersRequester peers_;
  AddressBookService address_book_;
  std::shared_ptr<const platform::Clock> clock_;
};

class CandidateSet {
 public:
  CandidateSet(AddressBookService address_book, PeersRequester peers, std::shared_ptr<const platform::Clock> clock,
               SleepUntil sleep = real_sleep_until());

  // The next peer to dial, now marked with an attempt; none when there is no candidate or the service failed.
  std::optional<MetaAddr> next_reconnect_peer() const;
  // Candidates ready now; 0 when the service failed.
  std::size_t ready_peer_count() const;
  // True when a peer answered; false when turned away by the pacing or timed out.
  [[nodiscard]] platform::Result<bool, CrawlError> crawl_peers(std::optional<std::size_t> peer_limit) const;

 private:
  ReconnectRateLimit reconnect_;
  CrawlRateLimit crawler_;
};

// The crawler's demand message (no payload).
struct PeerDemand {};

// One crawl for the crawler's timer and demand tasks: on success with an answer, asks for one more dial
// (a full demand channel is fine; a closed one is an error).
[[nodiscard]] platform::Status<CrawlError> crawl(const CandidateSet& candidates, BoundedSender<PeerDemand>& demand);

}  // namespace norla_network
