#pragma once
// Persistent (immutable, structure-sharing) hash map: a hash array mapped trie of 32-way nodes.
//
// Copying a map copies one shared root pointer, in constant time; copies share every node until
// one of them changes. A change copies only the nodes on its path that are still shared (reference
// count above one) and edits unshared nodes in place. Node reference counts are atomic, so maps
// that share nodes may be used and dropped from different threads; one map object itself is not
// synchronised (as for standard containers).
//
// Each map carries its hasher state (a random key drawn when the map is created) into its copies,
// so a key sits at the same place in every copy of one map.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

namespace persistent_detail {
constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}
std::uint64_t fresh_seed();

template <class T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<std::uint8_t, N>> : std::true_type {};
}  // namespace persistent_detail

// Keyed hasher: byte arrays are hashed word by word under the key, other types through std::hash
// mixed with the key.
template <class K>
struct SeededHasher {
  std::uint64_t key = persistent_detail::fresh_seed();

  std::uint64_t operator()(const K& k) const {
    if constexpr (persistent_detail::IsByteArray<K>::value) {
      return hash_bytes(k.data(), k.size());
    } else {
      return persistent_detail::mix64(static_cast<std::uint64_t>(std::hash<K>{}(k)) ^ key);
    }
  }
  std::uint64_t hash_bytes(const std::uint8_t* p, std::size_t n) const {
    std::uint64_t h = key ^ (n * 0x9E3779B97F4A7C15ULL);
    while (n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = persistent_detail::mix64(h ^ w);
      p += 8;
      n -= 8;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return persistent_detail::mix64(h ^ w ^ 0xff);
  }
};

template <class K, class V, class Hasher = SeededHasher<K>, class Eq = std::equal_to<K>>
class PersistentHashMap {
 public:
  struct Entry {
    K first;
    V second;
  };

 private:
  static constexpr unsigned kBits = 5;
  static constexpr std::uint32_t kMask = 31;

  struct Node {
    std::uint32_t datamap = 0;  // slots holding an entry
    std::uint32_t nodemap = 0;  // slots holding a child node
    bool collision = false;     // below the last hash bit: entries with one full hash, no maps
    std::vector<Entry> entries;
    std::vector<std::shared_ptr<Node>> children;
  };
  using NodePtr = std::shared_ptr<Node>;

 public:
  PersistentHashMap() = default;
  explicit PersistentHashMap(Hasher hasher, Eq eq = Eq()) : hasher_(std::move(hasher)), eq_(std::move(eq)) {}

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Hasher& hasher() const noexcept { return hasher_; }

  const V* find(const K& key) const {
    const std::uint64_t h = hasher_(key);
    const Node* n = root_.get();
    unsigned shift = 0;
    while (n != nullptr) {
      if (n->collision) {
        for (const auto& e : n->entries)
          if (eq_(e.first, key)) return &e.second;
        return nullptr;
      }
      const std::uint32_t bit = 1u << ((h >> shift) & kMask);
      if (n->datamap & bit) {
        const Entry& e = n->entries[index(n->datamap, bit)];
        return eq_(e.first, key) ? &e.second : nullptr;
      }
      if (!(n->nodemap & bit)) return nullptr;
      n = n->children[index(n->nodemap, bit)].get();
      shift += kBits;
    }
    return nullptr;
  }
  bool contains(const K& key) const { return find(key) != nullptr; }

  // Inserts or replaces; true when the key was new.
  bool insert(K key, V value) {
    const std::uint64_t h = hasher_(key);
    if (!root_) root_ = std::make_shared<Node>();
    const bool added = insert_rec(root_, std::move(key), std::move(value), h, 0);
    if (added) ++size_;
    return added;
  }

  // Removes the key and returns its value; an absent key changes nothing (and copies no node).
  std::optional<V> erase(const K& key) {
    if (!contains(key)) return std::nullopt;
    std::optional<V> out;
    erase_rec(root_, key, hasher_(key), 0, out);
    --size_;
    if (size_ == 0) root_.reset();
    return out;
  }

  template <class F>
  void for_each(F&& f) const {
    if (root_) for_each_rec(*root_, f);
  }

  // Whether two maps hold the same root node (the same content without walking it).
  bool shares_root_with(const PersistentHashMap& o) const noexcept { return root_ == o.root_; }

  class const_iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = const Entry&;
    using pointer = const Entry*;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return top().node->entries[top().entry]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      ++stack_.back().entry;
      settle();
      return *this;
    }
    const_iterator operator++(int) {
      auto c = *this;
      ++*this;
      return c;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      if (a.stack_.empty() || b.stack_.empty()) return a.stack_.empty() == b.stack_.empty();
      return a.top().node == b.top().node && a.top().entry == b.top().entry;
    }

   private:
    friend class PersistentHashMap;
    struct Frame {
      const Node* node;
      std::size_t entry;
      std::size_t child;
    };
    explicit const_iterator(const Node* root) {
      if (root) {
        stack_.push_back({root, 0, 0});
        settle();
      }
    }
    const Frame& top() const { return stack_.back(); }
    // Moves to the next entry (entries of a node before its children).
    void settle() {
      while (!stack_.empty()) {
        Frame& f = stack_.back();
        if (f.entry < f.node->entries.size()) return;
        if (f.child < f.node->children.size()) {
          const Node* c = f.node->children[f.child++].get();
          stack_.push_back({c, 0, 0});
          continue;
        }
        stack_.pop_back();
      }
    }
    std::vector<Frame> stack_;
  };

  const_iterator begin() const { return const_iterator(root_.get()); }
  const_iterator end() const { return const_iterator(); }

 private:
  static std::size_t index(std::uint32_t map, std::uint32_t bit) {
    return static_cast<std::size_t>(std::popcount(map & (bit - 1)));
  }

  // Copy-on-write: a node still shared with another map is copied before it changes. A count of one is
  // final: `p` is reached only through nodes this map already owns alone, and this map object has one
  // writer, so no other thread can take a new reference to the node while it is edited in place.
  static Node* make_mut(NodePtr& p) {
    if (p.use_count() != 1) p = std::make_shared<Node>(*p);
    return p.get();
  }

  static NodePtr pair_node(Entry a, std::uint64_t ha, Entry b, std::uint64_t hb, unsigned shift) {
    auto n = std::make_shared<Node>();
    if (shift >= 64) {
      n->collision = true;
      n->entries.push_back(std::move(a));
      n->entries.push_back(std::move(b));
      return n;
    }
    const std::uint32_t ba = 1u << ((ha >> shift) & kMask);
    const std::uint32_t bb = 1u << ((hb >> shift) & kMask);
    if (ba == bb) {
      n->nodemap = ba;
      n->children.push_back(pair_node(std::move(a), ha, std::move(b), hb, shift + kBits));
    } else {
      n->datamap = ba | bb;
      if (ba < bb) {
        n->entries.push_back(std::move(a));
        n->entries.push_back(std::move(b));
      } else {
        n->entries.push_back(std::move(b));
        n->entries.push_back(std::move(a));
      }
    }
    return n;
  }

  bool insert_rec(NodePtr& p, K&& key, V&& value, std::uint64_t h, unsigned shift) {
    Node* n = make_mut(p);
    if (n->collision) {
      for (auto& e : n->entries)
        if (eq_(e.first, key)) {
          e.second = std::move(value);
          return false;
        }
      n->entries.push_back(Entry{std::move(key), std::move(value)});
      return true;
    }
    const std::uint32_t bit = 1u << ((h >> shift) & kMask);
    if (n->datamap & bit) {
      const std::size_t i = index(n->datamap, bit);
      if (eq_(n->entries[i].first, key)) {
        n->entries[i].second = std::move(value);
        return false;
      }
      Entry old = std::move(n->entries[i]);
      const std::uint64_t hold = hasher_(old.first);
      n->entries.erase(n->entries.begin() + static_cast<std::ptrdiff_t>(i));
      n->datamap &= ~bit;
      NodePtr child = pair_node(std::move(old), hold, Entry{std::move(key), std::move(value)}, h, shift + kBits);
      n->nodemap |= bit;
      n->children.insert(n->children.begin() + static_cast<std::ptrdiff_t>(index(n->nodemap, bit)), std::move(child));
      return true;
    }
    if (n->nodemap & bit) return insert_rec(n->children[index(n->nodemap, bit)], std::move(key), std::move(value), h, shift + kBits);
    n->datamap |= bit;
    n->entries.insert(n->entries.begin() + static_cast<std::ptrdiff_t>(index(n->datamap, bit)),
                      Entry{std::move(key), std::move(value)});
    return true;
  }

  // The key is known to be present.
  void erase_rec(NodePtr& p, const K& key, std::uint64_t h, unsigned shift, std::optional<V>& out) {
    Node* n = make_mut(p);
    if (n->collision) {
      for (std::size_t i = 0; i < n->entries.size(); ++i)
        if (eq_(n->entries[i].first, key)) {
          out = std::move(n->entries[i].second);
          n->entries.erase(n->entries.begin() + static_cast<std::ptrdiff_t>(i));
          return;
        }
      return;
    }
    const std::uint32_t bit = 1u << ((h >> shift) & kMask);
    if (n->datamap & bit) {
      const std::size_t i = index(n->datamap, bit);
      out = std::move(n->entries[i].second);
      n->entries.erase(n->entries.begin() + static_cast<std::ptrdiff_t>(i));
      n->datamap &= ~bit;
      return;
    }
    const std::size_t ci = index(n->nodemap, bit);
    erase_rec(n->children[ci], key, h, shift + kBits, out);
    Node* c = n->children[ci].get();
    // Keep the trie compact: a child left with one entry and no children moves up as an entry.
    if (c->children.empty() && c->entries.size() <= 1) {
      std::optional<Entry> lifted;
      if (c->entries.size() == 1) {
        if (n->children[ci].use_count() == 1) lifted.emplace(std::move(c->entries.front()));
        else lifted.emplace(c->entries.front());
      }
      n->children.erase(n->children.begin() + static_cast<std::ptrdiff_t>(ci));
      n->nodemap &= ~bit;
      if (lifted) {
        n->datamap |= bit;
        n->entries.insert(n->entries.begin() + static_cast<std::ptrdiff_t>(index(n->datamap, bit)), std::move(*lifted));
      }
    }
  }

  template <class F>
  static void for_each_rec(const Node& n, F& f) {
    for (const auto& e : n.entries) f(e.first, e.second);
    for (const auto& c : n.children) for_each_rec(*c, f);
  }

  NodePtr root_;
  std::size_t size_ = 0;
  Hasher hasher_;
  Eq eq_;
};

}  // namespace platform
