#pragma once
// Persistent (immutable, structure-sharing) ordered map: an AVL tree with path copying.
//
// Copies are constant time and share all nodes; a change copies the shared nodes on its path (and
// those a rotation touches) and edits unshared nodes in place. Reference counts are atomic; one map
// object is not synchronised.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform {

template <class K, class V, class Compare = std::less<K>>
class PersistentOrderedMap {
 public:
  using Entry = std::pair<K, V>;

 private:
  struct Node {
    Entry entry;
    std::shared_ptr<Node> left, right;
    int height = 1;
  };
  using NodePtr = std::shared_ptr<Node>;

 public:
  PersistentOrderedMap() = default;
  explicit PersistentOrderedMap(Compare cmp) : cmp_(std::move(cmp)) {}

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  const V* find(const K& key) const {
    const Node* n = root_.get();
    while (n) {
      if (cmp_(key, n->entry.first)) n = n->left.get();
      else if (cmp_(n->entry.first, key)) n = n->right.get();
      else return &n->entry.second;
    }
    return nullptr;
  }
  bool contains(const K& key) const { return find(key) != nullptr; }
  // The value of a present key; an absent one throws, as the standard map's does.
  const V& at(const K& key) const {
    if (const V* v = find(key)) return *v;
    throw std::out_of_range("PersistentOrderedMap::at: no such key");
  }

  // Inserts or replaces; true when the key was new.
  bool insert(K key, V value) {
    const bool added = insert_rec(root_, std::move(key), std::move(value));
    if (added) ++size_;
    return added;
  }

  std::optional<V> erase(const K& key) {
    if (!contains(key)) return std::nullopt;
    std::optional<V> out;
    erase_rec(root_, key, out);
    --size_;
    return out;
  }

  // Drops every entry; nodes other maps share stay theirs.
  void clear() noexcept {
    root_.reset();
    size_ = 0;
  }

  const Entry* first() const {
    const Node* n = root_.get();
    if (!n) return nullptr;
    while (n->left) n = n->left.get();
    return &n->entry;
  }
  const Entry* last() const {
    const Node* n = root_.get();
    if (!n) return nullptr;
    while (n->right) n = n->right.get();
    return &n->entry;
  }
  // The entry with the greatest key not above `key`, none when every key is above it.
  const Entry* floor(const K& key) const {
    const Entry* found = nullptr;
    for (const Node* n = root_.get(); n;) {
      if (cmp_(key, n->entry.first)) {
        n = n->left.get();
      } else {
        found = &n->entry;
        n = n->right.get();
      }
    }
    return found;
  }

  bool shares_root_with(const PersistentOrderedMap& o) const noexcept { return root_ == o.root_; }

  // Bidirectional, over the entries in key order; a change to the map invalidates every iterator.
  class const_iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = const Entry&;
    using pointer = const Entry*;
    using iterator_category = std::bidirectional_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return path_.back()->entry; }
    pointer operator->() const { return &path_.back()->entry; }
    const_iterator& operator++() {
      const Node* n = path_.back();
      if (n->right) {
        for (const Node* c = n->right.get(); c; c = c->left.get()) path_.push_back(c);
        return *this;
      }
      // Up to the first ancestor reached from its left; none left: the end.
      for (;;) {
        const Node* child = path_.back();
        path_.pop_back();
        if (path_.empty() || path_.back()->left.get() == child) return *this;
      }
    }
    const_iterator operator++(int) {
      auto c = *this;
      ++*this;
      return c;
    }
    const_iterator& operator--() {
      if (path_.empty()) {  // from the end to the last entry
        for (const Node* c = root_; c; c = c->right.get()) path_.push_back(c);
        return *this;
      }
      const Node* n = path_.back();
      if (n->left) {
        for (const Node* c = n->left.get(); c; c = c->right.get()) path_.push_back(c);
        return *this;
      }
      for (;;) {
        const Node* child = path_.back();
        path_.pop_back();
        if (path_.empty() || path_.back()->right.get() == child) return *this;
      }
    }
    const_iterator operator--(int) {
      auto c = *this;
      --*this;
      return c;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      if (a.path_.empty() || b.path_.empty()) return a.path_.empty() == b.path_.empty();
      return a.path_.back() == b.path_.back();
    }

   private:
    friend class PersistentOrderedMap;
    explicit const_iterator(const Node* root) : root_(root) {}
    const Node* root_ = nullptr;
    std::vector<const Node*> path_;  // from the root down to the current node; empty at the end
  };
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  const_iterator begin() const {
    const_iterator it(root_.get());
    for (const Node* n = root_.get(); n; n = n->left.get()) it.path_.push_back(n);
    return it;
  }
  const_iterator end() const { return const_iterator(root_.get()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  // First entry whose key is not below `key`.
  const_iterator lower_bound(const K& key) const { return bound(key, false); }
  // First entry whose key is above `key`.
  const_iterator upper_bound(const K& key) const { return bound(key, true); }

  // The differences between two maps, in key order: `removed(entry)` for a key only `before` holds,
  // `added(entry)` for a key only `after` holds and `both(old, new)` for a key both hold where their
  // entries are not one shared node (the caller compares the values). Subtrees the two maps share are
  // skipped unvisited, so the walk costs about the size of the change times the tree's height, not the
  // size of the maps.
  template <class Removed, class Added, class Both>
  static void diff(const PersistentOrderedMap& before, const PersistentOrderedMap& after, Removed&& removed,
                   Added&& added, Both&& both) {
    // The entries still to be walked, the next on top: a whole subtree, or one node's own entry.
    struct Item {
      const Node* node;
      bool entry;
    };
    using Stack = std::vector<Item>;
    Stack a{{before.root_.get(), false}}, b{{after.root_.get(), false}};
    auto drop_empty = [](Stack& s) {
      while (!s.empty() && !s.back().entry && !s.back().node) s.pop_back();
    };
    auto expand = [](Stack& s) {
      const Node* n = s.back().node;
      s.pop_back();
      s.push_back({n->right.get(), false});
      s.push_back({n, true});
      s.push_back({n->left.get(), false});
    };
    auto least = [](const Node* n) -> const K& {
      while (n->left) n = n->left.get();
      return n->entry.first;
    };
    const Compare& cmp = after.cmp_;
    for (;;) {
      drop_empty(a);
      drop_empty(b);
      if (a.empty() && b.empty()) return;
      if (a.empty()) {
        if (b.back().entry) {
          added(b.back().node->entry);
          b.pop_back();
        } else {
          expand(b);
        }
        continue;
      }
      if (b.empty()) {
        if (a.back().entry) {
          removed(a.back().node->entry);
          a.pop_back();
        } else {
          expand(a);
        }
        continue;
      }
      Item& x = a.back();
      Item& y = b.back();
      if (!x.entry && !y.entry) {
        if (x.node == y.node) {  // one shared subtree: nothing in it differs
          a.pop_back();
          b.pop_back();
          continue;
        }
        // The taller one is opened first, so that a shared subtree inside it can meet the other.
        const int hx = x.node->height, hy = y.node->height;
        if (hx >= hy) expand(a);
        if (hy >= hx) expand(b);
        continue;
      }
      if (x.entry && y.entry) {
        const Node* m = x.node;
        const Node* n = y.node;
        if (cmp(m->entry.first, n->entry.first)) {
          removed(m->entry);
          a.pop_back();
        } else if (cmp(n->entry.first, m->entry.first)) {
          added(n->entry);
          b.pop_back();
        } else {
          if (m != n) both(m->entry, n->entry);
          a.pop_back();
          b.pop_back();
        }
        continue;
      }
      // One entry against a subtree: an entry below the whole subtree is decided without opening it.
      if (x.entry) {
        if (cmp(x.node->entry.first, least(y.node))) {
          removed(x.node->entry);
          a.pop_back();
        } else {
          expand(b);
        }
      } else {
        if (cmp(y.node->entry.first, least(x.node))) {
          added(y.node->entry);
          b.pop_back();
        } else {
          expand(a);
        }
      }
    }
  }

  // The same entries in the same order (values compared with ==).
  friend bool operator==(const PersistentOrderedMap& a, const PersistentOrderedMap& b) {
    if (a.size_ != b.size_) return false;
    if (a.root_ == b.root_) return true;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (a.cmp_(i->first, j->first) || a.cmp_(j->first, i->first) || !(i->second == j->second)) return false;
    return true;
  }

 private:
  const_iterator bound(const K& key, bool strict) const {
    const_iterator it(root_.get());
    std::size_t keep = 0;  // the path's length up to the last node the walk went left from
    for (const Node* n = root_.get(); n;) {
      it.path_.push_back(n);
      const bool go_left = strict ? cmp_(key, n->entry.first) : !cmp_(n->entry.first, key);
      if (go_left) {
        keep = it.path_.size();
        n = n->left.get();
      } else {
        n = n->right.get();
      }
    }
    it.path_.resize(keep);
    return it;
  }

  static int height(const NodePtr& n) { return n ? n->height : 0; }
  static void fix(Node* n) { n->height = 1 + std::max(height(n->left), height(n->right)); }
  // Copy-on-write, as in the hash map: a count of one is final, since `p` is reached only through nodes this
  // map owns alone and one map object has one writer.
  static Node* make_mut(NodePtr& p) {
    if (p.use_count() != 1) p = std::make_shared<Node>(*p);
    return p.get();
  }
  static void rotate_right(NodePtr& p) {
    Node* n = p.get();
    NodePtr l = std::move(n->left);
    Node* lm = make_mut(l);
    n->left = std::move(lm->right);
    fix(n);
    lm->right = std::move(p);
    fix(lm);
    p = std::move(l);
  }
  static void rotate_left(NodePtr& p) {
    Node* n = p.get();
    NodePtr r = std::move(n->right);
    Node* rm = make_mut(r);
    n->right = std::move(rm->left);
    fix(n);
    rm->left = std::move(p);
    fix(rm);
    p = std::move(r);
  }
  // p is unshared; restores the AVL balance at p.
  static void rebalance(NodePtr& p) {
    Node* n = p.get();
    fix(n);
    const int bf = height(n->left) - height(n->right);
    if (bf > 1) {
      if (height(n->left->left) < height(n->left->right)) {
        make_mut(n->left);
        rotate_left(n->left);
      }
      rotate_right(p);
    } else if (bf < -1) {
      if (height(n->right->right) < height(n->right->left)) {
        make_mut(n->right);
        rotate_right(n->right);
      }
      rotate_left(p);
    }
  }

  bool insert_rec(NodePtr& p, K&& key, V&& value) {
    if (!p) {
      p = std::make_shared<Node>(Node{Entry{std::move(key), std::move(value)}, nullptr, nullptr, 1});
      return true;
    }
    Node* n = make_mut(p);
    bool added;
    if (cmp_(key, n->entry.first)) added = insert_rec(n->left, std::move(key), std::move(value));
    else if (cmp_(n->entry.first, key)) added = insert_rec(n->right, std::move(key), std::move(value));
    else {
      n->entry.second = std::move(value);
      return false;
    }
    rebalance(p);
    return added;
  }

  static void pop_min(NodePtr& p, Entry& out) {
    Node* n = make_mut(p);
    if (!n->left) {
      out = std::move(n->entry);
      NodePtr r = std::move(n->right);
      p = std::move(r);
      return;
    }
    pop_min(n->left, out);
    rebalance(p);
  }

  // The key is known to be present.
  void erase_rec(NodePtr& p, const K& key, std::optional<V>& out) {
    Node* n = make_mut(p);
    if (cmp_(key, n->entry.first)) erase_rec(n->left, key, out);
    else if (cmp_(n->entry.first, key)) erase_rec(n->right, key, out);
    else {
      out = std::move(n->entry.second);
      if (!n->left || !n->right) {
        NodePtr c = n->left ? std::move(n->left) : std::move(n->right);
        p = std::move(c);
        return;
      }
      pop_min(n->right, n->entry);
    }
    rebalance(p);
  }

  NodePtr root_;
  std::size_t size_ = 0;
  Compare cmp_;
};

}  // namespace platform
