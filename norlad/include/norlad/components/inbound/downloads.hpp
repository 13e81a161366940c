#pragma once
// The queue of blocks that peers advertise: admission with a global cap, one queued download per advertiser
// IP address and a bounded memory of blocks rejected after early relay; the height window that screens a
// downloaded block against the best tip; and the result stream that excuses a peer's first early-relay
// failure per parent block. The per-block work (known-block check, download, verification) runs in tasks
// that the node's runtime spawns behind `BlockTaskSpawner`.
#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "norlad/components/inbound/neighbours.hpp"

namespace norlad::components::inbound::downloads {

using norla_chain::block::Height;

inline constexpr std::size_t MAX_FULL_VERIFY_CONCURRENCY_LIMIT = 200;
inline constexpr std::size_t REMEMBERED_REJECTIONS = 1000;
// How far below the best tip a gossiped block may be.
inline constexpr std::uint32_t BEHIND_TIP_LIMIT = 1000;

// 0 becomes 1, values above 200 become 200.
std::size_t clamp_full_verify_concurrency_limit(std::size_t configured) noexcept;

struct GossipedBlockHeightError {
  enum class Kind : std::uint8_t { AboveLookahead = 0, BehindTip = 1 };
  Kind kind = Kind::AboveLookahead;
  Height height;
  BlockHash hash;
  // "gossiped block height Height(9) too far ahead of the tip: <hash debug>" and the "behind" form.
  std::string message() const;
};

struct HeightWindow {
  Height lower;
  Height upper;
};
// With a tip: tip - 1000 (floored at 0) ..= tip + limit; without: 0 ..= limit - 1. Bounds are inside.
HeightWindow height_window(std::optional<Height> best_tip, std::size_t limit);
std::optional<GossipedBlockHeightError> screen_height(const HeightWindow& window, Height height, const BlockHash& hash);

// A block that passed the commitment check against the best tip by early relay, then failed verification.
struct AuthenticatedBlockRejected {
  PeerSocketAddr peer;
  BlockFailure error;
  BlockHash parent;
  // "block failed later validation after it was authenticated for early relay: <error>"
  std::string message() const;
};

// What one finished block task produced.
struct TaskOutcome {
  BlockHash hash;
  std::optional<BlockFailure> failure;  // none on success
  std::optional<PeerSocketAddr> peer;
  std::optional<AuthenticatedBlockRejected> authenticated;  // set instead of failure/peer for early relay
};

// Spawns the per-block tasks and hands back their outcomes in completion order. Dropping it cancels them.
class BlockTaskSpawner {
 public:
  virtual ~BlockTaskSpawner() = default;
  virtual void spawn(const BlockHash& hash, const Advertiser& advertiser, std::size_t limit) = 0;
  virtual std::optional<TaskOutcome> try_next_finished() = 0;
};

// A block fetched for a gossiped hash, as the peer set delivered it.
struct DownloadedBlock {
  std::shared_ptr<const norla_chain::block::Block> block;
  std::optional<PeerSocketAddr> served_by;
  bool early_relay = false;               // delivered as an early-relay answer
  std::optional<Height> coinbase_height;  // read from the block's coinbase
  BlockHash previous_block_hash;
};

// A failed verification, with whether it is a genuine consensus fault for early-relay accountability.
struct VerifyFailure {
  BlockFailure error;
  bool genuine_fault = false;
};

// The services one gossiped-block task uses; the node adapts the state, the peer set, the verifier router
// and the read service, with their time-outs, to it.
class BlockTaskServices {
 public:
  virtual ~BlockTaskServices() = default;
  // Whether the state already has the block.
  [[nodiscard]] virtual platform::Result<bool, ServiceError> is_known(const BlockHash& hash) = 0;
  [[nodiscard]] virtual platform::Result<DownloadedBlock, ServiceError> download(const BlockHash& hash,
                                                                                const Advertiser& advertiser) = 0;
  virtual std::optional<Height> best_tip_height() = 0;
  // The height of the block with this hash, when the state knows it (within its own time-out).
  virtual std::optional<Height> header_height(const BlockHash& hash) = 0;
  // Verify fully and commit; none on success.
  virtual std::optional<VerifyFailure> verify_and_commit(const DownloadedBlock& block) = 0;
  // Whether an early-relayed block passed the commitment check against the best tip.
  virtual bool authenticated_for_early_relay(const DownloadedBlock& block) = 0;
  // Whether a read service is present: without it no early-relay accountability takes place.
  virtual bool has_read_state() const = 0;
};

// The serving peer when the state proves the block's height contradicts its parent's, else none.
std::optional<PeerSocketAddr> parent_contradiction_peer(BlockTaskServices& services, const std::optional<PeerSocketAddr>& peer,
                                                        const BlockHash& parent, Height height);

// One gossiped block from known-block check to commit.
TaskOutcome run_block_task(BlockTaskServices& services, const BlockHash& hash, const Advertiser& advertiser,
                           std::size_t limit);

// The canonical form of a peer's IP for the early-relay memory: ::ffff:a.b.c.d folds into a.b.c.d.
PeerSocketAddr canonical_ip(const PeerSocketAddr& addr) noexcept;

class InboundDownloads : public BlockDownloadQueue {
 public:
  InboundDownloads(std::size_t full_verify_concurrency_limit, std::shared_ptr<BlockTaskSpawner> tasks);

  QueueOutcome download_and_verify(const BlockHash& hash, const Advertiser& advertiser) override;
  std::optional<BlockDownloadResult> try_next_result() override;

  std::size_t limit() const noexcept { return limit_; }
  std::size_t queued() const noexcept { return queued_.size(); }

 private:
  using Key = std::array<std::uint8_t, 32>;
  // IP bytes and family; the port is dropped.
  using IpKey = std::pair<bool, std::array<std::uint8_t, 16>>;

  // Insertion-ordered and bounded: the oldest entry goes first once the capacity is passed.
  template <class T>
  struct BoundedMemory {
    std::set<T> members;
    std::deque<T> order;
    bool insert(const T& v) {
      if (!members.insert(v).second) return false;
      order.push_back(v);
      if (order.size() > REMEMBERED_REJECTIONS) {
        members.erase(order.front());
        order.pop_front();
      }
      return true;
    }
    bool contains(const T& v) const { return members.count(v) != 0; }
  };

  std::size_t limit_;
  std::shared_ptr<BlockTaskSpawner> tasks_;
  std::map<Key, std::optional<IpKey>> queued_;
  std::set<IpKey> in_flight_ips_;
  BoundedMemory<Key> rejected_;
  BoundedMemory<std::pair<IpKey, Key>> reported_;
};

}  // namespace norlad::components::inbound::downloads
