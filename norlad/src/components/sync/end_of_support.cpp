/*
 * Decides from the chain tip height whether this release is still supported, then logs, warns or
 * panics. The limits are block heights, estimated by adding a support period to the release
 * height, so the verdict depends on how far the chain has grown and not on the local clock. A
 * background task repeats the check until it is asked to stop, and skips it on networks other than
 * mainnet.
 */
#include "norlad/components/sync/end_of_support.hpp"

#include <thread>

#include "norla_chain/parameters/schedule.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norlad::components::sync::end_of_support {

namespace {
constexpr const char* kEndOfSupportTarget = "norlad::components::sync::end_of_support";

// The main-network height `after` past the release height; the base time is the Unix epoch, so only the
// difference counts.
Height estimate_after(const norla_chain::parameters::Network& network, std::chrono::seconds after) {
  using Estimator = norla_chain::parameters::NetworkChainTipHeightEstimator;
  const Estimator estimator =
      norla_chain::parameters::network_chain_tip_height_estimator_new(Estimator::DateTime{}, ESTIMATED_RELEASE_HEIGHT, network);
  return Height(estimator.estimate_height_at(Estimator::DateTime(after)));
}

std::string release_tail(const std::string& release_name) {
  return "Release name: " + release_name + ", Estimated release height: " + std::to_string(ESTIMATED_RELEASE_HEIGHT) +
         " \nHint: Download and install the latest Norla release from: " + LATEST_RELEASE_URL;
}
}  // namespace

std::optional<Height> end_of_support_height(const norla_chain::parameters::Network& network) {
  // Only mainnet has an end height. warning_height and release_support make no such test, so their
  // callers must check the network first, as end_of_support_task does.
  if (!network.is_mainnet()) return std::nullopt;
  return estimate_after(network, EOS_PANIC_AFTER);
}

Height warning_height(const norla_chain::parameters::Network& network) { return estimate_after(network, EOS_WARN_AFTER); }

Support release_support(Height tip, const norla_chain::parameters::Network& network) {
  const auto end = estimate_after(network, EOS_PANIC_AFTER);
  // Both comparisons are strict: a tip exactly at the end height still gets Warning, and one block
  // more gives Expired. Expired is tested first because a tip past the end is normally past the
  // warning height too.
  if (tip > end) return Support::Expired;
  if (tip > warning_height(network)) return Support::Warning;
  return Support::Supported;
}

std::string supported_message(Height end_height) {
  return "Norla release is supported until block " + std::to_string(end_height.value) + ", please report bugs at " +
         ISSUE_TRACKER_URL;
}

std::string warning_message(Height end_height, const std::string& release_name) {
  return "Your Norla release is too old and it will stop running at block " + std::to_string(end_height.value) + ". \n" +
         release_tail(release_name);
}

std::string stop_message(const std::string& release_name) {
  // Turns a count of seconds into whole days; integer division drops any part of a day, so 129600
  // seconds would print as 1.
  return "Norla refuses to run if the release date is older than " + std::to_string(EOS_PANIC_AFTER.count() / 86400) +
         " days. \n" + release_tail(release_name);
}

void check_release_support(Height tip, const norla_chain::parameters::Network& network, const std::string& release_name) {
  platform::log::info(kEndOfSupportTarget, "Checking if Norla release is inside support range ...");
  const auto end = estimate_after(network, EOS_PANIC_AFTER);
  switch (release_support(tip, network)) {
    // This case has no break, so it relies on panic not returning.
    case Support::Expired: platform::panic(stop_message(release_name));
    case Support::Warning: platform::log::warn(kEndOfSupportTarget, warning_message(end, release_name)); break;
    case Support::Supported: platform::log::info(kEndOfSupportTarget, supported_message(end)); break;
  }
}

void end_of_support_task(norla_chain::parameters::Network network,
                         norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip, std::string release_name,
                         TaskOptions options, std::stop_token stop) {
  const auto stopped = [&] { return stop.stop_requested(); };
  // The result is dropped because the loop condition checks the stop token after each wait.
  const auto sleep_for = [&](std::chrono::nanoseconds d) { (void)platform::channel::sleep_for(d, stop); };
  platform::log::info(kEndOfSupportTarget, "Starting end of support task");
  sleep_for(options.first_check_delay);
  while (!stopped()) {
    if (!network.is_mainnet()) {
      platform::log::info(kEndOfSupportTarget, "Release always valid in Testnet");
    } else if (auto tip = latest_chain_tip.chain_tip_height()) {
      check_release_support(*tip, network, release_name);
    }
    sleep_for(options.check_interval);
  }
}

}  // namespace norlad::components::sync::end_of_support
