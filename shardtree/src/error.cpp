/*
 * Turns insertion and query failures into text. Each class offers two forms that switch on kind_:
 * message() gives a sentence for people, debug_string() gives the kind's name with its payload in
 * parentheses. A case reads just the fields that belong to its kind, so a new kind needs a case in
 * both methods of its class. Tests compare some of these strings exactly, so a change of wording
 * breaks them.
 */
#include "shardtree/error.hpp"

namespace shardtree {

using incrementalmerkletree::range_to_string;
using incrementalmerkletree::to_string;

// The separator goes before each element but the first, so an empty list gives "[]".
std::string address_list_to_string(const std::vector<Address>& list) {
  std::string s = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    s += (i ? ", " : ""); s += to_string(list[i]);
  }
  return s + "]";
}

std::string InsertionFailure::message() const {
  switch (kind_) {
    case Kind::NotContained: return "Tree does not contain a root at address " + to_string(addr_);
    case Kind::OutOfRange:
      // The range is half open: position 32 refused by a subtree over 16 to 31 reads "Position(32)
      // is not in range Position(16)..Position(32)".
      return "Attempted insertion point " + to_string(position_) + " is not in range " +
             range_to_string(start_, end_);
    case Kind::Conflict: return "Inserted root conflicts with existing root at address " + to_string(addr_);
    case Kind::CheckpointOutOfOrder: return "Cannot append out-of-order checkpoint identifier.";
    case Kind::TreeFull: return "Note commitment tree is full.";
    case Kind::InputMalformed: return "Input malformed for insertion at address " + to_string(addr_);
    case Kind::MarkedRetentionInvalid: return "Cannot use `Marked` retention for the empty tree.";
  }
  // Reached only if kind_ holds none of the values above; the result is then an empty string.
  return {};
}

std::string InsertionFailure::debug_string() const {
  switch (kind_) {
    case Kind::NotContained: return "NotContained(" + to_string(addr_) + ")";
    case Kind::OutOfRange: return "OutOfRange(" + to_string(position_) + ", " + range_to_string(start_, end_) + ")";
    case Kind::Conflict: return "Conflict(" + to_string(addr_) + ")";
    case Kind::CheckpointOutOfOrder: return "CheckpointOutOfOrder";
    case Kind::TreeFull: return "TreeFull";
    case Kind::InputMalformed: return "InputMalformed(" + to_string(addr_) + ")";
    case Kind::MarkedRetentionInvalid: return "MarkedRetentionInvalid";
  }
  return {};
}

std::string QueryFailure::message() const {
  switch (kind_) {
    case Kind::NotContained: return "Tree does not contain a root at address " + to_string(addr_);
    case Kind::CheckpointPruned:
      return "The leaf corresponding to the requested checkpoint is not present in the tree.";
    case Kind::TreeIncomplete:
      // Addresses appear in the order missing_ holds them; nothing is sorted here.
      return "Unable to compute root; missing values for nodes " + address_list_to_string(missing_);
  }
  return {};
}

std::string QueryFailure::debug_string() const {
  switch (kind_) {
    case Kind::NotContained: return "NotContained(" + to_string(addr_) + ")";
    case Kind::CheckpointPruned: return "CheckpointPruned";
    case Kind::TreeIncomplete: return "TreeIncomplete(" + address_list_to_string(missing_) + ")";
  }
  return {};
}

}  // namespace shardtree
