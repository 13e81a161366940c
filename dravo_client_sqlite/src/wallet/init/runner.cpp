/*
 * Brings a wallet database's schema up to date by applying registered migrations, dependencies
 * first, and recording the identifier of each one. migrate_wallet_db checks the seed length and
 * the SQLite version, switches foreign keys off, and fills a Registry with the built-in list and
 * then any extensions. The Registry checks the dependency graph and turns it into an order; apply
 * walks that order and skips what dadozir_migrations already lists. Each migration commits
 * together with its own record, so a failed run keeps the earlier ones and a later run carries on
 * from there.
 */
#include "dravo_client_sqlite/wallet/init/runner.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "wallet/init/seed_check.hpp"
#include "wallet/init/store_error_conversion.hpp"
#include "wallet/init/schema_helpers.hpp"

namespace dravo_client_sqlite::wallet::init {

namespace {

constexpr std::string_view kTarget = "dravo_client_sqlite::wallet::init";

}  // namespace

std::string MigrationGraphError::text() const {
  switch (kind_) {
    case Kind::DuplicateId: return "Duplicate migration ID " + uuid_text(id_);
    case Kind::UnknownId: return "Unknown migration ID " + uuid_text(id_);
    case Kind::Cycle:
      // The edge runs from the dependency to the migration that needs it, which is the order in
      // which check_graph passes the two identifiers.
      return "Cyclic dependency caused by edge from migration IDs " + uuid_text(id_) + " to " + uuid_text(to_);
  }
  return {};
}

MigrationRunError MigrationRunError::dependency(MigrationGraphError e) {
  MigrationRunError r(Kind::Dependency);
  r.graph_ = std::move(e);
  return r;
}

MigrationRunError MigrationRunError::adapter(MigrationError e) {
  MigrationRunError r(Kind::Adapter);
  r.error_ = std::move(e);
  return r;
}

// Sets all the fields that text() reads for this kind; the other two factories leave the
// identifier and description at their defaults.
MigrationRunError MigrationRunError::migration(const Uuid& id, std::string description, MigrationError e) {
  MigrationRunError r(Kind::Migration);
  r.id_ = id;
  r.description_ = std::move(description);
  r.error_ = std::move(e);
  return r;
}

// Only the Migration text includes its cause. For the other two kinds the detail stays in graph_
// or error_.
std::string MigrationRunError::text() const {
  switch (kind_) {
    case Kind::Dependency: return "An error occurred due to migration dependencies";
    case Kind::Adapter: return "An error occurred while interacting with the adapter.";
    case Kind::Migration:
      return "An error occurred while applying migration " + uuid_text(id_) + " (" + description_ + ") " +
             std::string(direction()) + ": " + error_->text() + ".";
  }
  return {};
}

// ---- the checks before any migration ----

namespace {

// One decimal component of the version text: 32 bits, as the library's own numbering has.
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint64_t v = 0;
  for (char c : digits) {
    // v is at most UINT32_MAX before each step, so the product plus a digit stays far below the
    // 64-bit limit and the check after it cannot miss an overflow. The input must be digits only,
    // which digit_run ensures.
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::size_t digit_run(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i - from;
}

}  // namespace

MigrationResult check_sqlite_version(sql::Connection& conn) {
  auto version = conn.query_value<std::string>("SELECT sqlite_version()");
  if (!version) return platform::err(MigrationError(std::move(version).error()));
  const std::string_view v = *version;
  // The form "major.minor" followed by anything on the same line.
  const std::size_t major_len = digit_run(v, 0);
  // For "3.45.1" major_len is 1 and minor_len is 2. A text such as "3" or "3." leaves minor_len at
  // 0 and is reported as Unknown below. The size test comes first so that v[major_len] is not read
  // past the end.
  const std::size_t minor_len = major_len == 0 || major_len >= v.size() || v[major_len] != '.'
                                    ? 0
                                    : digit_run(v, major_len + 1);
  if (minor_len == 0 || v.substr(major_len + 1 + minor_len).find('\n') != std::string_view::npos)
    return platform::err(MigrationError::database_not_supported("Unknown"));
  const std::string_view major_text = v.substr(0, major_len);
  const std::string_view minor_text = v.substr(major_len + 1, minor_len);
  const auto major = parse_u32(major_text);
  if (!major)
    return platform::err(MigrationError::corrupted_data("Cannot decode SQLite major version component " +
                                                        std::string(major_text)));
  const auto minor = parse_u32(minor_text);
  if (!minor)
    return platform::err(MigrationError::corrupted_data("Cannot decode SQLite minor version component " +
                                                        std::string(minor_text)));
  // 3.35.0 passes, while 3.34.1 and any 4.x are refused with their full version text.
  if (*major != 3 || *minor < 35) return platform::err(MigrationError::database_not_supported(*version));
  return platform::Unit{};
}

MigrationResult enable_foreign_keys(sql::Connection& conn) {
  if (auto r = conn.execute_batch("PRAGMA foreign_keys = ON"); !r) return platform::err(MigrationError(std::move(r).error()));
  return platform::Unit{};
}

// ---- the dependency graph ----

namespace {

// The migration pointer is borrowed: the list given to Registry::add must outlive the Registry.
struct Node {
  SchemaMigration* migration;
  Uuid id;
  std::vector<Uuid> deps;
  std::string description;
};

class Registry {
 public:
  // Adds migrations after those already registered; a repeated identifier is refused.
  std::optional<MigrationGraphError> add(std::vector<std::unique_ptr<SchemaMigration>>& list) {
    for (auto& m : list) {
      const Uuid id = m->id();
      if (index_.contains(id)) return MigrationGraphError::duplicate_id(id);
      // The size before the push is the index the new node will have, so index_ and nodes_ must
      // change together. An error on a later list element leaves the earlier ones registered.
      index_.emplace(id, nodes_.size());
      nodes_.push_back(Node{m.get(), id, m->dependencies(), std::string(m->description())});
    }
    return std::nullopt;
  }

  // Adds the edges from every dependency to its dependent in registration order: a dependency that is
  // not registered, or an edge that closes a cycle, is refused.
  std::optional<MigrationGraphError> check_graph() const {
    // The edges are rebuilt from nothing on each call, so a second call after adding extensions
    // covers the built-in and extension migrations together.
    std::vector<std::vector<std::size_t>> dependents(nodes_.size());
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      for (const Uuid& dep : nodes_[n].deps) {
        const auto it = index_.find(dep);
        if (it == index_.end()) return MigrationGraphError::unknown_id(dep);
        const std::size_t d = it->second;
        // A new edge from d to n closes a cycle exactly when d can already be reached from n. If
        // node 0 needs 1 and node 1 needs 0, the first edge runs 1 to 0, and the second is refused
        // because 0 is reachable from 1. A migration that names itself is caught too, since from
        // equals to.
        if (reaches(dependents, n, d)) return MigrationGraphError::cycle(dep, nodes_[n].id);
        dependents[d].push_back(n);
      }
    }
    return std::nullopt;
  }

  std::optional<std::size_t> find(const Uuid& id) const {
    const auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  // The start (or every migration, in registration order) and everything it depends on, each after
  // all of its dependencies: depth-first post-order, dependencies in their listed order. Fixed for a
  // given registration, so every run applies unordered migrations in the same order.
  std::vector<std::size_t> ordered(std::optional<std::size_t> start) const {
    // With node 1 needing 0 and node 2 needing 1 and 0, starting at 2 gives 0, 1, 2. The collected
    // flags are shared across all starts, so no node appears twice.
    std::vector<std::size_t> out;
    std::vector<bool> collected(nodes_.size(), false);
    if (start) {
      collect(*start, collected, out);
    } else {
      for (std::size_t n = 0; n < nodes_.size(); ++n) collect(n, collected, out);
    }
    return out;
  }

  const Node& node(std::size_t n) const { return nodes_[n]; }

 private:
  // Whether `to` can be reached from `from` along dependent edges.
  static bool reaches(const std::vector<std::vector<std::size_t>>& dependents, std::size_t from, std::size_t to) {
    if (from == to) return true;
    std::vector<bool> seen(dependents.size(), false);
    std::vector<std::size_t> stack{from};
    seen[from] = true;
    while (!stack.empty()) {
      const std::size_t n = stack.back();
      stack.pop_back();
      for (std::size_t next : dependents[n]) {
        if (next == to) return true;
        if (!seen[next]) {
          seen[next] = true;
          stack.push_back(next);
        }
      }
    }
    return false;
  }

  // Iterative, so a long chain of extension migrations cannot exhaust the stack. The graph is acyclic.
  void collect(std::size_t start, std::vector<bool>& collected, std::vector<std::size_t>& out) const {
    if (collected[start]) return;
    struct Frame {
      std::size_t node;
      std::size_t next_dep;
    };
    std::vector<Frame> stack{{start, 0}};
    std::vector<bool> on_stack(nodes_.size(), false);
    on_stack[start] = true;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto& deps = nodes_[f.node].deps;
      if (f.next_dep < deps.size()) {
        // Advancing next_dep before the push lets this frame resume at its following dependency.
        // The lookup throws for an unregistered identifier, so check_graph must have passed first.
        const std::size_t d = index_.at(deps[f.next_dep++]);
        if (!collected[d] && !on_stack[d]) {
          on_stack[d] = true;
          // The push may move the stack's storage and leave f and its reference dangling; neither
          // is used again before the next round fetches them anew.
          stack.push_back({d, 0});
        }
        continue;
      }
      // Reached once the node's dependencies are all in out, which is what puts it after them.
      collected[f.node] = true;
      on_stack[f.node] = false;
      out.push_back(f.node);
      stack.pop_back();
    }
  }

  std::vector<Node> nodes_;
  std::map<Uuid, std::size_t> index_;
};

// Switches enforcement on again when the run leaves early; the success path does it itself and
// reports a failure of it.
class ForeignKeysBackOn {
 public:
  explicit ForeignKeysBackOn(sql::Connection& conn) : conn_(&conn) {}
  ForeignKeysBackOn(const ForeignKeysBackOn&) = delete;
  ForeignKeysBackOn& operator=(const ForeignKeysBackOn&) = delete;
  // A destructor cannot return an error, so a failure here is dropped and the caller sees the one
  // that ended the run.
  ~ForeignKeysBackOn() {
    if (conn_) (void)enable_foreign_keys(*conn_);
  }
  MigrationResult now() {
    sql::Connection* c = std::exchange(conn_, nullptr);
    return enable_foreign_keys(*c);
  }

 private:
  sql::Connection* conn_;
};

platform::Result<std::set<Uuid>, sql::SqlError> applied_ids(sql::Connection& conn) {
  std::set<Uuid> out;
  auto r = conn.query_each("SELECT id FROM dadozir_migrations", {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
    auto v = row.get<sql::Value>(0);
    if (!v) return platform::err(std::move(v).error());
    // Rows of other builds or other tools that are no identifier of ours are left alone.
    if (const auto* b = std::get_if<sql::Blob>(&*v); b && b->size() == 16) {
      Uuid id{};
      std::copy(b->begin(), b->end(), id.begin());
      out.insert(id);
    }
    return platform::Unit{};
  });
  if (!r) return platform::err(std::move(r).error());
  return out;
}

// Applies one target with its dependencies, or everything when there is no target, and stops at
// the first failure.
MigrationRunResult apply(sql::Connection& conn, const Registry& registry, std::optional<Uuid> target) {
  if (target)
    platform::log::info(kTarget, "Migrating up to target: " + uuid_text(*target));
  else
    platform::log::info(kTarget, "Migrating everything");
  std::optional<std::size_t> start;
  if (target) {
    start = registry.find(*target);
    if (!start) return platform::err(MigrationRunError::dependency(MigrationGraphError::unknown_id(*target)));
  }
  const std::vector<std::size_t> order = registry.ordered(start);
  // Read anew on each call, so with several targets a dependency they share is applied for the
  // first and skipped for the next.
  auto applied = applied_ids(conn);
  if (!applied) return platform::err(MigrationRunError::adapter(MigrationError(std::move(applied).error())));
  for (std::size_t n : order) {
    const Node& node = registry.node(n);
    if (applied->contains(node.id)) continue;
    platform::log::info(kTarget, "Applying migration " + uuid_text(node.id) + " (" + node.description + ")");
    auto fail = [&](MigrationError e) { return platform::err(MigrationRunError::migration(node.id, node.description, std::move(e))); };
    auto tx = conn.transaction();
    if (!tx) return fail(MigrationError(std::move(tx).error()));
    if (auto up = node.migration->up(*tx); !up) return fail(std::move(up).error());
    // Recorded inside the migration's own transaction: a schema change without its record would be
    // run again next time, and a record without the change would be skipped.
    if (auto ins = tx->conn().execute_positional("INSERT INTO dadozir_migrations (id) VALUES (?1)",
                                                 {sql::Blob(node.id.begin(), node.id.end())});
        !ins)
      return fail(MigrationError(std::move(ins).error()));
    if (auto c = tx->commit(); !c) return fail(MigrationError(std::move(c).error()));
    applied->insert(node.id);
  }
  return platform::Unit{};
}

}  // namespace

// Takes the settings by value because it moves the seed out of them; the extension migrations stay
// in there until the run ends.
MigrationRunResult migrate_wallet_db(MigrationSettings settings, WalletDb& db, std::span<const Uuid> target_ids) {
  auto adapter = [](MigrationError e) { return platform::err(MigrationRunError::adapter(std::move(e))); };
  sql::Connection& conn = db.conn();

  // Every migration that derives keys needs a seed the key derivation accepts; one of another length
  // is refused here, before anything is read or written, as the seed check would refuse it.
  SeedHolder seed;
  if (settings.seed) {
    const std::size_t n = settings.seed->size();
    // Both bounds are allowed: 32 and 252 bytes pass, 31 and 253 do not.
    if (n < 32 || n > 252)
      return adapter(seed_check_error_to_migration_error(WalletStoreError::bad_account_data(std::string(kSeedLengthText))));
    seed = std::make_shared<const platform::SecretVec>(std::move(*settings.seed));
    settings.seed.reset();
  }

  if (auto v = check_sqlite_version(conn); !v) return adapter(std::move(v).error());

  // Table rebuilds rely on enforcement being off; the pragma does nothing inside a transaction.
  if (auto r = conn.execute_batch("PRAGMA foreign_keys = OFF;"); !r) return adapter(MigrationError(std::move(r).error()));
  ForeignKeysBackOn back_on(conn);

  if (auto r = create_migrations_table(conn, "dadozir_migrations"); !r) return adapter(MigrationError(std::move(r).error()));

  if (auto r = check_account_key_networks(conn, db.network()); !r) return adapter(std::move(r).error());

  // Declared before the registry, which holds pointers into it.
  auto builtin = build_migration_list(db.network(), seed);
  Registry registry;
  // The built-in chain is checked alone first, so a mistake in it panics here, while one brought
  // in by an extension is returned to the caller below.
  if (registry.add(builtin) || registry.check_graph())
    platform::panic("Wallet migration registration should have been successful.");
  if (!settings.extension_migrations.empty()) {
    if (auto e = registry.add(settings.extension_migrations)) return platform::err(MigrationRunError::dependency(*e));
    if (auto e = registry.check_graph()) return platform::err(MigrationRunError::dependency(*e));
  }

  if (target_ids.empty()) {
    BRELM_TRY_VOID(apply(conn, registry, std::nullopt));
  } else {
    // Targets run in the order given, and those finished before a failure stay applied.
    for (const Uuid& t : target_ids) BRELM_TRY_VOID(apply(conn, registry, t));
  }

  if (auto r = back_on.now(); !r) return adapter(std::move(r).error());

  if (!settings.check_seed || !seed) return platform::Unit{};
  // The migrations are committed by now, so a seed that fails this check gives an error without
  // undoing them.
  if (auto r = check_seed_relevance(conn, db.network(), seed->span()); !r) return adapter(std::move(r).error());
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet::init
