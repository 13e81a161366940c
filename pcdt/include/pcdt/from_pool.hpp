#pragma once
// PCDT sections from the pool libraries' builder records, and a whole PCDT from the transaction
// builder's PCDT parts. The records come from this program's own builders: a value that cannot be
// represented is a broken invariant, not an error.
#include "dravo_primitives/builder.hpp"
#include "dravo_transparent/pcdt.hpp"
#include "pcdt/pcdt.hpp"
#include "tesmara/pcdt.hpp"
#include "velmont_crypto/builder/pcdt.hpp"

namespace pcdt {

PcdtTransparentBundle transparent_section_from_pool(const dravo_transparent::PcdtTransparentBundle& bundle);
PcdtVelmontBundle velmont_section_from_bundle(const velmont_crypto::PcdtBundle& bundle);
// A Velmont bundle parsed from `section` and then proved or signed, put back into it: an anchor the
// section lacked (the parse reads it as zeros) stays absent, so the step changes only what it made.
PcdtVelmontBundle velmont_section_from_bundle(const velmont_crypto::PcdtBundle& bundle, const PcdtVelmontBundle& section);
PcdtActionBundle action_section_from_bundle(const tesmara::PcdtActionBundle& bundle);
// A bundle parsed from `section` and then proved or signed, put back into it. What the parse derives keeps
// the form `section` gave it: an absent value or note commitment stays absent, a memo-only ciphertext stays
// memo-only, a zero sum keeps its sign, a section without actions its note version. So the step changes
// only what it made, and a copy handled by another role still combines with this one.
PcdtActionBundle action_section_from_bundle(const tesmara::PcdtActionBundle& bundle, const PcdtActionBundle& section);

// The Global section as transaction creation writes it: the lock time as the fallback, tx_modifiable 4
// when an input signs with SIGHASH_SINGLE, else 0.
Pcdt pcdt_from_parts(const dravo_primitives::PcdtParts& parts);

}  // namespace pcdt
