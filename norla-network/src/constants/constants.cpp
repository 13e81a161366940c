/*
 * Works out the minimum protocol version from the network and the chain tip, using a table with
 * one row per upgrade and one column per network kind. MinimumVersionTracker asks for the tip on
 * each call to current(), looks up the active upgrade's row and never goes below the floor from
 * initial_min_version. is_port_in_use_error stands apart and just searches an error text.
 */
#include "norla_network/constants.hpp"

#include <string>

#include "norla_chain/parameters/schedule.hpp"
#include "platform/panic.hpp"

namespace norla_network {

namespace np = norla_chain::parameters;

namespace {

// The values index the columns of kTable, so their order must match the order within its rows.
enum Column { kMain, kTest, kRegtest, kOther };

// Rows in upgrade order (Genesis through Nu8).
constexpr std::uint32_t kTable[np::kNetworkUpgradeCount][4] = {
    {170002, 170002, 170002, 170002},  // Genesis
    {170002, 170002, 170002, 170002},  // BeforeCravensole
    {170005, 170003, 170190, 170190},  // Cravensole
    {170007, 170007, 170006, 170190},  // Velmont
    {170009, 170008, 170008, 170190},  // Farrund
    {170011, 170010, 170010, 170190},  // Lunderset
    {170013, 170012, 170012, 170190},  // Worsel
    {170100, 170050, 170050, 170190},  // Nu5
    {170120, 170110, 170110, 170190},  // Nu6
    {170140, 170130, 170130, 170190},  // Nu6_1
    {170150, 170150, 170150, 170190},  // Nu6_2
    {170160, 170160, 170160, 170190},  // Nu6_3
    {170190, 170180, 170180, 170190},  // Nu7
    {170190, 170180, 170180, 170190},  // Nu8
};

// A testnet that is not the default one falls through to kOther, whose entries are 170190 from the
// third row on.
Column column(const np::Network& n) {
  if (n.is_mainnet()) return kMain;
  if (n.is_default_testnet()) return kTest;
  if (n.kind() == np::NetworkKind::Regtest) return kRegtest;
  return kOther;
}

}  // namespace

std::uint32_t min_version_for_upgrade(const np::Network& network, np::NetworkUpgrade upgrade) {
  return kTable[static_cast<std::size_t>(upgrade)][column(network)];
}

std::uint32_t initial_min_version(const np::Network& network) {
  // The Nu6_2 entry of each kind's default network: the same for all three kinds.
  (void)network;
  return kTable[static_cast<std::size_t>(np::NetworkUpgrade::Nu6_2)][kMain];
}

MinimumVersionTracker::MinimumVersionTracker(std::function<std::optional<norla_chain::block::Height>()> tip_height,
                                             np::Network network)
    : tip_height_(std::move(tip_height)), network_(std::move(network)) {
  // Runs the check once at construction, so an unsupported minimum panics here and last_ starts
  // with a computed value.
  current();
}

std::uint32_t MinimumVersionTracker::current() {
  const auto tip = tip_height_ ? tip_height_() : std::nullopt;
  // With no tip, or no callback at all, the lookup uses height 0.
  const std::uint32_t height = tip ? tip->value : 0;
  const auto upgrade = np::current_network_upgrade(network_, height);
  const std::uint32_t specified = min_version_for_upgrade(network_, upgrade);
  if (specified > CURRENT_PROTOCOL_VERSION)
    platform::panic("Norla does not implement the minimum specified " + std::string(np::serialized_name(upgrade)) +
                    " protocol version for " + network_.display_name() + " at " + std::to_string(height));
  // On Mainnet with Nu5 active the table gives 170100 and the floor is 170150, so 170150 wins;
  // with Nu6_3 the table's 170160 does.
  last_ = std::max(specified, initial_min_version(network_));
  return last_;
}

bool is_port_in_use_error(std::string_view text) { return text.find("already in use") != std::string_view::npos; }

}  // namespace norla_network
