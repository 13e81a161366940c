#pragma once
// The wallet's method table and the per-method adapter: each method is declared by its name, group and
// ordered parameters (name, kind, required or optional); the adapter binds a call's `params` (by name when
// the text starts with "{", else by position) to those declarations and calls the registered handler. Binding
// checks only the JSON form and kind of each value; defaults and meaning belong to the handlers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/secret.hpp"
#include "kirrow_core/json_rpc/asyncop.hpp"
#include "kirrow_core/json_rpc/bind_error.hpp"
#include "kirrow_core/json_rpc/method_registration_error.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "platform/result.hpp"

namespace kirrow_core::database {
class Database;
}  // namespace kirrow_core::database

namespace kirrow_core::json_rpc {

inline constexpr const char* kMethodLoggerTarget = "kirrow_core::components::json_rpc::server::method_logger";
inline constexpr const char* kMethodsTarget = "kirrow_core::components::json_rpc::methods";

enum class ParamKind : std::uint8_t {
  Text,
  PlainText,   // the same strings as Text; a failure names "a borrowed string"
  SecretText,  // wiped when released; never quoted in a failure text or a log record
  U32,
  U64,
  I64,
  U128,
  Bool,
  Json,  // any value, null included
  OperationId,
  AmountParameter,   // an object or array, bound as the object {address, amount[, memo]}
  AccountParameter,  // an object or array, bound as the object {name, seedfp, drp32_account_index, birthday_height}
};
std::string_view kind_name(ParamKind kind);

struct ParamDecl {
  std::string_view name;
  ParamKind kind = ParamKind::Text;
  bool list = false;  // an array of `kind`
  bool optional = false;
};

enum class MethodGroup : std::uint8_t { WalletRpc, BaseRpc };

struct MethodDecl {
  std::string_view name;
  MethodGroup group = MethodGroup::WalletRpc;
  std::vector<ParamDecl> params;
  bool takes_params = true;   // false: `params` is never read
  bool immediate = false;     // rpc.discover only
  std::string_view result;    // the JSON type of the result: "string", "null", "boolean", "list", "record"
};

// The 27 methods of the `WalletRpc` group and the 18 of the `BaseRpc` group, in registration order.
std::span<const MethodDecl> wallet_rpc_methods();
std::span<const MethodDecl> base_rpc_methods();
const MethodDecl* find_declaration(std::string_view name);

struct NotGiven {};
using BoundValue = std::variant<NotGiven, std::string, platform::SecretString, std::uint32_t, std::uint64_t, std::int64_t,
                                unsigned __int128, bool, JsonValue, OperationId, std::vector<std::string>,
                                std::vector<OperationId>, std::vector<JsonValue>>;

class MethodSet;

// The bound values in declared order.
struct BoundParams {
  std::vector<BoundValue> values;
  const MethodSet* served = nullptr;  // the set the call was dispatched from, when served

  bool given(std::size_t i) const { return !std::holds_alternative<NotGiven>(values.at(i)); }
  template <class T>
  std::optional<T> take(std::size_t i) {
    auto& v = values.at(i);
    if (auto* p = std::get_if<T>(&v)) return std::move(*p);
    return std::nullopt;
  }
};

// Binds `params` (nullopt when absent or null) to the declaration; the failure's message becomes the
// data of the invalid-params error.
[[nodiscard]] platform::Result<BoundParams, BindError> bind_params(const MethodDecl& method,
                                                                   std::optional<std::string_view> params);

// A method's body over its bound values, its group context already captured.
using MethodHandler = std::function<OperationResult(BoundParams&)>;

// One group's methods, or the merged set the server serves.
class MethodSet {
 public:
  // Fails with `AlreadyRegistered` when the name is taken.
  [[nodiscard]] platform::Status<MethodRegistrationError> add(const MethodDecl& decl, MethodHandler handler);
  // Checks every name of `other` first; only when none is taken are they all moved over.
  [[nodiscard]] platform::Status<MethodRegistrationError> merge(MethodSet&& other);
  std::size_t size() const { return methods_.size(); }
  bool contains(std::string_view name) const { return methods_.find(name) != methods_.end(); }

  struct Entry {
    const MethodDecl* decl;
    MethodHandler handler;
  };
  const Entry* find(std::string_view name) const;

 private:
  std::map<std::string, Entry, std::less<>> methods_;
};

// The OpenRPC document: the methods of `served` (all declared methods when none) in the document's fixed
// order, each with its parameter descriptors and result schema, and the record schemas they reach.
JsonValue discovery_document(const MethodSet* served = nullptr);

// Registers `rpc.discover` (immediate, no parameters) and the three operation methods over `queue` into a
// `WalletRpc` set.
[[nodiscard]] platform::Status<MethodRegistrationError> add_discovery_method(MethodSet& wallet_rpc);
[[nodiscard]] platform::Status<MethodRegistrationError> add_operation_methods(MethodSet& wallet_rpc,
                                                                              std::shared_ptr<OperationQueue> queue);

// The help of one method or, without a command, the method names one per line; `stop` only on regtest.
std::string help_text(bool regtest, std::optional<std::string_view> command);
// A method's help text (empty for an unknown name).
std::string_view method_help(std::string_view method);
// The description of a method's parameter, shared by its help text and its discovery descriptor.
std::string_view parameter_description(std::string_view method, std::string_view param);
// The description a parameter's discovery descriptor carries: the same text but where a descriptor has its own.
std::string_view descriptor_description(std::string_view method, std::string_view param);
// `help` takes a pooled connection of `db` for each call and reads the network kind from it.
[[nodiscard]] platform::Status<MethodRegistrationError> add_help_method(MethodSet& wallet_rpc, const database::Database& db);

// The per-call stack the server runs for each decoded call: the method logger, the call compatibility
// layer (an invalid-params failure becomes -8 with its explanation, "No more params" excepted), the
// adapter and the handler. An unknown method is answered -32601 here, so it is logged too.
platform::jsonrpc::CallHandler make_call_handler(std::shared_ptr<const MethodSet> methods);

// For a body that is about to record a transaction it will then send (whatever follows runs to its end even
// when the request's time limit passes): from here on the time-out answer of the request names `txid`.
// False when the request has already been answered with a plain time-out: the body must then stop without
// recording it. To be called on the thread that runs the body (the request is found through it); outside a
// served request it always succeeds.
[[nodiscard]] bool announce_transaction(std::string_view txid);

}  // namespace kirrow_core::json_rpc
