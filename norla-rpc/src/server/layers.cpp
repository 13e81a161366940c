/*
 * Builds the chain of handlers that a call passes on its way to the method table. A call goes
 * through compatibility, metrics and tracing to dispatch, and the response text returns in the
 * opposite order. The layers learn how a call ended by reading that text with response_outcome,
 * not from a separate status. Since compatibility is outermost, spans and counters show the
 * original error code while the caller receives the rewritten one.
 */
#include "norla_rpc/server/layers.hpp"

#include <chrono>
#include <unordered_map>

#include "norla_rpc/json.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace norla_rpc::server {

MethodNames method_names_of(const MethodTable& table) {
  auto names = std::make_shared<std::unordered_set<std::string>>();
  for (auto& n : table.names()) names->insert(std::move(n));
  return names;
}

// Unlisted names all share one label, so callers cannot create new metric series by inventing
// methods. The view returned for a listed name points into the set and is valid only while the set
// lives.
std::string_view method_label(const MethodNames& names, std::string_view method) {
  if (names) {
    auto it = names->find(std::string(method));
    if (it != names->end()) return *it;
  }
  return "unknown";
}

// ---- outcome of a response text ----

namespace {

// Yields a code only if it fits 32 bits: -32602 passes, 3000000000 gives none.
std::optional<std::int32_t> as_code(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::UInt && v.uint <= static_cast<std::uint64_t>(INT32_MAX))
    return static_cast<std::int32_t>(v.uint);
  if (v.kind == JsonValue::Kind::Int && v.sint >= INT32_MIN) return static_cast<std::int32_t>(v.sint);
  return std::nullopt;
}

}  // namespace

// Tries the fixed prefix first to avoid parsing a large result. For
// {"jsonrpc":"2.0","id":7,"error":{"code":-32601 and so on, skip_value consumes the 7, the rest
// starts with the error prefix, and the outcome is {false, -32601}. Text that departs from this
// shape falls through to a full parse.
CallOutcome response_outcome(std::string_view response) {
  // The framework's own shape first: {"jsonrpc":"2.0","id":<id>,"result"... or ,"error":{"code":N...
  constexpr std::string_view kPrefix = R"({"jsonrpc":"2.0","id":)";
  if (response.starts_with(kPrefix)) {
    JsonReader r(response.substr(kPrefix.size()));
    if (r.skip_value().ok()) {
      const auto rest = response.substr(kPrefix.size() + r.offset());
      if (rest.starts_with(R"(,"result":)")) return {true, 0};
      constexpr std::string_view kError = R"(,"error":{"code":)";
      if (rest.starts_with(kError)) {
        JsonReader c(rest.substr(kError.size()));
        auto v = c.read_value();
        if (v.ok())
          if (auto code = as_code(v.value())) return {false, *code};
      }
    }
  }
  auto doc = parse_json(response);
  // Text that is not a JSON object, such as a batch array, counts as a success.
  if (!doc.ok() || doc.value().kind != JsonValue::Kind::Object) return {true, 0};
  const JsonValue* error = doc.value().find("error");
  if (error == nullptr || error->is_null()) return {true, 0};
  const JsonValue* code = error->find("code");
  // An error without a code, or with one outside 32 bits, is reported as an internal error so that
  // it still counts as a failure.
  if (code == nullptr) return {false, error_code::kInternalError};
  return {false, as_code(*code).value_or(error_code::kInternalError)};
}

// ---- dispatch ----

CallHandler method_dispatch(std::shared_ptr<const MethodTable> table) {
  return [table = std::move(table)](const Call& call, std::size_t max_response) -> std::optional<std::string> {
    auto text = table->call_blocking(call, max_response);
    // An empty answer from the table becomes a method-not-found error under the call's id, so this
    // handler always returns text.
    if (!text) return write_error_response(call.id, ErrorObject::of(error_code::kMethodNotFound));
    return text;
  };
}

// ---- tracing ----

CallHandler rpc_tracing(CallHandler next, MethodNames names, SpanSink sink) {
  return [next = std::move(next), names = std::move(names), sink = std::move(sink)](
             const Call& call, std::size_t max_response) -> std::optional<std::string> {
    RpcSpan closed;
    closed.method = std::string(method_label(names, call.method));
    const platform::log::Span span(platform::log::Level::Info, kTracingTarget, RpcSpan::kName,
                                   {{"otel.kind", "server"},
                                    {"rpc.method", closed.method},
                                    {"rpc.system", "jsonrpc"},
                                    platform::log::Field::empty("otel.status_code"),
                                    platform::log::Field::empty("rpc.error_code")});
    std::optional<std::string> response;
    {
      // The guard's scope ends with the call, so the span is no longer entered while the outcome
      // is read, yet it is still open to take the status fields.
      const platform::log::SpanGuard entered = span.enter();
      response = next(call, max_response);
    }
    // Reading the outcome costs a scan of the response, so it is skipped when neither the span nor
    // the sink would use it.
    if (response && (span.is_enabled() || sink)) {
      const auto outcome = response_outcome(*response);
      if (!outcome.success) {
        closed.error_code = outcome.error_code;
        span.record({{"otel.status_code", "ERROR"}, {"rpc.error_code", outcome.error_code}});
      }
    }
    if (sink) sink(closed);
    return response;
  };
}

// ---- metrics ----

namespace {

struct MethodSeries {
  platform::metrics::Counter success;
  platform::metrics::Counter error;
  platform::metrics::Histogram duration;
};

// The per-method handles are created once, when the layer is built. The map is not changed
// afterwards, so concurrent calls look it up without a lock.
struct MetricHandles {
  platform::metrics::Gauge active = platform::metrics::gauge("rpc.active_requests");
  std::unordered_map<std::string, MethodSeries> by_label;

  explicit MetricHandles(const MethodNames& names) {
    auto add = [&](const std::string& label) {
      by_label.emplace(label, MethodSeries{
                                  platform::metrics::counter("rpc.requests.total", {{"method", label}, {"status", "success"}}),
                                  platform::metrics::counter("rpc.requests.total", {{"method", label}, {"status", "error"}}),
                                  platform::metrics::histogram("rpc.request.duration_seconds", {{"method", label}}),
                              });
    };
    if (names)
      for (const auto& n : *names) add(n);
    // Needed because the lookup uses at(), which would throw for a method outside the set.
    add("unknown");
  }
};

}  // namespace

CallHandler rpc_metrics(CallHandler next, MethodNames names) {
  auto handles = std::make_shared<const MetricHandles>(names);
  return [next = std::move(next), names = std::move(names), handles](
             const Call& call, std::size_t max_response) -> std::optional<std::string> {
    const std::string_view label = method_label(names, call.method);
    handles->active.add(1);
    // Taken out again even when the call unwinds.
    struct Active {
      const platform::metrics::Gauge& g;
      ~Active() { g.add(-1); }
    } active{handles->active};
    // The duration covers the inner layers and also the reading of the outcome below.
    const auto start = std::chrono::steady_clock::now();
    auto response = next(call, max_response);
    const auto outcome = response ? response_outcome(*response) : CallOutcome{};
    const auto& series = handles->by_label.at(std::string(label));
    (outcome.success ? series.success : series.error).increment();
    series.duration.record(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!outcome.success) {
      const std::string code = std::to_string(outcome.error_code);
      platform::metrics::increment_counter("rpc.errors.total", {{"method", label}, {"error_code", code}});
    }
    return response;
  };
}

// ---- call compatibility ----

CallHandler rpc_call_compatibility(CallHandler next) {
  return [next = std::move(next)](const Call& call, std::size_t max_response) -> std::optional<std::string> {
    const RequestId id = call.id;
    auto response = next(call, max_response);
    if (!response) return response;
    const auto outcome = response_outcome(*response);
    if (outcome.success || outcome.error_code != error_code::kInvalidParams) return response;
    auto doc = parse_json(*response);
    if (!doc.ok()) return response;
    const JsonValue* error = doc.value().find("error");
    if (error == nullptr) return response;
    JsonWriter w;
    // Writing the error member out again gives read_error_object text of its own to parse, so what
    // it reads besides the code is carried over.
    w.value(*error);
    auto read = read_error_object(w.str());
    if (!read.ok()) return response;
    ErrorObject rewritten = std::move(read).value();
    rewritten.code = kLegacyMiscErrorCode;
    return write_error_response(id, rewritten);
  };
}

CallHandler layered_call_handler(std::shared_ptr<const MethodTable> table, MethodNames names, SpanSink sink) {
  // Built in its own statement because names is copied here and moved from in the next one.
  auto traced = rpc_tracing(method_dispatch(std::move(table)), names, std::move(sink));
  return rpc_call_compatibility(rpc_metrics(std::move(traced), std::move(names)));
}

}  // namespace norla_rpc::server
