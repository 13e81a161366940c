/*
 * Changes the tree and answers questions about it through a ShardStorage; the class itself holds
 * just that store and the checkpoint limit, so methods read the cap and the shards they need and
 * write changed ones back. New data is merged into its shard, checked against the hashes already
 * known, and only then stored, after which excess checkpoints are pruned. Roots and the upper part
 * of witnesses come from node_root, which uses hashes in the cap and turns to the shards where the
 * cap has none. Cut-off positions are exclusive, so a checkpoint at position c is read with c + 1.
 */
#pragma once
// The sharded note commitment tree: shards of height SHARD_HEIGHT below a cap that reaches the
// root at DEPTH, all held in a ShardStorage, with checkpoints, roots as of a checkpoint,
// witnesses of marked leaves, pruning of excess checkpoints and rewinds.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "incrementalmerkletree/frontier.hpp"
#include "shardtree/batch.hpp"
#include "shardtree/prunable.hpp"
#include "shardtree/store.hpp"

namespace shardtree {

using incrementalmerkletree::Frontier;

// The authentication path of a leaf: one sibling hash per level, level 0 first.
template <TreeHash H>
struct AuthPath {
  // Its bits tell, level by level, on which side the sibling stands.
  Position position;
  std::vector<H> path;

  // The root that this path gives for `leaf`.
  H root(const H& leaf) const {
    H cur = leaf;
    for (size_t l = 0; l < path.size(); ++l) {
      Level lv(static_cast<uint8_t>(l));
      // Bit l of the position is set when the node at level l is a right child, and its sibling
      // then goes on the left. Position 5 is binary 101: the siblings at levels 0 and 2 go left,
      // the one at level 1 goes right.
      cur = ((position.value() >> l) & 1) ? H::combine(lv, path[l], cur) : H::combine(lv, cur, path[l]);
    }
    return cur;
  }
  friend bool operator==(const AuthPath&, const AuthPath&) = default;
};

// The cap is one tree rooted at level DEPTH whose nodes reach down to shard level. With the
// default heights, the bits of a position above the lowest 16 choose the shard and the lowest 16
// choose the leaf in it. Storage errors and tree errors share the one Failure type; lift wraps the
// former.
template <TreeHash H, ShardStorage S, uint8_t DEPTH = 32, uint8_t SHARD_HEIGHT = 16>
  requires std::same_as<typename S::Hash, H>
class ShardTree {
 public:
  using C = typename S::CheckpointId;
  using E = typename S::Error;
  using Failure = ShardTreeFailure<E>;
  template <class T>
  using R = platform::Result<T, Failure>;
  using Status = platform::Status<Failure>;
  using T = PrunableSubtree<H>;
  using LT = LocatedPrunableSubtree<H>;

  // The limit counts only checkpoints that the store does not list as retained. It is applied when
  // checkpoints are pruned, not here.
  ShardTree(S store, size_t checkpoint_limit) : store_(std::move(store)), limit_(checkpoint_limit) {}

  S& store() { return store_; }
  const S& store() const { return store_; }
  // Callable on an rvalue only, since it moves the store out of the tree.
  S into_store() && { return std::move(store_); }
  size_t checkpoint_limit() const { return limit_; }

  static constexpr Address root_addr() { return Address(Level(DEPTH), 0); }
  static constexpr Level shard_level() { return Level(SHARD_HEIGHT); }
  static Address subtree_addr(Position p) { return Address::above_position(Level(SHARD_HEIGHT), p); }

  // ---- Inserting frontiers and creating checkpoints ----

  Status insert_frontier(Frontier<H, DEPTH> frontier, const Retention<C>& retention) {
    trace::Span span(trace::kTarget, "insert_frontier");
    // An empty frontier has no leaf to mark, so marked retention fails below, a checkpoint is
    // recorded as one of the empty tree, and ephemeral or reference retention has nothing to do.
    if (auto f = std::move(frontier).take()) return insert_frontier_nodes(std::move(*f), retention);
    using K = typename Retention<C>::Kind;
    switch (retention.kind) {
      case K::Ephemeral:
      case K::Reference: return {};
      case K::Checkpoint:
        // Reference marking is treated like none here; only a Marked checkpoint falls through to
        // the failure.
        if (retention.marking != incrementalmerkletree::LeafMarking::Marked)
          return lift(store_.add_checkpoint(retention.id, Checkpoint::empty()));
        [[fallthrough]];
      case K::Marked: return platform::err(Failure(InsertionFailure::marked_retention_invalid()));
    }
    return {};
  }

  Status insert_frontier_nodes(NonEmptyFrontier<H> frontier, const Retention<C>& retention) {
    trace::Span span(trace::kTarget, "insert_frontier_nodes");
    Position p = frontier.position();
    Address addr = subtree_addr(p);
    auto shard = lift(store_.get_shard(addr));
    if (!shard.ok()) return platform::err(std::move(shard).error());
    // A shard that is not stored yet starts as a Nil at its address.
    LT target = shard.value() ? std::move(*shard.value()) : LT{addr, T()};
    auto parts = insert_frontier_parts<H, C>(target, std::move(frontier), retention);
    if (!parts.ok()) return platform::err(Failure(std::move(parts).error()));
    auto [new_shard, super] = std::move(parts).value();
    // The order matters: shard and cap are stored first, then the checkpoint that refers to
    // position p, and pruning comes last so that it counts the new checkpoint.
    BRELM_TRY_VOID(insert_shard_and_cap(std::move(new_shard), std::move(super), retention.is_marked()));
    if (retention.is_checkpoint()) {
      SHARDTREE_EVENT(trace::Severity::Trace, trace::kTarget,
                      "Adding checkpoint " + id_debug(retention.id) + " at " + to_string(p));
      BRELM_TRY_VOID(lift(store_.add_checkpoint(retention.id, Checkpoint::at_position(p))));
    }
    return prune_excess_checkpoints();
  }

  // ---- Inserting located subtrees into shards and the cap ----

  Status insert_shard_and_cap(LT shard, std::optional<LT> cap_subtree, bool marked) {
    // All checks run before the first put, and they only read, so a conflict leaves the store as
    // it was.
    auto cap = lift(store_.get_cap());
    if (!cap.ok()) return platform::err(std::move(cap).error());
    LT old_cap{root_addr(), std::move(cap).value()};
    std::optional<LT> new_cap;
    if (cap_subtree) {
      auto ins = insert_located_subtree<H>(old_cap, *cap_subtree, marked);
      if (!ins.ok()) return platform::err(Failure(std::move(ins).error()));
      new_cap = std::move(ins).value().first;
      std::vector<std::pair<Address, H>> known;
      // insert_located_subtree sees only the cap, but a root the cap lacks may still follow from
      // stored shards. So each hash that came in is compared with that root, and then with the
      // hashes above it in the updated cap.
      collect_known_nodes(cap_subtree->root_addr, cap_subtree->root, known);
      for (const auto& [a, h] : known) {
        // Looks in old_cap, because in new_cap the inserted hash would be compared with itself.
        auto existing = existing_root_at(old_cap, a);
        if (!existing.ok()) return platform::err(std::move(existing).error());
        if (existing.value() && *existing.value() != h) {
          SHARDTREE_EVENT(trace::Severity::Debug, trace::kTarget, "Inserted root conflicts with the tree",
                          {"address", to_string(a)}, {"inserted_root", hash_debug(h)},
                          {"computed_root", hash_debug(*existing.value())});
          return platform::err(Failure(InsertionFailure::conflict(a)));
        }
        BRELM_TRY_VOID(check_root_against_cap(*new_cap, a, h));
      }
    }
    // Uses the updated cap if there is one, so the shard must also agree with the hashes that
    // arrived together with it.
    BRELM_TRY_VOID(check_subtree_root(new_cap ? *new_cap : old_cap, shard));
    BRELM_TRY_VOID(lift(store_.put_shard(std::move(shard))));
    if (new_cap) BRELM_TRY_VOID(lift(store_.put_cap(std::move(new_cap->root))));
    return {};
  }

  // An incomplete subtree has no root to compare and passes. The cap is a parameter so that a
  // caller can test against one that is not stored yet.
  Status check_subtree_root(const LT& cap, const LT& subtree) {
    if (!root_is_computable<H>(subtree.root)) return {};
    auto root = compute_root<H>(subtree.root, subtree.root_addr, subtree.root_addr.position_range_end());
    if (!root.ok()) return platform::err(Failure(InsertionFailure::input_malformed(subtree.root_addr)));
    return check_root_against_cap(cap, subtree.root_addr, root.value());
  }

  Status check_root_against_cap(const LT& cap, Address addr, const H& hash) {
    std::vector<std::pair<Address, H>> nodes;
    // Carries the hash upward from addr and compares it with the known hashes on the way to the
    // cap's root. They are collected from the top down, so the loop walks the list backwards,
    // nearest first.
    collect_path_hashes(cap.root_addr, cap.root, addr, nodes);
    Address run = addr;
    H r = hash;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      const auto& [node_addr, e] = *it;
      // Climbs to the next known node, one sibling per level. An unknown sibling ends the check as
      // passed, because nothing further up can be computed from here.
      while (run != node_addr) {
        auto sib = existing_root_at(cap, run.sibling());
        if (!sib.ok()) return platform::err(std::move(sib).error());
        if (!sib.value()) return {};
        r = run.is_right_child() ? H::combine(run.level(), *sib.value(), r) : H::combine(run.level(), r, *sib.value());
        run = run.parent();
      }
      if (r != e) {
        SHARDTREE_EVENT(trace::Severity::Debug, trace::kTarget, "Root conflicts with cap",
                        {"address", to_string(node_addr)}, {"cap_root", hash_debug(e)},
                        {"computed_root", hash_debug(r)});
        return platform::err(Failure(InsertionFailure::conflict(node_addr)));
      }
    }
    return {};
  }

  R<std::optional<H>> existing_root_at(const LT& cap, Address addr) {
    // Finds the root of addr's full range if the cap and the shards determine it. Lacking data
    // gives an empty optional, not a failure, while storage errors are passed on.
    T node;
    if (cap.root_addr.contains(addr)) {
      if (auto s = cap.subtree_at(addr)) node = std::move(s->root);
    }
    const T* cur = &node;
    // An early exit that saves reads: follow the right edge down to the first leaf, annotation or
    // Nil. At a Nil the root depends on the last shard of the range, so if that one is absent or
    // incomplete, the shards before it need not be read.
    while (auto* p = cur->as_parent()) {
      if (p->ann) break;
      cur = &p->right;
    }
    if (cur->is_nil()) {
      // With SHARD_HEIGHT 16, level 18 and index 1 end at position 524287, and 524287 >> 16 is 7,
      // the last of shards 4 to 7.
      uint64_t idx = addr.max_position().value() >> SHARD_HEIGHT;
      auto shard = lift(store_.get_shard(Address(Level(SHARD_HEIGHT), idx)));
      if (!shard.ok()) return platform::err(std::move(shard).error());
      if (!shard.value() || !root_is_computable<H>(shard.value()->root)) return std::optional<H>();
    }
    auto r = node_root(node, addr, addr, addr.position_range_end());
    if (!r.ok()) {
      // An incomplete tree means here that the root is simply not known yet.
      const auto* q = r.error().query();
      if (q && q->kind() == QueryFailure::Kind::TreeIncomplete) return std::optional<H>();
      return platform::err(std::move(r).error());
    }
    return std::optional<H>(std::move(r).value().root);
  }

  static void collect_known_nodes(Address addr, const T& node, std::vector<std::pair<Address, H>>& out) {
    // Stops below shard level; hashes at shard level itself are still included. A parent is listed
    // before its children.
    if (addr.level() < Level(SHARD_HEIGHT)) return;
    if (auto* v = node.leaf_value()) {
      out.emplace_back(addr, v->hash);
      return;
    }
    auto* p = node.as_parent();
    if (!p) return;
    if (p->ann) out.emplace_back(addr, *p->ann);
    auto ch = addr.children();
    if (!ch) platform::panic("A parent node cannot appear at level 0");
    collect_known_nodes(ch->first, p->left, out);
    collect_known_nodes(ch->second, p->right, out);
  }

  // Gathers leaf hashes and annotations on the way from addr to target, top first. It ends early
  // at a leaf above target, beneath which the tree has no detail, or at a Nil.
  static void collect_path_hashes(Address addr, const T& node, Address target, std::vector<std::pair<Address, H>>& out) {
    const T* cur = &node;
    while (true) {
      if (auto* v = cur->leaf_value()) {
        out.emplace_back(addr, v->hash);
        return;
      }
      auto* p = cur->as_parent();
      if (!p) return;
      if (p->ann) out.emplace_back(addr, *p->ann);
      if (addr == target) return;
      auto ch = addr.children();
      if (!ch) platform::panic("has children because `addr` strictly contains `target`");
      if (ch->first.contains(target)) {
        cur = &p->left;
        addr = ch->first;
      } else {
        cur = &p->right;
        addr = ch->second;
      }
    }
  }

  // ---- Inserting subtrees ----

  R<std::vector<IncompleteNode>> insert_tree(LT subtree, std::map<C, Position> checkpoints) {
    // Works through the pieces one at a time: merge into the shard, check the root, store. A piece
    // is stored before the next one is handled, and the checkpoints follow once the pieces are in.
    trace::Span span(trace::kTarget, "insert_tree");
    std::vector<IncompleteNode> all;
    for (auto& piece : std::move(subtree).split_at_level(Level(SHARD_HEIGHT))) {
      if (piece.root.is_nil()) {
        SHARDTREE_EVENT(trace::Severity::Debug, trace::kTarget,
                        "Subtree with root " + to_string(piece.root_addr) + " is empty.");
        continue;
      }
      // A piece may be rooted below shard level, so its shard is found from its first position.
      Address shard_addr = subtree_addr(piece.root_addr.position_range_start());
      // Passed on to the records, so the caller can tell which empty siblings a marked leaf in
      // this piece needs for its witness.
      bool marked = contains_marked(piece.root);
      auto shard = lift(store_.get_shard(shard_addr));
      if (!shard.ok()) return platform::err(std::move(shard).error());
      LT target = shard.value() ? std::move(*shard.value()) : LT{shard_addr, T()};
      auto ins = insert_located_subtree<H>(target, std::move(piece), marked);
      if (!ins.ok()) return platform::err(Failure(std::move(ins).error()));
      auto [updated, records] = std::move(ins).value();
      // Only a complete shard has a root to compare, so the cap is not read for the others.
      if (root_is_computable<H>(updated.root)) {
        auto cap = lift(store_.get_cap());
        if (!cap.ok()) return platform::err(std::move(cap).error());
        BRELM_TRY_VOID(check_subtree_root(LT{root_addr(), std::move(cap).value()}, updated));
      }
      BRELM_TRY_VOID(lift(store_.put_shard(std::move(updated))));
      all.insert(all.end(), records.begin(), records.end());
    }
    for (const auto& [id, pos] : checkpoints) BRELM_TRY_VOID(lift(store_.add_checkpoint(id, Checkpoint::at_position(pos))));
    BRELM_TRY_VOID(prune_excess_checkpoints());
    return all;
  }

  // ---- Pruning excess checkpoints ----

  Status prune_excess_checkpoints() {
    // Visits the checkpoints three times: to count the retained ones, to choose the excess ones
    // and note the flags they hold, and to cancel those flags that a kept checkpoint still needs.
    trace::Span span(trace::kTarget, "prune_excess_checkpoints");
    auto n_r = lift(store_.checkpoint_count());
    if (!n_r.ok()) return platform::err(std::move(n_r).error());
    size_t n = n_r.value();
    auto retained_r = lift(store_.retained_checkpoint_ids());
    if (!retained_r.ok()) return platform::err(std::move(retained_r).error());
    const std::set<C> retained = std::move(retained_r).value();
    size_t k = 0;
    BRELM_TRY_VOID(lift(store_.visit_checkpoints(n, [&](const C& id, const Checkpoint&) -> platform::Status<E> {
      // Counted by visiting and not by the size of the set, so a retained id without a stored
      // checkpoint is left out.
      if (retained.count(id)) ++k;
      return {};
    })));
    SHARDTREE_EVENT(trace::Severity::Trace, trace::kTarget,
                    "Tree has " + std::to_string(n) + " checkpoints (" + std::to_string(k) + " retained), max is " +
                        std::to_string(limit_));
    // Retained checkpoints do not use up the limit: with n 105, k 3 and a limit of 100, m is 2.
    // Returning first keeps the unsigned subtraction for m from wrapping.
    if (n - k <= limit_) return {};
    size_t m = n - k - limit_;
    std::vector<C> chosen;
    std::map<Address, std::map<Position, RetentionFlags>> clear;
    BRELM_TRY_VOID(lift(store_.visit_checkpoints(n, [&](const C& id, const Checkpoint& c) -> platform::Status<E> {
      if (retained.count(id) || chosen.size() >= m) return {};
      chosen.push_back(id);
      // Marks listed as removed are cleared only now, when the checkpoint that recorded their
      // removal goes. One position can appear as tree state and as removed mark, hence the |=.
      if (auto p = c.tree_state.position()) clear[subtree_addr(*p)][*p].bits |= RetentionFlags::CHECKPOINT;
      for (const auto& q : c.marks_removed) clear[subtree_addr(q)][q].bits |= RetentionFlags::MARKED;
      return {};
    })));
    std::set<C> chosen_set(chosen.begin(), chosen.end());
    // Two checkpoints can share a position, for instance if no leaf was added between them. The
    // flag has to stay while a kept one still refers to it.
    auto unset = [&](Position p, uint8_t f) {
      auto s = clear.find(subtree_addr(p));
      if (s == clear.end()) return;
      auto e = s->second.find(p);
      if (e != s->second.end()) e->second.bits &= static_cast<uint8_t>(~f);
    };
    BRELM_TRY_VOID(lift(store_.visit_checkpoints(n, [&](const C& id, const Checkpoint& c) -> platform::Status<E> {
      if (chosen_set.count(id)) return {};
      if (auto p = c.tree_state.position()) unset(*p, RetentionFlags::CHECKPOINT);
      for (const auto& q : c.marks_removed) unset(q, RetentionFlags::MARKED);
      return {};
    })));
    // Entries a kept checkpoint emptied stay: their shards are still rebuilt, which lets spent paths collapse.
    if (trace::enabled()) {
      std::string ids = "[";
      for (size_t i = 0; i < chosen.size(); ++i) {
    ids += (i ? ", " : ""); ids += id_debug(chosen[i]);
  }
      std::string shards = "{";
      bool first = true;
      for (const auto& [a, m2] : clear) {
        shards += (first ? "" : ", "); shards += to_string(a) + ": {";
        first = false;
        bool f2 = true;
        for (const auto& [p, f] : m2) {
          shards += (f2 ? "" : ", "); shards += to_string(p) + ": " + f.debug_string();
          f2 = false;
        }
        shards += "}";
      }
      trace::emit({trace::Severity::Trace, trace::kTarget,
                   "Removing checkpoints " + ids + "], pruning subtrees " + shards + "}", {}});
    }
    // Shards are rewritten before the checkpoints are removed, so if a store call fails in this
    // loop, the records that say which flags to clear are still there. A shard that is not stored
    // has no flags and is skipped.
    for (const auto& [addr, positions] : clear) {
      auto shard = lift(store_.get_shard(addr));
      if (!shard.ok()) return platform::err(std::move(shard).error());
      if (!shard.value()) continue;
      BRELM_TRY_VOID(lift(store_.put_shard(clear_retention_flags<H>(*shard.value(), positions))));
    }
    for (const auto& id : chosen) BRELM_TRY_VOID(lift(store_.remove_checkpoint(id)));
    return {};
  }

  // ---- Roots ----

  struct NodeRoot {
    H root;
    // A new version of the node that was asked about, holding hashes found on the way; absent when
    // there is nothing new to keep.
    std::optional<T> replacement;
  };

  R<H> root_at_address(Address x, Position truncate_at) {
    // Reads only: the replacement that node_root offers is dropped. An address outside the tree is
    // a programming error and panics.
    if (!root_addr().contains(x)) platform::panic("assertion failed: Self::root_addr().contains(&address)");
    auto cap = lift(store_.get_cap());
    if (!cap.ok()) return platform::err(std::move(cap).error());
    auto r = node_root(cap.value(), root_addr(), x, truncate_at);
    if (!r.ok()) return platform::err(std::move(r).error());
    return std::move(r).value().root;
  }

  R<H> root_at_address_caching(Address x, Position truncate_at) {
    auto cap = lift(store_.get_cap());
    if (!cap.ok()) return platform::err(std::move(cap).error());
    auto r = node_root(cap.value(), root_addr(), x, truncate_at);
    if (!r.ok()) return platform::err(std::move(r).error());
    auto out = std::move(r).value();
    // node_root started at the cap's root, so its replacement is an entire cap and can be stored
    // as it is.
    if (out.replacement) BRELM_TRY_VOID(lift(store_.put_cap(std::move(*out.replacement))));
    return std::move(out.root);
  }

  R<std::optional<H>> root_as_of_checkpoint(const C& id) {
    auto cp = lift(store_.get_checkpoint(id));
    if (!cp.ok()) return platform::err(std::move(cp).error());
    // An unknown id gives an empty optional, while a checkpoint of the empty tree gives a real
    // hash, the empty root at DEPTH.
    if (!cp.value()) return std::optional<H>();
    auto pos = cp.value()->tree_state.position();
    if (!pos) return std::optional<H>(H::empty_root(Level(DEPTH)));
    auto r = root_at_address(root_addr(), *pos + 1);
    if (!r.ok()) return platform::err(std::move(r).error());
    return std::optional<H>(std::move(r).value());
  }

  // Root of `target` as of `truncate_at`, working down from the cap node `n` at `a`, with a
  // replacement for `n` that caches what could be computed whole.
  R<NodeRoot> node_root(const T& n, Address a, Address target, Position truncate_at) {
    // A hash may be kept only if the range of `a` ends by the cut-off and is wanted as a whole.
    // One computed with positions counted as empty would be wrong once those are filled.
    bool cacheable = false;
    if (truncate_at >= a.position_range_end() && target.contains(a)) {
      if (auto* v = n.leaf_value()) return NodeRoot{v->hash, std::nullopt};
      if (auto* p = n.as_parent(); p && p->ann) return NodeRoot{*p->ann, std::nullopt};
      cacheable = true;
    }
    // The cap ends at shard level, and a Nil that is itself the target has nothing beneath it, so
    // both turn to the shards. A Nil above the target is descended further, with Nil children.
    if (a.level() == Level(SHARD_HEIGHT) || (n.is_nil() && a == target)) {
      auto h = shard_range_root(target.contains(a) ? a : target, truncate_at);
      if (!h.ok()) return platform::err(std::move(h).error());
      std::optional<T> repl;
      if (cacheable) repl = T::leaf({h.value(), RetentionFlags()});
      return NodeRoot{std::move(h).value(), std::move(repl)};
    }
    auto ch = a.children();
    if (!ch) platform::panic("descent is only reached above shard level");
    const auto [la, ra] = *ch;
    T left, right;
    // A leaf that gets here covers more than the target or reaches past the cut-off. Its children
    // are unknown, so they are taken as Nil and looked up further down.
    if (auto* p = n.as_parent()) {
      left = p->left;
      right = p->right;
    }
    std::optional<NodeRoot> lo, ro;
    // If target equals `a`, neither child contains it and both are computed; if it lies inside one
    // child, the other is skipped. Narrowing the target to la or ra keeps it equal to or inside
    // the node at the next step.
    if (!ra.contains(target)) {
      auto r = node_root(left, la, la.contains(target) ? target : la, truncate_at);
      if (!r.ok()) return r;
      lo = std::move(r).value();
    }
    if (!la.contains(target)) {
      auto r = node_root(right, ra, ra.contains(target) ? target : ra, truncate_at);
      if (!r.ok()) return r;
      ro = std::move(r).value();
    }
    if (!lo && !ro) platform::panic("internal error: entered unreachable code");
    H root = lo && ro ? H::combine(la.level(), lo->root, ro->root) : (lo ? lo->root : ro->root);
    std::optional<H> ann;
    // A leaf opened into a parent keeps its hash as the annotation, and an existing annotation
    // stays. A new one is combined only from two replacements that carry a hash; those stand for
    // full ranges even when `root` itself is truncated.
    if (auto* v = n.leaf_value()) {
      ann = v->hash;
    } else if (auto* p = n.as_parent(); p && p->ann) {
      ann = p->ann;
    } else if (lo && ro && lo->replacement && ro->replacement) {
      auto lv = node_value(*lo->replacement), rv = node_value(*ro->replacement);
      if (lv && rv) ann = H::combine(la.level(), *lv, *rv);
    }
    T new_left = lo && lo->replacement ? std::move(*lo->replacement) : std::move(left);
    T new_right = ro && ro->replacement ? std::move(*ro->replacement) : std::move(right);
    return NodeRoot{std::move(root), T::parent(std::move(ann), std::move(new_left), std::move(new_right))};
  }

  R<H> shard_range_root(Address a, Position truncate_at) {
    if (a.level() <= Level(SHARD_HEIGHT)) {
      // A range past the cut-off is empty and needs no shard, so one that does not exist yet is
      // not reported as missing.
      if (a.position_range_start() >= truncate_at) return H::empty_root(a.level());
      // The index loses one bit per level climbed: level 14, index 9 with SHARD_HEIGHT 16 gives
      // shard 9 >> 2 = 2.
      Address shard_addr{Level(SHARD_HEIGHT), a.index() >> (SHARD_HEIGHT - a.level().value())};
      auto shard = lift(store_.get_shard(shard_addr));
      if (!shard.ok()) return platform::err(std::move(shard).error());
      if (!shard.value()) return platform::err(Failure(QueryFailure::tree_incomplete({shard_addr})));
      if (shard.value()->root_addr.contains(a)) {
        if (auto sub = shard.value()->subtree_at(a)) {
          auto r = compute_root<H>(sub->root, a, truncate_at);
          if (!r.ok()) return platform::err(Failure(QueryFailure::tree_incomplete(std::move(r).error())));
          return std::move(r).value();
        }
      }
      return platform::err(Failure(QueryFailure::tree_incomplete({a})));
    }
    uint8_t k = static_cast<uint8_t>(a.level().value() - SHARD_HEIGHT);
    std::vector<Address> missing;
    std::vector<std::pair<Address, H>> stack;
    // These are the shards below `a`: level 18, index 1 gives k 2 and shards 4 to 7. Each one
    // before the cut-off is read from the store, so a range near the root that the cap does not
    // know can be expensive.
    uint64_t first = a.index() << k, last = (a.index() + 1) << k;
    for (uint64_t s = first; s < last; ++s) {
      if ((s << SHARD_HEIGHT) >= truncate_at.value()) break;
      Address sa{Level(SHARD_HEIGHT), s};
      auto shard = lift(store_.get_shard(sa));
      if (!shard.ok()) return platform::err(std::move(shard).error());
      if (!shard.value()) {
        // A gap does not stop the loop, so the failure can list the later ones too.
        missing.push_back(sa);
        continue;
      }
      auto r = compute_root<H>(shard.value()->root, shard.value()->root_addr, truncate_at);
      if (!r.ok()) {
        auto m = std::move(r).error();
        missing.insert(missing.end(), m.begin(), m.end());
        continue;
      }
      std::pair<Address, H> cur{sa, std::move(r).value()};
      // Works like a binary counter: an odd shard completes a pair and is merged with siblings of
      // equal level as far up as they go. After shards 4, 5 and 6 the stack holds one node at
      // level 17 and one at 16. Comparing parents keeps nodes on either side of a gap from being
      // joined.
      if (s & 1) {
        while (!stack.empty() && stack.back().first.level() == cur.first.level() &&
               stack.back().first.parent() == cur.first.parent()) {
          H combined = H::combine(cur.first.level(), stack.back().second, cur.second);
          stack.pop_back();
          cur = {cur.first.parent(), std::move(combined)};
        }
      }
      stack.push_back(std::move(cur));
    }
    if (!missing.empty()) return platform::err(Failure(QueryFailure::tree_incomplete(std::move(missing))));
    // No shard began before the cut-off, so the whole range counts as empty.
    if (stack.empty()) return H::empty_root(a.level());
    auto [cur_addr, cur] = std::move(stack.back());
    stack.pop_back();
    Level cl = cur_addr.level();
    // Folds the rest from the right. After shards 4, 5 and 6, the node for 6 is paired with an
    // empty root to reach level 17, then placed to the right of the node over 4 and 5, which gives
    // level 18.
    while (!stack.empty()) {
      auto [ea, eh] = std::move(stack.back());
      stack.pop_back();
      while (ea.level() > cl) {
        cur = H::combine(cl, cur, H::empty_root(cl));
        cl = cl + 1;
      }
      cur = H::combine(cl, eh, cur);
      cl = cl + 1;
    }
    // Above the last stacked node the right-hand side is empty: shard 4 alone takes two such steps
    // to reach level 18.
    while (cl < a.level()) {
      cur = H::combine(cl, cur, H::empty_root(cl));
      cl = cl + 1;
    }
    return cur;
  }

  // ---- Witnesses ----

  using PathResult = platform::Result<std::vector<H>, std::vector<Address>>;

  static PathResult subtree_auth_path(const T& node, Address addr, Position p, Position t) {
    // The recursion returns the path for the lower levels and each caller appends its own sibling,
    // which puts level 0 first. `t` is the exclusive cut-off.
    auto* par = node.as_parent();
    if (!par) return platform::err(std::vector<Address>{addr});
    auto ch = addr.children();
    if (!ch) platform::panic(kParentAtLevelZero);
    const auto [la, ra] = *ch;
    if (addr.level().value() > 1) {
      Position s = ra.position_range_start();
      PathResult below = std::vector<H>{};
      RootResult<H> sibling = H::empty_leaf();
      bool left_is_path = p < s;
      if (left_is_path) {
        below = subtree_auth_path(par->left, la, p, t);
        sibling = compute_root<H>(par->right, ra, t);
      } else {
        // The left sibling lies wholly before p, so it is hashed to its own end, s, and not to t.
        sibling = compute_root<H>(par->left, la, s);
        below = subtree_auth_path(par->right, ra, p, t);
      }
      if (below.ok() && sibling.ok()) {
        auto path = std::move(below).value();
        path.push_back(std::move(sibling).value());
        return path;
      }
      // Gaps are listed left before right whichever side the path takes, so the two references are
      // bound to match.
      std::vector<Address> lm, rm;
      auto& path_m = left_is_path ? lm : rm;
      auto& sib_m = left_is_path ? rm : lm;
      if (!below.ok()) path_m = std::move(below).error();
      if (!sibling.ok()) sib_m = std::move(sibling).error();
      lm.insert(lm.end(), rm.begin(), rm.end());
      return platform::err(std::move(lm));
    }
    const auto* lv = par->left.leaf_value();
    const auto* rv = par->right.leaf_value();
    // Only a leaf flagged MARKED gets a path. Its sibling needs no flag, but must still be a leaf
    // of its own.
    if (p.is_right_child()) {
      if (!rv || !rv->flags.contains(RetentionFlags::MARKED) || !lv) return platform::err(std::vector<Address>{la});
      return std::vector<H>{lv->hash};
    }
    if (!lv || !lv->flags.contains(RetentionFlags::MARKED)) return platform::err(std::vector<Address>{ra});
    // The right sibling is at p + 1. For p 4 and t 5 it lies past the checkpoint and counts as
    // empty, even if a leaf has been stored there since; for t 6 the leaf at 5 is needed.
    if (t <= p + 1) return std::vector<H>{H::empty_leaf()};
    if (!rv) return platform::err(std::vector<Address>{ra});
    return std::vector<H>{rv->hash};
  }

  static platform::Result<std::vector<H>, QueryFailure> subtree_auth_path(const LT& t, Position p, Position trunc) {
    // The recursion does not test that p lies within the node, so it is tested here.
    if (!t.root_addr.contains_position(p)) return platform::err(QueryFailure::not_contained(t.root_addr));
    auto r = subtree_auth_path(t.root, t.root_addr, p, trunc);
    if (!r.ok()) return platform::err(QueryFailure::tree_incomplete(std::move(r).error()));
    return std::move(r).value();
  }

  // The witness as of checkpoint `id`, caching the cap hashes it computes.
  R<std::optional<AuthPath<H>>> auth_path_at_checkpoint(Position p, const C& id) {
    auto cp = lift(store_.get_checkpoint(id));
    if (!cp.ok()) return platform::err(std::move(cp).error());
    if (!cp.value()) return std::optional<AuthPath<H>>();
    return witness(p, *cp.value(), true);
  }

  // The witness as of the checkpoint at `depth` (0 is the newest); reads only.
  R<std::optional<AuthPath<H>>> auth_path_at_checkpoint_depth(Position p, size_t depth) {
    auto cp = lift(store_.checkpoint_at_depth(depth));
    if (!cp.ok()) return platform::err(std::move(cp).error());
    if (!cp.value()) return std::optional<AuthPath<H>>();
    return witness(p, cp.value()->second, false);
  }

  // ---- Rewinding ----

  R<bool> rewind_to_checkpoint(const C& id) {
    auto cp = lift(store_.get_checkpoint(id));
    if (!cp.ok()) return platform::err(std::move(cp).error());
    // False means that there is no such checkpoint; nothing has been changed.
    if (!cp.value()) return false;
    auto pos = cp.value()->tree_state.position();
    if (!pos) {
      // A checkpoint of the empty tree has no leaf to cut at, so the cap is replaced by a Nil and
      // no shard is put back.
      BRELM_TRY_VOID(lift(store_.truncate_shards(0)));
      BRELM_TRY_VOID(lift(store_.truncate_checkpoints_after(id)));
      BRELM_TRY_VOID(lift(store_.put_cap(T())));
      return true;
    }
    Position c = *pos;
    uint64_t s = c.value() >> SHARD_HEIGHT;
    auto shard = lift(store_.get_shard(Address(Level(SHARD_HEIGHT), s)));
    if (!shard.ok()) return platform::err(std::move(shard).error());
    // The cut shard is prepared before any write, so a checkpoint whose leaf can no longer be
    // reached fails with the store unchanged.
    std::optional<LT> truncated;
    if (shard.value() && shard.value()->root_addr.contains_position(c))
      truncated = truncate_to_position<H>(*shard.value(), c);
    if (!truncated) return platform::err(Failure(QueryFailure::checkpoint_pruned()));
    auto cap = lift(store_.get_cap());
    if (!cap.ok()) return platform::err(std::move(cap).error());
    // Cap hashes that reach past c cover leaves that are being removed and are dropped; those
    // ending at or before c stay.
    BRELM_TRY_VOID(lift(store_.put_cap(cut_after_position<H>(c, root_addr(), cap.value()))));
    BRELM_TRY_VOID(lift(store_.truncate_shards(s)));
    // The store has just been truncated at this shard's index, so the cut shard must be put after
    // that call, not before it.
    BRELM_TRY_VOID(lift(store_.put_shard(std::move(*truncated))));
    BRELM_TRY_VOID(lift(store_.truncate_checkpoints_after(id)));
    return true;
  }

  // Turns a store result into the tree's own result type, so callers deal with a single failure
  // type.
  template <class X>
  static R<X> lift(platform::Result<X, E> r) {
    if (!r.ok()) return platform::err(Failure::storage(std::move(r).error()));
    return std::move(r).value();
  }
  static Status lift(platform::Status<E> s) {
    if (!s.ok()) return platform::err(Failure::storage(std::move(s).error()));
    return {};
  }

 private:
  // The full-range hash that a node itself carries, with nothing computed; a Nil or an unannotated
  // parent gives none.
  static std::optional<H> node_value(const T& n) {
    if (auto* v = n.leaf_value()) return v->hash;
    if (auto* p = n.as_parent()) return p->ann;
    return std::nullopt;
  }

  static bool contains_marked(const T& n) {
    if (auto* v = n.leaf_value()) return v->flags.contains(RetentionFlags::MARKED);
    if (auto* p = n.as_parent()) return contains_marked(p->left) || contains_marked(p->right);
    return false;
  }

  // A store may name its identifiers (the wallet's are block heights, BlockHeight(n)).
  static std::string id_debug(const C& id) {
    // Tried in this order: a function of the store, a method of the id, a plain number. An id type
    // with none of these still compiles and prints as a fixed placeholder.
    if constexpr (requires { S::checkpoint_id_debug(id); })
      return S::checkpoint_id_debug(id);
    else if constexpr (requires { id.debug_string(); })
      return id.debug_string();
    else if constexpr (std::is_integral_v<C>)
      return std::to_string(id);
    else
      return "<checkpoint>";
  }

  R<std::optional<AuthPath<H>>> witness(Position p, const Checkpoint& cp, bool caching) {
    auto c = cp.tree_state.position();
    // A leaf after the checkpoint's last position, or any leaf under an empty checkpoint, was not
    // in the tree at that time.
    if (!c || *c < p) return platform::err(Failure(QueryFailure::not_contained(Address(Level(0), p.value()))));
    Position t = *c + 1;
    Address shard_addr = subtree_addr(p);
    auto shard = lift(store_.get_shard(shard_addr));
    if (!shard.ok()) return platform::err(std::move(shard).error());
    if (!shard.value()) return platform::err(Failure(QueryFailure::tree_incomplete({shard_addr})));
    auto lower = subtree_auth_path(*shard.value(), p, t);
    if (!lower.ok()) return platform::err(Failure(std::move(lower).error()));
    std::vector<H> path = std::move(lower).value();
    // Adds the siblings from shard level up to just below the root: with the default heights, 16
    // hashes come from the shard and 16 from here. Siblings wholly after the checkpoint come out
    // as empty roots. The cap is read afresh for each sibling, so with caching, hashes stored for
    // one are there for the next.
    for (Address cur = shard.value()->root_addr; cur.level() < Level(DEPTH); cur = cur.parent()) {
      auto r = caching ? root_at_address_caching(cur.sibling(), t) : root_at_address(cur.sibling(), t);
      if (!r.ok()) return platform::err(std::move(r).error());
      path.push_back(std::move(r).value());
    }
    BRELM_ASSERT(path.size() == DEPTH, "witness has length DEPTH because we extended it to the root");
    return std::optional(AuthPath<H>{p, std::move(path)});
  }

  S store_;
  size_t limit_;
};

}  // namespace shardtree
