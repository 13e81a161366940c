/*
 * Finds the block from which a wallet can go on syncing when its previous tip may have left the
 * best chain. It first offers the view a short list of the wallet's own block hashes, newest
 * first, and takes the fork point if there is one. Failing that, it steps back from the previous
 * tip and compares stored hashes with the view's blocks, until one matches or the birthday has
 * been tried. Wallet store errors and chain errors keep separate kinds throughout.
 */
#include "kirrow_chain/resume_point.hpp"

#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace kirrow_chain {

std::string SyncError::message() const {
  switch (kind) {
    case Kind::Chain:
      return chain.message();
    case Kind::Database:
      return database.message();
    case Kind::HistoryBelowBirthday:
      break;
  }
  return "the wallet's chain history diverges from the best chain below its birthday (height " +
         std::to_string(height) + "); cannot continue syncing";
}

// Heights strictly decrease from the tip to the floor. If FINALITY_DEPTH were 100, tip 1000 would
// give 1000, 999, 998, 996, 992, 984, 968, 936 and 900. The step is 64 bits wide, so doubling it
// cannot wrap for a 32-bit tip.
std::vector<std::uint32_t> block_locator_heights(std::uint32_t tip_height) {
  const std::uint32_t floor = tip_height >= FINALITY_DEPTH ? tip_height - FINALITY_DEPTH : 0;
  std::vector<std::uint32_t> heights;
  // At tip 0 the tip is the floor, and pushing both would list the height twice.
  if (tip_height > floor) heights.push_back(tip_height);
  // Dense near the tip, sparse further back: tip - 1, tip - 2, tip - 4, ...
  for (std::uint64_t step = 1; step <= tip_height && tip_height - step > floor; step *= 2)
    heights.push_back(static_cast<std::uint32_t>(tip_height - step));
  // The loop stops strictly above the floor, so this is the one place that adds it.
  heights.push_back(floor);
  return heights;
}

// Heights for which the wallet has no hash are left out, so the list may have gaps or be empty;
// its order stays newest first.
platform::Result<std::vector<LocatorEntry>, WalletHistoryError> wallet_block_locator(
    const WalletChainHistory& wallet, std::uint32_t tip_height) {
  std::vector<LocatorEntry> out;
  for (const auto h : block_locator_heights(tip_height)) {
    auto hash = wallet.read_wallet_block_hash(h);
    if (!hash.ok()) return platform::err(std::move(hash).error());
    if (!hash.value()) continue;
    if (!out.empty() && h >= out.back().height)
      platform::panic("block locator heights must strictly decrease, but " + std::to_string(h) + " follows " +
                      std::to_string(out.back().height));
    out.push_back(LocatorEntry{*hash.value(), h});
  }
  return out;
}

namespace {

SyncError database(WalletHistoryError e) {
  SyncError s;
  s.kind = SyncError::Kind::Database;
  s.database = std::move(e);
  return s;
}
SyncError chain(ChainError e) {
  SyncError s;
  s.kind = SyncError::Kind::Chain;
  s.chain = std::move(e);
  return s;
}

}  // namespace

platform::Result<BlockId, SyncError> find_resume_point(const ChainView& view, const WalletChainHistory& wallet,
                                                       const BlockId& previous_tip) {
  auto birthday = wallet.wallet_birthday();
  if (!birthday.ok()) return platform::err(database(std::move(birthday).error()));
  // Without a birthday the search may go down to height 0.
  const std::uint32_t floor = birthday.value().value_or(0);

  auto locator = wallet_block_locator(wallet, previous_tip.height);
  if (!locator.ok()) return platform::err(database(std::move(locator).error()));
  std::vector<Hash32> hashes;
  hashes.reserve(locator.value().size());
  for (const auto& entry : locator.value()) hashes.push_back(entry.hash);
  auto fork = view.find_fork_point(hashes);
  if (!fork.ok()) return platform::err(chain(std::move(fork).error()));
  if (fork.value()) return *fork.value();
  // The wallet has no hash at any sampled height, so nothing contradicts the previous tip and it
  // stands.
  if (locator.value().empty()) return previous_tip;

  platform::log::debug(kSyncLogTarget,
                       "wallet tip " + platform::hex_encode_reversed(previous_tip.hash) + " (height " +
                           std::to_string(previous_tip.height) +
                           ") is not on the best chain; stepping back to find a resume point");
  std::uint32_t h = previous_tip.height;
  for (;;) {
    // With a step of 100, a tip at 250 and a birthday at 80, this tries 150 and then 80, since 50
    // is raised to the floor. Stopping at 0 avoids unsigned wrap and satisfies d <= floor,
    // whatever the birthday.
    const std::uint32_t d = h >= RESUME_STEP ? h - RESUME_STEP : 0;
    const bool floor_reached = d <= floor;
    const std::uint32_t c = floor_reached ? floor : d;
    auto stored = wallet.read_wallet_block_hash(c);
    if (!stored.ok()) return platform::err(database(std::move(stored).error()));
    // A height the wallet never stored cannot be compared; the search just moves further back.
    if (stored.value()) {
      auto at = view.block_hash_at(c);
      if (!at.ok()) return platform::err(chain(std::move(at).error()));
      // A height or header the view lacks counts as no match, not as an error.
      if (at.value()) {
        auto header = view.block_header(*at.value());
        if (!header.ok()) return platform::err(chain(std::move(header).error()));
        if (header.value() && header.value()->hash.bytes == *stored.value()) return BlockId{c, *stored.value()};
      }
    }
    // Tested after the comparison, so the birthday block itself gets its chance before the search
    // gives up.
    if (floor_reached) {
      SyncError e;
      e.kind = SyncError::Kind::HistoryBelowBirthday;
      e.height = floor;
      return platform::err(std::move(e));
    }
    h = c;
  }
}

}  // namespace kirrow_chain
