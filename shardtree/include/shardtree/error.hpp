/*
 * Defines the failure values of insertions and queries, and a variant that joins them with a
 * storage backend's own error. InsertionFailure and QueryFailure are made by named factories that
 * fill the fields their kind uses and leave the rest at defaults. ShardTreeFailure accepts either
 * by implicit conversion, so both can be returned where the tree's failure type is expected,
 * whereas a storage error must go through storage().
 */
#pragma once
// Failures of tree insertions and queries, and the wrapper that adds the storage's own error.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "incrementalmerkletree/position.hpp"

namespace shardtree {

using incrementalmerkletree::Address;
using incrementalmerkletree::Level;
using incrementalmerkletree::Position;

std::string address_list_to_string(const std::vector<Address>& list);

// Which accessor carries data depends on kind(): position() and range() for OutOfRange, address()
// for NotContained, Conflict and InputMalformed. The remaining kinds hold defaults.
class InsertionFailure {
 public:
  enum class Kind : uint8_t {
    NotContained = 0,
    OutOfRange = 1,
    Conflict = 2,
    CheckpointOutOfOrder = 3,
    TreeFull = 4,
    InputMalformed = 5,
    MarkedRetentionInvalid = 6,
  };
  static InsertionFailure not_contained(Address a) { return {Kind::NotContained, a}; }
  // The address stays at its default here. The end is exclusive: build_from_leaves, given the same
  // bound, stops before it.
  static InsertionFailure out_of_range(Position p, Position start, Position end) {
    InsertionFailure f{Kind::OutOfRange, Address()};
    f.position_ = p;
    f.start_ = start;
    f.end_ = end;
    return f;
  }
  static InsertionFailure conflict(Address a) { return {Kind::Conflict, a}; }
  static InsertionFailure checkpoint_out_of_order() { return {Kind::CheckpointOutOfOrder, Address()}; }
  static InsertionFailure tree_full() { return {Kind::TreeFull, Address()}; }
  static InsertionFailure input_malformed(Address a) { return {Kind::InputMalformed, a}; }
  static InsertionFailure marked_retention_invalid() { return {Kind::MarkedRetentionInvalid, Address()}; }

  Kind kind() const { return kind_; }
  Address address() const { return addr_; }
  Position position() const { return position_; }
  std::pair<Position, Position> range() const { return {start_, end_}; }

  std::string message() const;
  std::string debug_string() const;
  // Compares unused fields too, which works because the factories leave them at the same defaults.
  friend bool operator==(const InsertionFailure&, const InsertionFailure&) = default;

 private:
  InsertionFailure(Kind k, Address a) : kind_(k), addr_(a) {}
  Kind kind_;
  Address addr_;
  Position position_{0}, start_{0}, end_{0};
};

// The address carries data for NotContained and the missing list for TreeIncomplete;
// CheckpointPruned has neither.
class QueryFailure {
 public:
  enum class Kind : uint8_t { NotContained, CheckpointPruned, TreeIncomplete };
  static QueryFailure not_contained(Address a) { return QueryFailure(Kind::NotContained, a, {}); }
  static QueryFailure checkpoint_pruned() { return QueryFailure(Kind::CheckpointPruned, Address(), {}); }
  static QueryFailure tree_incomplete(std::vector<Address> missing) {
    return QueryFailure(Kind::TreeIncomplete, Address(), std::move(missing));
  }
  Kind kind() const { return kind_; }
  Address address() const { return addr_; }
  // Refers into this object, so the reference must not outlive the failure.
  const std::vector<Address>& missing() const { return missing_; }
  std::string message() const;
  std::string debug_string() const;
  friend bool operator==(const QueryFailure&, const QueryFailure&) = default;

 private:
  QueryFailure(Kind k, Address a, std::vector<Address> m) : kind_(k), addr_(a), missing_(std::move(m)) {}
  Kind kind_;
  Address addr_;
  std::vector<Address> missing_;
};

// A storage error offers its message and its debug form.
template <class E>
concept StorageError = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
  { e.debug_string() } -> std::convertible_to<std::string>;
};

template <StorageError E>
class ShardTreeFailure {
 public:
  // The order must match the alternatives of v_, because kind() casts the variant's index: 0 is
  // Query, 1 is Insert, 2 is Storage. Reordering one without the other would mislabel failures.
  enum class Kind : uint8_t { Query, Insert, Storage };
  // Only for result containers that need a default value; never returned as a failure.
  ShardTreeFailure() : v_(QueryFailure::checkpoint_pruned()) {}
  ShardTreeFailure(QueryFailure q) : v_(std::move(q)) {}
  ShardTreeFailure(InsertionFailure i) : v_(std::move(i)) {}
  static ShardTreeFailure storage(E e) { return ShardTreeFailure(std::move(e), 0); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  // Null when the failure is of another kind; otherwise the pointer refers into this object.
  const QueryFailure* query() const { return std::get_if<0>(&v_); }
  const InsertionFailure* insert() const { return std::get_if<1>(&v_); }
  const E* storage_error() const { return std::get_if<2>(&v_); }

  // Query and insertion messages pass through unchanged, while a storage message gets a prefix.
  std::string message() const {
    switch (v_.index()) {
      case 0: return std::get<0>(v_).message();
      case 1: return std::get<1>(v_).message();
      default: return "An error occurred persisting or retrieving tree data: " + std::get<2>(v_).message();
    }
  }
  std::string debug_string() const {
    switch (v_.index()) {
      case 0: return "Query(" + std::get<0>(v_).debug_string() + ")";
      case 1: return "Insert(" + std::get<1>(v_).debug_string() + ")";
      default: return "Storage(" + std::get<2>(v_).debug_string() + ")";
    }
  }
  // Available when E itself can be compared. Failures of different kinds are unequal, since the
  // variants then hold different alternatives.
  friend bool operator==(const ShardTreeFailure& a, const ShardTreeFailure& b)
    requires std::equality_comparable<E>
  {
    return a.v_ == b.v_;
  }

 private:
  // The unused int keeps this constructor apart from the converting ones, and building by index
  // selects the third alternative whatever type E is.
  ShardTreeFailure(E e, int) : v_(std::in_place_index<2>, std::move(e)) {}
  std::variant<QueryFailure, InsertionFailure, E> v_;
};

// The in-memory store cannot fail; its error type has no values in use.
struct Infallible {
  std::string message() const { return "infallible"; }
  std::string debug_string() const { return "Infallible"; }
  friend bool operator==(const Infallible&, const Infallible&) = default;
};

}  // namespace shardtree
