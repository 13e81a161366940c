// The method table: the declarations of both groups, the method set and the
// per-call stack (method logger, adapter, listing gate).
#include <array>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "components/json_rpc/methods/balances/listing_gate.hpp"
#include "kirrow_core/database/call_stop.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/log.hpp"
#include "platform/native_lock.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;
using K = ParamKind;
using G = MethodGroup;

namespace {

// The third field is true only in the two list builders, the fourth only in the two optional ones,
// so the four helpers cover each combination. The names passed in below are string literals, so
// their text outlives the static tables.
ParamDecl req(std::string_view n, K k) { return ParamDecl{n, k, false, false}; }
ParamDecl opt(std::string_view n, K k) { return ParamDecl{n, k, false, true}; }
// The kind is that of one element, not of the whole list: operationid is declared with
// K::OperationId and its handler takes a std::vector<OperationId>.
ParamDecl req_list(std::string_view n, K k) { return ParamDecl{n, k, true, false}; }
ParamDecl opt_list(std::string_view n, K k) { return ParamDecl{n, k, true, true}; }

// Sets the first flag to true even when the parameter list is empty, so a method without
// parameters goes through no_params instead. rpc.discover fits neither helper, as it alone sets
// the second flag, and is spelled out in the table.
MethodDecl decl(std::string_view name, G g, std::vector<ParamDecl> params, std::string_view result) {
  return MethodDecl{name, g, std::move(params), true, false, result};
}
MethodDecl no_params(std::string_view name, G g, std::string_view result) {
  return MethodDecl{name, g, {}, false, false, result};
}

// Turns for listing calls, taken in no particular order.
class ListingGate {
 public:
  // The count bounds how many callers can be between enter and leave at once. With zero turns,
  // enter could only end through a stop request.
  explicit ListingGate(std::size_t turns) : free_(turns) {}
  // False when `stop` was requested before a turn came. The wait answers true when a turn is free however
  // late its thread wakes, so a stop that came first is checked again: a given-up call takes no turn.
  bool enter(std::stop_token stop) {
    // Held from the test of free_ to its decrement, but released by the condition variable while
    // it waits, so that leave can get in.
    platform::NativeUniqueLock lock(m_);
    if (!cv_.wait(lock.native(), stop, [&]() REQUIRES(m_) { return free_ > 0; }) || stop.stop_requested()) return false;
    // Testing and taking happen under one lock, so two threads cannot both take the last turn.
    // With two turns, two calls bring free_ from 2 to 0 and a third waits until a leave makes it
    // 1.
    --free_;
    return true;
  }
  // Must be called exactly once for each enter that returned true. A call without one would raise
  // free_ above the starting count and let too many listings run.
  void leave() {
    {
      platform::MutexLock lock(m_);
      ++free_;
    }
    // Notified after the inner scope has released the mutex, so the woken thread does not run
    // straight into a lock still held here.
    cv_.notify_one();
  }

 private:
  platform::Mutex m_;
  std::condition_variable_any cv_;
  std::size_t free_ GUARDED_BY(m_);
};

// The order of a method's parameters is part of its contract, since handlers take bound values by
// position. Optional ones need not come last: z_sendfromaccount has the optional minconf before
// the required privacy_policy.
const std::vector<MethodDecl>& wallet_table() {
  // Built once, on first use, and const from then on, so the addresses of its elements stay valid.
  // MethodSet entries and find_declaration rely on that.
  static const std::vector<MethodDecl> t = {
      decl("help", G::WalletRpc, {opt("command", K::PlainText)}, "string"),
      MethodDecl{"rpc.discover", G::WalletRpc, {}, false, true, "record"},
      decl("z_listoperationids", G::WalletRpc, {opt("status", K::PlainText)}, "list"),
      decl("z_getoperationstatus", G::WalletRpc, {req_list("operationid", K::OperationId)}, "list"),
      decl("z_getoperationresult", G::WalletRpc, {req_list("operationid", K::OperationId)}, "list"),
      no_params("getwalletinfo", G::WalletRpc, "record"),
      decl("walletpassphrase", G::WalletRpc, {req("passphrase", K::SecretText), req("timeout", K::U64)}, "null"),
      no_params("walletlock", G::WalletRpc, "null"),
      decl("z_getnewaccount", G::WalletRpc, {req("account_name", K::PlainText), opt("seedfp", K::PlainText)}, "record"),
      decl("z_recoveraccounts", G::WalletRpc, {req_list("accounts", K::AccountParameter)}, "record"),
      decl("z_getbalances", G::WalletRpc, {opt("minconf", K::U32)}, "record"),
      decl("z_getbalanceforaccount", G::WalletRpc, {req("account", K::Json), opt("minconf", K::U32)}, "record"),
      decl("z_importaddress", G::WalletRpc, {req("account", K::PlainText), req("hex_data", K::PlainText), opt("rescan", K::Bool)},
           "record"),
      decl("z_importviewingkey", G::WalletRpc,
           {req("vkey", K::PlainText), opt("rescan", K::PlainText), opt("start_height", K::U64)}, "record"),
      decl("z_gettotalbalance", G::WalletRpc, {opt("minconf", K::U32), opt("include_watchonly", K::Bool)}, "record"),
      decl("z_listunspent", G::WalletRpc,
           {opt("minconf", K::U32), opt("maxconf", K::U32), opt("include_watchonly", K::Bool),
            opt_list("addresses", K::Text), opt("as_of_height", K::I64)},
           "list"),
      decl("z_getnotescount", G::WalletRpc, {opt("minconf", K::U32), opt("as_of_height", K::I64)}, "record"),
      decl("z_exportkey", G::WalletRpc, {req("address", K::PlainText)}, "string"),
      decl("z_importkey", G::WalletRpc,
           {req("key", K::SecretText), opt("rescan", K::PlainText), opt("start_height", K::U64)}, "record"),
      decl("z_sendmany", G::WalletRpc,
           {req("fromaddress", K::Text), req_list("amounts", K::AmountParameter), opt("minconf", K::U32),
            opt("fee", K::Json), opt("privacy_policy", K::Text)},
           "string"),
      decl("z_sendfromaccount", G::WalletRpc,
           {req("account", K::Json), req("fund_source", K::Json), req_list("recipients", K::AmountParameter),
            opt("minconf", K::U32), req("privacy_policy", K::Text)},
           "record"),
      decl("z_shieldcoinbase", G::WalletRpc,
           {req("fromaddress", K::Text), req("toaddress", K::Text), opt("fee", K::Json), opt("limit", K::U32),
            opt("memo", K::Text), opt("privacy_policy", K::Text)},
           "record"),
      decl("z_exportviewingkey", G::WalletRpc, {req("zaddr", K::PlainText), opt("ivk", K::Bool)}, "string"),
      decl("pcdt_create", G::WalletRpc,
           {req("from", K::Text), req_list("amounts", K::AmountParameter), opt("minconf", K::U32),
            opt("privacy_policy", K::Text), opt("fund_source", K::Json)},
           "record"),
      decl("pcdt_sign", G::WalletRpc, {req("pcdt", K::PlainText), opt("privacy_policy", K::Text), opt("strict", K::Bool)},
           "record"),
      decl("pcdt_extract", G::WalletRpc, {req("pcdt", K::PlainText)}, "record"),
      decl("signmessage", G::WalletRpc, {req("t_addr", K::PlainText), req("message", K::PlainText)}, "string"),
  };
  return t;
}

// Same lifetime rules as the wallet table. A name belongs in one table only, because
// find_declaration searches this one second and would never reach a duplicate here.
const std::vector<MethodDecl>& base_table() {
  static const std::vector<MethodDecl> t = {
      no_params("getwalletstatus", G::BaseRpc, "record"),
      decl("z_listaccounts", G::BaseRpc, {opt("include_addresses", K::Bool)}, "list"),
      decl("z_getaccount", G::BaseRpc, {req("account_uuid", K::Text)}, "record"),
      decl("z_getaddressforaccount", G::BaseRpc,
           {req("account", K::Json), opt_list("receiver_types", K::Text), opt("diversifier_index", K::U128)}, "record"),
      no_params("listaddresses", G::BaseRpc, "list"),
      decl("z_listunifiedreceivers", G::BaseRpc, {req("unified_address", K::PlainText)}, "record"),
      decl("z_listtransactions", G::BaseRpc,
           {opt("account_uuid", K::Text), opt("start_height", K::U32), opt("end_height", K::U32), opt("offset", K::U32),
            opt("limit", K::U32)},
           "list"),
      decl("getrawtransaction", G::BaseRpc, {req("txid", K::PlainText), opt("verbose", K::U64), opt("blockhash", K::Text)},
           "record or string"),
      decl("decoderawtransaction", G::BaseRpc, {req("hexstring", K::PlainText)}, "record"),
      decl("z_viewtransaction", G::BaseRpc, {req("txid", K::PlainText)}, "record"),
      no_params("stop", G::BaseRpc, "null"),
      decl("validateaddress", G::BaseRpc, {req("address", K::PlainText)}, "record"),
      decl("verifymessage", G::BaseRpc, {req("dravoaddress", K::PlainText), req("signature", K::PlainText), req("message", K::PlainText)},
           "boolean"),
      decl("z_converttex", G::BaseRpc, {req("transparent_address", K::PlainText)}, "string"),
      decl("decodescript", G::BaseRpc, {req("hexstring", K::PlainText)}, "record"),
      decl("pcdt_combine", G::BaseRpc, {req_list("pcdts", K::Text)}, "record"),
      decl("pcdt_prove", G::BaseRpc, {req("pcdt", K::PlainText)}, "record"),
      decl("pcdt_inspect", G::BaseRpc, {req("pcdt", K::PlainText)}, "record"),
  };
  return t;
}

}  // namespace

// Matches exact names from both groups, not a prefix or a flag in the declaration:
// z_listoperationids and z_listunifiedreceivers run without a turn. A new listing method is gated
// only once its name is added here.
bool is_listing(std::string_view method) {
  return method == "z_listtransactions" || method == "z_listunspent" || method == "z_listaccounts" ||
         method == "listaddresses";
}

std::span<const MethodDecl> wallet_rpc_methods() { return wallet_table(); }
std::span<const MethodDecl> base_rpc_methods() { return base_table(); }

// The pointer leads into a static table, so callers may keep it without owning it. An undeclared
// name gives null.
const MethodDecl* find_declaration(std::string_view name) {
  for (const auto& m : wallet_table())
    if (m.name == name) return &m;
  for (const auto& m : base_table())
    if (m.name == name) return &m;
  return nullptr;
}

// The entry keeps the address of the declaration, not a copy, so the declaration must outlive the
// set; those from the static tables do.
platform::Status<MethodRegistrationError> MethodSet::add(const MethodDecl& decl, MethodHandler handler) {
  // Checked first because emplace would leave an existing entry in place without reporting the
  // clash.
  if (contains(decl.name)) return platform::err(method_registration_error::AlreadyRegistered{std::string(decl.name)});
  methods_.emplace(std::string(decl.name), Entry{&decl, std::move(handler)});
  return {};
}

// All or nothing: if the other set holds a and b and this one already has b, the error names b, a
// is not added and the other set stays intact.
platform::Status<MethodRegistrationError> MethodSet::merge(MethodSet&& other) {
  for (const auto& [name, entry] : other.methods_)
    if (contains(name)) return platform::err(method_registration_error::AlreadyRegistered{name});
  // Runs only after every name has passed the check, since moving entries out could not be undone
  // by an early return.
  for (auto& [name, entry] : other.methods_) methods_.emplace(name, std::move(entry));
  // The entries left behind have been moved from, so they are dropped rather than left to be
  // found.
  other.methods_.clear();
  return {};
}

// Null means the name is not registered, which the call handler answers with a method-not-found
// error.
const MethodSet::Entry* MethodSet::find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

// Each handler holds its own shared_ptr, so the queue lives as long as any of them; it must not be
// null, as they dereference it. The names must exist in the wallet table, because the lookup
// result is dereferenced unchecked. Registration stops at the first failure, and methods added
// before it stay in the set.
platform::Status<MethodRegistrationError> add_operation_methods(MethodSet& wallet_rpc,
                                                                std::shared_ptr<OperationQueue> queue) {
  // Index 0 is the position of status in the declaration. The value is passed on still optional,
  // so the operation sees whether a status was given.
  if (auto s = wallet_rpc.add(*find_declaration("z_listoperationids"), [queue](BoundParams& p) {
        return OperationResult(z_listoperationids(*queue, p.take<std::string>(0)));
      });
      !s.ok())
    return s;
  // An absent list is turned into an empty one, so the operation gets a vector in either case.
  if (auto s = wallet_rpc.add(*find_declaration("z_getoperationstatus"), [queue](BoundParams& p) {
        return OperationResult(z_getoperationstatus(*queue, p.take<std::vector<OperationId>>(0).value_or(std::vector<OperationId>{})));
      });
      !s.ok())
    return s;
  return wallet_rpc.add(*find_declaration("z_getoperationresult"), [queue](BoundParams& p) {
    return OperationResult(z_getoperationresult(*queue, p.take<std::vector<OperationId>>(0).value_or(std::vector<OperationId>{})));
  });
}

platform::jsonrpc::CallHandler make_call_handler(std::shared_ptr<const MethodSet> methods) {
  using namespace platform::jsonrpc;
  // Shared by pointer, so copies of the returned handler draw on the same turns, and the four
  // listing methods compete for one total rather than having a limit each.
  auto gate = std::make_shared<ListingGate>(kConcurrentListings);
  return [methods = std::move(methods), gate](const Call& call, std::size_t max_response_size) -> std::optional<std::string> {
    MethodOutcome outcome;
    // The result may be a key (z_exportkey): its strings are wiped once the answer is written.
    JsonValue result;
    // Declared after result, so it is destroyed first and still finds the value alive. As a
    // destructor it also runs when a handler or the writer throws.
    struct WipeResult {
      JsonValue& v;
      ~WipeResult() { platform::json::wipe_strings(v); }
    } wipe_result{result};
    const MethodSet::Entry* entry = methods->find(call.method);
    if (!entry) {
      outcome = ErrorObject::of(error_code::kMethodNotFound);
    } else {
      // Absent parameters are passed as nullopt rather than as empty text, which keeps the two
      // cases apart for the binder.
      auto bound = bind_params(*entry->decl, call.params ? std::optional<std::string_view>(*call.params) : std::nullopt);
      if (!bound.ok()) {
        // A value its kind does not accept is the framework's invalid-params error, with the reader's
        // report as data; the codes of the handlers' own checks pass unchanged.
        outcome = ErrorObject::invalid_params(bound.error().message());
      } else {
        // Lets a handler see the set it is served from. The plain pointer holds because this
        // lambda shares ownership of the set.
        bound.value().served = methods.get();
        // Preset to the stopped error, which remains the answer when enter returns false and no
        // handler runs.
        OperationResult r = platform::err(ErrorObject{kRequestTimedOut, "Request stopped before it ran", std::nullopt});
        if (!is_listing(call.method)) {
          r = entry->handler(bound.value());
        } else if (gate->enter(database::current_call_stop())) {
          // Created only after enter succeeded, and gives the turn back even if the handler
          // throws. Its scope ends with this branch, so a turn covers running the handler but not
          // writing the response.
          struct Turn {
            ListingGate& gate;
            ~Turn() { gate.leave(); }
          } turn{*gate};
          r = entry->handler(bound.value());
        }
        if (!r.ok()) {
          outcome = std::move(r).error();
        } else {
          // Moved out of r into the outer variable, so that it outlives this block for the writer
          // and is covered by the wipe.
          result = std::move(r).value();
          // Nothing is written yet: the writer refers to result and runs inside write_response
          // below, while result is still alive.
          outcome = ResultWriter([&result](JsonWriter& w) -> ResultWriteStatus {
            // Numbers keep their own text: coin amounts and 128-bit integers are never passed through a double.
            w.exact_value(result);
            return {};
          });
        }
      }
    }
    // If the result is too large, the text becomes an error while outcome still holds the writer.
    // The variant alone therefore cannot tell, and the text is searched: it counts as an error
    // when it has an error member and no result member.
    std::string text = write_response(call.id, outcome, max_response_size);
    // A result replaced for its size is an error answer as well.
    const bool is_error = std::holds_alternative<ErrorObject>(outcome) ||
                          (text.find("\"result\":") == std::string::npos && text.find("\"error\":") != std::string::npos);
    // Only the name and the outcome: parameters (passphrases among them) never reach the log.
    platform::log::debug(kMethodLoggerTarget, "rpc call", {{"method", call.method}, {"is_error", is_error}});
    return text;
  };
}

}  // namespace kirrow_core::json_rpc
