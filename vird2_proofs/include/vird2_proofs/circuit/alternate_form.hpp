#pragma once
// The alternate (multi-line) debug text of the circuit records, made from their plain text so the two
// forms never disagree.
#include <string>
#include <string_view>

namespace vird2_proofs {

// Each field of a structure, item of a tuple and entry of a list on a line of its own, four spaces deeper
// per level and followed by a comma; empty maps, lists and tuples, type parameters and quoted texts stay as
// they are.
std::string alternate_form(std::string_view plain);

// A record's debug text in the alternate form (its plain `debug` is found by argument-dependent lookup).
template <class T>
std::string debug_alternate(const T& record) {
  return alternate_form(debug(record));
}

}  // namespace vird2_proofs
