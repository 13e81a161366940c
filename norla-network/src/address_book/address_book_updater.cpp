/*
 * Runs the address book behind request queues. Requests arrive on two bounded channels, one for
 * the change senders and one for the service, each drained by its own thread. Both threads hand
 * them to copies of one handler, which works on the same shared book under its lock. Answers go
 * back through a promise when the request carries one, and bans are also published as snapshots on
 * a watch channel.
 */
#include "norla_network/address_book_updater.hpp"

#include <algorithm>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_name.hpp"

namespace norla_network {

namespace {
constexpr std::string_view kAddressBookUpdaterTarget = "norla_network::address_book_updater";
}

// Gives at least 10 slots: a target of 1 would yield 8 and is raised to 10, while 25 yields 200.
std::size_t updater_channel_capacity(std::size_t peerset_initial_target_size) {
  return std::max<std::size_t>(10, 8 * peerset_initial_target_size);
}

std::pair<ChangeSender, ChangeReceiver> change_channel(std::size_t capacity) {
  return bounded_channel<AddressBookItem>(capacity);
}

// The null reply means the worker carries out the request and discards the answer; a failed send
// is ignored too.
void send_request(const ChangeSender& sender, AddressBookRequest request) {
  ChangeSender s = sender;
  (void)s.send(AddressBookItem{std::move(request), nullptr});
}

AddressBookResponse AddressBookHandler::handle(const AddressBookRequest& req) const {
  std::optional<BanSnapshot> publish;
  AddressBookResponse answer = book_.with([&](AddressBook& book) -> AddressBookResponse {
    const platform::Clock& clock = book.clock();
    if (const auto* c = std::get_if<request::Change>(&req)) {
      const IpAddr ip = IpAddr::of(c->change.addr());
      const std::size_t before = book.len();
      std::optional<MetaAddr> stored = book.update(c->change);
      if (stored || book.len() != before) book.publish_metrics(clock.now(), clock.wall_now());
      // After a ban update returns nothing, so just this branch can have a new ban to announce. A
      // change dropped because its group was already banned sends the snapshot again.
      if (!stored) {
        BanSnapshot snap = book.banned_ips();
        if (ip_is_banned(*snap, ip, clock.now())) publish = std::move(snap);
      }
      return response::Change{std::move(stored)};
    }
    if (const auto* b = std::get_if<request::ChangeBatch>(&req)) {
      book.apply_changes(b->changes);
      return response::ChangeBatch{};
    }
    if (std::holds_alternative<request::NextReconnectPeer>(req)) {
      const auto first = book.first_reconnect_candidate(clock.now(), clock.wall_now());
      if (!first) return response::NextReconnectPeer{};
      const std::size_t before = book.len();
      // Picking and marking happen under one lock hold, so no other request can choose a peer
      // between the two steps. The answer carries the updated record, or nothing if update drops
      // the change.
      std::optional<MetaAddr> stored = book.update(change::UpdateAttempt{canonicalize_socket_addr(first->addr)});
      if (stored || book.len() != before) book.publish_metrics(clock.now(), clock.wall_now());
      return response::NextReconnectPeer{std::move(stored)};
    }
    if (std::holds_alternative<request::RecentlyLivePeers>(req))
      return response::Peers{book.recently_live_peers(clock.wall_now())};
    if (std::holds_alternative<request::CacheablePeers>(req))
      return response::Peers{book.cacheable_peers(clock.wall_now())};
    // Takes whatever request type is left, so a new one needs its branch above this line.
    return response::ReadyPeerCount{book.reconnect_candidate_count(clock.now(), clock.wall_now())};
  });
  // Sent after the lock is released.
  if (publish) (void)bans_->send(std::move(*publish));
  return answer;
}

struct AddressBookService::Inner {
  BoundedSender<AddressBookItem> sender;
  std::shared_ptr<BoundedReceiver<AddressBookItem>> receiver;
  std::thread worker;
  // The sender has to go before the join: that is what ends the worker's receive loop, and joining
  // first would wait on a loop still open for work.
  ~Inner() {
    sender.reset();
    if (worker.joinable()) worker.join();
  }
};

AddressBookService::AddressBookService(AddressBookHandler handler, std::size_t capacity)
    : inner_(std::make_shared<Inner>()) {
  auto [tx, rx] = bounded_channel<AddressBookItem>(capacity);
  inner_->sender = std::move(tx);
  inner_->receiver = std::make_shared<BoundedReceiver<AddressBookItem>>(std::move(rx));
  // The thread captures the receiver and not inner_, because a thread owning a share of Inner
  // would keep the destructor that stops it from running.
  inner_->worker = std::thread([handler = std::move(handler), rx = inner_->receiver] {
    platform::set_thread_name("address book");
    while (auto item = rx->recv()) {
      AddressBookResponse answer = handler.handle(item->request);
      if (item->reply) item->reply->set_value(std::move(answer));
    }
  });
}

std::optional<std::future<AddressBookResponse>> AddressBookService::call_async(AddressBookRequest request) const {
  auto reply = std::make_shared<std::promise<AddressBookResponse>>();
  auto fut = reply->get_future();
  if (!inner_->sender.send(AddressBookItem{std::move(request), std::move(reply)})) return std::nullopt;
  return fut;
}

// Blocks until the worker answers, so calling it from the worker's own thread would wait forever.
// A promise destroyed unanswered surfaces as future_error and becomes an error result.
platform::Result<AddressBookResponse, ServiceError> AddressBookService::call(AddressBookRequest request) const {
  auto fut = call_async(std::move(request));
  if (!fut) return platform::err(ServiceError{"address book service is closed"});
  try {
    return fut->get();
  } catch (const std::future_error&) {
    return platform::err(ServiceError{"address book service dropped the request"});
  }
}

// Closes the channel without waiting; the thread is joined when the last owner of Inner goes.
void AddressBookService::shutdown() const { inner_->receiver->close(); }

UpdaterWorker& UpdaterWorker::operator=(UpdaterWorker&& o) noexcept {
  if (this != &o) {
    // Assigning over a joinable std::thread terminates the program, so the current worker is
    // stopped first.
    abort();
    receiver_ = std::move(o.receiver_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

UpdaterWorker::~UpdaterWorker() { abort(); }

AllAddressBookUpdaterSendersClosed UpdaterWorker::join() {
  if (thread_.joinable()) thread_.join();
  return {};
}

// Closing the receiver ends the loop even while senders are still alive, whereas join waits until
// the loop ends by itself.
void UpdaterWorker::abort() {
  if (receiver_) receiver_->close();
  if (thread_.joinable()) thread_.join();
}

UpdaterBundle spawn_address_book_updater(const Config& config, const PeerSocketAddr& local_listener,
                                         std::shared_ptr<const platform::Clock> clock) {
  auto book = std::make_unique<AddressBook>(local_listener, config.network, config.max_connections_per_ip,
                                            std::move(clock));
  const std::size_t capacity = updater_channel_capacity(config.peerset_initial_target_size);
  auto [tx, rx] = change_channel(capacity);
  WatchReceiver<AddressMetrics> metrics = book->subscribe_metrics();
  SharedAddressBook shared(std::move(book));
  BanSnapshot initial = shared.with([](AddressBook& b) { return b.banned_ips(); });
  auto bans = std::make_shared<WatchSender<BanSnapshot>>(std::move(initial));
  WatchReceiver<BanSnapshot> ban_rx = bans->subscribe();

  AddressBookHandler handler(shared, bans);
  UpdaterWorker worker;
  // Held by the worker and the thread together, so abort can close the receiver while the thread
  // waits on it.
  worker.receiver_ = std::make_shared<ChangeReceiver>(std::move(rx));
  worker.thread_ = std::thread([handler, rx = worker.receiver_] {
    platform::set_thread_name("address book");
    platform::log::info(kAddressBookUpdaterTarget, "starting the address book updater");
    while (auto item = rx->recv()) {
      AddressBookResponse answer = handler.handle(item->request);
      if (item->reply) item->reply->set_value(std::move(answer));
    }
    platform::log::info(kAddressBookUpdaterTarget, "stopping address book updater",
                        {{"error", AllAddressBookUpdaterSendersClosed{}.debug()}});
  });

  return UpdaterBundle{shared,
                       std::move(ban_rx),
                       std::move(tx),
                       AddressBookService(std::move(handler), capacity),
                       std::move(metrics),
                       std::move(worker)};
}

}  // namespace norla_network
