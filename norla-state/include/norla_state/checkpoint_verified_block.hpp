#pragma once
// A block whose place in the chain a checkpoint vouches for. It carries the same data as a semantically
// verified block; the distinct type routes it to the checkpoint commit, which builds the tree state itself.
#include "norla_state/semantically_verified_block.hpp"

namespace norla_state {

struct CheckpointVerifiedBlock {
  SemanticallyVerifiedBlock block;
};

}  // namespace norla_state
