#pragma once
// Tree coordinates shared by every tree of the wallet: leaf positions, node levels, node addresses,
// the retention with which a leaf is appended, checkpoint states, and the node hash contract.
#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "platform/panic.hpp"

namespace incrementalmerkletree {

class Level {
 public:
  constexpr Level() = default;
  constexpr explicit Level(uint8_t v) : v_(v) {}
  constexpr uint8_t value() const { return v_; }
  constexpr explicit operator uint8_t() const { return v_; }
  constexpr Level operator+(uint8_t n) const { return Level(static_cast<uint8_t>(v_ + n)); }
  Level operator-(uint8_t n) const {
    if (n > v_) platform::panic("underflow");
    return Level(static_cast<uint8_t>(v_ - n));
  }
  friend constexpr auto operator<=>(Level, Level) = default;

 private:
  uint8_t v_ = 0;
};

class Position {
 public:
  constexpr Position() = default;
  constexpr explicit Position(uint64_t v) : v_(v) {}
  constexpr uint64_t value() const { return v_; }
  constexpr explicit operator uint64_t() const { return v_; }
  constexpr Position operator+(uint64_t n) const { return Position(v_ + n); }
  Position operator-(uint64_t n) const {
    if (n > v_) platform::panic("position underflow");
    return Position(v_ - n);
  }
  constexpr bool is_right_child() const { return (v_ & 1) != 0; }
  // Smallest level whose subtree holds p + 1 leaves.
  constexpr Level root_level() const { return Level(static_cast<uint8_t>(64 - std::countl_zero(v_))); }
  constexpr uint8_t past_ommer_count() const { return static_cast<uint8_t>(std::popcount(v_)); }
  constexpr bool is_complete_subtree(Level l) const {
    for (uint8_t i = 0; i < l.value(); ++i)
      if (((v_ >> i) & 1) == 0) return false;
    return true;
  }
  friend constexpr auto operator<=>(Position, Position) = default;

 private:
  uint64_t v_ = 0;
};

class Address {
 public:
  constexpr Address() = default;
  constexpr Address(Level level, uint64_t index) : level_(level), index_(index) {}
  static constexpr Address above_position(Level level, Position p) {
    return Address(level, level.value() >= 64 ? 0 : p.value() >> level.value());
  }
  constexpr Level level() const { return level_; }
  constexpr uint64_t index() const { return index_; }

  constexpr Position position_range_start() const { return Position(shl(index_, level_.value())); }
  constexpr Position position_range_end() const { return Position(shl(index_ + 1, level_.value())); }
  // Last position covered; an end that wraps to zero is a broken invariant.
  Position max_position() const { return position_range_end() - 1; }
  constexpr bool contains_position(Position p) const {
    return position_range_start() <= p && p < position_range_end();
  }

  constexpr std::optional<std::pair<Address, Address>> children() const {
    if (level_.value() == 0) return std::nullopt;
    Level c(static_cast<uint8_t>(level_.value() - 1));
    return std::pair{Address(c, index_ << 1), Address(c, (index_ << 1) | 1)};
  }
  constexpr Address parent() const { return Address(level_ + 1, index_ >> 1); }
  constexpr Address sibling() const { return Address(level_, index_ ^ 1); }
  constexpr bool is_right_child() const { return (index_ & 1) != 0; }
  constexpr bool is_left_child() const { return (index_ & 1) == 0; }

  constexpr bool is_ancestor_of(const Address& b) const {
    return b.level_ < level_ && shr(b.index_, level_.value() - b.level_.value()) == index_;
  }
  constexpr bool contains(const Address& b) const { return *this == b || is_ancestor_of(b); }

  static constexpr Address common_ancestor(const Address& a, const Address& b) {
    uint8_t k = std::max(a.level_.value(), b.level_.value());
    uint64_t x = shr(a.index_, k - a.level_.value());
    uint64_t y = shr(b.index_, k - b.level_.value());
    uint8_t s = x == y ? 0 : static_cast<uint8_t>(64 - std::countl_zero(x ^ y));
    return Address(Level(static_cast<uint8_t>(k + s)), shr(std::max(x, y), s));
  }

  friend constexpr bool operator==(const Address&, const Address&) = default;
  // Ordering by level, then index: only for use as a map key.
  friend constexpr auto operator<=>(const Address&, const Address&) = default;

 private:
  static constexpr uint64_t shl(uint64_t v, unsigned s) { return s >= 64 ? 0 : v << s; }
  static constexpr uint64_t shr(uint64_t v, unsigned s) { return s >= 64 ? 0 : v >> s; }
  Level level_;
  uint64_t index_ = 0;
};

enum class LeafMarking : uint8_t { Marked = 0, Reference = 1, None = 2 };

// What becomes of a leaf that is appended. C is the tree's checkpoint identifier.
template <class C>
struct Retention {
  enum class Kind : uint8_t { Ephemeral = 0, Checkpoint = 1, Marked = 2, Reference = 3 };
  Kind kind = Kind::Ephemeral;
  C id{};
  LeafMarking marking = LeafMarking::None;

  static Retention ephemeral() { return {}; }
  static Retention checkpoint(C id, LeafMarking m) { return {Kind::Checkpoint, id, m}; }
  static Retention marked() { return {Kind::Marked, C{}, LeafMarking::None}; }
  static Retention reference() { return {Kind::Reference, C{}, LeafMarking::None}; }

  bool is_checkpoint() const { return kind == Kind::Checkpoint; }
  bool is_marked() const {
    return kind == Kind::Marked || (kind == Kind::Checkpoint && marking == LeafMarking::Marked);
  }
  friend bool operator==(const Retention& a, const Retention& b) {
    if (a.kind != b.kind) return false;
    return a.kind != Kind::Checkpoint || (a.id == b.id && a.marking == b.marking);
  }
};

// The tree state recorded by a checkpoint: no leaves, or the position of the last leaf.
class CheckpointState {
 public:
  constexpr CheckpointState() = default;
  static constexpr CheckpointState empty() { return CheckpointState(); }
  static constexpr CheckpointState at_position(Position p) { return CheckpointState(p); }
  constexpr bool is_empty() const { return !pos_.has_value(); }
  constexpr std::optional<Position> position() const { return pos_; }
  friend constexpr bool operator==(const CheckpointState&, const CheckpointState&) = default;

 private:
  constexpr explicit CheckpointState(Position p) : pos_(p) {}
  std::optional<Position> pos_;
};

// Node hash contract. Node values are small, copyable and comparable; `combine(l, a, b)` takes
// the two children at level l; `empty_root(l)` is the root of an all-empty subtree of height l.
template <class H>
concept TreeHash = std::copyable<H> && std::equality_comparable<H> &&
                   requires(Level l, const H& a, const H& b) {
                     { H::empty_leaf() } -> std::convertible_to<H>;
                     { H::combine(l, a, b) } -> std::convertible_to<H>;
                     { H::empty_root(l) } -> std::convertible_to<H>;
                   };

// Debug forms: Position(5), Level(3), Address { level: Level(3), index: 7 }, Empty, AtPosition(...).
std::string to_string(Position p);
std::string to_string(Level l);
std::string to_string(const Address& a);
std::string to_string(const CheckpointState& s);
std::string range_to_string(Position start, Position end);

inline std::ostream& operator<<(std::ostream& os, Position p) { return os << to_string(p); }
inline std::ostream& operator<<(std::ostream& os, Level l) { return os << to_string(l); }
inline std::ostream& operator<<(std::ostream& os, const Address& a) { return os << to_string(a); }
inline std::ostream& operator<<(std::ostream& os, const CheckpointState& s) {
  return os << to_string(s);
}

// A readable rendering of a node hash for diagnostics: the node's own `debug_string()` when it has
// one, else a placeholder.
template <class H>
std::string hash_debug(const H& h) {
  if constexpr (requires { { h.debug_string() } -> std::convertible_to<std::string>; })
    return h.debug_string();
  else
    return "<node>";
}

}  // namespace incrementalmerkletree
