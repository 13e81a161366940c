/*
 * Renders a checkpoint as one line of debug text, with its removed marks in the set's own order
 * and "{}" when there are none.
 */
#include "shardtree/store.hpp"

namespace shardtree {

std::string positions_set_to_string(const std::set<Position>& s) {
  std::string out = "{";
  bool first = true;
  for (const auto& p : s) {
    out += (first ? "" : ", "); out += to_string(p);
    first = false;
  }
  return out + "}";
}

std::string Checkpoint::debug_string() const {
  return "Checkpoint { tree_state: " + to_string(tree_state) + ", marks_removed: " + positions_set_to_string(marks_removed) +
         " }";
}

}  // namespace shardtree
