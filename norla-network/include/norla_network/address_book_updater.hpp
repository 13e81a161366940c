#pragma once
// The single writer of the address book: a worker thread fed by a bounded change channel, and a buffered
// request/response service for callers that need an answer. Both run the same handler, which holds the book's
// lock for one request at a time.
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "norla_network/address_book.hpp"
#include "norla_network/channel.hpp"
#include "norla_network/config.hpp"
#include "norla_network/protocol/external/addr.hpp"

namespace norla_network {

namespace request {
struct Change {
  MetaAddrChange change;
};
struct ChangeBatch {
  std::vector<MetaAddrChange> changes;
};
struct NextReconnectPeer {};
struct RecentlyLivePeers {};
struct CacheablePeers {};
struct ReadyPeerCount {};
}  // namespace request
using AddressBookRequest = std::variant<request::Change, request::ChangeBatch, request::NextReconnectPeer,
                                        request::RecentlyLivePeers, request::CacheablePeers, request::ReadyPeerCount>;

namespace response {
struct Change {
  std::optional<MetaAddr> stored;
};
struct ChangeBatch {};
struct NextReconnectPeer {
  std::optional<MetaAddr> peer;
};
struct Peers {
  std::vector<MetaAddr> peers;
};
struct ReadyPeerCount {
  std::size_t count = 0;
};
}  // namespace response
using AddressBookResponse = std::variant<response::Change, response::ChangeBatch, response::NextReconnectPeer,
                                         response::Peers, response::ReadyPeerCount>;

// A change-channel item: the request and, when the sender waits for it, where its answer goes.
struct AddressBookItem {
  AddressBookRequest request;
  std::shared_ptr<std::promise<AddressBookResponse>> reply;
};
using ChangeSender = BoundedSender<AddressBookItem>;
using ChangeReceiver = BoundedReceiver<AddressBookItem>;
using BanSnapshot = std::shared_ptr<const BannedIps>;

// max(10, 8 x the initial target size).
std::size_t updater_channel_capacity(std::size_t peerset_initial_target_size);
std::pair<ChangeSender, ChangeReceiver> change_channel(std::size_t capacity);
// Waits for capacity and sends without a reply; a closed channel drops the request silently.
void send_request(const ChangeSender& sender, AddressBookRequest request);

// The worker's end (every change-channel sender was dropped, or the worker was stopped) is
// AllAddressBookUpdaterSendersClosed, declared with the wire address types.

// Runs requests against the shared book; publishes metrics after changes and ban snapshots after refusals
// from banned IPs.
class AddressBookHandler {
 public:
  AddressBookHandler(SharedAddressBook book, std::shared_ptr<WatchSender<BanSnapshot>> bans)
      : book_(std::move(book)), bans_(std::move(bans)) {}
  AddressBookResponse handle(const AddressBookRequest& request) const;

 private:
  SharedAddressBook book_;
  std::shared_ptr<WatchSender<BanSnapshot>> bans_;
};

struct ServiceError {
  std::string message;
};

// A cloneable handle to the buffered service: calls queue (at most `capacity`) for one worker thread. The
// worker ends when the last handle is dropped.
class AddressBookService {
 public:
  AddressBookService(AddressBookHandler handler, std::size_t capacity);
  // Waits for a buffer slot and the answer; an error once the worker is gone.
  [[nodiscard]] platform::Result<AddressBookResponse, ServiceError> call(AddressBookRequest request) const;
  // Queues the request; the future fails (broken promise) when the worker is gone.
  [[nodiscard]] std::optional<std::future<AddressBookResponse>> call_async(AddressBookRequest request) const;
  // Test hook: stop the worker as if it had failed; later calls fail.
  void shutdown() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

struct UpdaterBundle;

// The worker thread's handle. Dropping it stops the worker (as the peer set aborts it) and joins.
class UpdaterWorker {
 public:
  UpdaterWorker() = default;
  UpdaterWorker(UpdaterWorker&&) noexcept = default;
  UpdaterWorker& operator=(UpdaterWorker&&) noexcept;
  ~UpdaterWorker();
  // Waits for the worker to end by itself.
  AllAddressBookUpdaterSendersClosed join();
  // Closes the channel (queued items are dropped) and joins.
  void abort();

 private:
  friend UpdaterBundle spawn_address_book_updater(const Config&, const PeerSocketAddr&,
                                                         std::shared_ptr<const platform::Clock>);
  std::shared_ptr<ChangeReceiver> receiver_;
  std::thread thread_;
};

struct UpdaterBundle {
  SharedAddressBook address_book;
  WatchReceiver<BanSnapshot> bans;
  ChangeSender changes;
  AddressBookService service;
  WatchReceiver<AddressMetrics> metrics;
  UpdaterWorker worker;
};

// Creates the book and starts the worker and the service.
UpdaterBundle spawn_address_book_updater(const Config& config, const PeerSocketAddr& local_listener,
                                         std::shared_ptr<const platform::Clock> clock = platform::system_clock());

}  // namespace norla_network
