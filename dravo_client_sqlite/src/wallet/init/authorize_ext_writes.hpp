#pragma once
// The authorizer installed around statements of the wallet application's own code, so that they can
// change the application's `ext_` tables and nothing else.
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet::init {

// Reads, selects, function calls and recursive queries pass; DELETE, INSERT and UPDATE pass only on
// tables whose name begins with "ext_" (case-sensitive); every other action is denied.
sql::AuthorizerDecision authorize_ext_writes(const sql::AuthorizerAction& action);

}  // namespace dravo_client_sqlite::wallet::init
