/*
 * Puts the commitments of a whole block into one list per shielded pool, ready for the note
 * commitment trees, and words the errors those trees give when full. Transactions are walked in
 * block order and outputs in their order within a bundle, and that order has to be kept because it
 * decides the leaf positions.
 */
#include "norla_chain/parallel/tree.hpp"

#include "norla_chain/transaction/transaction.hpp"

namespace norla_chain::parallel::tree {

std::string NoteCommitmentTreeError::to_string() const {
  switch (kind) {
    case Kind::Mulvec:
      return std::string("mulvec error: ") + mulvec::tree::TreeFullError::kText;
    case Kind::Velmont:
      return std::string("velmont error: ") + velmont::tree::TreeFullError::kText;
    case Kind::Tesmara:
      return std::string("tesmara error: ") + tesmara::tree::TreeFullError::kText;
    case Kind::Harvenel:
      return std::string("harvenel error: ") + tesmara::tree::TreeFullError::kText;
  }
  // Reached when kind holds a value outside the enumerators above.
  return {};
}

BlockNoteCommitments block_note_commitments(const block::Block& b) {
  auto h = b.coinbase_height();
  // Callers must pass a block whose coinbase height can be read; a missing one stops the program
  // instead of returning an error.
  if (!h) platform::panic("height was already validated");
  BlockNoteCommitments c;
  c.height = *h;
  for (const auto& tx : b.transactions) {
    const auto& d = tx->data();
    if (d.mulvec_bundle)
      for (const auto& js : d.mulvec_bundle->joinsplits)
        for (const auto& cm : js.commitments) c.mulvec.push_back(cm);
    if (d.velmont_bundle)
      for (const auto& o : d.velmont_bundle->shielded_outputs) c.velmont.push_back(velmont::tree::Node{o.cmu});
    if (d.tesmara_bundle)
      for (const auto& a : d.tesmara_bundle->actions()) c.tesmara.push_back(a.cmx);
    if (d.harvenel_bundle)
      for (const auto& a : d.harvenel_bundle->actions()) c.harvenel.push_back(a.cmx);
  }
  return c;
}

}  // namespace norla_chain::parallel::tree
