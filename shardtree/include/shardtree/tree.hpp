#pragma once
// Persistent binary trees over shared immutable nodes. A tree is a handle to one node: `Nil`
// (nothing known, held as a null handle), a `Leaf` with a value, or a `Parent` with an annotation
// and two children. Copying a tree copies a handle; changing one builds new nodes along one path
// and shares the rest. A node never knows its own address.
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "incrementalmerkletree/position.hpp"
#include "platform/panic.hpp"

namespace shardtree {

using incrementalmerkletree::Address;
using incrementalmerkletree::Level;
using incrementalmerkletree::Position;

template <class A, class V>
class Tree {
 public:
  struct ParentNode {
    A ann;
    Tree left;
    Tree right;
  };
  struct LeafNode {
    V value;
  };
  using Node = std::variant<ParentNode, LeafNode>;

  Tree() = default;
  static Tree empty() { return Tree(); }
  static Tree leaf(V value) { return Tree(std::make_shared<const Node>(LeafNode{std::move(value)})); }
  static Tree parent(A ann, Tree left, Tree right) {
    return Tree(std::make_shared<const Node>(ParentNode{std::move(ann), std::move(left), std::move(right)}));
  }

  bool is_nil() const { return !node_; }
  bool is_leaf() const { return node_ && node_->index() == 1; }
  bool is_parent() const { return node_ && node_->index() == 0; }
  const ParentNode* as_parent() const { return node_ ? std::get_if<0>(node_.get()) : nullptr; }
  const V* leaf_value() const {
    if (!node_) return nullptr;
    auto* l = std::get_if<1>(node_.get());
    return l ? &l->value : nullptr;
  }
  // Identity of the shared node (null for Nil): equal identities mean the very same node.
  const void* identity() const { return node_.get(); }

  friend bool operator==(const Tree& a, const Tree& b) {
    if (a.node_ == b.node_) return true;
    if (!a.node_ || !b.node_ || a.node_->index() != b.node_->index()) return false;
    if (auto* pa = a.as_parent()) {
      auto* pb = b.as_parent();
      return pa->ann == pb->ann && pa->left == pb->left && pa->right == pb->right;
    }
    return *a.leaf_value() == *b.leaf_value();
  }

 private:
  explicit Tree(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

inline constexpr const char* kParentAtLevelZero = "has children because we checked `root` is a parent";

template <class A, class V>
struct LocatedTree {
  Address root_addr;
  Tree<A, V> root;

  friend bool operator==(const LocatedTree&, const LocatedTree&) = default;

  // Value of the level-0 leaf at `p`, or null when it is not held as a leaf.
  const V* leaf_value_at(Position p) const {
    if (!root_addr.contains_position(p)) return nullptr;
    const Tree<A, V>* cur = &root;
    Address addr = root_addr;
    while (true) {
      if (auto* par = cur->as_parent()) {
        auto ch = addr.children();
        if (!ch) platform::panic(kParentAtLevelZero);
        if (ch->first.contains_position(p)) {
          cur = &par->left;
          addr = ch->first;
        } else {
          cur = &par->right;
          addr = ch->second;
        }
      } else if (cur->is_leaf() && addr.level().value() == 0) {
        return cur->leaf_value();
      } else {
        return nullptr;
      }
    }
  }

  std::optional<LocatedTree> subtree_at(const Address& target) const {
    const Tree<A, V>* cur = &root;
    Address addr = root_addr;
    while (true) {
      if (addr == target) return LocatedTree{addr, *cur};
      auto* par = cur->as_parent();
      if (!par) return std::nullopt;
      auto ch = addr.children();
      if (!ch) platform::panic(kParentAtLevelZero);
      if (ch->first.contains(target)) {
        cur = &par->left;
        addr = ch->first;
      } else {
        cur = &par->right;
        addr = ch->second;
      }
    }
  }

  // The pieces at `level`, left to right; leaves and Nil above that level are dropped.
  std::vector<LocatedTree> split_at_level(Level level) && {
    std::vector<LocatedTree> out;
    if (level >= root_addr.level()) {
      out.push_back(std::move(*this));
      return out;
    }
    split_into(out, root_addr, std::move(root), level);
    return out;
  }

 private:
  static void split_into(std::vector<LocatedTree>& out, Address addr, Tree<A, V> node, Level level) {
    if (addr.level() == level) {
      out.push_back(LocatedTree{addr, std::move(node)});
      return;
    }
    auto* par = node.as_parent();
    if (!par) return;
    auto ch = addr.children();
    if (!ch) platform::panic(kParentAtLevelZero);
    split_into(out, ch->first, par->left, level);
    split_into(out, ch->second, par->right, level);
  }
};

}  // namespace shardtree
