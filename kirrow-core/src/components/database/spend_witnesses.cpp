#include "components/database/spend_witnesses.hpp"

#include "components/database/read_ops.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace kirrow_core::database {

namespace sql = dravo_client_sqlite::sql;
namespace tree = dravo_client_sqlite::wallet::commitment_tree;

std::string SpendWitnessError::message() const {
  switch (kind) {
    case Kind::MissingAnchor: {
      auto e = dravo_client_backend::ProposalValidationError::of(
          dravo_client_backend::ProposalValidationError::Kind::NoAnchorAtHeight);
      e.number = anchor_height;
      return e.message();
    }
    case Kind::NoWitness:
      return "No witness at the anchor checkpoint " + std::to_string(anchor_height) + " for position " +
             std::to_string(position);
    case Kind::Tree:
      break;
  }
  return tree ? tree->message() : std::string("commitment tree error");
}

namespace {

template <class H>
platform::Result<SpendWitnesses<H>, SpendWitnessError> witnesses(DbConnection& c, std::string_view prefix,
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
  const auto sql_error = [&](const sql::SqlError& e) {
    return tree_error(dravo_client_sqlite::ShardTreeError::storage(tree::query_error(e)));
  };
  return run_in_blocking_context([&] {
    return with_wallet_write(c, [&](WalletDb& db) -> Out {
      auto tx = db.conn().transaction();
      if (!tx) return platform::err(sql_error(tx.error()));
      tree::PoolShardTree<H> t(tree::PoolShardStore<H>(tx->conn(), prefix), tree::kCheckpointLimit);
      auto root = t.root_as_of_checkpoint(anchor_height);
      if (!root) return platform::err(tree_error(std::move(root).error()));
      if (!*root) {
        SpendWitnessError err;
        err.anchor_height = anchor_height;
        return platform::err(err);
      }
      SpendWitnesses<H> out{std::move(**root), {}};
      out.paths.reserve(positions.size());
      for (const auto p : positions) {
        auto path = t.auth_path_at_checkpoint(p, anchor_height);
        if (!path) return platform::err(tree_error(std::move(path).error()));
        if (!*path) {
          SpendWitnessError err;
          err.kind = SpendWitnessError::Kind::NoWitness;
          err.anchor_height = anchor_height;
          err.position = p.value();
          return platform::err(err);
        }
        out.paths.push_back(std::move(**path));
      }
      if (auto r = tx->commit(); !r) return platform::err(sql_error(r.error()));
      return out;
    });
  });
}

}  // namespace

platform::Result<VelmontWitnesses, SpendWitnessError> write_wallet_velmont_spend_witnesses(
    DbConnection& c, std::uint32_t anchor_height, std::span<const incrementalmerkletree::Position> positions) {
  return witnesses<tree::VelmontNodeHash>(c, tree::kVelmontPrefix, anchor_height, positions);
}

platform::Result<TesmaraWitnesses, SpendWitnessError> write_wallet_tesmara_spend_witnesses(
    DbConnection& c, std::uint32_t anchor_height, std::span<const incrementalmerkletree::Position> positions) {
  return witnesses<tree::MerkleHashTesmara>(c, tree::kTesmaraPrefix, anchor_height, positions);
}

platform::Result<TesmaraWitnesses, SpendWitnessError> write_wallet_harvenel_spend_witnesses(
    DbConnection& c, std::uint32_t anchor_height, std::span<const incrementalmerkletree::Position> positions) {
  return witnesses<tree::MerkleHashTesmara>(c, tree::kHarvenelPrefix, anchor_height, positions);
}

}  // namespace kirrow_core::database
