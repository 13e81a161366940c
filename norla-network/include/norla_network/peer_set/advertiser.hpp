#pragma once
// The dedicated block advertiser: block adverts skip the peer set's request path and go straight into the
// block-advertisement channels of eligible peers from the published ready-peer snapshot.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
  [[nodiscard]] platform::Status<AdvertError> wait(const TaskClock& clock);

 private:
  std::vector<Part> parts_;
  std::optional<std::string> immediate_;
};

class DedicatedAdvertiser {
 public:
  DedicatedAdvertiser(WatchReceiver<SharedSnapshot> snapshot, WatchReceiver<BanSnapshot> bans,
                      std::function<Version()> minimum_peer_version, norla_chain::parameters::Network network,
                      std::shared_ptr<const Clock> clock);
  // AdvertiseBlock: every sidecar plus a third of the other eligible peers (all, under the broadcast policy);
  // AdvertiseBlockToAll: every eligible peer. Anything else: "not a block advertisement".
  [[nodiscard]] platform::Result<AdvertFanOut, AdvertError> call(const NetworkRequest& request);

 private:
  WatchReceiver<SharedSnapshot> snapshot_;
  WatchReceiver<BanSnapshot> bans_;
  std::function<Version()> minimum_peer_version_;
  norla_chain::parameters::Network network_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace norla_network::peer_set
