// The read service's dispatch: one query per read request variant.
#include <limits>
#include <map>
#include <mutex>
#include <type_traits>

#include <tbb/task_arena.h>

#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_state/service/finalized_state/disk_db/typed_access.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/mempool_views.hpp"
#include "norla_state/service/check/anchors.hpp"
#include "norla_state/service/check/check.hpp"
#include "norla_state/service/check/nullifier.hpp"
#include "norla_state/service/read.hpp"
#include "norla_state/service/zavi_check.hpp"
#include "norla_state/service/work_timer.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"
#include "block_ref.hpp"

namespace norla_state::service::read {

namespace {

namespace fsd = finalized_state;
using RR = ReadRequest;
using RS = ReadResponse;

// The height of a block the database holds, by hash or height.
std::optional<Height> db_height(const FinalizedDatabase& db, const BlockRef& ref) {
  if (const auto* h = std::get_if<Hash>(&ref)) return db.height_of_hash(*h);
  const Height height = std::get<Height>(ref);
  // A height names itself, so this lookup is just an existence test: a height with no stored hash
  // gives nullopt, the same answer an unknown hash gets.
  if (!db.hash_at_height(height)) return std::nullopt;
  return height;
}

// The mempool's check of one transaction against the best tip: its nullifiers are unrevealed, its anchors
// are known tree states, and on the production network its zAVI content fits the next block's state.
platform::Status<ReadError> check_tip_nullifiers_and_anchors(const Chain* best, const FinalizedDatabase& db,
                                                             const norla_chain::transaction::UnminedTx& unmined) {
  // The transaction is dereferenced on the next line, so a request that carries none is refused
  // first.
  if (!unmined.transaction) return platform::err(ReadError::msg("transaction check request without a transaction"));
  const auto& tx = *unmined.transaction;
  // The checks run in order and the first failure is the answer: nullifiers, then anchors, then
  // zAVI content. The first two pass on their typed validation error beside the message, while the
  // zAVI failure is reported by its message alone.
  auto unrevealed = check::transaction_nullifiers_unrevealed(db, best, tx);
  if (!unrevealed.ok()) return platform::err(ReadError{unrevealed.error().message(), unrevealed.error(), std::nullopt});
  auto anchors = check::tx_anchors_refer_to_final_treestates(db, best, tx, tx.hash());
  if (!anchors.ok()) return platform::err(ReadError{anchors.error().message(), anchors.error(), std::nullopt});
  if (db.network().is_production()) {
    namespace nzd = fsd::norla_db;
    // The production rules that block application runs, so a transaction whose zAVI content the next
    // block's state refuses (a proof that fails, a spent resource) never enters the mempool.
    const std::optional<nzd::ZaviParameters> params = nzd::zavi_parameters();
    platform::Result<nzd::ZaviCheck, nzd::ZaviStateError> z = nzd::ZaviCheck::NotApplicable;
    // With a non-empty best chain, the next block builds on that chain's tip, so its height and
    // hash are passed along with a block source that spans chain and database. Otherwise the
    // overload that takes just the database is used.
    if (best != nullptr && !best->is_empty()) {
      const ChainZaviBlocks blocks(*best, db);
      z = nzd::check_zavi_transaction_for_next_block(
          nzd::ZaviTip{best->non_finalized_tip_height().value, best->non_finalized_tip_hash()}, blocks,
          db.zavi_state_cache(), params, unmined.transaction);
    } else {
      z = nzd::check_zavi_transaction_for_next_block(db, params, unmined.transaction);
    }
    // Failure alone matters here. Which ZaviCheck a success holds is dropped, so NotApplicable
    // passes like any other success.
    if (!z.ok()) return platform::err(ReadError::msg(z.error().message()));
  }
  return {};
}

// The answer for a variant the dispatch has no branch for: an error that names the request by its
// label, in place of a panic.
ReadError not_served(const ReadRequest& r) {
  return ReadError::msg(std::string("the read state service does not answer ") + std::string(r.label()) +
                        " requests yet");
}

// Looks for the tree in the given chain first and in the database second. The callables hide which
// pool is read: chain_tree_at takes the chain and a height, db_tree_at a height alone. A chain
// that knows the block but returns no tree for it still falls through to the database, and null
// means neither had one.
template <class TreePtr, class ChainTreeAt, class DbTreeAt>
TreePtr tree_at(const Chain* chain, const FinalizedDatabase& db, const BlockRef& ref, ChainTreeAt chain_tree_at,
                DbTreeAt db_tree_at) {
  if (chain != nullptr) {
    if (auto h = chain_height(*chain, ref)) {
      if (auto t = chain_tree_at(*chain, *h)) return t;
    }
  }
  // The block is resolved again, this time against the database, so the database is not asked for
  // a tree at a height it does not hold.
  if (auto h = db_height(db, ref)) return db_tree_at(*h);
  return nullptr;
}

// The subtrees of one pool from `start`: the best chain's when they hold `start`, else the database's with
// the chain's merged in index order up to the first disagreement.
template <class Node>
response::SubtreeMap<Node> subtrees(const non_finalized_state::SubtreeMap<Node>* chain_subtrees,
                                    const FinalizedDatabase& db, const char* family, request::SubtreeIndex start,
                                    std::optional<request::SubtreeIndex> limit) {
  // [start, end): an end past the 16-bit index means no end.
  std::optional<std::uint32_t> end;
  // The sum is taken in 32 bits so that it cannot wrap. From start 65530, a limit of 5 gives end
  // 65535, which leaves out index 65535; a limit of 6 gives 65536, past the index range, so the
  // end stays unset and the range runs through 65535.
  if (limit && static_cast<std::uint32_t>(start) + *limit <= 0xFFFFu) end = static_cast<std::uint32_t>(start) + *limit;
  auto in_range = [&](request::SubtreeIndex i) { return i >= start && (!end || i < *end); };

  // The chain's subtrees inside the range, converted to the response's type. Left empty when there
  // is no chain, which makes the merge below a plain database read.
  response::SubtreeMap<Node> chain_part;
  if (chain_subtrees != nullptr) {
    // The walk starts at the first index not below start and stops at the first one out of range,
    // so subtrees outside the request are not copied.
    for (auto it = chain_subtrees->lower_bound(start); it != chain_subtrees->end() && in_range(it->first); ++it)
      chain_part.emplace(it->first, response::NoteCommitmentSubtreeData<Node>{it->second.root, it->second.end_height});
  }
  // Once the chain holds the first index asked for, its part is the whole answer and the database
  // is not read.
  if (chain_part.contains(start)) return chain_part;

  // The database's entries go in first and the chain's are laid over them, so where both hold an
  // index the database's entry is the one kept.
  response::SubtreeMap<Node> merged;
  // A limit of 0 makes end equal to start. The scan must be skipped then, because *end - 1 would
  // lie below start, or wrap to 65535 when start is 0.
  if (!end || *end > start) {
    // The scan takes an inclusive last index while end is exclusive: start 4 with limit 3 gives
    // end 7 and last 6. Without an end, the last index is the largest 16-bit value.
    const request::SubtreeIndex last = end ? static_cast<request::SubtreeIndex>(*end - 1) : request::SubtreeIndex(0xFFFF);
    for (auto& [i, d] : fsd::subtrees_in_range<Node>(db.db(), family, start, last))
      merged.emplace(i, response::NoteCommitmentSubtreeData<Node>{d.root, d.end_height});
  }
  // Suppose start is 4, the database holds 4 and 5, and the chain holds 5 and 6. If both agree on
  // 5, then 6 is appended and the answer is 4, 5, 6. If they differ on 5, the loop stops there and
  // the answer is the database's 4 and 5.
  for (const auto& [i, d] : chain_part) {
    auto it = merged.find(i);
    if (it == merged.end()) {
      merged.emplace(i, d);
    } else if (!(it->second == d)) {
      // Chain entries after a disagreement belong to a different history than the database's
      // entries, so none of them may be appended.
      break;
    }
  }
  // The answer has to begin at the index asked for. When neither source holds it, the result is
  // empty even if later indexes were found.
  if (!merged.contains(start)) return {};
  return merged;
}

// Finds the transaction that spent an output or revealed a nullifier, in the best chain first and
// in the database second. Spends that exist just on a side chain are not found, since no other
// chain is consulted.
std::optional<request::TxHash> spending_transaction_id(const Chain* chain, const FinalizedDatabase& db,
                                            const request::SpendRef& spend) {
  using norla_chain::transaction::NullifierPool;
  using norla_chain::transaction::nullifier_column_family;
  // Outpoints are answered here in full, so the code after this block deals with nullifiers alone.
  if (const auto* outpoint = std::get_if<norla_chain::transparent::OutPoint>(&spend)) {
    if (chain != nullptr) {
      if (auto h = chain->spending_transaction(*outpoint)) return *h;
    }
    return db.spending_tx_id(*outpoint);
  }
  // A nullifier the best chain does not hold may have been revealed in a finalized block.
  const auto* idx = chain != nullptr ? &chain->indexes : nullptr;
  // Points into the chain's own index rather than at a copy, so the chain has to stay alive until
  // the hash is copied out at the return.
  const norla_chain::transaction::Hash* found = nullptr;
  // The Mulvec branch below does not set the pool and relies on this starting value; the other
  // three pools overwrite it.
  NullifierPool pool = NullifierPool::Mulvec;
  norla_chain::transaction::Bytes32 nullifier{};
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        // An outpoint has already returned above, but the visitor is still instantiated for it, so
        // reading its bytes has to be excluded at compile time.
        if constexpr (!std::is_same_v<T, norla_chain::transparent::OutPoint>) nullifier = n.bytes;
        // Both the chain index and the pool follow from the nullifier's type. The pool is set even
        // without a chain, because the database lookup after the visit depends on it.
        if constexpr (std::is_same_v<T, request::MulvecNullifier>) {
          if (idx) found = idx->mulvec_nullifiers.find(n.bytes);
        } else if constexpr (std::is_same_v<T, request::VelmontNullifier>) {
          pool = NullifierPool::Velmont;
          if (idx) found = idx->velmont_nullifiers.find(n.bytes);
        } else if constexpr (std::is_same_v<T, request::TesmaraNullifier>) {
          pool = NullifierPool::Tesmara;
          if (idx) found = idx->tesmara_nullifiers.find(n.bytes);
        } else if constexpr (std::is_same_v<T, request::HarvenelNullifier>) {
          pool = NullifierPool::Harvenel;
          if (idx) found = idx->harvenel_nullifiers.find(n.bytes);
        }
      },
      spend);
  if (found != nullptr) return *found;
  // The pool selects the column family, so a nullifier is looked up among those of its own pool
  // and equal bytes in another pool do not match.
  return db.spending_tx_id(fsd::NullifierSpend{nullifier_column_family(pool), nullifier});
}

// What every read answers from: the finalized database, a snapshot of the non-finalized chains with their
// best chain (null when there is none), and the current mining candidate.
struct ReadContext {
  // The members up to the candidate are borrowed: the context must not outlive the call to
  // handle_read_request that builds it.
  const FinalizedDatabase& db;
  const NonFinalizedState& nfs;
  // A plain pointer kept alive by the shared pointer that handle_read_request holds for the length
  // of the visit.
  const Chain* best;
  const MiningCandidateValue& mining_candidate;
  // May be null, in which case a validated proposal's chain is dropped instead of kept. The
  // proposal check is what writes through it, under the slot's lock.
  RebindCandidateSlot* rebind_candidate_chain;
};

// A note commitment tree at a block: of the best chain, or for an any-chain request of the first chain
// holding the block.
template <class Response, class TreePtr, class Request, class ChainTreeAt, class DbTreeAt>
ReadResult<ReadResponse> note_commitment_tree(const ReadContext& c, const Request& r, bool any_chain,
                                              ChainTreeAt chain_tree_at, DbTreeAt db_tree_at) {
  // Reads the tree from one chain with the database as fallback. Passing null for the chain makes
  // it a database-only read.
  auto at = [&](const Chain* chain) { return tree_at<TreePtr>(chain, c.db, r.block, chain_tree_at, db_tree_at); };
  if (!any_chain) return RS(Response{at(c.best)});
  // The first chain in iteration order that resolves the block decides the answer, even if its
  // tree then has to come from the database.
  for (const auto& chain : c.nfs.chain_iter())
    if (chain_height(*chain, r.block)) return RS(Response{at(chain.get())});
  // No non-finalized chain holds the block, so just the database is left to ask. A missing tree is
  // still a successful response, holding null.
  return RS(Response{at(nullptr)});
}

// The outputs a block's transparent inputs spend: from earlier transactions of the block itself, else from
// the transactions of the best chain and the database that created them, with the creating block's height.
ReadResult<ReadResponse> spent_outputs(const ReadContext& c, const RR::SpentOutputs& r) {
  auto found = block(c.best, c.db, r.block);
  if (!found.ok()) return platform::err(std::move(found).error());
  const auto& b = found.value();
  // An unknown block answers nullopt, which callers can tell from the empty map of a known block
  // that spends nothing.
  if (!b) return RS(RS::SpentOutputs{std::nullopt});
  // Shared ownership of the creating transaction keeps its outputs readable while the loop below
  // looks at them by reference.
  struct Creator {
    norla_chain::transaction::SharedTransaction tx;
    std::uint32_t height = 0;
  };
  const std::uint32_t block_height = b->coinbase_height().value_or(norla_chain::block::Height(0)).value;
  // Remembers each creating transaction by hash, including the ones not found, which are stored as
  // nullopt. Several inputs spending outputs of one transaction therefore cost a single lookup.
  std::map<norla_chain::transaction::Hash, std::optional<Creator>> creators;
  // The block's own transactions are entered first, so an output created and spent inside this
  // block resolves here, with this block's height, and needs no search of the chain or database.
  for (const auto& t : b->transactions) creators.emplace(t->hash(), Creator{t, block_height});
  norla_chain::value_balance::UtxoMap outputs;
  for (const auto& t : b->transactions) {
    const auto& bundle = t->data().transparent_bundle;
    if (!bundle) continue;
    for (const auto& in : bundle->vin) {
      // A null previous output, as a coinbase input has, refers to no earlier output, so there is
      // nothing to look up.
      if (in.prevout.is_null()) continue;
      const norla_chain::transparent::OutPoint op{norla_chain::transaction::Hash{in.prevout.hash}, in.prevout.index};
      // An outpoint already resolved is left as it is.
      if (outputs.contains(op)) continue;
      auto it = creators.find(op.hash);
      if (it == creators.end()) {
        std::optional<Creator> creator;
        // The search covers the best chain and the database, not side chains.
        if (auto mined = mined_transaction(c.best, c.db, op.hash)) creator = Creator{mined->tx, mined->height.value};
        it = creators.emplace(op.hash, std::move(creator)).first;
      }
      // An input whose creator is unknown is left out instead of failing the read, so the map may
      // hold fewer entries than the block has inputs.
      if (!it->second) continue;
      const auto& creator_bundle = it->second->tx->data().transparent_bundle;
      // The index comes from the spending input and may not match the creator's output list, so it
      // is checked before vout is indexed.
      if (!creator_bundle || op.index >= creator_bundle->vout.size()) continue;
      const auto& out = creator_bundle->vout[op.index];
      norla_chain::transparent::Utxo u;
      u.output.value = norla_chain::Amount<norla_chain::NonNegative>::expect(static_cast<std::int64_t>(out.value),
                                                                            "a stored output value is a valid amount");
      u.output.lock_script.bytes = out.script_pubkey;
      // The height and coinbase flag belong to the creating transaction, not to the block being
      // asked about. An output made at height 90 and spent at 120 is reported with 90.
      u.height = it->second->height;
      u.from_coinbase = it->second->tx->is_coinbase();
      outputs.emplace(op, std::move(u));
    }
  }
  return RS(RS::SpentOutputs{std::move(outputs)});
}

// A block proposal is validated and committed into a private copy of the non-finalized state; the
// published state is never changed. The copy's chain with the proposal at its tip is kept, so that the
// mined block, which differs only in its proof of work, can take it over instead of being added again.
ReadResult<ReadResponse> check_block_proposal_validity(const ReadContext& c, const RR::CheckBlockProposalValidity& r) {
  const auto best_tip = tip(c.best, c.db);
  if (!best_tip) return platform::err(ReadError::msg("state is empty: wait for Norla to sync before submitting a proposal"));
  const auto& prepared = r.block;
  // A proposal that does not extend the best tip is refused before the state is copied. This also
  // settles the parent for the commit below: it is either the finalized tip or the tip of the best
  // non-finalized chain.
  if (prepared.block->header->previous_block_hash != best_tip->hash)
    return platform::err(ReadError::msg(
        "proposal is not based on the current best chain tip: previous block hash must be the best chain tip"));
  NonFinalizedState copy = c.nfs;
  // Set before the trial commit, so that a proposal which never joins the published state is not
  // counted in the metrics.
  copy.should_count_metrics = false;
  auto valid = check::block_is_valid_for_recent_chain(prepared, c.db, copy);
  // The commit is tried just when the contextual check passed. If the finalized tip is block 100
  // and the proposal names it as parent, no non-finalized chain can be extended and a new one is
  // started; if the parent is block 103 at the top of a non-finalized chain, the proposal is added
  // to that chain.
  if (valid.ok())
    valid = prepared.block->header->previous_block_hash == c.db.tip_hash_or_zero()
                ? copy.commit_new_chain(prepared, c.db)
                : copy.commit_block(prepared, c.db);
  if (!valid.ok()) return platform::err(ReadError{valid.error().message(), valid.error(), std::nullopt});
  // After a successful commit the copy must hold the proposal, at the tip of a chain. The two
  // panics guard that invariant: breaking it is a bug in the commit, not something wrong with the
  // proposal.
  if (!copy.find_chain(prepared.hash)) platform::panic("successful proposal validation inserted its block");
  auto chain = copy.take_chain_with_tip(prepared.hash);
  if (!chain) platform::panic("the chain has the proposal at its tip");
  // The answer copies the tip block out of the chain before the chain is moved into the slot
  // below.
  RS answer(RS::ValidBlockProposal{*chain->tip_block()});
  if (c.rebind_candidate_chain != nullptr) {
    // The lock covers just the replacement of the pointer; validation has finished by then. A
    // chain kept from an earlier proposal is overwritten, so the slot holds the latest one stored.
    platform::WriterLock guard(c.rebind_candidate_chain->lock);
    c.rebind_candidate_chain->chain = std::move(chain);
  }
  return answer;
}

ReadResult<ReadResponse> tip_pool_values(const ReadContext& c, const RR::TipPoolValues&) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  if (best != nullptr && !best->is_empty()) {
    // Height, hash and pools come from one call on one chain, so they describe the same tip.
    const auto t = best->tip_with_value_balance();
    return RS(RS::TipPoolValues{t.height, t.hash, t.pools});
  }
  // Two failures are told apart: the outer result reports a read that failed, the inner optional a
  // database without a tip. An empty state is an error here, whereas the Tip request answers it
  // with an empty value.
  auto t = db.tip_with_value_pools();
  if (!t.ok()) return platform::err(ReadError::msg(t.error().message()));
  if (!t.value()) return platform::err(ReadError::msg("no chain tip available yet"));
  return RS(RS::TipPoolValues{t.value()->height, t.value()->hash, t.value()->pools});
}

ReadResult<ReadResponse> block_info(const ReadContext& c, const RR::BlockInfo& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  if (best != nullptr) {
    if (auto h = chain_height(*best, r.block)) {
      // A chain that resolves the block but has no info recorded at that height does not end the
      // search; the database is asked next.
      if (const BlockInfo* info = best->block_info_by_height.find(*h)) return RS(RS::BlockInfo{*info});
    }
  }
  return RS(RS::BlockInfo{db.block_info_at(selector_of(r.block))});
}

// A block in the best chain is held parsed and is serialized for the answer; otherwise the
// database is asked for the raw form directly.
ReadResult<ReadResponse> raw_block(const ReadContext& c, const RR::RawBlock& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  if (best != nullptr) {
    if (auto h = chain_height(*best, r.block)) {
      if (auto b = best->block_at_height(*h)) {
        auto bytes = norla_chain::dravo_serialize_to_vec(*b->block);
        // A block the chain already accepted is expected to serialize, so a failure here is
        // treated as a broken invariant and not as a read error.
        if (!bytes.ok()) platform::panic("called `Result::unwrap()` on an `Err` value");
        return RS(RS::RawBlock{std::move(bytes).value()});
      }
    }
  }
  auto raw = db.raw_block_at(selector_of(r.block));
  if (!raw.ok()) return platform::err(ReadError::msg(raw.error().message()));
  return RS(RS::RawBlock{std::move(raw).value()});
}

ReadResult<ReadResponse> block_header(const ReadContext& c, const RR::BlockHeader& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  // The block is resolved to a height once, and that height then drives the lookups of the header,
  // the hash and the next block.
  const auto h = resolve_height(best, db, r.block);
  std::shared_ptr<const norla_chain::block::Header> header;
  std::optional<Hash> hash;
  // Header and hash are taken together from one source. The database is asked for both when the
  // chain does not hold the block.
  if (h && best != nullptr) {
    if (auto b = best->block_at_height(*h)) {
      header = b->block->header;
      hash = b->hash;
    }
  }
  if (h && !header) {
    header = db.header_at(*h);
    hash = db.hash_at_height(*h);
  }
  // Covers a block that did not resolve as well as a height for which either half is missing. Past
  // this point h is known to be set, because the header is filled in just where it is.
  if (!header || !hash) return platform::err(ReadError::msg("block hash or height not found"));
  std::optional<Hash> next;
  // The next block is looked up separately because it can lie in the other store: if the finalized
  // tip is 100 and the best chain starts at 101, the header comes from the database and the next
  // hash from the chain. At the tip it stays empty.
  if (auto n = h->next()) {
    if (best != nullptr) next = best->hash_at_height(*n);
    if (!next) next = db.hash_at_height(*n);
  }
  return RS(RS::BlockHeader{header, *hash, *h, next});
}

ReadResult<ReadResponse> any_chain_raw_transaction(const ReadContext& c, const RR::AnyChainRawTransaction& r) {
  const FinalizedDatabase& db = c.db;
  const NonFinalizedState& nfs = c.nfs;
  norla_chain::transaction::SharedTransaction found;
  // The loop variable hides the read context of the same name, so inside the loop the state is
  // reached through the references taken above. The first chain holding the transaction wins.
  for (const auto& c : nfs.chain_iter()) {
    if (auto t = c->chain_index_lookup(r.hash)) {
      found = t->transaction;
      break;
    }
  }
  // The database is searched after the chains, and a transaction found nowhere is answered with
  // nullopt, not with an error.
  if (!found) {
    if (auto t = db.transaction_with_time(r.hash)) found = t->transaction;
  }
  if (!found) return RS(RS::RawTransaction{std::nullopt});
  return RS(RS::RawTransaction{found->to_serialized()});
}

ReadResult<ReadResponse> transaction_ids_for_block(const ReadContext& c, const RR::TransactionIdsForBlock& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  if (best != nullptr) {
    if (auto h = chain_height(*best, r.block)) {
      // The chain's list of hashes is handed on as it is stored, while the database path below
      // builds a new list.
      if (auto b = best->block_at_height(*h)) return RS(RS::TransactionIdsForBlock{b->transaction_hashes});
    }
  }
  // Null stands for an unknown block. Existence is tested first because the database path below
  // returns a non-null list whatever it contains.
  if (!db_height(db, r.block)) return RS(RS::TransactionIdsForBlock{nullptr});
  return RS(RS::TransactionIdsForBlock{std::make_shared<const std::vector<request::TxHash>>(
      db.transaction_ids_of_block(selector_of(r.block)))});
}

ReadResult<ReadResponse> any_chain_transaction_ids_for_block(const ReadContext& c,
                                                             const RR::AnyChainTransactionIdsForBlock& r) {
  const FinalizedDatabase& db = c.db;
  const NonFinalizedState& nfs = c.nfs;
  const auto chains = nfs.chain_iter();
  // The loop runs by index because position carries meaning: the chain at 0 counts as the best
  // one, and that becomes the flag in the answer. It relies on chain_iter putting the best chain
  // first.
  for (std::size_t i = 0; i < chains.size(); ++i) {
    if (auto h = chain_height(*chains[i], r.block)) {
      if (auto b = chains[i]->block_at_height(*h))
        return RS(RS::AnyChainTransactionIdsForBlock{
            RS::AnyChainTransactionIdsForBlock::Found{b->transaction_hashes, i == 0}});
    }
  }
  if (!db_height(db, r.block)) return RS(RS::AnyChainTransactionIdsForBlock{std::nullopt});
  // Finalized blocks lie below the best chain too, so the best-chain flag is true for them.
  return RS(RS::AnyChainTransactionIdsForBlock{RS::AnyChainTransactionIdsForBlock::Found{
      std::make_shared<const std::vector<request::TxHash>>(db.transaction_ids_of_block(selector_of(r.block))),
      true}});
}

ReadResult<ReadResponse> fork_point(const ReadContext& c, const RR::FindForkPoint& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  // The length is checked before any lookup, so an oversized locator costs no reads.
  if (r.known_blocks.size() > MAX_BLOCK_LOCATOR_LENGTH) {
    return platform::err(ReadError::msg("FindForkPoint locator length " + std::to_string(r.known_blocks.size()) +
                                        " exceeds MAX_BLOCK_LOCATOR_LENGTH (" +
                                        std::to_string(MAX_BLOCK_LOCATOR_LENGTH) + ")"));
  }
  // The first hash found in the best chain or the database is the answer, so the caller's order
  // decides: with hashes listed from the highest block down, the result is the highest shared
  // block. A locator naming a side-chain block at 105, then shared blocks at 103 and 100, gives
  // 103.
  for (const auto& h : r.known_blocks) {
    std::optional<Height> height;
    if (best != nullptr) height = best->height_of_hash(h);
    if (!height) height = db.height_of_hash(h);
    if (height) return RS(RS::ForkPoint{HeightAndHash{*height, h}});
  }
  return RS(RS::ForkPoint{std::nullopt});
}

ReadResult<ReadResponse> zavi_address_balance(const ReadContext& c, const RR::ZaviAddressBalance& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  // Passing nullopt in place of a block hash asks for the state at the current tip. The balance,
  // height, hash and policy id below are all taken from this one reading.
  auto at = zavi_state_at_tip(db, best, std::nullopt);
  if (!at.ok()) return platform::err(ReadError::msg(at.error().message()));
  const auto& z = at.value();
  return RS(RS::ZaviAddressBalance{zavi::zavi_balance_units(*z.state, r.owners), Height(z.tip.height), z.tip.hash,
                                   brelm_zavi::btc_policy_id(z.state->first.policy)});
}

ReadResult<ReadResponse> zavi_state(const ReadContext& c, const RR::ZaviState& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  // The query may name a block hash to read at. Resolving the state and reading it are separate
  // steps, and either can fail with its own message.
  auto at = zavi_state_at_tip(db, best, r.query.at_blockhash);
  if (!at.ok()) return platform::err(ReadError::msg(at.error().message()));
  auto reading = zavi::read_zavi_state(at.value().state, at.value().tip, r.query);
  if (!reading.ok()) return platform::err(ReadError::msg(reading.error().message()));
  return RS(RS::ZaviState{std::move(reading).value()});
}

ReadResult<ReadResponse> address_wallet_summary(const ReadContext& ctx, const RR::AddressWalletSummary& r) {
  const Chain* best = ctx.best;
  const FinalizedDatabase& db = ctx.db;
  constexpr std::size_t kRecent = 20;
  // One entry more than the limit is requested, so that too many can be told from exactly enough:
  // with a limit of 1000 the cap is 1001, so 1001 outputs are refused and 1000 pass. The largest
  // value is left alone because adding one would wrap it to 0.
  const std::size_t cap = r.max_entries == std::numeric_limits<std::size_t>::max() ? r.max_entries : r.max_entries + 1;
  request::AddressSet one{r.address};
  auto u = address_utxos(best, db, one, HeightRange{Height(1), Height::MAX}, cap);
  if (!u.ok()) return platform::err(std::move(u).error());
  if (u.value().utxos.size() > r.max_entries)
    return platform::err(ReadError::msg("wallet address exceeds the configured address result limit"));
  // Without a tip height there is nothing to anchor the recent transactions to, so the summary
  // fails as a whole.
  if (!u.value().last_height_and_hash) return platform::err(ReadError::msg("no validated tip"));
  // The height the unspent outputs were read at also bounds the transaction search below, which
  // keeps both halves of the summary on the same tip.
  const Height summary_height = u.value().last_height_and_hash->height;
  std::vector<request::TxHash> recent;
  // Where the database search starts. It stays at the summary height unless the best chain covers
  // the upper part.
  std::uint32_t search = summary_height.value;
  // The chain is used when its tip reaches the summary height; otherwise the database alone
  // supplies the recent transactions.
  if (best != nullptr && !best->is_empty() && best->non_finalized_tip_height() >= summary_height) {
    // upper_bound gives the first entry above the summary height, so stepping back before each
    // read visits heights from the summary height downwards, newest first. Starting from begin()
    // means nothing lies at or below that height, and the loop does not run.
    for (auto it = best->address_changes_by_height.upper_bound(summary_height);
         it != best->address_changes_by_height.begin() && recent.size() < kRecent;) {
      --it;
      if (auto c = it->second->find(r.address); c != it->second->end()) {
        // Within one height the transactions are taken in reverse too, so the list stays newest
        // first, and the count is tested again so that a busy block cannot exceed the limit.
        for (auto t = c->second.transactions.rbegin(); t != c->second.transactions.rend() && recent.size() < kRecent;
             ++t)
          recent.push_back(t->second);
      }
    }
    // The database search continues right below the chain's first block, so heights the chain
    // covered are not listed twice: a root at 101 gives 100. A root of 0 is kept at 0, since
    // subtracting would wrap the unsigned height.
    const auto root = best->non_finalized_root_height().value;
    search = root == 0 ? 0 : root - 1;
  }
  // The database fills what is still missing: with 7 hashes from the chain it is asked for 13
  // more. A search height of 0 is skipped when a chain is present, but still used when there is
  // none.
  if (recent.size() < kRecent && (search > 0 || best == nullptr || best->is_empty())) {
    for (const auto& h : db.recent_address_tx_ids(r.address, Height(search), kRecent - recent.size()))
      recent.push_back(h);
  }
  return RS(RS::AddressWalletSummary{std::move(u).value(), std::move(recent)});
}

ReadResult<ReadResponse> solution_rate_at(const ReadContext& c, const RR::SolutionRate& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  const NonFinalizedState& nfs = c.nfs;
  const auto t = tip(best, db);
  if (!t) return RS(RS::SolutionRate{std::nullopt});
  // A height above the tip is lowered to the tip, as is a missing one: with the tip at 500, a
  // request for 900 is answered for 500.
  const Height height = r.height && *r.height <= t->height ? *r.height : t->height;
  std::optional<Hash> hash = t->hash;
  if (height < t->height) {
    // The tip's hash must be cleared before the lookup. If neither store has the height, the
    // answer is then empty and not the rate at the tip.
    hash.reset();
    if (best != nullptr) hash = best->hash_at_height(height);
    if (!hash) hash = db.hash_at_height(height);
  }
  if (!hash) return RS(RS::SolutionRate{std::nullopt});
  // Without a block count from the caller, the averaging window that applies at the chosen height
  // on this network is used, so the default can differ between heights.
  const std::size_t blocks =
      r.num_blocks ? *r.num_blocks
                   : norla_chain::parameters::averaging_window_for_height(db.network(), height.value);
  return RS(RS::SolutionRate{solution_rate(nfs, db, blocks, *hash)});
}

ReadResult<ReadResponse> tip_block_size(const ReadContext& c, const RR::TipBlockSize&) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  const auto t = tip(best, db);
  if (!t) return RS(RS::TipBlockSize{std::nullopt});
  // The sources are tried from cheapest to dearest: the size recorded in the chain, the size
  // recorded in the database, and last the block itself.
  if (best != nullptr) {
    if (const BlockInfo* info = best->block_info_by_height.find(t->height))
      return RS(RS::TipBlockSize{static_cast<std::size_t>(info->size)});
  }
  if (auto info = db.block_info_at(t->height)) return RS(RS::TipBlockSize{static_cast<std::size_t>(info->size)});
  // No recorded size was found, so the tip block is read in full and its serialized size is worked
  // out.
  auto b = block(best, db, BlockRef(t->height));
  if (!b.ok()) return platform::err(std::move(b).error());
  if (!b.value()) return RS(RS::TipBlockSize{std::nullopt});
  return RS(RS::TipBlockSize{static_cast<std::size_t>(fsd::block_serialized_size(*b.value()))});
}

ReadResult<ReadResponse> address_balance(const ReadContext& c, const RR::AddressBalance& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  auto b = transparent_balance(best, db, r.addresses);
  // Errors from the address index are passed on unchanged, as in the two address queries that
  // follow.
  if (!b.ok()) return platform::err(std::move(b).error());
  return RS(RS::AddressBalance{b.value().first, b.value().second});
}

ReadResult<ReadResponse> utxos_by_addresses(const ReadContext& c, const RR::UtxosByAddresses& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  auto u = address_utxos(best, db, r.addresses, r.height_range, r.max_entries);
  if (!u.ok()) return platform::err(std::move(u).error());
  // The result of address_utxos is itself one of the response alternatives, so it needs no
  // wrapper. The wallet summary embeds the same value.
  return RS(std::move(u).value());
}

ReadResult<ReadResponse> transaction_ids_by_addresses(const ReadContext& c, const RR::TransactionIdsByAddresses& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  auto ids = query_address_tx_ids(best, db, r.addresses, r.height_range, r.max_entries);
  if (!ids.ok()) return platform::err(std::move(ids).error());
  return RS(RS::AddressesTransactionIds{std::move(ids).value()});
}

ReadResult<ReadResponse> best_chain_block_hash(const ReadContext& c, const RR::BestChainBlockHash& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  std::optional<Hash> h;
  // The best chain takes precedence over the database. A height neither holds, such as one above
  // the tip, is answered with an empty hash.
  if (best != nullptr) h = best->hash_at_height(r.height);
  if (!h) h = db.hash_at_height(r.height);
  return RS(RS::BlockHash{h});
}

ReadResult<ReadResponse> check_best_tip_header_request(const ReadContext& c, const RR::CheckBestTipHeader& r) {
  const FinalizedDatabase& db = c.db;
  const NonFinalizedState& nfs = c.nfs;
  // The header is passed on by reference below, so a null pointer has to be refused here.
  if (!r.header) return platform::err(ReadError::msg("header check request without a header"));
  auto h = check_best_tip_header(nfs, db, *r.header, r.height);
  if (!h.ok()) return platform::err(std::move(h).error());
  // The response has no content: success is the whole message, and a failed check travels as the
  // error.
  return RS(RS::ValidBestTipHeader{});
}

ReadResult<ReadResponse> check_best_tip_block_commitments_request(const ReadContext& c,
                                                                  const RR::CheckBestTipBlockCommitments& r) {
  const FinalizedDatabase& db = c.db;
  const NonFinalizedState& nfs = c.nfs;
  // The block pointer is tested before the header inside it, as the second test dereferences the
  // first.
  if (!r.block || !r.block->header) return platform::err(ReadError::msg("commitment check request without a block"));
  auto st = check_best_tip_block_commitments(nfs, db, *r.block);
  if (!st.ok()) return platform::err(std::move(st).error());
  return RS(RS::ValidBestTipBlockCommitments{});
}

ReadResult<ReadResponse> check_tip_nullifiers_and_anchors_request(const ReadContext& c,
                                                                  const RR::CheckBestChainTipNullifiersAndAnchors& r) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  // A missing transaction is refused inside this check, so it is not tested for here.
  auto st = check_tip_nullifiers_and_anchors(best, db, r.transaction);
  if (!st.ok()) return platform::err(std::move(st).error());
  return RS(RS::ValidBestChainTipNullifiersAndAnchors{});
}

ReadResult<ReadResponse> current_mining_candidate(const ReadContext& c, const RR::MiningCandidate&) {
  const Chain* best = c.best;
  const FinalizedDatabase& db = c.db;
  // A candidate is the next block on the tip it was built on; once the tip moves it is stale.
  const auto t = tip(best, db);
  // All three conditions are needed: a candidate is present, the state has a tip, and the
  // candidate's first member, the hash it was built on, equals that tip. If one fails the answer
  // is a null candidate, not an error.
  if (holds_candidate(c.mining_candidate) && t && c.mining_candidate->first == t->hash)
    return RS(RS::MiningCandidate{c.mining_candidate->second.candidate});
  return RS(RS::MiningCandidate{nullptr});
}

}  // namespace

// Reads just the best chain out of the current state, without copying the whole state as
// latest_best_tip does. The returned shared pointer keeps the chain alive after the state moves
// on.
SharedChain ReadStateService::latest_best_chain() const {
  return non_finalized_.inspect([](const NonFinalizedState& s) { return s.best_chain(); });
}

std::optional<HeightAndHash> ReadStateService::latest_best_tip() const {
  const NonFinalizedState snapshot = latest_non_finalized_state();
  // The shared pointer behind get() lasts until the end of this statement, long enough for tip to
  // use the plain pointer.
  return tip(snapshot.best_chain().get(), db_);
}

// Without a receiver for mining candidates the service makes its own sender, holding an empty
// value. The read path uses mining_ when set and mining_sender_ otherwise, so one of the two must
// always exist.
ReadStateService::ReadStateService(FinalizedDatabase db, WatchReceiver<NonFinalizedState> non_finalized,
                                   std::optional<WatchReceiver<MiningCandidateValue>> mining_candidates)
    : db_(std::move(db)), non_finalized_(std::move(non_finalized)), mining_(std::move(mining_candidates)) {
  // Only readers' subscriptions receive: the count of receivers tells the write side whether anyone follows.
  if (!mining_) mining_sender_ = std::make_shared<WatchSender<MiningCandidateValue>>(MiningCandidateValue());
}

// Counts, logs and times the request, then takes one of two routes. Requests for a listener are
// answered straight from the watch channels; the others run against a snapshot of the
// non-finalized state through handle_read_request.
ReadResult<ReadResponse> ReadStateService::call(ReadRequest request) const {
  poll_ready();
  request::count_read_request(request);
  // Each read runs in its own span, so what it logs names the request it served.
  const platform::log::Span span =
      platform::log::info_span("norla_state::service::read", "read_state", {{"type", request.label()}});
  const platform::log::SpanGuard entered = span.enter();
  auto timer = WorkTimer::start_described(request.label().data());
  // A listener follows future changes, so it is given the channel itself and returns before a
  // snapshot is taken.
  if (const auto* listen = std::get_if<RR::NonFinalizedBlocksListener>(&request.variant())) {
    auto listener = spawn_non_finalized_blocks_listener(non_finalized_, listen->known_blocks);
    timer.finish("");
    return RS(RS::NonFinalizedBlocksListener{std::move(listener)});
  }
  if (std::holds_alternative<RR::MiningCandidateChanges>(request.variant())) {
    // The caller gets its own receiver: a copy of the configured one, or a new subscription to the
    // service's own sender.
    auto listener = std::make_shared<MiningCandidateListener>(mining_ ? *mining_ : mining_sender_->subscribe());
    timer.finish("");
    return RS(RS::MiningCandidateChanges{std::move(listener)});
  }
  // One snapshot serves the whole request, so its parts agree on the non-finalized chains even if
  // blocks are committed meanwhile.
  const NonFinalizedState snapshot = latest_non_finalized_state();
  MiningCandidateValue candidate;
  // The candidate is read after the snapshot and may have been built on another tip. That is why
  // current_mining_candidate compares tip hashes before handing it out.
  candidate = mining_ ? mining_->borrow() : mining_sender_->borrow();
  // A request whose reads meet damaged files is answered with the damage; the service goes on serving.
  // Isolated, so that this thread runs no other code's parallel jobs (a commit's, say) inside the scope
  // while it waits for its own.
  const fsd::DamagedReadScope damage_answered;
  try {
    // The lambda runs to its end before isolate returns, so it can capture locals by reference and
    // move the request out.
    auto r = tbb::this_task_arena::isolate([&] {
      return handle_read_request(db_, snapshot, candidate, std::move(request), rebind_candidate_chain_.get());
    });
    timer.finish("");
    return r;
  } catch (const fsd::DamagedRead& d) {
    // Damage is logged as well as returned, so it shows up in the service's own log whatever the
    // caller does with the error.
    platform::log::error("norla_state::service::read", "a read found the state database damaged",
                         {{"error", d.damage.message()}});
    return platform::err(ReadError::damaged(d.damage));
  }
}

// Answers one request from the state passed in, with no use of the service object. Listener
// requests need the watch channels and so must be handled by the caller beforehand, as
// ReadStateService::call does.
ReadResult<ReadResponse> handle_read_request(const FinalizedDatabase& db, const NonFinalizedState& nfs,
                                             const MiningCandidateValue& mining_candidate, ReadRequest request,
                                             RebindCandidateSlot* rebind_candidate_chain) {
  // This shared pointer owns the best chain during the visit; the plain pointers in the context
  // and in the branches borrow from it.
  const SharedChain best_shared = nfs.best_chain();
  const Chain* best = best_shared.get();
  const ReadContext c{db, nfs, best, mining_candidate, rebind_candidate_chain};
  // The visitor is instantiated for each request variant and if constexpr keeps the one matching
  // branch, which is why a branch can use fields that other requests lack.
  return std::visit(
      [&](auto&& r) -> ReadResult<ReadResponse> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, RR::UsageInfo>) {
          return RS(RS::UsageInfo{db.db().total_disk_size()});
        } else if constexpr (std::is_same_v<T, RR::Tip>) {
          return RS(RS::Tip{tip(best, db)});
        } else if constexpr (std::is_same_v<T, RR::TipPoolValues>) {
          return tip_pool_values(c, r);
        } else if constexpr (std::is_same_v<T, RR::BlockInfo>) {
          return block_info(c, r);
        } else if constexpr (std::is_same_v<T, RR::Depth>) {
          return RS(RS::Depth{depth(best, db, r.hash)});
        } else if constexpr (std::is_same_v<T, RR::Block>) {
          auto b = block(best, db, r.block);
          if (!b.ok()) return platform::err(std::move(b).error());
          return RS(RS::Block{std::move(b).value()});
        } else if constexpr (std::is_same_v<T, RR::AnyChainBlock>) {
          // The any-chain variants are given the whole non-finalized state, where the best-chain
          // ones get just the best chain; that is the difference between this branch and the one
          // above.
          auto b = any_chain_block(nfs, db, r.block);
          if (!b.ok()) return platform::err(std::move(b).error());
          return RS(RS::Block{std::move(b).value()});
        } else if constexpr (std::is_same_v<T, RR::BlockAndSize>) {
          auto b = block_and_size(best, db, r.block);
          if (!b.ok()) return platform::err(std::move(b).error());
          return RS(RS::BlockAndSize{std::move(b).value()});
        } else if constexpr (std::is_same_v<T, RR::RawBlock>) {
          return raw_block(c, r);
        } else if constexpr (std::is_same_v<T, RR::BlockHeader>) {
          return block_header(c, r);
        } else if constexpr (std::is_same_v<T, RR::Transaction>) {
          return RS(RS::Transaction{mined_transaction(best, db, r.hash)});
        } else if constexpr (std::is_same_v<T, RR::AnyChainTransaction>) {
          return RS(RS::AnyChainTransaction{any_chain_transaction(nfs, db, r.hash)});
        } else if constexpr (std::is_same_v<T, RR::AnyChainRawTransaction>) {
          return any_chain_raw_transaction(c, r);
        } else if constexpr (std::is_same_v<T, RR::TransactionIdsForBlock>) {
          return transaction_ids_for_block(c, r);
        } else if constexpr (std::is_same_v<T, RR::AnyChainTransactionIdsForBlock>) {
          return any_chain_transaction_ids_for_block(c, r);
        } else if constexpr (std::is_same_v<T, RR::UnspentBestChainUtxo>) {
          return RS(RS::UnspentBestChainUtxo{unspent_utxo(best, db, r.outpoint)});
        } else if constexpr (std::is_same_v<T, RR::AnyChainUtxo>) {
          return RS(RS::AnyChainUtxo{any_chain_utxo(nfs, db, r.outpoint)});
        } else if constexpr (std::is_same_v<T, RR::IsTransparentOutputSpent>) {
          // This is the negation of the lookup behind UnspentBestChainUtxo: where that request
          // answers with nothing, this one answers true.
          return RS(RS::IsTransparentOutputSpent{!unspent_utxo(best, db, r.outpoint).has_value()});
        } else if constexpr (std::is_same_v<T, RR::BlockLocator>) {
          return RS(RS::BlockLocator{block_locator(best, db)});
        } else if constexpr (std::is_same_v<T, RR::FindBlockHashes>) {
          // The number of results is capped by the service's own constant, not by the caller; the
          // headers request below has a separate cap.
          return RS(RS::BlockHashes{find_chain_hashes(best, db, r.known_blocks, r.stop, MAX_FIND_BLOCK_HASHES_RESULTS)});
        } else if constexpr (std::is_same_v<T, RR::FindBlockHeaders>) {
          return RS(RS::BlockHeaders{find_chain_headers(best, db, r.known_blocks, r.stop, MAX_FIND_BLOCK_HEADERS_RESULTS)});
        } else if constexpr (std::is_same_v<T, RR::FindForkPoint>) {
          return fork_point(c, r);
        } else if constexpr (std::is_same_v<T, RR::VelmontTree> || std::is_same_v<T, RR::AnyChainVelmontTree>) {
          // One branch serves both the best-chain and the any-chain request, told apart by the
          // boolean. The tree lookups are passed in as lambdas, so the three pools share
          // note_commitment_tree.
          return note_commitment_tree<RS::VelmontTree, std::shared_ptr<const non_finalized_state::VelmontTree>>(
              c, r, std::is_same_v<T, RR::AnyChainVelmontTree>,
              [](const Chain& ch, Height h) { return ch.velmont_tree_at(h); },
              [&](Height h) { return db.velmont_tree_at_height(h); });
        } else if constexpr (std::is_same_v<T, RR::TesmaraTree> || std::is_same_v<T, RR::AnyChainTesmaraTree>) {
          return note_commitment_tree<RS::TesmaraTree, std::shared_ptr<const non_finalized_state::TesmaraTree>>(
              c, r, std::is_same_v<T, RR::AnyChainTesmaraTree>,
              [](const Chain& ch, Height h) { return ch.tesmara_tree_at(h); },
              [&](Height h) { return db.tesmara_tree_at_height(h); });
        } else if constexpr (std::is_same_v<T, RR::HarvenelTree> || std::is_same_v<T, RR::AnyChainHarvenelTree>) {
          // Harvenel uses the same tree type as Tesmara, so the compiler will not catch a mix-up
          // between their lookups; just the response type and the lambdas keep the pools apart.
          return note_commitment_tree<RS::HarvenelTree, std::shared_ptr<const non_finalized_state::TesmaraTree>>(
              c, r, std::is_same_v<T, RR::AnyChainHarvenelTree>,
              [](const Chain& ch, Height h) { return ch.harvenel_tree_at(h); },
              [&](Height h) { return db.harvenel_tree_at_height(h); });
        } else if constexpr (std::is_same_v<T, RR::VelmontSubtrees>) {
          // A null subtree map stands for having no best chain, and the answer then comes from the
          // named column family alone.
          return RS(RS::VelmontSubtrees{subtrees<norla_chain::velmont::tree::Node>(
              best ? &best->velmont_subtrees : nullptr, db, "velmont_note_commitment_subtree", r.start_index, r.limit)});
        } else if constexpr (std::is_same_v<T, RR::TesmaraSubtrees>) {
          return RS(RS::TesmaraSubtrees{subtrees<norla_chain::tesmara::Node>(
              best ? &best->tesmara_subtrees : nullptr, db, "tesmara_note_commitment_subtree", r.start_index, r.limit)});
        } else if constexpr (std::is_same_v<T, RR::HarvenelSubtrees>) {
          // The node type is again Tesmara's, so the chain's map and the family name are what
          // select Harvenel's subtrees. The two must name the same pool.
          return RS(RS::HarvenelSubtrees{subtrees<norla_chain::tesmara::Node>(
              best ? &best->harvenel_subtrees : nullptr, db, "harvenel_note_commitment_subtree", r.start_index, r.limit)});
        } else if constexpr (std::is_same_v<T, RR::AddressBalance>) {
          return address_balance(c, r);
        } else if constexpr (std::is_same_v<T, RR::ZaviAddressBalance>) {
          return zavi_address_balance(c, r);
        } else if constexpr (std::is_same_v<T, RR::ZaviState>) {
          return zavi_state(c, r);
        } else if constexpr (std::is_same_v<T, RR::UtxosByAddresses>) {
          return utxos_by_addresses(c, r);
        } else if constexpr (std::is_same_v<T, RR::TransactionIdsByAddresses>) {
          return transaction_ids_by_addresses(c, r);
        } else if constexpr (std::is_same_v<T, RR::AddressWalletSummary>) {
          return address_wallet_summary(c, r);
        } else if constexpr (std::is_same_v<T, RR::SpendingTransactionId>) {
          return RS(RS::TransactionId{spending_transaction_id(best, db, r.spend)});
        } else if constexpr (std::is_same_v<T, RR::BestChainNextMedianTimePast>) {
          auto t = next_median_time_past(nfs, db);
          if (!t.ok()) return platform::err(std::move(t).error());
          return RS(RS::BestChainNextMedianTimePast{t.value()});
        } else if constexpr (std::is_same_v<T, RR::BestChainBlockHash>) {
          return best_chain_block_hash(c, r);
        } else if constexpr (std::is_same_v<T, RR::ChainInfo>) {
          // The current time is read here and passed in, which leaves chain_info without a clock
          // of its own.
          auto info = chain_info(nfs, db, norla_chain::DateTime32::now());
          if (!info.ok()) return platform::err(std::move(info).error());
          return RS(RS::ChainInfo{std::move(info).value()});
        } else if constexpr (std::is_same_v<T, RR::SolutionRate>) {
          return solution_rate_at(c, r);
        } else if constexpr (std::is_same_v<T, RR::CheckBestTipHeader>) {
          return check_best_tip_header_request(c, r);
        } else if constexpr (std::is_same_v<T, RR::CheckBestTipBlockCommitments>) {
          return check_best_tip_block_commitments_request(c, r);
        } else if constexpr (std::is_same_v<T, RR::CheckBestChainTipNullifiersAndAnchors>) {
          return check_tip_nullifiers_and_anchors_request(c, r);
        } else if constexpr (std::is_same_v<T, RR::MiningCandidate>) {
          return current_mining_candidate(c, r);
        } else if constexpr (std::is_same_v<T, RR::SpentOutputs>) {
          return spent_outputs(c, r);
        } else if constexpr (std::is_same_v<T, RR::CheckBlockProposalValidity>) {
          return check_block_proposal_validity(c, r);
        } else if constexpr (std::is_same_v<T, RR::TipBlockSize>) {
          return tip_block_size(c, r);
        } else if constexpr (std::is_same_v<T, RR::NonFinalizedBlocksListener>) {
          // ReadStateService::call answers this variant before dispatching, so reaching this
          // branch means a caller skipped that step.
          platform::panic("internal error: entered unreachable code: should return early");
        } else {
          // MiningCandidateChanges has no branch above because call answers it first; passed
          // directly to this function it ends here, with an error where the blocks listener
          // panics.
          return platform::err(not_served(request));
        }
      },
      std::move(request).variant());
}

}  // namespace norla_state::service::read
