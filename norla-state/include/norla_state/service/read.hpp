#pragma once
// The read service: answers every read-only state request from the latest published snapshot of the
// non-finalized state together with the finalized database. Lookups go to the best chain first and to the
// database second; "any chain" lookups walk the chains best first and end in the database. Queries that
// combine both read the finalized tip around their database reads and retry when it moved.
//
// The handle is a bundle of shared handles, cloned freely; every call takes a fresh snapshot and drops it
// before returning. Calls run on the caller's thread (the node's runtime runs them on its blocking pool).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "norla_state/service/non_finalized_state/chain.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state/service/non_finalized_state/rebind.hpp"
#include "norla_state/service/read_listeners.hpp"
#include "norla_state/service/watch_receiver.hpp"
#include "platform/result.hpp"

namespace norla_state::service::write {
class BlockWriteHandle;
}

namespace norla_state::service::read {

using finalized_state::FinalizedDatabase;
using non_finalized_state::Chain;
using non_finalized_state::NonFinalizedState;
using non_finalized_state::RebindCandidateSlot;
using SharedChain = std::shared_ptr<const Chain>;
using Hash = norla_chain::block::Hash;
using Height = norla_chain::block::Height;
using request::BlockRef;
using request::HeightRange;
using response::HeightAndHash;

inline constexpr std::size_t MAX_FIND_BLOCK_HASHES_RESULTS = 500;
inline constexpr std::size_t MAX_FIND_BLOCK_HEADERS_RESULTS = 160;
inline constexpr std::size_t MAX_BLOCK_LOCATOR_LENGTH = 101;
// The number of blocks whose times give the median time past.
inline constexpr std::size_t POW_MEDIAN_BLOCK_SPAN = 11;
// Attempts of a query whose finalized part can be overtaken by a commit.
inline constexpr int FINALIZED_STATE_QUERY_RETRIES = 3;

// A read request's failure: the callee's error as text (the kind tells the retried conditions apart for
// tests and callers that care).
struct ReadError {
  std::string message;
  std::optional<ValidateContextError> context_error;
  // The read met damaged database files.
  std::optional<finalized_state::DatabaseDamage> damage;
  static ReadError msg(std::string m) { return ReadError{std::move(m), std::nullopt, std::nullopt}; }
  static ReadError damaged(finalized_state::DatabaseDamage d) {
    std::string m = d.message();
    return ReadError{std::move(m), std::nullopt, std::move(d)};
  }
};
template <class T>
using ReadResult = platform::Result<T, ReadError>;

class ReadStateService {
 public:
  // Without a receiver of someone else's mining-candidate channel, the service makes its own channel, empty,
  // and holds only its sending side (shared by all clones), for the state service's candidate publisher; the
  // channel's receivers are the subscriptions handed to readers.
  ReadStateService(FinalizedDatabase db, WatchReceiver<NonFinalizedState> non_finalized,
                   std::optional<WatchReceiver<MiningCandidateValue>> mining_candidates = std::nullopt);

  // Raises again the panic of a finished block write thread or database format-upgrade task, so that the
  // caller's supervision sees it at once rather than at shutdown. Every `call` runs it first.
  void poll_ready() const;
  // Counts the request and answers it. The two subscriptions (`MiningCandidateChanges`,
  // `NonFinalizedBlocksListener`) are answered here without reading a snapshot.
  [[nodiscard]] ReadResult<ReadResponse> call(ReadRequest request) const;

  // The sending side of the mining-candidate channel this service made or shares; null when it was given a
  // receiver.
  const std::shared_ptr<WatchSender<MiningCandidateValue>>& mining_candidate_sender() const { return mining_sender_; }

  const FinalizedDatabase& db() const { return db_; }
  const norla_chain::parameters::Network& network() const { return db_.network(); }
  // Makes this service and every clone made from it share the block write thread: the release of the last
  // of them waits for the thread, then shuts the database down with force, and joins `after_write_thread`
  // (a task that ends once the write thread is gone). Without a shared thread a release only asks the
  // database to shut down without force, which closes it once no other user remains.
  void share_block_write_thread(std::shared_ptr<write::BlockWriteHandle> handle, std::thread after_write_thread = {});
  bool has_block_write_thread() const { return write_thread_ != nullptr; }
  // Gives this service and its later clones the slot that keeps the chain of each validated block
  // proposal, for the block write task to rebind the tip of when the proposal comes back mined. Without a
  // slot a validated proposal's chain is dropped.
  void share_rebind_candidate_chain(std::shared_ptr<RebindCandidateSlot> slot) { rebind_candidate_chain_ = std::move(slot); }
  const std::shared_ptr<RebindCandidateSlot>& rebind_candidate_chain() const { return rebind_candidate_chain_; }
  // Gives this service and its later clones the backup writer's progress, so that a caller can have the
  // published state written before it answers.
  void share_backup_progress(std::shared_ptr<non_finalized_state::backup::BackupProgress> progress) {
    backup_progress_ = std::move(progress);
  }
  // Waits until every block of the state published so far is on disk (in the backup, or finalized), at
  // most `bound`: none when it is, else why not. Without a backup writer (no backup, or one written before
  // each publication) there is nothing to wait for.
  std::optional<std::string> wait_until_backed_up(std::chrono::milliseconds bound) const;
  // The newest snapshot (a copy whose chains are shared), and its best chain alone.
  NonFinalizedState latest_non_finalized_state() const {
    return non_finalized_.inspect([](const NonFinalizedState& s) { return non_finalized_state::snapshot_copy(s); });
  }
  SharedChain latest_best_chain() const;
  // The best chain's tip, else the finalized tip; none when the state holds no block.
  std::optional<HeightAndHash> latest_best_tip() const;

 private:
  struct WriteThreadShare;
  FinalizedDatabase db_;
  WatchReceiver<NonFinalizedState> non_finalized_;
  std::shared_ptr<WatchSender<MiningCandidateValue>> mining_sender_;
  std::optional<WatchReceiver<MiningCandidateValue>> mining_;
  std::shared_ptr<RebindCandidateSlot> rebind_candidate_chain_;
  std::shared_ptr<non_finalized_state::backup::BackupProgress> backup_progress_;
  // Declared last, released first: the last clone waits for the thread while its own handles are still held.
  std::shared_ptr<WriteThreadShare> write_thread_;
};

// The blocks (or headers) of a block and its ancestors, newest first: read from the non-finalized chain
// that holds the block while that chain covers the height, and from the finalized state below it. The
// output ends after height 0 or at the first height with no block; each step moves one height down.
class AncestorBlocks {
 public:
  AncestorBlocks(FinalizedDatabase db, SharedChain chain, std::optional<Height> next)
      : db_(std::move(db)), chain_(std::move(chain)), next_(next) {}
  // The next block, or null when there is none; an unreadable stored block is an error.
  [[nodiscard]] platform::Result<std::shared_ptr<const norla_chain::block::Block>, finalized_state::BlockBodyError>
  next();
  // The same walk over headers alone.
  std::shared_ptr<const norla_chain::block::Header> next_header();
  std::optional<Height> next_height() const { return next_; }
  bool reads_chain() const { return chain_ != nullptr; }

 private:
  void step_below(Height h);

  FinalizedDatabase db_;
  SharedChain chain_;
  std::optional<Height> next_;
};

// The walk positioned at `hash`: its height from the first chain (best first) that holds it, else from the
// finalized state; an unknown hash gives a walk that yields nothing.
AncestorBlocks any_ancestor_blocks(const NonFinalizedState& non_finalized, const FinalizedDatabase& db,
                                   const Hash& hash);

// The per-request work, on an explicit snapshot (for tests and the state service's write side). A validated
// block proposal's chain goes into `rebind_candidate_chain` when one is given.
[[nodiscard]] ReadResult<ReadResponse> handle_read_request(const FinalizedDatabase& db,
                                                           const NonFinalizedState& non_finalized,
                                                           const MiningCandidateValue& mining_candidate,
                                                           ReadRequest request,
                                                           RebindCandidateSlot* rebind_candidate_chain = nullptr);

// ---- queries ----

// The best tip: the best chain's, else the finalized tip.
std::optional<HeightAndHash> tip(const Chain* chain, const FinalizedDatabase& db);
std::optional<std::uint32_t> depth(const Chain* chain, const FinalizedDatabase& db, const Hash& hash);
std::optional<Height> resolve_height(const Chain* chain, const FinalizedDatabase& db, const BlockRef& ref);
[[nodiscard]] ReadResult<response::SharedBlock> block(const Chain* chain, const FinalizedDatabase& db,
                                                      const BlockRef& ref);
[[nodiscard]] ReadResult<response::SharedBlock> any_chain_block(const NonFinalizedState& nfs,
                                                                const FinalizedDatabase& db, const BlockRef& ref);
[[nodiscard]] ReadResult<std::optional<response::SizedBlock>> block_and_size(const Chain* chain,
                                                                             const FinalizedDatabase& db,
                                                                             const BlockRef& ref);
std::optional<response::MinedTx> mined_transaction(const Chain* chain, const FinalizedDatabase& db,
                                                   const request::TxHash& hash);
std::optional<response::AnyChainTx> any_chain_transaction(const NonFinalizedState& nfs, const FinalizedDatabase& db,
                                                          const request::TxHash& hash);
std::optional<norla_chain::transparent::Utxo> unspent_utxo(const Chain* chain, const FinalizedDatabase& db,
                                                           const norla_chain::transparent::OutPoint& outpoint);
std::optional<norla_chain::transparent::Utxo> any_chain_utxo(const NonFinalizedState& nfs,
                                                             const FinalizedDatabase& db,
                                                             const norla_chain::transparent::OutPoint& outpoint);
std::vector<Hash> block_locator(const Chain* chain, const FinalizedDatabase& db);

// The hashes (or headers) following the first known block, at most `max_len`, ending at `stop` when known.
std::vector<Hash> find_chain_hashes(const Chain* chain, const FinalizedDatabase& db,
                                    const std::vector<Hash>& known_blocks, const std::optional<Hash>& stop,
                                    std::size_t max_len);
std::vector<norla_chain::block::CountedHeader> find_chain_headers(const Chain* chain, const FinalizedDatabase& db,
                                                                  const std::vector<Hash>& known_blocks,
                                                                  const std::optional<Hash>& stop,
                                                                  std::size_t max_len);
[[nodiscard]] ReadResult<norla_chain::DateTime32> next_median_time_past(const NonFinalizedState& nfs,
                                                                        const FinalizedDatabase& db);

// The balance and received total of the addresses over the finalized state and the best chain.
[[nodiscard]] ReadResult<std::pair<norla_chain::Amount<norla_chain::NonNegative>, std::uint64_t>> transparent_balance(
    const Chain* chain, const FinalizedDatabase& db, const request::AddressSet& addresses);
// The unspent outputs of the addresses within the height range, at most `limit` (the lowest locations).
[[nodiscard]] ReadResult<ReadResponse::AddressUtxos> address_utxos(const Chain* chain, const FinalizedDatabase& db,
                                                                   const request::AddressSet& addresses,
                                                                   const HeightRange& range,
                                                                   std::optional<std::size_t> limit);
// Tries of the address transaction-id query before it gives up on a finalized state that keeps moving.
inline constexpr int TX_ID_QUERY_ATTEMPTS = 4;
// The transactions of the addresses within the height range, best chain and database together.
[[nodiscard]] ReadResult<response::TransactionIdsByLocation> query_address_tx_ids(const Chain* chain,
                                                                                 const FinalizedDatabase& db,
                                                                                 const request::AddressSet& addresses,
                                                                                 const HeightRange& range,
                                                                                 std::optional<std::size_t> limit);
// The finalized state's part alone; with a limit only the lowest locations are kept.
response::TransactionIdsByLocation finalized_address_tx_ids(const FinalizedDatabase& db,
                                                            const request::AddressSet& addresses,
                                                            const HeightRange& range, std::optional<std::size_t> limit);
// The best chain's part of the address transaction ids; with a limit only the lowest locations are kept.
response::TransactionIdsByLocation chain_address_tx_ids(const Chain& chain, const request::AddressSet& addresses,
                                                        const HeightRange& range, std::optional<std::size_t> limit);

// ---- block templates ----

// The chain information the next block is built on, from the best tip and its ancestors; `now` is the
// local clock.
[[nodiscard]] ReadResult<response::GetBlockTemplateChainInfo> chain_info(const NonFinalizedState& nfs,
                                                                        const FinalizedDatabase& db,
                                                                        norla_chain::DateTime32 now);
// The same from an already read relevant chain (difficulty and time of the tip and its ancestors, newest
// first).
[[nodiscard]] ReadResult<response::GetBlockTemplateChainInfo> chain_info_from_relevant_chain(
    const std::vector<std::pair<norla_chain::work::CompactDifficulty, norla_chain::DateTime>>& relevant,
    Height tip_height, const Hash& tip_hash, const norla_chain::parameters::Network& network,
    const norla_chain::history_tree::HistoryTree* history,
    const norla_chain::ValueBalance<norla_chain::NonNegative>& pools, norla_chain::DateTime32 now);
// Whether a header at `height` extends the committed best tip with a valid time and difficulty; gives the
// history tree at the tip.
[[nodiscard]] ReadResult<std::shared_ptr<const norla_chain::history_tree::HistoryTree>> check_best_tip_header(
    const NonFinalizedState& nfs, const FinalizedDatabase& db, const norla_chain::block::Header& header, Height height);
// The header check, then the block's chain history commitment against the tip's history tree.
[[nodiscard]] platform::Status<ReadError> check_best_tip_block_commitments(const NonFinalizedState& nfs,
                                                                           const FinalizedDatabase& db,
                                                                           const norla_chain::block::Block& block);
// The chain information for the block after `block`, with `block` as the tip, and the trees after it: the
// block must extend the committed best tip with a valid time, difficulty and chain history commitment. `now`
// is the local clock. The block write task's mining-candidate check runs this. With
// `trees_before`, a candidate also gives the tip's trees it updated (for the block's commit to reuse).
[[nodiscard]] ReadResult<response::SharedMiningCandidate> mining_candidate(
    const NonFinalizedState& nfs, const FinalizedDatabase& db, const norla_chain::block::Block& block,
    norla_chain::DateTime32 now, norla_chain::parallel::tree::NoteCommitmentTreeSet* trees_before = nullptr);
// Work units per second over `num_blocks` blocks ending at `start`; none without a time span.
std::optional<unsigned __int128> solution_rate(const NonFinalizedState& nfs, const FinalizedDatabase& db,
                                               std::size_t num_blocks, const Hash& start);

}  // namespace norla_state::service::read
