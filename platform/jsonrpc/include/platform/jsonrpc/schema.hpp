#pragma once
// JSON Schemas of the RPC types and the OpenRPC content descriptors built from them. A registry places
// every named type once as a definition and hands out references to it; the writer puts a schema's
// keywords in the published order.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace platform::jsonrpc {

using json::JsonValue;
using json::JsonWriter;


using Schema = JsonValue;  // true, false or an object

namespace schema {
Schema object();
Schema string();
Schema boolean();
Schema int32();
Schema uint8();
Schema uint16();
Schema uint32();
Schema uint64();
Schema null_type();
Schema array_of(Schema items);
// Accepts null as well.
Schema nullable(Schema s);
// Sets a member, replacing an earlier one of the same key.
void set(Schema& s, std::string_view key, JsonValue value);
// Adds a property; unless optional, appends its key to "required".
void add_property(Schema& s, std::string_view key, Schema property, bool optional);
// A string value, a string list, a boolean value and an unsigned value as plain JSON.
JsonValue text(std::string_view s);
JsonValue flag(bool b);
JsonValue number(std::uint64_t n);
JsonValue list(std::vector<JsonValue> items);
// "description" set last on the object it describes.
Schema described(Schema s, std::string_view description);
}  // namespace schema

class SchemaRegistry;

// A type whose schema becomes a definition: name (definition key), id (tells apart types sharing a name)
// and the builder of its own schema.
struct NamedType {
  std::string_view name;
  std::string_view id;
  std::function<Schema(SchemaRegistry&)> build;
};

// The "$ref" to the definition `name`. A reference is a URI fragment holding a JSON pointer: "~" and "/" take
// their pointer escapes and every byte a fragment may not hold (a blank among them) is %-escaped.
std::string definition_ref(std::string_view name);
// The definition name a "$ref" of `definition_ref`'s form points at, or nothing for any other reference.
std::optional<std::string> definition_name(std::string_view ref);

class SchemaRegistry {
 public:
  static constexpr std::string_view kDefinitionsPath = "#/components/schemas/";

  // The reference object of a named type; the first time, its definition is built and stored.
  Schema schema_of(const NamedType& type);
  // Removes and returns the definitions (ascending byte order of their names).
  std::map<std::string, Schema> collect_definitions() { return std::exchange(definitions_, {}); }

 private:
  std::map<std::string, Schema> definitions_;
  std::map<std::string, std::string, std::less<>> names_by_id_;
  std::set<std::string, std::less<>> used_names_;
  std::set<std::string, std::less<>> pending_ids_;
};

// Writes a schema with its keywords in order: "$id", "$schema", "title", "description", "type", "format",
// "properties", the others in ascending byte order, then "$defs" and "definitions".
void write_schema(JsonWriter& w, const Schema& s);
std::string schema_text(const Schema& s);
// A plain JSON value with object members in ascending byte order.
void write_sorted_value(JsonWriter& w, const JsonValue& v);

struct ContentDescriptor {
  std::string name;
  std::string summary;
  std::string description;
  bool required = false;
  Schema schema;
  bool deprecated = false;

  void write(JsonWriter& w) const;
};

// The description up to its first line feed.
std::string summary_of(std::string_view description);

// An OpenRPC 1.3.2 document: the info object, one method object per method in order (name, summary, description,
// params, result) and every named type once under components/schemas. `describe` builds method i's parameter
// and result descriptors, in that order, with the document's one registry.
struct OpenRpcInfo {
  std::string_view title;
  std::string_view description;
  std::string_view version;
};
struct OpenRpcMethod {
  std::string_view name;
  std::string_view documentation;  // the summary is its first line
  std::vector<ContentDescriptor> params;
  ContentDescriptor result;
};
void write_openrpc_document(JsonWriter& w, const OpenRpcInfo& info, std::size_t method_count,
                            const std::function<OpenRpcMethod(SchemaRegistry&, std::size_t)>& describe);

}  // namespace platform::jsonrpc
