#pragma once
// Peer set initialisation: builds and starts the node's whole peer-to-peer side (listener, address book and
// its updater, misbehaviour batch task, handshakes, the peer set behind its buffered front, the accept loop,
// the initial peers, the candidate set, the crawler and the peer cache updater) and hands back what the rest
// of the node keeps. Every failure it meets stops the node with a panic.
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "norla_network/initial_peers.hpp"
#include "norla_network/peer/inbound.hpp"
#include "norla_network/peer_set/advertiser.hpp"
#include "norla_network/peer_set/front.hpp"
#include "norla_network/peer_set/misbehavior.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network::peer_set {

inline constexpr std::size_t ADVERTISER_CONCURRENCY = 3;
// Around the listener's handshaker and the outbound connector.
inline constexpr std::chrono::seconds CONNECTION_TIME_LIMIT{3};

// The dedicated advertiser with at most three calls in flight; cloning shares the limit.
class LimitedAdvertiser {
 public:
  explicit LimitedAdvertiser(DedicatedAdvertiser advertiser);
  // Waits for a free call, then for a maintenance round trip with the peer set (it has polled and its
  // snapshot holds a usable peer: no peer means waiting until one is admitted, and the peer set's end fails
  // the wait), sends the advert and waits for every chosen peer's reply.
  [[nodiscard]] platform::Status<AdvertError> advertise(const NetworkRequest& request) const;
  // Waits until `deadline` for the peer set to hold a peer the advertiser may use (a round trip of its own,
  // without taking a call); true once it does, false at the deadline. For callers that must not block in
  // `advertise` while no peer could take the advert.
  [[nodiscard]] platform::Result<bool, AdvertError> ready_until(Instant deadline) const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

// Stops every task the network started and joins every thread. Dropping it does the same.
class NetworkTasks {
 public:
  NetworkTasks(NetworkService front, MisbehaviorSender misbehavior, std::thread misbehavior_task);
  ~NetworkTasks();
  NetworkTasks(const NetworkTasks&) = delete;
  NetworkTasks& operator=(const NetworkTasks&) = delete;
  // The peer set and its supervised tasks, then the misbehaviour batch task. Safe more than once.
  void shut_down();

 private:
  platform::Mutex mu_;
  NetworkService front_ GUARDED_BY(mu_);
  MisbehaviorSender misbehavior_ GUARDED_BY(mu_);
  std::thread misbehavior_task_ GUARDED_BY(mu_);
};

// What the node keeps of its network. Members are dropped in reverse order, so `tasks` goes first.
struct InitializedNetwork {
  NetworkService service;
  SharedAddressBook address_book;
  MisbehaviorSender misbehavior;
  LimitedAdvertiser advertiser;
  WatchReceiver<bool> eligibility;
  // The listener's bound address (the actual port when the configured one is 0).
  PeerSocketAddr listen_addr;
  // Each connected peer's reported height, kept current by the peer set.
  WatchReceiver<PeerReportedHeights> reported_heights;
  std::shared_ptr<NetworkTasks> tasks;
};

// Starts the network. `resolver` resolves the configured initial peers (the system resolver when null).
// Panics with the listener's text when the listen address cannot be bound, and with "unexpected error
// connecting to initial peers" when the initial peers cannot be handed to the peer set.
InitializedNetwork init(Config config, SharedInboundService inbound_service, LatestChainTip latest_chain_tip,
             std::string user_agent, std::vector<IpAddr> sidecar_ips, std::shared_ptr<Resolver> resolver = nullptr);

// The candidate set's way of asking one ready peer for its addresses, through the front.
PeersRequester front_peers_requester(NetworkService front);

// The demand messages of the start-up: the initial target minus the open outbound connections.
std::size_t initial_demand(std::size_t peerset_initial_target_size, std::size_t outbound_connections);

}  // namespace norla_network::peer_set
