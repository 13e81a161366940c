/*
 * Renders positions, levels, addresses, checkpoint states and ranges as debug text, building the
 * larger forms from the smaller. The position tests compare these strings exactly, spacing
 * included.
 */
#include "incrementalmerkletree/position.hpp"

namespace incrementalmerkletree {

std::string to_string(Position p) { return "Position(" + std::to_string(p.value()) + ")"; }
std::string to_string(Level l) { return "Level(" + std::to_string(l.value()) + ")"; }
std::string to_string(const Address& a) {
  return "Address { level: " + to_string(a.level()) + ", index: " + std::to_string(a.index()) + " }";
}
std::string to_string(const CheckpointState& s) {
  // Emptiness is tested first because the other branch dereferences position().
  return s.is_empty() ? std::string("Empty") : "AtPosition(" + to_string(*s.position()) + ")";
}
std::string range_to_string(Position start, Position end) {
  return to_string(start) + ".." + to_string(end);
}

}  // namespace incrementalmerkletree
