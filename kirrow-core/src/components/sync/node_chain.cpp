// The store's write layer first: its headers name the scanner's namespace unqualified.
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

#include "kirrow_core/sync/node_chain.hpp"

#include <algorithm>
#include <set>

#include "platform/channel/stop_wake.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "kirrow_chain/conversions.hpp"
#include "kirrow_chain/chain_view_request.hpp"
#include "kirrow_chain/follow/catch_up.hpp"
#include "kirrow_chain/subtree_roots.hpp"
#include "components/sync/subtree_roots.hpp"

#include "components/database/read_ops.hpp"
#include "components/database/scan_writes.hpp"
#include "dravo_client_backend/scanning/full.hpp"
#include "kirrow_chain/mempool_stream.hpp"
#include "kirrow_chain/resume_point.hpp"
#include "kirrow_chain/tree_state.hpp"
#include "kirrow_core/sync/step.hpp"
#include "kirrow_core/sync/wallet_store.hpp"

namespace kirrow_core::sync {
namespace {

namespace db = kirrow_core::database;
namespace scan = dravo_client_backend::scanning;
namespace ll = dravo_client_backend::data_api::ll::wallet;
namespace dec = dravo_client_backend::sync::decryptor;
using kirrow_chain::ChainView;

// The chain backend's tree nodes wrap the store's node types.
const ll::VelmontNode& inner(const kirrow_chain::VelmontTreeNode& n) { return n.node; }
const ll::TesmaraNode& inner(const kirrow_chain::TesmaraTreeNode& n) { return n.hash; }

// Rebuilds a frontier node by node from its position, leaf and ommers. An empty frontier gives an
// empty one and leaves `ok` alone. `ok` is only ever cleared here, so a caller can pass one flag
// through several conversions and test it once at the end.
template <class To, class From>
ll::PoolFrontier<To> convert_frontier(const incrementalmerkletree::Frontier<From, kirrow_chain::kTreeDepth>& f,
                                      bool& ok) {
  ll::PoolFrontier<To> out;
  if (!f.value()) return out;
  auto node = [](const From& n) -> To { return inner(n); };
  std::vector<To> ommers;
  for (const auto& o : f.value()->ommers()) ommers.push_back(node(o));
  auto r = ll::PoolFrontier<To>::from_parts(f.value()->position(), node(f.value()->leaf()), std::move(ommers));
  if (!r) {
    ok = false;
    return out;
  }
  return std::move(*r);
}

std::optional<std::uint32_t> tree_size(std::uint64_t s) {
  return static_cast<std::uint32_t>(s);
}

// The scan steps' backend over one pinned view.
struct NodeStepBackend {
  // The chain as it stood after one block, from which the scan of the next block starts. With
  // `pre_genesis` set there is no such block: `hash` stays zero and must not be read as a block
  // hash.
  struct State {
    ll::PriorChainState prior;
    Hash32 hash{};
    bool pre_genesis = false;
  };
  using Block = dravo_primitives::ParsedBlock;
  // A block handed to the decryptor and not yet answered. The height travels beside the reply so
  // that receive() can pass it on to the scan.
  struct Pending {
    platform::channel::OneshotReceiver<dec::DecryptedBlock> reply;
    std::uint32_t height = 0;
  };
  struct Decrypted {
    dec::DecryptedBlock block;
    std::uint32_t height = 0;
  };
  // What the scan matches blocks against: the wallet's unspent nullifiers and outpoints, and its
  // transparent receivers. read_sets() fills both from the store; merge() later changes only
  // `tracked`.
  struct Sets {
    scan::TrackedNullifiers tracked;
    ll::TransparentReceivers receivers;
  };
  using Prior = std::optional<scan::BlockMetadata>;
  using Scanned = scan::ScannedBlock;

  // The reading side uses only the view and the decryptor's request channel; the store side the connection
  // and the replies (the view's network is fixed).
  static constexpr bool kReadsAlongsideStore = true;

  // All three are borrowed, so a backend is cheap to build for each step but must not outlive the
  // view, the connection or the decryptor handle it was given.
  const ChainView& view;
  db::DbConnection& conn;
  dec::BatchDecryptorHandle& decryptor;

  std::uint32_t view_tip_height() const { return view.tip().height; }
  Hash32 block_hash(const Block& b) const {
    Hash32 out{};
    std::copy(b.header.hash.bytes.begin(), b.header.hash.bytes.end(), out.begin());
    return out;
  }
  // Returns an empty optional when the view has no tree state at `h`, and invalid data when a
  // frontier is present but does not convert. Harvenel shares Tesmara's node type, hence the same
  // conversion for both.
  platform::Result<std::optional<State>, ChainError> chain_state_at(std::uint32_t h) {
    auto ts = view.tree_state_at(h);
    if (!ts) return platform::err(ts.error());
    if (!*ts) return std::optional<State>();
    State s;
    bool ok = true;
    s.prior.height = h;
    s.prior.velmont = convert_frontier<ll::VelmontNode>((*ts)->velmont, ok);
    s.prior.tesmara = convert_frontier<ll::TesmaraNode>((*ts)->tesmara, ok);
    s.prior.harvenel = convert_frontier<ll::TesmaraNode>((*ts)->harvenel, ok);
    if (!ok) return platform::err(ChainError::invalid_data("a tree state frontier does not convert"));
    s.hash = (*ts)->block_hash;
    return std::optional<State>(std::move(s));
  }
  // The start for a scan whose first block is genesis: no tree state can be fetched for a block
  // before it, so the prior is the fixed genesis one.
  State pre_genesis_state() {
    State s;
    s.pre_genesis = true;
    s.prior = ll::PriorChainState::genesis_prior();
    return s;
  }
  // Fetches both ends inclusive: first 5 and last 7 give three blocks, 5 and 5 give one. `first`
  // must not exceed `last`, or the loop passes `last` and runs on until the view has no block. The
  // end test sits after the push, so a `last` at the top of the integer range does not wrap. One
  // missing block fails the whole batch.
  platform::Result<std::vector<Block>, ChainError> blocks(std::uint32_t first, std::uint32_t last) {
    std::vector<Block> out;
    for (std::uint32_t h = first;; ++h) {
      auto b = view.block_at(h);
      if (!b) return platform::err(b.error());
      if (!*b) return platform::err(ChainError::view_expired("block " + std::to_string(h) + " is above the view"));
      // The genesis coinbase encodes no height (its script starts with the difficulty bits), so the
      // height the block was fetched at is the one it is scanned at.
      (*b)->coinbase_height = h;
      out.push_back(std::move(**b));
      if (h == last) break;
    }
    return out;
  }
  // Takes the block apart for the decryptor: the header fields are copied, the coinbase goes first
  // on its own and the other transactions follow in block order, each moved into shared ownership.
  // An empty result means the decryptor did not accept the block.
  std::optional<Pending> send(Block b) {
    scan::BlockRecord rec{b.header, b.header.hash, b.header.time};
    const std::uint32_t height = b.coinbase_height;
    auto first = std::make_shared<const dravo_primitives::Transaction>(std::move(b.coinbase));
    std::vector<dec::TransactionRef> rest;
    for (auto& t : b.transactions) rest.push_back(std::make_shared<const dravo_primitives::Transaction>(std::move(t)));
    auto r = decryptor.decrypt_block(std::move(rec), height, std::move(first), std::move(rest));
    if (!r) return std::nullopt;
    return Pending{std::move(*r), height};
  }
  // A gone decryptor shows at the next receive.
  void sent_all() { (void)decryptor.flush_queued(); }
  // Waits for the decryptor's answer to one block. An empty result means that no answer will come,
  // which is also how a failed flush in sent_all() becomes visible.
  std::optional<Decrypted> receive(Pending& p) {
    auto r = p.reply.recv();
    if (!r) return std::nullopt;
    return Decrypted{std::move(*r), p.height};
  }
  // Reads everything the scan needs over the one connection, pool by pool. The first failed read
  // ends it with an error, so a scan never runs on a partly filled set, which would miss spends or
  // receipts. Failures keep the store's text but are all reported as kind Other, with height 0.
  platform::Result<Sets, StoreError> read_sets() {
    Sets s;
    auto fail = [](const dravo_client_sqlite::WalletStoreError& e) {
      return StoreError{StoreError::Kind::Other, e.text(), 0};
    };
    auto v = db::velmont_received_nullifiers(conn, dravo_client_sqlite::wallet::NullifierQuery::Unspent);
    if (!v) return platform::err(fail(v.error()));
    // Velmont nullifiers are taken as raw bytes; the other two pools go through `decode`, because
    // their bytes have to parse as a nullifier.
    for (auto& [a, n] : *v) s.tracked.velmont.emplace_back(a, velmont_crypto::Nullifier{n});
    // A stored nullifier that does not decode is corruption: dropping it would report its note unspent.
    auto decode = [&](const auto& stored, auto& tracked, const char* pool) -> platform::Status<StoreError> {
      for (auto& [a, n] : stored) {
        auto nf = tesmara::Nullifier::from_bytes(n);
        if (!nf.has_value_vartime())
          return platform::err(fail(dravo_client_sqlite::WalletStoreError::corrupted_data(
              std::string("unable to parse ") + pool + " nullifier")));
        tracked.emplace_back(a, nf.unwrap());
      }
      return {};
    };
    auto t = db::tesmara_received_nullifiers(conn, dravo_client_sqlite::wallet::NullifierQuery::Unspent);
    if (!t) return platform::err(fail(t.error()));
    if (auto d = decode(*t, s.tracked.tesmara, "Tesmara"); !d.ok()) return platform::err(std::move(d).error());
    auto hv = db::harvenel_received_nullifiers(conn, dravo_client_sqlite::wallet::NullifierQuery::Unspent);
    if (!hv) return platform::err(fail(hv.error()));
    if (auto d = decode(*hv, s.tracked.harvenel, "Harvenel"); !d.ok()) return platform::err(std::move(d).error());
    auto outs = db::unspent_transparent_outpoints(conn);
    if (!outs) return platform::err(fail(outs.error()));
    for (auto& [o, a] : *outs) s.tracked.outpoints.emplace(dravo_transparent::OutPoint{o.txid, o.index}, a);
    // The receivers are needed besides the outpoints: an outpoint shows a spend of an output
    // already held, a receiver shows an output newly paid to the wallet.
    auto recv = db::cached_transparent_receivers(conn);
    if (!recv) return platform::err(fail(recv.error()));
    for (auto& [addr, owner] : *recv) s.receivers.emplace(addr, ll::ReceivingAccount{owner.account, owner.scope});
    return s;
  }
  // The metadata of the block before the one to be scanned, built from the stored state. Before
  // genesis there is none, and the empty result says so instead of passing on a zero hash as a
  // real block.
  Prior prior_of(const State& s) {
    if (s.pre_genesis) return std::nullopt;
    scan::BlockMetadata m;
    m.height = s.prior.height;
    std::copy(s.hash.begin(), s.hash.end(), m.hash.bytes.begin());
    m.velmont_tree_size = tree_size(s.prior.velmont.tree_size());
    m.tesmara_tree_size = tree_size(s.prior.tesmara.tree_size());
    m.harvenel_tree_size = tree_size(s.prior.harvenel.tree_size());
    return m;
  }
  // Lets a block just scanned serve as the prior of the block after it, without fetching another
  // tree state from the view.
  Prior prior_of(const Scanned& s) { return scan::block_metadata_of(s); }
  // Scans with the keys that came back with the decrypted block, not a freshly read set, so the
  // decryption results and the keys they belong to stay together. A failure is tied to the block's
  // height.
  platform::Result<Scanned, ScanError> scan(Decrypted d, const Sets& sets, const Prior& prior) {
    const std::uint32_t height = d.height;
    auto r = scan::scan_full_block(view.network(), d.height, d.block.block, std::move(d.block.transactions), *d.block.keys,
                                   sets.tracked, prior, sets.receivers);
    if (!r) return platform::err(ScanError(scan_error::BlockNotScanned{height, r.error().text()}));
    return std::move(*r);
  }
  // The receivers stay as read_sets() loaded them; only the tracked nullifiers and outpoints take
  // in what this block changed.
  void merge(Sets& sets, const Scanned& s) { scan::update_tracked(sets.tracked, s); }
  // `prior` has to be the state right before the first of `blocks`, since the store gets it as
  // their starting point. The blocks are moved in and are gone for the caller, even on failure.
  platform::Result<platform::Unit, StoreError> put_blocks(const State& prior, std::vector<Scanned> blocks) {
    auto r = db::write_wallet_put_blocks(conn, prior.prior, std::move(blocks));
    if (!r) {
      using K = dravo_client_sqlite::WalletStoreError::Kind;
      // Starts as Other and is narrowed only for the kinds a caller can tell apart. A block
      // conflict also carries its height: one with value_a 120 becomes kind BlockConflict with
      // height 120, while an unmatched error stays Other with height 0.
      StoreError e{StoreError::Kind::Other, r.error().text(), 0};
      if (r.error().kind() == K::PutBlocksCommitmentTree) e.kind = StoreError::Kind::PutBlocksCommitmentTree;
      if (r.error().kind() == K::CommitmentTree) e.kind = StoreError::Kind::CommitmentTree;
      if (r.error().kind() == K::BlockConflict) {
        e.kind = StoreError::Kind::BlockConflict;
        e.height = static_cast<std::uint32_t>(r.error().value_a());
      }
      return platform::err(e);
    }
    return platform::Unit{};
  }
};

Hash32 hash_bytes(const dravo_primitives::BlockHash& h) {
  Hash32 out{};
  std::copy(h.bytes.begin(), h.bytes.end(), out.begin());
  return out;
}

// One pinned view with the scan steps that run over it. It owns the chain view but borrows the
// connection and the decryptor handle, the latter from the NodeSyncChain that made it, so it must
// not outlive that chain.
class NodeSyncView final : public SyncView {
 public:
  NodeSyncView(ChainView view, db::DbConnection& conn, dec::BatchDecryptorHandle& decryptor)
      : view_(std::move(view)), conn_(conn), decryptor_(decryptor) {}
  BlockRef tip() const override { return BlockRef{view_.tip().hash, view_.tip().height}; }
  ChainRes<std::optional<Hash32>> block_hash_at(std::uint32_t height) override { return view_.block_hash_at(height); }
  // Looks up the hash first and then the header by that hash. Either one being absent gives false;
  // only a failed lookup is an error.
  ChainRes<bool> has_block_header_at(std::uint32_t height) override {
    auto hash = view_.block_hash_at(height);
    if (!hash) return platform::err(hash.error());
    if (!*hash) return false;
    auto header = view_.block_header(**hash);
    if (!header) return platform::err(header.error());
    return header->has_value();
  }
  // Compares the view with the wallet's own history, read through a store over the same
  // connection. Each way the search can fail is mapped to its own sync error, so a chain fault, a
  // database fault and a divergence below the birthday remain distinct for the caller.
  SyncResult<BlockRef> find_fork_point(const BlockRef& wallet_tip) override {
    WalletSyncStore history(conn_);
    auto r = kirrow_chain::find_resume_point(view_, history, kirrow_chain::BlockId{wallet_tip.height, wallet_tip.hash});
    if (!r) {
      const auto& e = r.error();
      switch (e.kind) {
        case kirrow_chain::SyncError::Kind::Chain: return platform::err(SyncError::of_chain(e.chain));
        case kirrow_chain::SyncError::Kind::Database:
          return platform::err(SyncError::of_store(StoreError{StoreError::Kind::Other, e.database.message(), 0}));
        case kirrow_chain::SyncError::Kind::HistoryBelowBirthday:
          return platform::err(SyncError::diverged_below_birthday(e.height));
      }
    }
    // BlockRef takes the hash first and BlockId the height first; mind the order when converting
    // between them.
    return BlockRef{r->hash, r->height};
  }
  SyncResult<std::pair<StepOutcome, BlockRef>> scan_block_at(std::uint32_t height,
                                                           std::optional<std::uint32_t> limit) override {
    // The limit is exclusive: with limit 100, block 99 is scanned and block 100 reports `reached`.
    // The BlockRef is then empty and names no block.
    if (limit && height >= *limit) return std::pair{StepOutcome::reached(height), BlockRef{}};
    auto b = view_.block_at(height);
    if (!b) return platform::err(SyncError::of_chain(b.error()));
    if (!*b) return platform::err(SyncError::of_chain(ChainError::view_expired("block above the view")));
    // Taken before the block is moved into the scan step, as its header is no longer there to read
    // afterwards.
    const BlockRef ref{hash_bytes((*b)->header.hash), height};
    (*b)->coinbase_height = height;
    NodeStepBackend backend{view_, conn_, decryptor_};
    auto r = scan_block_step(backend, std::move(**b), height, limit);
    if (!r) return platform::err(r.error());
    return std::pair{*r, ref};
  }
  SyncResult<StepOutcome> scan_range(const ScanRange& range, std::optional<std::uint32_t> limit,
                                     std::uint32_t batch_size) override {
    NodeStepBackend backend{view_, conn_, decryptor_};
    return scan_range_step(backend, range, limit, batch_size);
  }

 private:
  ChainView view_;
  db::DbConnection& conn_;
  dec::BatchDecryptorHandle& decryptor_;
};

// The node's mempool while its tip stays the pinned one, polled once a second with stop-aware waits; each
// transaction is handed out once. Node errors and unreadable transactions are logged and skipped.
// With `by_node`, the node's own best tip, not the read state's, decides that the tip moved on.
class NodeMempoolFeed final : public MempoolFeed {
 public:
  // The last initializer reads `backend_`, not the moved-from parameter. That works because
  // `backend_` is declared first among the members and is thus already set; keep that order.
  NodeMempoolFeed(kirrow_chain::ChainBackend backend, BlockRef tip, std::shared_ptr<OutageLog> outage, bool by_node,
                  std::shared_ptr<const std::function<void()>> node_back)
      : backend_(std::move(backend)), tip_(tip), outage_(std::move(outage)), by_node_(by_node),
        node_back_(std::move(node_back)),
        returns_seen_(backend_.read_state.node_returns() ? backend_.read_state.node_returns()->left() : 0) {}
  // Hands out queued transactions first, and only when the queue is empty waits, checks the tip
  // and lists the mempool again. An empty result ends the feed: a stop, a moved tip or no RPC
  // client. Node failures do not come back as errors.
  ChainRes<std::optional<MempoolTx>> next(const std::stop_token& stop) override {
    for (;;) {
      if (stop.stop_requested() || !backend_.rpc) return std::optional<MempoolTx>();
      // An id leaves the queue before it is fetched and stays in `seen_`, so a transaction that
      // could not be fetched is skipped for good in this feed, not retried.
      while (!pending_.empty()) {
        const std::string id = pending_.back();
        pending_.pop_back();
        if (auto tx = fetch(id)) return std::optional<MempoolTx>(std::move(*tx));
      }
      // The first listing is made without a wait, so a new feed shows the present mempool at once.
      // Later rounds, including those after a failed listing, wait as long as the shared outage
      // log says.
      if (!first_) {
        (void)platform::channel::sleep_for(outage_->delay(), stop);
        if (stop.stop_requested()) return std::optional<MempoolTx>();
      }
      first_ = false;
      // Checked before the listing, so that no ids are queued once the tip has moved. Ids queued
      // earlier were handed out before this point.
      if (!tip_stays()) return std::optional<MempoolTx>();
      auto ids = backend_.rpc->get_raw_mempool();
      if (!ids) {
        if (outage_->failed())
          platform::log::warn(kirrow_chain::kMempoolLogTarget,
                              "Mempool listing failed: " + ids.error().message() + "; retrying less often until the node answers");
        continue;
      }
      const bool back = outage_->succeeded();
      if (back) platform::log::info(kirrow_chain::kMempoolLogTarget, "Mempool listing works again");
      // A node that restarts between two listings answers both, but its mempool is empty: a transaction
      // the last listing held that is gone while the tip stays means the same as an outage.
      std::set<std::string> listed(ids->begin(), ids->end());
      // With the last listing {a, b} and now {b}, `a` is lost. The first listing of a feed has
      // nothing to compare with and cannot report a loss.
      const bool lost = std::any_of(listed_.begin(), listed_.end(), [&](const std::string& id) { return !listed.contains(id); });
      listed_ = std::move(listed);
      // Nor does a restart before the wallet listed its send show in the listings: the follower's stream,
      // which breaks with the node's process, does once it opens again. A wake-up covers the node that the
      // follower is still away from, whose return then wakes nothing a second time.
      const auto& returns = backend_.read_state.node_returns();
      const bool returned = returns && returns->returned() > returns_seen_;
      if (back || lost || returned) {
        // Records left(), not returned(), to cover an absence still going on. If a wake-up comes
        // with left() at 1 and returned() at 0, the mark becomes 1; when returned() then reaches
        // 1, it is not above the mark and no second wake-up follows.
        if (returns) returns_seen_ = returns->left();
        // Both the pointer and the function it holds may be empty. The call runs on the thread
        // inside next(), which goes on only when it returns.
        if (node_back_ && *node_back_) (*node_back_)();
      }
      // Queued in reverse because next() takes from the back: a listing a, b, c is pushed as c, b,
      // a and handed out as a, b, c. The insert into `seen_` filters ids queued before.
      for (auto it = ids->rbegin(); it != ids->rend(); ++it)
        if (seen_.insert(*it).second) pending_.push_back(*it);
    }
  }

 private:
  // Both ways compare hashes, not heights, so a replacement block at the same height also counts
  // as a moved tip. The RPC client is used unchecked here, since next() has already made sure
  // there is one.
  bool tip_stays() const {
    if (by_node_) {
      // A node that does not answer ends the feed too: the next pass finds out what it means.
      auto info = backend_.rpc->get_blockchain_info();
      if (!info.ok()) return false;
      auto best = kirrow_chain::follow::hash32_from_display_hex(info.value().bestblockhash);
      return best && *best == tip_.hash;
    }
    (void)backend_.read_state.catch_up();
    // The catch-up result is ignored: after a failure this pins whatever the read state last held.
    // Only a failed pin or another hash ends the feed.
    auto view = ChainView::pin(backend_);
    return view && view->tip().hash == tip_.hash;
  }
  // Gives nothing when the node does not return the transaction, its hex does not decode or its
  // bytes do not parse; next() then goes on to the next id.
  std::optional<MempoolTx> fetch(const std::string& id) {
    auto hex = backend_.rpc->get_raw_transaction(id);
    if (!hex) return std::nullopt;
    auto bytes = platform::hex_decode(*hex);
    if (!bytes) return std::nullopt;
    // Parsed for the height after the tip, the earliest block that could mine it: with the tip at
    // 100 that is 101. The saturating step keeps the highest height from wrapping to 0.
    auto tx = kirrow_chain::parse_transaction(*bytes, backend_.network, saturating_next(tip_.height));
    if (!tx) {
      platform::log::warn(kirrow_chain::kMempoolLogTarget, "Skipping unreadable mempool transaction " + id);
      return std::nullopt;
    }
    MempoolTx out;
    // The id must be read before the next line moves the transaction away.
    out.txid = tx->txid().bytes;
    out.tx = std::make_shared<const dravo_primitives::Transaction>(std::move(*tx));
    return out;
  }
  kirrow_chain::ChainBackend backend_;
  BlockRef tip_;
  // Shared with the chain's other feeds, so an outage and its longer delay carry over when a moved
  // tip ends one feed and another starts.
  std::shared_ptr<OutageLog> outage_;
  // Only grows during the feed's life. Unlike `listed_`, which each listing replaces, it keeps a
  // transaction that drops out and comes back from being handed out twice.
  std::set<std::string> seen_;
  std::set<std::string> listed_;  // the last listing's ids
  std::vector<std::string> pending_;
  bool first_ = true;
  bool by_node_ = false;
  std::shared_ptr<const std::function<void()>> node_back_;
  // The follower's absences from the node that a wake-up covered: the one the feed started with (its
  // stream's start wakes the pass) and those up to the last wake-up here.
  std::uint64_t returns_seen_ = 0;
};

}  // namespace

NodeSyncChain::NodeSyncChain(kirrow_chain::ChainBackend backend, database::DbConnection& connection,
                             dec::BatchDecryptorHandle decryptor, std::stop_token stop)
    : backend_(std::move(backend)), conn_(connection), decryptor_(std::move(decryptor)), stop_(std::move(stop)),
      mempool_outage_(std::make_shared<OutageLog>(std::chrono::seconds(1))) {}

// A failed catch-up is reported as an unavailable source, not as bad data. The view shares this
// chain's connection and decryptor handle.
ChainRes<std::unique_ptr<SyncView>> NodeSyncChain::pin() {
  // The read-only state sees the node's newer blocks only once it has caught up with the node's files.
  if (auto c = backend_.read_state.catch_up(); !c)
    return platform::err(ChainError::source_unavailable(c.error().message()));
  auto v = ChainView::pin(backend_);
  if (!v) return platform::err(v.error());
  return std::unique_ptr<SyncView>(std::make_unique<NodeSyncView>(std::move(*v), conn_, decryptor_));
}

// Without a move signal in the read state this is an empty stop token, which can never be
// triggered, so a caller must not rely on it alone to wake up.
std::stop_token NodeSyncChain::view_tip_moves() const {
  const auto& moves = backend_.read_state.tip_moves();
  return moves ? moves->next_move() : std::stop_token();
}

// Answers from the read state, not over RPC. A pin that finds the source unavailable means there
// is no tip to report yet and gives an empty result; a failed catch-up is still an error.
ChainRes<std::optional<BlockRef>> NodeSyncChain::node_tip() {
  if (auto c = backend_.read_state.catch_up(); !c)
    return platform::err(ChainError::source_unavailable(c.error().message()));
  auto v = ChainView::pin(backend_);
  if (!v) {
    if (v.error().kind == ChainError::Kind::SourceUnavailable) return std::optional<BlockRef>();
    return platform::err(v.error());
  }
  return std::optional<BlockRef>(BlockRef{v->tip().hash, v->tip().height});
}

// Asks the node itself over RPC, so the answer can be ahead of the pinned views.
ChainRes<std::optional<Hash32>> NodeSyncChain::node_block_hash_at(std::uint32_t height) {
  if (!backend_.rpc) return platform::err(ChainError::backend("no validator JSON-RPC client is configured"));
  auto count = backend_.rpc->get_blockchain_info();
  if (!count.ok()) return platform::err(ChainError::source_unavailable(count.error().message()));
  // Settles heights above the node's chain before asking for a hash: with 100 blocks reported, 101
  // gives an empty result while 100 is looked up. Otherwise such a height would come back as an
  // RPC error and look like an unavailable node.
  if (height > count.value().blocks) return std::optional<Hash32>();
  auto hex = backend_.rpc->get_block_hash(height);
  if (!hex.ok()) return platform::err(ChainError::source_unavailable(hex.error().message()));
  auto hash = kirrow_chain::follow::hash32_from_display_hex(hex.value());
  if (!hash) return platform::err(ChainError::invalid_data("the node reported a malformed block hash"));
  return std::optional<Hash32>(*hash);
}

ChainRes<std::unique_ptr<SyncView>> NodeSyncChain::pin_caught_up(const std::stop_token& stop) {
  // The catch-up wait ends on the caller's stop or once the time limit passes, whichever comes first.
  std::stop_source bounded;
  bool expired = false;  // read after the join
  // Declared after `bounded` and so destroyed before it. If the caller has already requested a
  // stop, the callback runs right here and the wait below starts out stopped.
  std::stop_callback forward(stop, [&] { bounded.request_stop(); });
  // The sleep reports true when the full time has passed and false when `own` was stopped, so only
  // a real timeout sets the flag.
  std::jthread limit([&](std::stop_token own) {
    if (platform::channel::sleep_for(READ_STATE_CATCH_UP_LIMIT, own)) {
      expired = true;
      bounded.request_stop();
    }
  });
  auto v = kirrow_chain::follow::await_read_state_catch_up(backend_, bounded.get_token());
  // Wakes the timer from its sleep, so the join does not wait out the rest of the limit. The join
  // has to come before `expired` is read, as the plain bool has no other synchronization.
  limit.request_stop();
  limit.join();
  if (!v) {
    // A timeout and the caller's stop both end the wait through the same token; the flag tells
    // them apart. A view obtained just as the limit passed is still used.
    if (expired) return platform::err(ChainError::source_unavailable(READ_STATE_BEHIND));
    return platform::err(v.error());
  }
  return std::unique_ptr<SyncView>(std::make_unique<NodeSyncView>(std::move(*v), conn_, decryptor_));
}

// Reads a pool's completed subtree roots from the first index with no upper limit, at a freshly
// pinned tip. The list carries the count beside the roots, which stay in a container with one list
// per pool, only the requested one filled.
ChainRes<SubtreeRootList> NodeSyncChain::subtree_roots(ShieldedProtocol pool) {
  if (auto c = backend_.read_state.catch_up(); !c)
    return platform::err(ChainError::source_unavailable(c.error().message()));
  auto view = ChainView::pin(backend_);
  if (!view) return platform::err(view.error());
  using norla_state::ReadRequest;
  using norla_state::ReadResponse;
  auto roots = std::make_shared<NodeSubtreeRoots>();
  SubtreeRootList out;
  out.pool = pool;
  if (pool == ShieldedProtocol::Velmont) {
    auto v = kirrow_chain::request(*view, ReadRequest::VelmontSubtrees{0, std::nullopt});
    if (!v) return platform::err(v.error());
    const auto* va = v->get_if<ReadResponse::VelmontSubtrees>();
    // A response of another kind than the request breaks the contract with the read service; it is
    // no node failure to retry, hence the panic instead of an error.
    if (va == nullptr)
      platform::panic("internal error: entered unreachable code: unexpected response to VelmontSubtrees: " +
                      v->debug());
    for (auto& [node, height] : kirrow_chain::velmont_subtree_roots(va->subtrees)) roots->velmont.push_back({node.node, height});
    out.count = roots->velmont.size();
  } else {
    const bool harvenel = pool == ShieldedProtocol::Harvenel;
    auto r = harvenel ? kirrow_chain::request(*view, ReadRequest::HarvenelSubtrees{0, std::nullopt})
                      : kirrow_chain::request(*view, ReadRequest::TesmaraSubtrees{0, std::nullopt});
    if (!r) return platform::err(r.error());
    // Harvenel and Tesmara subtrees share one node type, so one pointer serves both. It points
    // into the response `r`, which must stay alive until the conversion is done.
    const norla_state::response::SubtreeMap<norla_chain::tesmara::Node>* map = nullptr;
    if (harvenel) {
      if (const auto* h = r->get_if<ReadResponse::HarvenelSubtrees>()) map = &h->subtrees;
    } else if (const auto* t = r->get_if<ReadResponse::TesmaraSubtrees>()) {
      map = &t->subtrees;
    }
    if (map == nullptr)
      platform::panic(std::string("internal error: entered unreachable code: unexpected response to ") +
                      (harvenel ? "HarvenelSubtrees" : "TesmaraSubtrees") + ": " + r->debug());
    // Unlike the Velmont roots, these can fail to convert, and that is reported as invalid data.
    auto converted = harvenel ? kirrow_chain::harvenel_subtree_roots(*map) : kirrow_chain::tesmara_subtree_roots(*map);
    if (!converted) return platform::err(ChainError::invalid_data(converted.error().message()));
    auto& list = harvenel ? roots->harvenel : roots->tesmara;
    for (auto& [node, height] : *converted) list.push_back({node.hash, height});
    out.count = list.size();
  }
  out.roots = std::move(roots);
  return out;
}

// This feed ends when the read state's tip leaves `tip`, so it suits a tip taken from a pinned
// view.
std::unique_ptr<MempoolFeed> NodeSyncChain::mempool(const BlockRef& tip) {
  return std::make_unique<NodeMempoolFeed>(backend_, tip, mempool_outage_, false, node_back_);
}

// Here the node's own best block decides, so `tip` should be the block the node itself reports. If
// the read state lags behind the node, that alone does not end the feed.
std::unique_ptr<MempoolFeed> NodeSyncChain::mempool_at_node_tip(const BlockRef& tip) {
  return std::make_unique<NodeMempoolFeed>(backend_, tip, mempool_outage_, true, node_back_);
}

}  // namespace kirrow_core::sync
