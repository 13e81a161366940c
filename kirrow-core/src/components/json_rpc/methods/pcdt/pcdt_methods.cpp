// Registration of the PCDT methods: each handler takes what its method needs (sync guard, a pooled
// connection for the network) in that order, then runs the body; the connection goes back to the pool
// when the body has answered.
#include "components/json_rpc/methods/pcdt/pcdt_methods.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

// Methods are added one after another, and the first failure is returned at once, leaving the
// earlier ones registered. Handlers that capture `state` share its ownership, so it lives as long
// as they do. A new method needs a declaration under its name first, because the lookup result is
// dereferenced directly.
platform::Status<MethodRegistrationError> add_pcdt_methods(MethodSet& wallet_rpc, MethodSet& base_rpc,
                                                           std::shared_ptr<const PcdtRpcState> state) {
  if (auto s = base_rpc.add(*find_declaration("pcdt_inspect"),
                            [state](BoundParams& p) -> OperationResult {
                              // The connection is borrowed only to learn the network; inspecting
                              // reads nothing else from it.
                              auto conn = state->base->wallet_connection();
                              if (!conn) return platform::err(conn.error());
                              return pcdt_inspect((*conn)->network(), p.take<std::string>(0).value_or(std::string()));
                            });
      !s.ok())
    return s;
  // Combining and proving work on their arguments alone, so these two handlers capture no state
  // and take no connection.
  if (auto s = base_rpc.add(*find_declaration("pcdt_combine"),
                            [](BoundParams& p) -> OperationResult {
                              return pcdt_combine(p.take<std::vector<std::string>>(0).value_or(std::vector<std::string>{}));
                            });
      !s.ok())
    return s;
  if (auto s = base_rpc.add(*find_declaration("pcdt_prove"),
                            [](BoundParams& p) -> OperationResult {
                              return pcdt_prove(p.take<std::string>(0).value_or(std::string()));
                            });
      !s.ok())
    return s;
  if (auto s = add_send_from_account_method(wallet_rpc, state); !s.ok()) return s;
  if (auto s = wallet_rpc.add(*find_declaration("pcdt_create"),
                              [state](BoundParams& p) -> OperationResult {
                                // The guard runs before a connection is requested, so a wallet
                                // that is not synced does not occupy one from the pool.
                                BRELM_TRY_VOID(require_wallet_synced(state->base->sync));
                                auto conn = state->base->wallet_connection();
                                if (!conn) return platform::err(conn.error());
                                CreateArgs a;
                                a.from = p.take<std::string>(0).value_or(std::string());
                                a.amounts = p.take<std::vector<JsonValue>>(1).value_or(std::vector<JsonValue>{});
                                a.minconf = p.take<std::uint32_t>(2);
                                a.privacy_policy = p.take<std::string>(3);
                                a.fund_source = p.take<JsonValue>(4);
                                // An explicit JSON null counts as an omitted argument, so
                                // pcdt_create sees an empty fund_source in both cases.
                                if (a.fund_source && a.fund_source->is_null()) a.fund_source.reset();
                                return pcdt_create(*state, **conn, a);
                              });
      !s.ok())
    return s;
  if (auto s = wallet_rpc.add(*find_declaration("pcdt_extract"),
                              [state](BoundParams& p) -> OperationResult {
                                BRELM_TRY_VOID(require_wallet_synced(state->base->sync));
                                // The database is passed instead of a connection because the
                                // extraction job borrows its own once it holds its proving permit.
                                // Taking one here would reverse that order.
                                return pcdt_extract(state->base->db, p.take<std::string>(0).value_or(std::string()));
                              });
      !s.ok())
    return s;
  // Signing needs a connection but, unlike create and extract, has no sync guard.
  return wallet_rpc.add(*find_declaration("pcdt_sign"), [state](BoundParams& p) -> OperationResult {
    auto conn = state->base->wallet_connection();
    if (!conn) return platform::err(conn.error());
    const auto text = p.take<std::string>(0).value_or(std::string());
    const auto policy = p.take<std::string>(1);
    // The view points into `policy`, which therefore has to stay a named local until pcdt_sign
    // returns. An omitted policy stays empty, leaving the default to the parser.
    std::optional<std::string_view> policy_view;
    if (policy) policy_view = *policy;
    return pcdt_sign(**conn, state->seeds, text, policy_view, p.take<bool>(2), reddsa::os_random());
  });
}

}  // namespace kirrow_core::json_rpc::pcdt_methods
