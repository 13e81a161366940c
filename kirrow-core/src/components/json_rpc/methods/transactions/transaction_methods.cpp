// Registration of getrawtransaction, decoderawtransaction and z_viewtransaction into the `BaseRpc` set:
// each takes its pooled connection first (a pool failure is -32603), then runs its body.
#include "components/json_rpc/methods/transactions/transaction_methods.hpp"

namespace kirrow_core::json_rpc {

// Binds three names to handlers that unpack positional parameters and pass them to the bodies,
// stopping at the first name the set refuses. Each handler holds its own shared pointer to the
// state, which keeps the chain handle and seed reader alive as long as the handler exists. Every
// name used must have a declaration, because the lookup's result is dereferenced directly.
platform::Status<MethodRegistrationError> add_transaction_methods(MethodSet& base_rpc,
                                                                  std::shared_ptr<const TransactionMethodsState> state) {
  if (auto s = base_rpc.add(*find_declaration("getrawtransaction"),
                            [state](BoundParams& p) -> OperationResult {
                              auto conn = state->base->wallet_connection();
                              if (!conn) return platform::err(conn.error());
                              // Only the first parameter falls back to empty text; the other two
                              // stay optional, so the body can tell an absent value from a given
                              // one.
                              return getrawtransaction((*conn)->network(), state->chain, p.take<std::string>(0).value_or(""),
                                                       p.take<std::uint64_t>(1), p.take<std::string>(2));
                            });
      !s.ok())
    return s;
  if (auto s = base_rpc.add(*find_declaration("decoderawtransaction"),
                            [state](BoundParams& p) -> OperationResult {
                              auto conn = state->base->wallet_connection();
                              if (!conn) return platform::err(conn.error());
                              return decoderawtransaction((*conn)->network(), p.take<std::string>(0).value_or(""));
                            });
      !s.ok())
    return s;
  return base_rpc.add(*find_declaration("z_viewtransaction"), [state](BoundParams& p) -> OperationResult {
    auto conn = state->base->wallet_connection();
    if (!conn) return platform::err(conn.error());
    // The connection itself is passed, not just its network, and the seed reader is lent as a
    // plain pointer that may be null.
    return z_viewtransaction(**conn, state->chain, state->seeds.get(), p.take<std::string>(0).value_or(""));
  });
}

}  // namespace kirrow_core::json_rpc
