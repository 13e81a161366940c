#pragma once
// Assembly text of a script, as the node's RPC shows scripts: instructions joined by single spaces.
#include <string>

#include "dravo_script/opcode.hpp"

namespace dravo_script {

// Small values as numbers ("0", "-1", "1".."16"), pushes of up to 4 bytes as their script number,
// longer pushes as hex, operations by name ("OP_DUP"). With `decode_sighash` a pushed signature in
// strict encoding is shown as the hex of its DER part followed by its hash type ("[ALL|ANYONECANPAY]");
// the flag is ignored for scripts over 10,000 bytes and for scripts that begin with OP_RETURN. An
// instruction that does not parse ends the text with "[error]". Never fails.
std::string script_to_assembly(ByteView script, bool decode_sighash);

}  // namespace dravo_script
