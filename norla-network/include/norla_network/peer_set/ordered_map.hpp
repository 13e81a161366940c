#pragma once
// An insertion-ordered, hash-indexed map: lookup by key, append at the newest end, move an entry to the
// newest end, drop the oldest entry, erase anywhere, all keeping the order of the rest.
#include <cstddef>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>
#include <algorithm>

namespace norla_network::peer_set {

template <class K, class V, class Hash>
class OrderedMap {
  using List = std::list<std::pair<K, V>>;

 public:
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }

  V* find(const K& k) {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  const V* find(const K& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  bool contains(const K& k) const { return index_.count(k) != 0; }

  // The entry for `k`, appended with `v` when absent; its position is kept when present.
  V& get_or_append(const K& k, V v = V()) {
    auto it = index_.find(k);
    if (it != index_.end()) return it->second->second;
    items_.emplace_back(k, std::move(v));
    auto last = std::prev(items_.end());
    index_.emplace(k, last);
    return last->second;
  }
  // The entry for `k` at the newest position (moved there, or appended with `v`).
  V& touch(const K& k, V v = V()) {
    auto it = index_.find(k);
    if (it != index_.end()) {
      items_.splice(items_.end(), items_, it->second);
      return it->second->second;
    }
    return get_or_append(k, std::move(v));
  }
  void pop_oldest() {
    if (items_.empty()) return;
    index_.erase(items_.front().first);
    items_.pop_front();
  }
  bool erase(const K& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return false;
    items_.erase(it->second);
    index_.erase(it);
    return true;
  }
  template <class Pred>
  void erase_if(Pred pred) {
    for (auto it = items_.begin(); it != items_.end();) {
      if (pred(it->first, it->second)) {
        index_.erase(it->first);
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
  }
  const K& oldest_key() const { return items_.front().first; }
  void clear() {
    items_.clear();
    index_.clear();
  }

 private:
  List items_;
  std::unordered_map<K, iterator, Hash> index_;
};

struct Unit {};

// The same operations over a vector, searched linearly: for the small per-item peer maps (at most 70
// entries), where a scan of a few cache lines beats a hash lookup and creating one costs no bucket array.
template <class K, class V>
class SmallOrderedMap {
  using Vec = std::vector<std::pair<K, V>>;

 public:
  using iterator = typename Vec::iterator;
  using const_iterator = typename Vec::const_iterator;

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }

  V* find(const K& k) {
    for (auto& e : items_)
      if (e.first == k) return &e.second;
    return nullptr;
  }
  const V* find(const K& k) const {
    for (const auto& e : items_)
      if (e.first == k) return &e.second;
    return nullptr;
  }
  bool contains(const K& k) const { return find(k) != nullptr; }
  V& get_or_append(const K& k, V v = V()) {
    if (V* f = find(k)) return *f;
    items_.emplace_back(k, std::move(v));
    return items_.back().second;
  }
  V& touch(const K& k, V v = V()) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].first == k) {
        std::rotate(items_.begin() + static_cast<std::ptrdiff_t>(i), items_.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    items_.end());
        return items_.back().second;
      }
    }
    items_.emplace_back(k, std::move(v));
    return items_.back().second;
  }
  void pop_oldest() {
    if (!items_.empty()) items_.erase(items_.begin());
  }
  bool erase(const K& k) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->first == k) {
        items_.erase(it);
        return true;
      }
    }
    return false;
  }
  const K& oldest_key() const { return items_.front().first; }
  void clear() { items_.clear(); }

 private:
  Vec items_;
};

template <class K>
class SmallOrderedSet {
 public:
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  bool contains(const K& k) const { return map_.contains(k); }
  void touch(const K& k) { map_.touch(k); }
  void pop_oldest() { map_.pop_oldest(); }
  bool erase(const K& k) { return map_.erase(k); }
  void clear() { map_.clear(); }
  const K& oldest() const { return map_.oldest_key(); }
  template <class F>
  bool for_each(F&& f) const {
    for (const auto& [k, u] : map_)
      if (!f(k)) return false;
    return true;
  }

 private:
  SmallOrderedMap<K, Unit> map_;
};

// An insertion-ordered set on the same structure.
template <class K, class Hash>
class OrderedSet {
 public:
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  bool contains(const K& k) const { return map_.contains(k); }
  void touch(const K& k) { map_.touch(k); }
  void pop_oldest() { map_.pop_oldest(); }
  bool erase(const K& k) { return map_.erase(k); }
  void clear() { map_.clear(); }
  const K& oldest() const { return map_.oldest_key(); }
  template <class F>
  bool for_each(F&& f) const {  // stops when f returns false; false then
    for (const auto& [k, u] : map_)
      if (!f(k)) return false;
    return true;
  }

 private:
  OrderedMap<K, Unit, Hash> map_;
};

}  // namespace norla_network::peer_set
