/*
 * Sorts each action SQLite reports while compiling a statement into allowed or denied, consulting
 * the table name only for row changes.
 */
#include "wallet/init/authorize_ext_writes.hpp"

namespace dravo_client_sqlite::wallet::init {

sql::AuthorizerDecision authorize_ext_writes(const sql::AuthorizerAction& action) {
  using sql::AuthorizerDecision;
  namespace act = sql::action;
  switch (action.code) {
    case act::kRead:
    case act::kSelect:
    case act::kFunction:
    case act::kRecursive:
      return AuthorizerDecision::Allow;
    case act::kDelete:
    case act::kInsert:
    case act::kUpdate:
      // SQLite passes the table name as arg1 for these codes; without one the answer is Deny.
      return action.arg1 && action.arg1->starts_with("ext_") ? AuthorizerDecision::Allow : AuthorizerDecision::Deny;
    default:
      return AuthorizerDecision::Deny;
  }
}

}  // namespace dravo_client_sqlite::wallet::init
