#pragma once
// The dedicated block advertiser: block adverts skip the peer set's request path and go straight into the
// block-advertisement channels of eligible peers from the published ready-peer snapshot.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norla_network/peer_set/set.hpp"

namespace norla_network::peer_set {

inline constexpr std::chrono::seconds ADVERT_REPLY_TIMEOUT{20};

struct AdvertError {
  std::string message;
};

// A call's outcome: the first peer error, or success once every chosen peer has answered.
class AdvertFanOut {
 public:
  struct Part {
    std::optional<OneShotReceiver<platform::Status<SharedPeerError>>> reply;
    std::optional<std::string> send_error;
  };
  AdvertFanOut(std::vector<Part> parts, std::optional<std::string> immediate_error)
      : parts_(std::move(parts)), immediate_(std::move(immediate_error)) {}
  std::size_t peer_count() const noexcept { return parts_.size(); }
  // Waits for every peer's reply, each for at most ADVERT_REPLY_TIMEOUT on `clock`.
  [[nodiscard]] platform::Status<AdvertError> wait(const platform::Clock& clock);

 private:
  std::vector<Part> parts_;
  std::optional<std::string> immediate_;
};

// The advertiser's way to the peer set: a clone of its maintenance sender and its wake-up object.
struct MaintenanceLink {
  MaintenanceSender sender;
  SharedPeerSetWakeup wakeup;
};

inline constexpr std::string_view kMaintenanceStopped = "peer set maintenance stopped";
inline constexpr std::string_view kMaintenanceDropped = "the peer set dropped the maintenance request";

class DedicatedAdvertiser {
 public:
  // Without a maintenance link (a detached advertiser) readiness fails as stopped; `call` still works.
  DedicatedAdvertiser(WatchReceiver<SharedSnapshot> snapshot, WatchReceiver<BanSnapshot> bans,
                      std::function<Version()> minimum_peer_version, norla_chain::parameters::Network network,
                      std::shared_ptr<const platform::Clock> clock, std::optional<MaintenanceLink> link = std::nullopt);
  // A copy shares the peer set's channels but starts without a pending request and not ready.
  DedicatedAdvertiser(const DedicatedAdvertiser& o);
  DedicatedAdvertiser(DedicatedAdvertiser&&) noexcept = default;
  DedicatedAdvertiser& operator=(const DedicatedAdvertiser&) = delete;

  // Ready once a maintenance round trip has completed since the last call: the peer set has polled and its
  // published snapshot held a peer this advertiser may use. Never waits: sends the request when none is
  // pending (Pending while the channel is full) and wakes the peer set. Errors: kMaintenanceStopped when the
  // peer set has gone, kMaintenanceDropped when it dropped the request unanswered.
  [[nodiscard]] platform::Result<Readiness, AdvertError> poll_ready();
  // As poll_ready, but waits for channel room and the answer, until `deadline` on `clock` (then Pending);
  // without a deadline only the answer or an error ends the wait.
  [[nodiscard]] platform::Result<Readiness, AdvertError> wait_ready(const platform::Clock& clock,
                                                                     std::optional<Instant> deadline);
  // AdvertiseBlock: every sidecar plus a third of the other eligible peers (all, under the broadcast policy);
  // AdvertiseBlockToAll: every eligible peer. Anything else: "not a block advertisement". The next call
  // needs a new maintenance round trip.
  [[nodiscard]] platform::Result<AdvertFanOut, AdvertError> call(const NetworkRequest& request);

 private:
  enum class Send : std::uint8_t { Sent, Full, Closed };
  Send try_request();
  platform::Result<Readiness, AdvertError> settle(MaintenanceReply::Status status);

  WatchReceiver<SharedSnapshot> snapshot_;
  WatchReceiver<BanSnapshot> bans_;
  std::function<Version()> minimum_peer_version_;
  norla_chain::parameters::Network network_;
  std::shared_ptr<const platform::Clock> clock_;
  std::optional<MaintenanceLink> link_;
  std::optional<MaintenanceReply> pending_;
  bool ready_ = false;
};

}  // namespace norla_network::peer_set
