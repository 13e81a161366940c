#pragma once
// The debug form of a unified key decoding error, as migrations quote it in their corrupted-data texts.
#include <string>

#include "dravo_address/unified.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::support {

// "NetworkMismatch { expected: Main, actual: Regtest }", "InvalidItem(<typecode>)" or
// "Parse(<the parse error's debug form>)".
std::string unified_decoding_error_debug(const dravo_address::UnifiedDecodingError& e);

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
