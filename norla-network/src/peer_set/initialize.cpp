#include "norla_network/peer_set/initialize.hpp"

#include <algorithm>
#include <thread>
#include <tuple>

#include "norla_network/peer_set/dial.hpp"
#include "norla_network/peer_cache_updater.hpp"
#include "norla_network/peer_set/initial_connections.hpp"
#include "norla_network/peer_set/tcp_listener.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"
#include "peer_set/log_targets.hpp"

namespace norla_network::peer_set {

namespace {
// Sleeps up to `d`, returning early (false) once the task's abort has requested `stop`.
bool sleep_unless_aborted(const std::stop_token& stop, std::chrono::nanoseconds d) {
  return platform::channel::sleep_for(d, stop);
}

// The misbehaviour task until the shut-down handle takes it: closed and joined if `init` panics.
struct MisbehaviorTask {
  MisbehaviorSender closer;
  std::thread thread;
  ~MisbehaviorTask() {
    if (!thread.joinable()) return;
    closer.close_channel();
    thread.join();
  }
};

// Shuts the front down if `init` panics after starting it.
struct FrontGuard {
  NetworkService* front;
  ~FrontGuard() {
    if (front) front->shut_down();
  }
};

struct MinimumVersion {
  platform::Mutex mu;
  MinimumVersionTracker tracker GUARDED_BY(mu);
  MinimumVersion(std::function<std::optional<norla_chain::block::Height>()> tip, norla_chain::parameters::Network n)
      : tracker(std::move(tip), std::move(n)) {}
};

// Tasks started but not yet handed to the peer set: stopped and joined if `init` panics on the way.
struct StartedTasks {
  BackgroundTasks tasks;
  ~StartedTasks() {
    for (auto& t : tasks) {
      t.handle.abort();
      if (t.stop) t.stop();
    }
  }
};
}  // namespace

// ---- advertiser with a concurrency limit --------------------------------------------------------------

struct LimitedAdvertiser::Inner {
  platform::Mutex mu;  // guards the prototype; each call works on its own copy
  DedicatedAdvertiser prototype GUARDED_BY(mu);
  std::counting_semaphore<ADVERTISER_CONCURRENCY> slots{ADVERTISER_CONCURRENCY};
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  explicit Inner(DedicatedAdvertiser a) : prototype(std::move(a)) {}
};

LimitedAdvertiser::LimitedAdvertiser(DedicatedAdvertiser advertiser)
    : inner_(std::make_shared<Inner>(std::move(advertiser))) {}

platform::Status<AdvertError> LimitedAdvertiser::advertise(const NetworkRequest& request) const {
  inner_->slots.acquire();
  struct Release {
    Inner* i;
    ~Release() { i->slots.release(); }
  } release{inner_.get()};
  std::optional<DedicatedAdvertiser> mine;
  {
    platform::MutexLock lk(inner_->mu);
    mine.emplace(inner_->prototype);
  }
  // The round trip with the peer set: it has polled and its snapshot holds a usable peer.
  auto ready = mine->wait_ready(*inner_->clock, std::nullopt);
  if (!ready.ok()) return platform::err(std::move(ready).error());
  auto fan_out = mine->call(request);
  if (!fan_out.ok()) return platform::err(std::move(fan_out).error());
  return fan_out.value().wait(*inner_->clock);
}

platform::Result<bool, AdvertError> LimitedAdvertiser::ready_until(Instant deadline) const {
  std::optional<DedicatedAdvertiser> mine;
  {
    platform::MutexLock lk(inner_->mu);
    mine.emplace(inner_->prototype);
  }
  auto ready = mine->wait_ready(*inner_->clock, deadline);
  if (!ready.ok()) return platform::err(std::move(ready).error());
  return ready.value() == Readiness::Ready;
}

// ---- the shut-down handle -----------------------------------------------------------------------------

NetworkTasks::NetworkTasks(NetworkService front, MisbehaviorSender misbehavior, std::thread misbehavior_task)
    : front_(std::move(front)), misbehavior_(std::move(misbehavior)), misbehavior_task_(std::move(misbehavior_task)) {}

NetworkTasks::~NetworkTasks() { shut_down(); }

void NetworkTasks::shut_down() {
  platform::MutexLock lk(mu_);
  front_.shut_down();
  // The batch task ends once its channel closes, whoever still holds senders.
  misbehavior_.close_channel();
  if (misbehavior_task_.joinable()) misbehavior_task_.join();
}

// ---- helpers ------------------------------------------------------------------------------------------

std::size_t initial_demand(std::size_t peerset_initial_target_size, std::size_t outbound_connections) {
  return outbound_connections >= peerset_initial_target_size ? 0 : peerset_initial_target_size - outbound_connections;
}

PeersRequester front_peers_requester(NetworkService front) {
  return [front](Instant deadline) -> platform::Result<std::optional<std::vector<MetaAddr>>, CrawlError> {
    if (front.failed()) return platform::err(CrawlError{"the network service has stopped"});
    const auto now = std::chrono::steady_clock::now();
    auto r = front.call(NetworkRequest(req::Peers{}))
                 .wait_for(deadline > now ? deadline - now : std::chrono::nanoseconds(0));
    if (!r) return std::optional<std::vector<MetaAddr>>();
    if (!r->ok()) {
      if (front.failed()) return platform::err(CrawlError{"the network service has stopped"});
      return std::optional<std::vector<MetaAddr>>();
    }
    if (auto* peers = std::get_if<rsp::Peers>(&r->value())) return std::optional(std::move(peers->addrs));
    platform::panic("internal error: entered unreachable code: Peers requests always return Peers responses");
  };
}

namespace {

// The handshake every connection of the peer set makes.
Handshake build_handshake(const Config& config, SharedInboundService inbound_service, InventorySender& inventory,
                          UpdaterBundle& book, std::string user_agent, const LatestChainTip& latest_chain_tip) {
  HandshakeBuilder builder;
  builder.config(config)
      .inbound_service(std::move(inbound_service))
      .inv_collector(inventory)
      .address_book_updater(book.changes)
      .our_services(PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK))
      .user_agent(std::move(user_agent))
      .latest_chain_tip(latest_chain_tip)
      .relay(true)
      .ban_list(book.bans);
  auto built = builder.build();
  if (!built.ok()) platform::panic("configured all required parameters");
  return std::move(built).value();
}

PeerSetOptions peer_set_options(const Config& config, std::size_t target, const std::vector<IpAddr>& sidecar_ips,
                                const UpdaterBundle& book) {
  PeerSetOptions options;
  options.peerset_initial_target_size = target;
  options.max_connections_per_ip = config.max_connections_per_ip;
  options.sidecar_ips = sidecar_ips;
  options.network = config.network;
  auto metrics = std::make_shared<WatchReceiver<AddressMetrics>>(book.metrics);
  options.address_metrics = [metrics] { return metrics->borrow(); };
  return options;
}

void start_address_book_updater(BackgroundTask& updater, UpdaterBundle& book) {
  updater.name = "address book updater";
  auto worker = std::make_shared<UpdaterWorker>(std::move(book.worker));
  updater.handle = TaskHandle::spawn_with_stop([worker](const std::atomic<bool>&, const std::stop_token& stop) {
    // The worker only ends when every change sender has gone, which cannot happen while the network lives.
    while (sleep_unless_aborted(stop, std::chrono::hours(1))) {
    }
    worker->abort();
  });
}

// The inbound accept loop; stopping it shuts the listener down, and the front stops it on abort.
void start_accept_loop(BackgroundTask& accept_loop, NetworkService& front, AcceptLoopContext ctx,
                       std::shared_ptr<InboundAdmission> admission, std::shared_ptr<TcpInboundListener> listener,
                       PeerSocketAddr local_addr) {
  accept_loop.name = "inbound accept loop";
  accept_loop.handle =
      TaskHandle::spawn_with_stop([ctx, admission, listener, local_addr](const std::atomic<bool>&,
                                                                         const std::stop_token& stop) mutable {
        ctx.sleep = [&stop](std::chrono::nanoseconds d) { (void)sleep_unless_aborted(stop, d); };
        platform::log::info(kInitializeTarget, "accepting inbound connections", {{"listener_addr", redacted_addr(local_addr)}});
        run_accept_loop(ctx);
        listener->close_socket();
      });
  accept_loop.stop = [listener] { listener->shut_down(); };
  front.register_abort(accept_loop.stop);
}

CrawlerSettings crawler_settings(const Config& config, std::size_t target) {
  CrawlerSettings settings;
  settings.peerset_initial_target_size = target;
  settings.crawl_interval = config.crawl_new_peer_interval;
  settings.network = config.network;
  settings.can_reseed = can_reseed(config);
  return settings;
}

using CrawlerParts = std::tuple<CrawlerSettings, CrawlerTasks, DemandReceiver, OpenConnectionCounter>;

// The crawler; stopping it ends an initial-peer re-add and closes the demand channel.
void start_crawler(BackgroundTask& crawler, NetworkService& front, CrawlerParts parts, DemandSender closer,
                   std::shared_ptr<std::stop_source> stopping, std::shared_ptr<const platform::Clock> clock) {
  crawler.name = "crawler";
  auto shared = std::make_shared<CrawlerParts>(std::move(parts));
  auto error = crawler.error;
  crawler.handle = TaskHandle::spawn([shared, error, clock](const std::atomic<bool>&) {
    auto& [s, t, rx, counter] = *shared;
    CrawlError e = run_crawler(s, t, std::move(rx), std::move(counter), clock);
    *error = e.message;
  });
  crawler.stop = [closer, stopping]() mutable {
    stopping->request_stop();
    closer.close_channel();
  };
  front.register_abort(crawler.stop);
}

void start_peer_cache_updater(BackgroundTask& cache, const Config& config, const UpdaterBundle& book) {
  cache.name = "peer cache updater";
  cache.handle = TaskHandle::spawn_with_stop([config, service = book.service](const std::atomic<bool>&,
                                                                               const std::stop_token& stop) {
    run_peer_cache_updater(config, service, [&stop](std::chrono::nanoseconds d) { return sleep_unless_aborted(stop, d); });
  });
}

}  // namespace

// ---- init ---------------------------------------------------------------------------------------------

InitializedNetwork init(Config config, SharedInboundService inbound_service, LatestChainTip latest_chain_tip,
             std::string user_agent, std::vector<IpAddr> sidecar_ips, std::shared_ptr<Resolver> resolver) {
  const std::size_t target = config.peerset_initial_target_size;
  const std::size_t total_limit = 8 * target;
  const std::size_t outbound_limit = 3 * target;
  const auto clock = platform::system_clock();
  if (!resolver) resolver = std::make_shared<SystemResolver>();

  // 1. The listener.
  auto opened = open_listener(config);
  if (!opened.ok()) platform::panic(opened.error().message);
  auto listener = opened.value().listener;
  const PeerSocketAddr local_addr = opened.value().local_addr;

  // 2. The address book and its updater.
  UpdaterBundle book = spawn_address_book_updater(config, local_addr, clock);

  // 3, 4. The misbehaviour channel and its batch task.
  auto [misbehavior_tx, misbehavior_rx] =
      bounded_channel<MisbehaviorReport>(misbehavior_channel_capacity(target));
  MisbehaviorTask misbehavior_task{misbehavior_tx,
                                   spawn_misbehavior_batch_task(std::move(misbehavior_rx), book.changes)};

  // 5. The inventory change broadcast.
  InventorySender inventory(total_limit);

  // 6. The handshake.
  Handshake handshake =
      build_handshake(config, std::move(inbound_service), inventory, book, std::move(user_agent), latest_chain_tip);

  // 7. The two connection services, each within the time limit.
  InboundHandshaker inbound_handshaker = tcp_inbound_handshaker(handshake, CONNECTION_TIME_LIMIT);
  Dialer outbound_connector = bounded_outbound_dialer(handshake, CONNECTION_TIME_LIMIT);

  // 8, 9. The new-peer and demand channels, the task-handle one-shot.
  auto new_peers = std::make_shared<NewPeerChannel>(total_limit);
  auto [demand_tx, demand_rx] = bounded_channel<PeerDemand>(outbound_limit);
  auto [handle_tx, handle_rx] = oneshot<BackgroundTasks>();

  // 10. The minimum-peer-version tracker, shared by the peer set and the advertiser.
  auto tracker = std::make_shared<MinimumVersion>(latest_chain_tip.best_tip_height, config.network);
  std::function<Version()> minimum_peer_version = [tracker] {
    platform::MutexLock lk(tracker->mu);
    return tracker->tracker.current();
  };

  // 11. The peer set.
  auto peer_set = std::make_unique<PeerSet>(peer_set_options(config, target, sidecar_ips, book), new_peers, demand_tx,
                                            inventory_source(inventory.subscribe()), book.bans,
                                            minimum_peer_version, clock);

  // 12. The dedicated advertiser, before the peer set moves.
  LimitedAdvertiser advertiser(peer_set->dedicated_advertiser());
  WatchReceiver<PeerReportedHeights> reported_heights = peer_set->subscribe_reported_heights();

  // 13. The buffered front with its worker and driver.
  // Started tasks in the order driver, updater, accept loop, crawler, peer cache updater.
  StartedTasks started;
  started.tasks.resize(5);
  BackgroundTask& driver = started.tasks[0];
  NetworkService front =
      NetworkService::start(FrontParts{std::move(peer_set), std::move(handle_rx), new_peers, demand_tx}, driver);
  FrontGuard front_guard{&front};
  WatchReceiver<bool> eligibility = front.subscribe_eligibility();
  // Requested at shut-down, so that an initial-peer re-add stops waiting for DNS.
  auto stopping = std::make_shared<std::stop_source>();

  // 14. The updater's worker and the misbehaviour task in the task list.
  start_address_book_updater(started.tasks[1], book);
  {
    MisbehaviorSender closer = misbehavior_tx;
    front.register_abort([closer]() mutable { closer.close_channel(); });
  }

  // 15. The accept loop.
  {
    auto admission = std::make_shared<InboundAdmission>(target, config.max_connections_per_ip, sidecar_ips);
    AcceptLoopContext ctx{admission.get(), listener.get(), inbound_handshaker, new_peers, book.bans,
                          config.network, clock, {}, sidecar_ips, local_addr};
    start_accept_loop(started.tasks[2], front, std::move(ctx), std::move(admission), listener, local_addr);
  }

  // 16. The initial peers.
  auto initial_result = std::make_shared<std::optional<platform::Result<InitialConnectionsResult, InitialPeersError>>>();
  auto add_initial = [config, resolver, outbound_connector, new_peers, service = book.service](
                         const std::stop_token& stop) {
    const RetryWait wait = [&stop](std::chrono::seconds d) { return sleep_unless_aborted(stop, d); };
    const SleepFor sleep = [&stop](std::chrono::nanoseconds d) { (void)sleep_unless_aborted(stop, d); };
    return add_initial_peers(config, *resolver, wait, outbound_connector, *new_peers, service, sleep);
  };
  auto initial_task = std::make_shared<TaskHandle>(TaskHandle::spawn_with_stop(
      [add_initial, initial_result](const std::atomic<bool>&, const std::stop_token& stop) {
        initial_result->emplace(add_initial(stop));
      }));
  front.register_abort([initial_task] { initial_task->abort(); });

  // 17. The candidate set, over a front handle without the task list.
  auto candidates = std::make_shared<CandidateSet>(book.service, front_peers_requester(front.request_handle()), clock);

  // 18. Wait for the initial peers.
  initial_task->join();  // a panic in the task is raised again here
  if (!*initial_result || !(*initial_result)->ok()) platform::panic("unexpected error connecting to initial peers");
  OpenConnectionCounter outbound = std::move(**initial_result).value().outbound;

  // 19, 20. The start-up crawl.
  const std::size_t active_initial_peer_count = outbound.refresh_count();
  platform::log::info(kInitializeTarget, "sending initial request for peers",
                      {{"active_initial_peer_count", active_initial_peer_count}});
  (void)candidates->crawl_peers(active_initial_peer_count);

  // 21. Initial demand.
  {
    DemandSender demand = demand_tx;
    const std::size_t n = initial_demand(target, outbound.refresh_count());
    for (std::size_t i = 0; i < n; ++i) (void)demand.try_send(PeerDemand{});
  }

  // 22. The crawler.
  {
    std::function<std::size_t()> reseed = [config, resolver, service = book.service, candidates, stopping,
                                           demand = demand_tx, limit = outbound_limit] {
      return readd_initial_peers(config, *resolver, stopping->get_token(), service, *candidates, demand, limit);
    };
    CrawlerTasks tasks = candidate_set_tasks(
        candidates, DialContext{outbound_connector, new_peers, book.changes, demand_tx, config.network},
        std::move(reseed));
    start_crawler(started.tasks[3], front,
                  {crawler_settings(config, target), std::move(tasks), std::move(demand_rx), std::move(outbound)},
                  demand_tx, stopping, clock);
  }

  // 23. The peer cache updater.
  start_peer_cache_updater(started.tasks[4], config, book);

  // 24. The supervised tasks, in order: accept loop, crawler, updater, peer cache updater, driver.
  BackgroundTasks supervised;
  for (std::size_t i : {2, 3, 1, 4, 0}) supervised.push_back(std::move(started.tasks[i]));
  started.tasks.clear();
  if (handle_tx.send(std::move(supervised)))
    platform::panic("the peer set cannot have gone before its background tasks were sent");

  // 25. The misbehaviour task keeps running; the shut-down handle owns it.
  auto tasks = std::make_shared<NetworkTasks>(front, misbehavior_tx, std::move(misbehavior_task.thread));
  front_guard.front = nullptr;
  return InitializedNetwork{std::move(front), book.address_book, misbehavior_tx, std::move(advertiser), std::move(eligibility),
                 local_addr, std::move(reported_heights), std::move(tasks)};
}

}  // namespace norla_network::peer_set
