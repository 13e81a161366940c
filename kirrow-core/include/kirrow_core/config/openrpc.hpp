#pragma once
// The OpenRPC document that `rpc.discover` answers with, built afresh on each call from the method
// documentation table, with one schema generator shared by every method so a named type is defined once.
#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace kirrow_core::config {

using platform::json::JsonValue;

// Collects the definitions of named types; a use of a named type gets a "$ref" to its definition.
class SchemaGenerator {
 public:
  static constexpr std::string_view kDefinitionsPath = "#/components/schemas/";

  // The reference schema for `name`; `build` runs only the first time the name is asked for.
  JsonValue named(const std::string& name, const std::function<JsonValue(SchemaGenerator&)>& build);
  // Takes the collected definitions, in ascending byte order of their names.
  std::map<std::string, JsonValue> take_definitions() && { return std::move(definitions_); }
  const std::map<std::string, JsonValue>& definitions() const { return definitions_; }

 private:
  std::map<std::string, JsonValue> definitions_;
};

struct ContentDescriptor {
  std::string name;
  std::string summary;
  std::string description;
  bool required = false;
  JsonValue schema;
  bool deprecated = false;
};

struct MethodDoc {
  std::string_view name;
  std::string_view help;
  std::function<std::vector<ContentDescriptor>(SchemaGenerator&)> params;
  std::function<ContentDescriptor(SchemaGenerator&)> result;
  bool deprecated = false;
};

struct OpenRpcMethod {
  std::string name;
  std::string summary;
  std::string description;
  std::vector<ContentDescriptor> params;
  ContentDescriptor result;
  bool deprecated = false;
};

struct OpenRpcInfo {
  std::string title;
  std::string description;
  std::string version;
};

struct OpenRpc {
  std::string openrpc;
  OpenRpcInfo info;
  std::vector<OpenRpcMethod> methods;
  std::map<std::string, JsonValue> schemas;  // components.schemas
  // Members in writing order; false flags and a false "required" are left out.
  JsonValue to_json() const;
};

// The wallet's methods in the order the document lists them.
extern const std::array<std::string_view, 45> kDiscoveryMethodOrder;

// The table entry of `rpc.discover` itself.
MethodDoc rpc_discover_doc();

// Summary: the trimmed help text up to its first line feed; description: the whole trimmed text.
OpenRpcMethod build_method_object(const MethodDoc& doc, SchemaGenerator& generator);
// The document over a method table (in table order).
OpenRpc build_openrpc_document(std::span<const MethodDoc> method_docs);

}  // namespace kirrow_core::config
