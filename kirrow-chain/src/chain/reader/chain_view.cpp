/*
 * Answers chain queries against a tip fixed when the view is pinned, while the node's own chain
 * may move on. Heights at or below the floor are looked up directly by height; heights above it
 * are resolved by following parent hashes back from the pinned tip, so answers stay on the pinned
 * branch. Copies of a view share one mutex-guarded cache of these hashes and one request counter.
 * Blocks and transactions come from the node as objects and are re-encoded to bytes before the
 * wallet's parsers see them.
 */
#include <atomic>
#include <chrono>
#include <limits>
#include <map>

#include "dravo_primitives/io.hpp"
#include "kirrow_chain/chain_view.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "platform/sha256.hpp"
#include "platform/thread_annotations.hpp"
#include "request.hpp"

namespace kirrow_chain {

using norla_state::ReadRequest;
using norla_state::ReadResponse;

// The hash cache shared by every copy of a view, and the request count.
struct ChainView::Shared {
  // Seeding with the tip gives the parent walk in block_hash_at a starting point, as no entry is
  // ever removed.
  explicit Shared(BlockId tip) { hashes.emplace(tip.height, tip.hash); }
  mutable platform::Mutex lock;
  std::map<std::uint32_t, Hash32> hashes GUARDED_BY(lock);
  std::atomic<std::size_t> requests{0};
};

ChainResult<ReadResponse> send_read_request(const ReadStateHandle& handle, ReadRequest request) {
  // A copy per request: requests of different tasks never wait on each other inside the view.
  const norla_state::service::read::ReadStateService service = handle.service();
  auto r = service.call(std::move(request));
  if (!r.ok()) return platform::err(ChainError::backend(r.error().message));
  return std::move(r).value();
}

ChainResult<ReadResponse> ViewAccess::request(const ChainView& view, ReadRequest request) {
  // Counted before sending, so failed requests count too. Relaxed order is enough because the
  // counter guards no other data.
  view.shared_->requests.fetch_add(1, std::memory_order_relaxed);
  return send_read_request(view.backend_.read_state, std::move(request));
}

ChainResult<ReadResponse> request(const ChainView& view, ReadRequest request) {
  return ViewAccess::request(view, std::move(request));
}

namespace {

ChainResult<std::optional<BlockId>> ask_tip(const ReadStateHandle& handle) {
  // A secondary instance sees the node's newer writes only after catching up.
  auto caught_up = handle.catch_up();
  if (!caught_up.ok()) return platform::err(ChainError::backend(caught_up.error().message()));
  auto r = send_read_request(handle, ReadRequest::Tip{});
  if (!r.ok()) return platform::err(std::move(r).error());
  const auto& tip = expect_response<ReadResponse::Tip>(r.value(), "Tip");
  // A state without a tip is a valid empty answer here; pin turns it into SourceUnavailable, while
  // current_tip passes it on.
  if (!tip.tip) return std::optional<BlockId>{};
  return std::optional<BlockId>(BlockId{tip.tip->height.value, to_hash32(tip.tip->hash)});
}

}  // namespace

// Reads the fields in their serialised order and stops at the first short read. Bytes after the
// solution are ignored, so a whole block can be passed in, as block_header does.
dravo_primitives::IoResult<dravo_primitives::ParsedBlockHeader> read_block_header(std::span<const std::uint8_t> bytes) {
  dravo_primitives::Reader r(bytes);
  dravo_primitives::ParsedBlockHeader h;
  auto version = r.read_u32();
  if (!version) return platform::err(std::move(version).error());
  h.version = static_cast<std::int32_t>(*version);
  // The order of these pointers is the order of the hashes in the bytes; rearranging them would
  // put values in the wrong fields.
  for (auto* field : {&h.previous_block_hash, &h.merkle_root, &h.block_commitments}) {
    auto a = r.read_array<32>();
    if (!a) return platform::err(std::move(a).error());
    *field = *a;
  }
  auto time = r.read_u32();
  if (!time) return platform::err(std::move(time).error());
  h.time = *time;
  auto bits = r.read_u32();
  if (!bits) return platform::err(std::move(bits).error());
  h.bits = *bits;
  auto nonce = r.read_array<32>();
  if (!nonce) return platform::err(std::move(nonce).error());
  h.nonce = *nonce;
  auto solution = r.read_bytes_with_length();
  if (!solution) return platform::err(std::move(solution).error());
  h.solution = std::move(solution).value();
  // The hash is that of exactly the bytes read.
  h.hash.bytes = platform::sha256d(bytes.first(r.position()));
  return h;
}

// The floor is the tip height less FINALITY_DEPTH, held at 0 for shorter chains because the
// unsigned subtraction would wrap to a huge height.
ChainView::ChainView(ChainBackend backend, BlockId tip)
    : backend_(std::move(backend)),
      tip_(tip),
      floor_(tip.height >= FINALITY_DEPTH ? tip.height - FINALITY_DEPTH : 0),
      shared_(std::make_shared<Shared>(tip)) {}

ChainResult<ChainView> ChainView::pin(const ChainBackend& backend) {
  auto tip = ask_tip(backend.read_state);
  if (!tip.ok()) return platform::err(std::move(tip).error());
  if (!tip.value()) return platform::err(ChainError::source_unavailable("the chain state has no tip yet"));
  ChainView view(backend, *tip.value());
  // The tip request went out before the view and its counter existed, so it is entered here.
  view.shared_->requests.store(1, std::memory_order_relaxed);
  return view;
}

std::size_t ChainView::requests_sent() const { return shared_->requests.load(std::memory_order_relaxed); }

std::size_t ChainView::cached_heights() const {
  platform::MutexLock g(shared_->lock);
  return shared_->hashes.size();
}

// Reports where the node is now and leaves the pinned tip untouched. It counts the request itself
// because ask_tip works on the bare handle and bypasses ViewAccess.
ChainResult<std::optional<BlockId>> ChainView::current_tip() const {
  shared_->requests.fetch_add(1, std::memory_order_relaxed);
  return ask_tip(backend_.read_state);
}

// Gives none above the pinned tip. Above the floor it walks down from the nearest cached block:
// with only tip 500 cached, asking for 497 reads the headers of 500, 499 and 498 and caches 499,
// 498 and 497. A later request for 495 then starts at 497 and needs two headers.
ChainResult<std::optional<Hash32>> ChainView::block_hash_at(std::uint32_t height) const {
  if (height > tip_.height) return std::optional<Hash32>{};
  // A lookup by height follows the node's best chain at the time of the call, so it is used only
  // where the view takes blocks as final. Above the floor it could return a block of a different
  // branch.
  if (height <= floor_) {
    auto r = ViewAccess::request(*this, ReadRequest::BestChainBlockHash{norla_chain::block::Height(height)});
    if (!r.ok()) return platform::err(std::move(r).error());
    const auto& answer = expect_response<ReadResponse::BlockHash>(r.value(), "BestChainBlockHash");
    if (!answer.hash) return std::optional<Hash32>{};
    return std::optional<Hash32>(to_hash32(*answer.hash));
  }
  {
    platform::MutexLock g(shared_->lock);
    if (auto it = shared_->hashes.find(height); it != shared_->hashes.end()) return std::optional<Hash32>(it->second);
  }
  std::uint32_t at;
  Hash32 hash;
  {
    platform::MutexLock g(shared_->lock);
    // lower_bound finds the lowest cached height not below the one wanted, which makes the walk as
    // short as the cache allows.
    auto it = shared_->hashes.lower_bound(height);
    if (it == shared_->hashes.end()) platform::panic("the tip is always cached at or above any non-finalized height");
    at = it->first;
    hash = it->second;
  }
  while (at > height) {
    auto r = ViewAccess::request(*this, ReadRequest::BlockHeader{norla_chain::block::Hash{hash}});
    const ReadResponse::BlockHeader* header = r.ok() ? r.value().get_if<ReadResponse::BlockHeader>() : nullptr;
    if (r.ok() && header == nullptr) (void)expect_response<ReadResponse::BlockHeader>(r.value(), "BlockHeader");
    // Whatever the node's reason (most often the block left its best chain), the pinned chain cannot be
    // followed further from here.
    if (!r.ok() || header->header == nullptr)
      return platform::err(ChainError::view_expired("pinned block reorged away during resolve"));
    // A header names its parent, so the hash read here belongs to the height one lower; hash and
    // at must move together.
    hash = header->header->previous_block_hash.bytes;
    --at;
    // The lock covers just the insert and is released before the next request, so other threads
    // are not held up by the node. Two threads may walk the same stretch, but both follow parent
    // hashes from the same tip and store equal values.
    platform::MutexLock g(shared_->lock);
    shared_->hashes.insert_or_assign(at, hash);
  }
  return std::optional<Hash32>(hash);
}

// Looks up by hash, so the block may lie outside the best chain. The result is the block's
// serialised bytes, or none when the node does not have it.
ChainResult<std::optional<std::vector<std::uint8_t>>> ChainView::any_chain_block(const Hash32& hash) const {
  auto r = ViewAccess::request(*this, ReadRequest::AnyChainBlock{norla_chain::block::Hash{hash}});
  if (!r.ok()) return platform::err(std::move(r).error());
  const auto& answer = expect_response<ReadResponse::Block>(r.value(), "AnyChainBlock");
  if (!answer.block) return std::optional<std::vector<std::uint8_t>>{};
  auto bytes = encode_block(*answer.block);
  if (!bytes.ok()) return platform::err(std::move(bytes).error());
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes).value());
}

// Fetches and encodes the whole block although only the header is parsed, so it costs as much node
// traffic as reading the block.
ChainResult<std::optional<dravo_primitives::ParsedBlockHeader>> ChainView::block_header(const Hash32& hash) const {
  auto bytes = any_chain_block(hash);
  if (!bytes.ok()) return platform::err(std::move(bytes).error());
  if (!bytes.value()) return std::optional<dravo_primitives::ParsedBlockHeader>{};
  auto header = read_block_header(*bytes.value());
  if (!header.ok()) return platform::err(ChainError::invalid_data(header.error().message));
  return std::optional<dravo_primitives::ParsedBlockHeader>(std::move(header).value());
}

// None means either that the height has no hash in this view or that the node no longer returns
// the block for that hash; errors from either step are passed on.
ChainResult<std::optional<dravo_primitives::ParsedBlock>> ChainView::block_at(std::uint32_t height) const {
  auto hash = block_hash_at(height);
  if (!hash.ok()) return platform::err(std::move(hash).error());
  if (!hash.value()) return std::optional<dravo_primitives::ParsedBlock>{};
  auto bytes = any_chain_block(*hash.value());
  if (!bytes.ok()) return platform::err(std::move(bytes).error());
  if (!bytes.value()) return std::optional<dravo_primitives::ParsedBlock>{};
  auto block = parse_block(*bytes.value(), backend_.network);
  if (!block.ok()) return platform::err(std::move(block).error());
  return std::optional<dravo_primitives::ParsedBlock>(std::move(block).value());
}

ChainResult<std::optional<MinedTransaction>> ChainView::transaction(const Hash32& txid) const {
  auto r = ViewAccess::request(*this, ReadRequest::Transaction{norla_chain::transaction::Hash{txid}});
  if (!r.ok()) return platform::err(std::move(r).error());
  const auto& answer = expect_response<ReadResponse::Transaction>(r.value(), "Transaction");
  if (!answer.transaction) return std::optional<MinedTransaction>{};
  const auto& mined = *answer.transaction;
  auto bytes = encode_transaction(*mined.tx);
  if (!bytes.ok()) return platform::err(std::move(bytes).error());
  // floor rounds towards minus infinity, so a time half a second before the epoch becomes -1 and
  // is rejected below; truncation would make it 0 and let it through.
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(mined.block_time).time_since_epoch().count();
  // The wallet holds block times as 32-bit unsigned seconds, so anything above 4294967295 is
  // refused before the cast could wrap it.
  if (seconds < 0 || seconds > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    return platform::err(ChainError::invalid_data("out of range integral type conversion attempted"));
  return std::optional<MinedTransaction>(
      MinedTransaction{std::move(bytes).value(), mined.height.value, static_cast<std::uint32_t>(seconds)});
}

ChainResult<std::optional<SideChainTransaction>> ChainView::any_chain_transaction(const Hash32& txid) const {
  auto r = ViewAccess::request(*this, ReadRequest::AnyChainTransaction{norla_chain::transaction::Hash{txid}});
  if (!r.ok()) return platform::err(std::move(r).error());
  const auto& answer = expect_response<ReadResponse::AnyChainTransaction>(r.value(), "AnyChainTransaction");
  if (!answer.transaction) return std::optional<SideChainTransaction>{};
  const auto* side = std::get_if<norla_state::response::SideChainTx>(&*answer.transaction);
  // The answer can also hold a transaction that is not in a side chain. That gives none as well,
  // so none from this method does not prove the transaction unknown; transaction covers the best
  // chain.
  if (side == nullptr) return std::optional<SideChainTransaction>{};
  auto bytes = encode_transaction(*side->tx);
  if (!bytes.ok()) return platform::err(std::move(bytes).error());
  return std::optional<SideChainTransaction>(SideChainTransaction{std::move(bytes).value(), side->block_hash.bytes});
}

// The locator hashes are sent in the caller's order. None means the node reported no common block,
// which is distinct from a failed request.
ChainResult<std::optional<BlockId>> ChainView::find_fork_point(const std::vector<Hash32>& locator) const {
  ReadRequest::FindForkPoint req;
  req.known_blocks.reserve(locator.size());
  for (const auto& h : locator) req.known_blocks.push_back(norla_chain::block::Hash{h});
  auto r = ViewAccess::request(*this, std::move(req));
  if (!r.ok()) return platform::err(std::move(r).error());
  const auto& answer = expect_response<ReadResponse::ForkPoint>(r.value(), "FindForkPoint");
  if (!answer.fork_point) return std::optional<BlockId>{};
  return std::optional<BlockId>(BlockId{answer.fork_point->height.value, to_hash32(answer.fork_point->hash)});
}

}  // namespace kirrow_chain
