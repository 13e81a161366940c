/*
 * Computes an anchor and the Merkle paths for a set of note positions at one checkpoint height.
 * The three public functions only choose the hash type, store prefix and pool tag; the shared
 * template opens a transaction, reads the root, then the paths, and commits. Failures come back as
 * one error type with two kinds: no root at the checkpoint, or a tree error that also carries SQL
 * failures.
 */
#include "components/database/spend_witnesses.hpp"

#include "components/database/read_ops.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/spend_auth_paths.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace kirrow_core::database {

namespace sql = dravo_client_sqlite::sql;
namespace tree = dravo_client_sqlite::wallet::commitment_tree;
using dravo_client_backend::ShieldedPool;

// The missing anchor borrows its wording from the proposal error of the same meaning, with the
// height filled in.
std::string SpendWitnessError::message() const {
  switch (kind) {
    case Kind::MissingAnchor: {
      auto e = dravo_client_backend::ProposalValidationError::of(
          dravo_client_backend::ProposalValidationError::Kind::NoAnchorAtHeight);
      e.number = anchor_height;
      return e.message();
    }
    case Kind::Tree:
      break;
  }
  // `tree` is optional even for this kind, hence the generic text when it is unset.
  return tree ? tree->message() : std::string("commitment tree error");
}

namespace {

template <class H>
platform::Result<SpendWitnesses<H>, SpendWitnessError> witnesses(DbConnection& c, std::string_view prefix,
                                                                 ShieldedPool pool,
                                                                 std::uint32_t anchor_height,
                                                                 std::span<const incrementalmerkletree::Position> positions) {
  using Out = platform::Result<SpendWitnesses<H>, SpendWitnessError>;
  const auto tree_error = [&](dravo_client_sqlite::ShardTreeError e) {
    SpendWitnessError err;
    err.kind = SpendWitnessError::Kind::Tree;
    err.anchor_height = anchor_height;
    err.tree = std::move(e);
    return err;
  };
  // SQL failures are wrapped as storage errors of the tree, so callers have just the two kinds to
  // handle.
  const auto sql_error = [&](const sql::SqlError& e) {
    return tree_error(dravo_client_sqlite::ShardTreeError::storage(tree::query_error(e)));
  };
  return run_in_blocking_context([&] {
    return with_wallet_write(c, [&](WalletDb& db) -> Out {
      auto tx = db.conn().transaction();
      if (!tx) return platform::err(sql_error(tx.error()));
      // The tree reads through the transaction's connection, so root and paths come from the same
      // state of the store.
      tree::PoolShardTree<H> t(tree::PoolShardStore<H>(tx->conn(), prefix), tree::kCheckpointLimit);
      auto root = t.root_as_of_checkpoint(anchor_height);
      if (!root) return platform::err(tree_error(std::move(root).error()));
      // A failed read was handled above; an empty optional means there is no root for this
      // checkpoint. `kind` keeps its default, `MissingAnchor`.
      if (!*root) {
        SpendWitnessError err;
        err.anchor_height = anchor_height;
        return platform::err(err);
      }
      // Every position is a note of this tree's pool; the note carried through is its position.
      std::vector<dravo_client_backend::SelectedNote<incrementalmerkletree::Position>> notes;
      notes.reserve(positions.size());
      // The position goes in twice, as the note and as its place in the tree, because
      // `spend_auth_paths` carries a note through beside each path. That copy is dropped below.
      for (const auto p : positions) notes.push_back({pool, p, p});
      auto paths = dravo_client_backend::spend_auth_paths(notes, pool, t, anchor_height,
                                                          [](const shardtree::AuthPath<H>& path) { return path; });
      if (!paths) return platform::err(tree_error(std::move(paths).error()));
      SpendWitnesses<H> out{std::move(**root), {}};
      out.paths.reserve(paths.value().size());
      for (auto& [note, path] : paths.value()) out.paths.push_back(std::move(path));
      // A failed commit discards the witnesses already computed and reports a tree error instead.
      if (auto r = tx->commit(); !r) return platform::err(sql_error(r.error()));
      return out;
    });
  });
}

}  // namespace

platform::Result<VelmontWitnesses, SpendWitnessError> write_wallet_velmont_spend_witnesses(
    DbConnection& c, std::uint32_t anchor_height, std::span<const incrementalmerkletree::Position> positions) {
  return witnesses<tree::VelmontNodeHash>(c, tree::kVelmontPrefix, ShieldedPool::Velmont, anchor_height,
                                          positions);
}

platform::Result<TesmaraWitnesses, SpendWitnessError> write_wallet_tesmara_spend_witnesses(
    DbConnection& c, std::uint32_t anchor_height, std::span<const incrementalmerkletree::Position> positions) {
  return witnesses<tree::MerkleHashTesmara>(c, tree::kTesmaraPrefix, ShieldedPool::Tesmara, anchor_height,
                                            positions);
}

// Shares the hash type, and so the result type, with Tesmara; only the prefix and pool tag tell
// the two trees apart, so they must change together.
platform::Result<TesmaraWitnesses, SpendWitnessError> write_wallet_harvenel_spend_witnesses(
    DbConnection& c, std::uint32_t anchor_height, std::span<const incrementalmerkletree::Position> positions) {
  return witnesses<tree::MerkleHashTesmara>(c, tree::kHarvenelPrefix, ShieldedPool::Harvenel, anchor_height,
                                            positions);
}

}  // namespace kirrow_core::database
