/*
 * Answers what applies at a given height: the current upgrade, block spacing, difficulty rules,
 * the meaning of the commitment field and the lowest accepted peer version. Nearly everything
 * starts from the network's activation map, which is sorted by height and holds one upgrade per
 * height. Upgrades that share a height are therefore partly absent from the map, and
 * network_upgrade_activation_height makes up for that by falling through to later ones. The
 * duration and tip estimates build on target_spacings, which reduces the map to the heights where
 * block spacing changes.
 */
#include "norla_chain/parameters/schedule.hpp"

#include <algorithm>
#include <limits>

#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_chain::parameters {

// Finds the last entry at or below the height. With entries at 0, 1 and 100, height 99 makes
// upper_bound stop at 100, and one step back gives the entry at 1.
std::pair<NetworkUpgrade, Height> current_network_upgrade_with_activation_height(const Network& network,
                                                                                 Height height) {
  const auto& list = network.activation_map();
  auto it = list.upper_bound(height);
  // Stepping back from begin would be undefined. The map needs an entry at height 0 for every
  // height to have an answer.
  if (it == list.begin()) platform::panic("every height has a current network upgrade");
  --it;
  return {it->second, it->first};
}

NetworkUpgrade current_network_upgrade(const Network& network, Height height) {
  return current_network_upgrade_with_activation_height(network, height).first;
}

// If the upgrade is not listed, the next listed one supplies the height, since it activates
// everything before it. With only Genesis at 0 and Nu5 at 1, asking for Velmont gives 1. The
// result is empty when neither the upgrade nor a later one is listed.
std::optional<Height> network_upgrade_activation_height(NetworkUpgrade upgrade, const Network& network) {
  const auto& list = network.activation_map();
  for (std::optional<NetworkUpgrade> u = upgrade; u; u = next_upgrade(*u)) {
    for (const auto& [h, listed] : list)
      if (listed == *u) return h;
  }
  return std::nullopt;
}

bool is_activation_height(const Network& network, Height height) {
  return network.activation_map().count(height) != 0;
}

// Follows upgrade order, not map order. Upgrades missing from the map appear with the height they
// inherit, so a height can occur several times.
std::vector<std::pair<Height, NetworkUpgrade>> upgrade_activation_heights(const Network& network) {
  std::vector<std::pair<Height, NetworkUpgrade>> out;
  for (auto u : kAllNetworkUpgrades)
    if (auto h = network_upgrade_activation_height(u, network)) out.emplace_back(*h, u);
  return out;
}

bool is_nu6_2_active(const Network& network, Height height) {
  auto h = network_upgrade_activation_height(NetworkUpgrade::Nu6_2, network);
  return h && height >= *h;
}

// Active from the start height, inclusive, up to but not including the NU6.2 height. If NU6.2 has
// no height, it stays active once started; if no start is configured, it is never active.
bool is_temporary_tesmara_disabling_soft_fork_active(const Network& network, Height height) {
  std::optional<Height> start;
  if (network.is_mainnet()) {
    start = 3'363'426;
  } else {
    start = network.parameters()->temporary_tesmara_disabling_soft_fork_height();
  }
  if (!start || height < *start) return false;
  return !is_nu6_2_active(network, height);
}

std::string CommitmentError::message() const {
  // The bytes are printed only for the reserved-field error; the root error is created with an
  // empty array.
  if (kind == Kind::InvalidVelmontRootBytes) return "invalid Velmont root bytes";
  return "invalid chain history activation reserved block commitment: expected all zeroes, actual: " +
         platform::hex_encode(actual);
}

namespace {

// BLS12-381 scalar field modulus, little-endian.
constexpr std::array<std::uint8_t, 32> kBlsScalarModulusLe = {
    0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xfe, 0x5b, 0xfe, 0xff, 0x02, 0xa4, 0xbd, 0x53,
    0x05, 0xd8, 0xa1, 0x09, 0x08, 0xd8, 0x39, 0x33, 0x48, 0x7d, 0x9d, 0x29, 0x53, 0xa7, 0xed, 0x73};

// Compares from the most significant byte, index 31, downwards, and the first difference decides.
// A top byte of 0x72 is accepted at once and 0x74 refused at once, while 0x73 moves on to the next
// byte.
bool is_canonical_bls_scalar(const std::array<std::uint8_t, 32>& le) {
  for (int i = 31; i >= 0; --i) {
    if (le[i] != kBlsScalarModulusLe[i]) return le[i] < kBlsScalarModulusLe[i];
  }
  return false;  // equal to the modulus
}

// The activation block has no earlier history in its chain tree to commit to, so the field has to
// be all zero. The offending bytes travel with the error for its message.
platform::Result<Commitment, CommitmentError> activation_reserved(const std::array<std::uint8_t, 32>& bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
    return Commitment{Commitment::Kind::ChainHistoryActivationReserved, {}};
  return platform::err(CommitmentError{CommitmentError::Kind::InvalidChainHistoryActivationReserved, bytes});
}

}  // namespace

// The same 32 header bytes mean different things depending on the upgrade at this height, so the
// height must be the block's own. Some upgrades also restrict the accepted values.
platform::Result<Commitment, CommitmentError> commitment_from_bytes(const std::array<std::uint8_t, 32>& bytes,
                                                                   const Network& network, Height height) {
  const auto [upgrade, activation] = current_network_upgrade_with_activation_height(network, height);
  using U = NetworkUpgrade;
  switch (upgrade) {
    case U::Genesis:
    case U::BeforeCravensole:
    case U::Cravensole:
      return Commitment{Commitment::Kind::PreVelmontReserved, bytes};
    case U::Velmont:
    case U::Farrund:
      if (!is_canonical_bls_scalar(bytes))
        return platform::err(CommitmentError{CommitmentError::Kind::InvalidVelmontRootBytes, {}});
      return Commitment{Commitment::Kind::FinalVelmontRoot, bytes};
    case U::Lunderset:
      if (height == activation) return activation_reserved(bytes);
      return Commitment{Commitment::Kind::ChainHistoryRoot, bytes};
    case U::Worsel:
      // Matters when Lunderset and Worsel share a height. The map then lists only Worsel, and the
      // lookup for Lunderset falls through to Worsel's height, so that block is still held to the
      // all-zero rule. With separate heights, Lunderset lies below every Worsel block and this
      // never matches.
      if (network_upgrade_activation_height(U::Lunderset, network) == height) return activation_reserved(bytes);
      return Commitment{Commitment::Kind::ChainHistoryRoot, bytes};
    default:
      // From Nu5 on the bytes are passed through unchecked, on activation blocks too.
      return Commitment{Commitment::Kind::ChainHistoryBlockTxAuthCommitment, bytes};
  }
}

// ---- Spacing ----

Seconds target_spacing(NetworkUpgrade upgrade) {
  // The comparisons depend on the enum being in activation order.
  if (upgrade < NetworkUpgrade::Farrund) return Seconds(150);
  if (upgrade < NetworkUpgrade::Nu7) return Seconds(75);
  return Seconds(25);
}

Seconds target_spacing_for_height(const Network& network, Height height) {
  return target_spacing(current_network_upgrade(network, height));
}

// Has one entry for each change of spacing. If Farrund is absent from the map and Nu7 is listed,
// both entries can carry the same height; the earlier one then covers no blocks.
std::vector<std::pair<Height, Seconds>> target_spacings(const Network& network) {
  std::vector<std::pair<Height, Seconds>> out;
  for (auto u : {NetworkUpgrade::Genesis, NetworkUpgrade::Farrund, NetworkUpgrade::Nu7})
    if (auto h = network_upgrade_activation_height(u, network)) out.emplace_back(*h, target_spacing(u));
  return out;
}

std::uint32_t averaging_window_for_height(const Network& network, Height height) {
  return current_network_upgrade(network, height) < NetworkUpgrade::Nu7 ? 17 : 102;
}

// Spacing times window: 150 * 17 = 2550 seconds before Farrund, 75 * 17 = 1275 from Farrund on,
// and 25 * 102 = 2550 from Nu7.
Seconds averaging_window_timespan_for_height(const Network& network, Height height) {
  return target_spacing_for_height(network, height) * averaging_window_for_height(network, height);
}

std::optional<Seconds> minimum_difficulty_spacing_for_height(const Network& network, Height height) {
  if (network.is_mainnet()) return std::nullopt;
  if (height < kMinimumDifficultyStartHeight) return std::nullopt;
  if (network.is_production()) return std::nullopt;
  const auto upgrade = current_network_upgrade(network, height);
  // The larger factor offsets the shorter spacing, so the limit stays at 450 seconds across Nu7:
  // 75 * 6 before and 25 * 18 after. Before Farrund it is 150 * 6 = 900.
  return target_spacing(upgrade) * (upgrade < NetworkUpgrade::Nu7 ? 6 : 18);
}

bool is_minimum_difficulty_block(const Network& network, Height height, std::int64_t block_time,
                                 std::int64_t previous_block_time) {
  auto spacing = minimum_difficulty_spacing_for_height(network, height);
  if (!spacing) return false;
  // The gap must be strictly longer than the limit: with 450 seconds, a gap of 450 does not
  // qualify and 451 does.
  return block_time - previous_block_time > spacing->count();
}

// Adds the spacing of each height above the lower one, up to and including the higher. If spacing
// drops from 75 to 25 at height 100, going from 98 to 101 counts 99 once at 75 and 100 and 101 at
// 25, giving 125 seconds. Swapped arguments give the negative value and equal heights give 0.
Seconds expected_duration_between(const Network& network, Height from, Height to) {
  const auto spacings = target_spacings(network);
  const Height lo = std::min(from, to), hi = std::max(from, to);
  std::int64_t total = 0;
  // Sum whole spans of constant spacing rather than every height.
  for (std::size_t i = 0; i < spacings.size(); ++i) {
    const std::int64_t seg_start = spacings[i].first;  // heights h >= seg_start use this spacing...
    const std::int64_t seg_end = i + 1 < spacings.size() ? spacings[i + 1].first : std::int64_t{1} << 40;
    // ...until the next entry; entries sharing a height leave the earlier one empty.
    const std::int64_t a = std::max<std::int64_t>(seg_start, std::int64_t{lo} + 1);
    const std::int64_t b = std::min<std::int64_t>(seg_end - 1, hi);
    if (a <= b) total += (b - a + 1) * spacings[i].second.count();
  }
  return Seconds(to < from ? -total : total);
}

// ---- Chain tip estimator ----

NetworkChainTipHeightEstimator network_chain_tip_height_estimator_new(NetworkChainTipHeightEstimator::DateTime tip_block_time,
                                                                      Height tip_height, const Network& network) {
  // The tip's own spacing is passed along with the list, so that estimation can start without
  // searching for it.
  return NetworkChainTipHeightEstimator(tip_block_time, tip_height, target_spacing_for_height(network, tip_height),
                                        target_spacings(network));
}

NetworkChainTipHeightEstimator::NetworkChainTipHeightEstimator(DateTime tip_block_time, Height tip_height,
                                                               const Network& network)
    : NetworkChainTipHeightEstimator(network_chain_tip_height_estimator_new(tip_block_time, tip_height, network)) {}

NetworkChainTipHeightEstimator::NetworkChainTipHeightEstimator(DateTime tip_block_time, Height tip_height,
                                                               Seconds current_spacing,
                                                               std::vector<std::pair<Height, Seconds>> spacings)
    : time_(tip_block_time), height_(tip_height), spacing_(current_spacing), spacings_(std::move(spacings)) {}

// Walks from the tip towards now, one spacing change at a time, then divides the remaining time by
// the spacing in force there. It works on local copies, so the estimator itself is not changed and
// can be asked repeatedly.
Height NetworkChainTipHeightEstimator::estimate_height_at(DateTime now_time) const {
  constexpr std::int64_t kNanos = 1'000'000'000;
  const std::int64_t now = now_time.time_since_epoch().count();
  std::int64_t time = time_.time_since_epoch().count();
  std::int64_t height = height_;
  std::int64_t spacing = spacing_.count();
  // Moves height and time together at the current spacing, so spacing must already be the right
  // one for the stretch being crossed. The arithmetic is done in 128 bits and checked before the
  // time is narrowed.
  auto move_to = [&](std::int64_t h) {
    const __int128 d = static_cast<__int128>(spacing) * (h - height);
    if (d > 9'223'372'036'854'775 || d < -9'223'372'036'854'775) platform::panic("spacing change out of range");
    const __int128 moved = static_cast<__int128>(time) + d * kNanos;
    if (moved > std::numeric_limits<std::int64_t>::max() || moved < std::numeric_limits<std::int64_t>::min())
      platform::panic("the estimated block time is outside the date-time range");
    time = static_cast<std::int64_t>(moved);
    height = h;
  };
  if (now < time) {
    // Going back, each entry at or below the height sets the spacing first and is then crossed.
    // The target is one below the entry, because a block's spacing is the gap before it. With
    // spacing 75 from height 0 and 25 from 100, a tip at 102 moves to 99, which is 75 seconds
    // earlier.
    for (auto it = spacings_.rbegin(); it != spacings_.rend(); ++it) {
      if (it->first > height) continue;
      spacing = it->second.count();
      move_to(std::max<std::int64_t>(std::int64_t{it->first} - 1, 0));
      if (now >= time) break;
    }
  } else {
    // Going forward, the old spacing is used up to the block before the change, and the new one is
    // taken only if now lies beyond it. With the same spacings, a tip at 97 and now 200 seconds
    // later, it reaches 99 after 150 seconds, then adds 50 / 25 = 2 to give 101.
    for (const auto& [g, s] : spacings_) {
      if (g <= height) continue;
      if (g == 0) platform::panic("future spacing changes are after genesis");
      move_to(std::int64_t{g} - 1);
      if (time >= now) break;
      spacing = s.count();
    }
  }
  // Whole seconds, rounded towards zero; the difference of two date-times fits in 128 bits.
  const std::int64_t t = static_cast<std::int64_t>((static_cast<__int128>(now) - time) / kNanos);
  // The walk can stop past now, which makes t negative. If it stopped at 99 with t = -50 and
  // spacing 75, plain division gives 0; rounding down gives -1 and the estimate 98, the last block
  // expected by then.
  std::int64_t diff = t / spacing;
  if ((t % spacing != 0) && ((t < 0) != (spacing < 0))) --diff;  // round toward minus infinity
  const std::int64_t estimate = height + diff;
  // Clamping before the cast keeps a negative or very large estimate from wrapping when it is
  // converted to a height.
  return static_cast<Height>(std::clamp<std::int64_t>(estimate, 0, kMaxHeight));
}

// ---- Peer versions ----

std::uint32_t min_peer_version_for_upgrade(const Network& network, NetworkUpgrade upgrade) {
  using U = NetworkUpgrade;
  // Columns: main, default testnet, regtest, other configured.
  struct Row {
    std::uint32_t main, test, regtest, other;
  };
  // The lambda picks the row for the upgrade and the tests after it pick the column, so a new
  // upgrade needs one new case with four values.
  auto row = [&]() -> Row {
    switch (upgrade) {
      case U::Genesis:
      case U::BeforeCravensole: return {170002, 170002, 170002, 170002};
      case U::Cravensole: return {170005, 170003, 170190, 170190};
      case U::Velmont: return {170007, 170007, 170006, 170190};
      case U::Farrund: return {170009, 170008, 170008, 170190};
      case U::Lunderset: return {170011, 170010, 170010, 170190};
      case U::Worsel: return {170013, 170012, 170012, 170190};
      case U::Nu5: return {170100, 170050, 170050, 170190};
      case U::Nu6: return {170120, 170110, 170110, 170190};
      case U::Nu6_1: return {170140, 170130, 170130, 170190};
      case U::Nu6_2: return {170150, 170150, 170150, 170190};
      case U::Nu6_3: return {170160, 170160, 170160, 170190};
      case U::Nu7:
      case U::Nu8: return {170190, 170180, 170180, 170190};
    }
    // Reached only for a value outside the listed upgrades.
    return {kCurrentProtocolVersion, kCurrentProtocolVersion, kCurrentProtocolVersion, kCurrentProtocolVersion};
  }();
  // The order decides the column: the first matching test wins, and a configured network that
  // matches none of them uses the last one.
  if (network.is_mainnet()) return row.main;
  if (network.is_default_testnet()) return row.test;
  if (network.is_regtest()) return row.regtest;
  return row.other;
}

std::uint32_t min_peer_version_for_height(const Network& network, Height height) {
  return min_peer_version_for_upgrade(network, current_network_upgrade(network, height));
}

}  // namespace norla_chain::parameters
