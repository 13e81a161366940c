/*
 * Buffers work on a slower or fallible store. load() takes ownership of the backend and fills the
 * in-memory cache from it; from then on reads and changes touch only that cache, and the backend
 * sees nothing until flush(). Operations that delete also append to a log, because the final
 * write-back only puts and adds and could not express a deletion. flush() consumes the object and
 * hands the backend back, so changes are lost if the object is dropped without it.
 */
#pragma once
// A store that loads a complete copy of another store into memory, serves every operation from
// the copy, and writes the result back in one flush. Removals are recorded and replayed first.
#include <utility>
#include <vector>

#include "shardtree/store.hpp"
#include "shardtree/store/memory.hpp"

namespace shardtree {

template <ShardStorage B>
class CachedShardStorage {
 public:
  using Hash = typename B::Hash;
  using CheckpointId = typename B::CheckpointId;
  using Error = typename B::Error;
  using H = Hash;
  using C = CheckpointId;
  template <class T>
  using R = platform::Result<T, Error>;
  using S = platform::Status<Error>;

  // One deferred deletion, replayed against the backend by flush(). The kind decides which of the
  // other two fields is read.
  struct Action {
    enum class Kind : uint8_t { TruncateShards, RemoveCheckpoint, ReleaseCheckpoint, TruncateCheckpoints };
    Kind kind;
    // Read only for TruncateShards; the other kinds leave it at 0.
    uint64_t shard_index = 0;
    // Read by the three checkpoint kinds. TruncateShards stores a default-made value here, so the
    // identifier type must be default constructible.
    C id{};
    friend bool operator==(const Action&, const Action&) = default;
  };

  // Exists only when the backend offers the same static function, so backends without it still
  // compile.
  static std::string checkpoint_id_debug(const C& id)
    requires requires { B::checkpoint_id_debug(id); }
  {
    return B::checkpoint_id_debug(id);
  }

  // Fills the cache directly instead of through this class's own methods, so the log is empty when
  // loading ends. The first backend error ends the load and is returned.
  static R<CachedShardStorage> load(B backend) {
    CachedShardStorage out(std::move(backend));
    auto roots = out.backend_.shard_roots();
    if (!roots.ok()) return platform::err(std::move(roots).error());
    for (const auto& a : roots.value()) {
      auto shard = out.backend_.get_shard(a);
      if (!shard.ok()) return platform::err(std::move(shard).error());
      // A root listed by the backend must have a shard; a missing one is a broken store, not an
      // ordinary error, hence the panic.
      if (!shard.value()) platform::panic("known address");
      (void)out.cache_.put_shard(std::move(*shard.value()));
    }
    auto cap = out.backend_.get_cap();
    if (!cap.ok()) return platform::err(std::move(cap).error());
    (void)out.cache_.put_cap(std::move(cap).value());
    // The count serves as the visiting limit, so that every checkpoint is copied.
    auto n = out.backend_.checkpoint_count();
    if (!n.ok()) return platform::err(std::move(n).error());
    auto visited = out.backend_.visit_checkpoints(n.value(), [&](const C& id, const Checkpoint& c) -> S {
      (void)out.cache_.add_checkpoint(id, c);
      return {};
    });
    if (!visited.ok()) return platform::err(std::move(visited).error());
    auto retained = out.backend_.retained_checkpoint_ids();
    if (!retained.ok()) return platform::err(std::move(retained).error());
    for (const auto& id : retained.value()) (void)out.cache_.retain_checkpoint(id);
    return out;
  }

  // Writes the cache back: recorded removals first, then every shard (filler shards included), the
  // cap, the checkpoints and the retained identifiers.
  R<B> flush() && {
    // On failure the cached work is dropped: the caller can only start over from a new load.
    auto fail = [this](Error e) -> R<B> {
      cache_ = InMemoryShardStorage<H, C>();
      actions_.clear();
      return platform::err(std::move(e));
    };
    // Replay keeps the recorded order and must come before the writes below. If checkpoint 5 was
    // removed and then added again, the replay deletes the old 5 and the later write stores the
    // new one; the reverse order would delete the new one.
    for (const auto& a : actions_) {
      S s;
      switch (a.kind) {
        case Action::Kind::TruncateShards: s = backend_.truncate_shards(a.shard_index); break;
        case Action::Kind::RemoveCheckpoint: s = backend_.remove_checkpoint(a.id); break;
        case Action::Kind::ReleaseCheckpoint: s = backend_.release_checkpoint(a.id); break;
        case Action::Kind::TruncateCheckpoints: s = backend_.truncate_checkpoints_after(a.id); break;
      }
      if (!s.ok()) return fail(std::move(s).error());
    }
    actions_.clear();
    const std::vector<Address> roots = cache_.shard_roots().value();
    for (const auto& root : roots) {
      auto got = cache_.get_shard(root);
      if (!got.value()) platform::panic("known address");
      if (auto s = backend_.put_shard(std::move(*got.value())); !s.ok()) return fail(std::move(s).error());
    }
    if (auto s = backend_.put_cap(cache_.cap()); !s.ok()) return fail(std::move(s).error());
    // Writes the whole final map, including checkpoints that were loaded and never changed.
    for (const auto& [id, c] : cache_.checkpoints())
      if (auto s = backend_.add_checkpoint(id, c); !s.ok()) return fail(std::move(s).error());
    for (const auto& id : cache_.retained())
      if (auto s = backend_.retain_checkpoint(id); !s.ok()) return fail(std::move(s).error());
    // Moves the backend out, which is why flush() can only be called on an rvalue.
    return std::move(backend_);
  }

  // The cache's error type is Infallible, so value() can be taken without checking ok(), here and
  // in the other reads.
  R<std::optional<LocatedPrunableSubtree<H>>> get_shard(Address a) const { return cache_.get_shard(a).value(); }
  // Needs no log entry, since flush() writes every cached shard anyway; the same holds for the
  // cap, added checkpoints and retained identifiers.
  S put_shard(LocatedPrunableSubtree<H> s) {
    (void)cache_.put_shard(std::move(s));
    return {};
  }
  R<std::vector<Address>> shard_roots() const { return cache_.shard_roots().value(); }
  S truncate_shards(uint64_t index) {
    (void)cache_.truncate_shards(index);
    // Logged even if the cache had nothing to cut, so the backend receives the same call.
    actions_.push_back({Action::Kind::TruncateShards, index, C{}});
    return {};
  }
  R<PrunableSubtree<H>> get_cap() const { return cache_.get_cap().value(); }
  S put_cap(PrunableSubtree<H> cap) {
    (void)cache_.put_cap(std::move(cap));
    return {};
  }
  S add_checkpoint(C id, Checkpoint c) {
    (void)cache_.add_checkpoint(id, std::move(c));
    return {};
  }
  R<size_t> checkpoint_count() const { return cache_.checkpoint_count().value(); }
  R<std::optional<Checkpoint>> get_checkpoint(C id) const { return cache_.get_checkpoint(id).value(); }
  R<std::optional<std::pair<C, Checkpoint>>> checkpoint_at_depth(size_t d) const {
    return cache_.checkpoint_at_depth(d).value();
  }
  R<std::optional<C>> min_checkpoint_id() const { return cache_.min_checkpoint_id().value(); }
  template <class F>
  S visit_checkpoints(size_t limit, F&& visitor) const {
    // The cache accepts only visitors that cannot fail, so the caller's error is held here and
    // returned after the walk.
    S out;
    (void)cache_.visit_checkpoints(limit, [&](const C& id, const Checkpoint& c) -> platform::Status<Infallible> {
      // After a failure the walk goes on without calling the visitor: if the second of five
      // checkpoints fails, the last three are skipped.
      if (!out.ok()) return {};
      out = visitor(id, c);
      return {};
    });
    return out;
  }
  S remove_checkpoint(C id) {
    (void)cache_.remove_checkpoint(id);
    actions_.push_back({Action::Kind::RemoveCheckpoint, 0, id});
    return {};
  }
  S truncate_checkpoints_after(C id) {
    (void)cache_.truncate_checkpoints_after(id);
    // Checkpoints added after this call survive the flush: truncating after 3 and then adding 7
    // replays the truncation first and writes 7 afterwards.
    actions_.push_back({Action::Kind::TruncateCheckpoints, 0, id});
    return {};
  }
  R<std::set<C>> retained_checkpoint_ids() const { return cache_.retained_checkpoint_ids().value(); }
  S retain_checkpoint(C id) {
    (void)cache_.retain_checkpoint(id);
    return {};
  }
  S release_checkpoint(C id) {
    (void)cache_.release_checkpoint(id);
    actions_.push_back({Action::Kind::ReleaseCheckpoint, 0, id});
    return {};
  }

  const InMemoryShardStorage<H, C>& cache() const { return cache_; }
  const std::vector<Action>& actions() const { return actions_; }
  const B& backend() const { return backend_; }

 private:
  explicit CachedShardStorage(B backend) : backend_(std::move(backend)) {}
  InMemoryShardStorage<H, C> cache_;
  // Deletions since load(), oldest first.
  std::vector<Action> actions_;
  B backend_;
};

}  // namespace shardtree
