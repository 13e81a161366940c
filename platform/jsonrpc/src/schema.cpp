/*
 * Builds JSON Schemas as JsonValue trees and writes them, with a fixed key order, into an OpenRPC
 * document. Small builder functions assemble the schemas; a named type goes through
 * SchemaRegistry::schema_of, which stores its body once and hands back a `$ref`. Describing the
 * methods fills the registry, so write_openrpc_document writes its definitions only after the last
 * method. The writers sort object keys, which makes the text independent of the order in which
 * keywords were set.
 */
#include "platform/jsonrpc/schema.hpp"

#include <algorithm>

#include "platform/panic.hpp"

namespace platform::jsonrpc {

using namespace platform::json;

using Kind = JsonValue::Kind;

namespace schema {

JsonValue text(std::string_view s) {
  JsonValue v;
  v.kind = Kind::String;
  v.string = std::string(s);
  return v;
}
JsonValue flag(bool b) {
  JsonValue v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}
JsonValue number(std::uint64_t n) {
  JsonValue v;
  v.kind = Kind::UInt;
  v.uint = n;
  return v;
}
JsonValue list(std::vector<JsonValue> items) {
  JsonValue v;
  v.kind = Kind::Array;
  v.array = std::move(items);
  return v;
}

Schema object() {
  Schema s;
  s.kind = Kind::Object;
  return s;
}

// Replaces the value of an existing key in place, so a key set twice still occurs once. Panics
// unless `s` is an object; boolean schemas therefore cannot be extended through this or the
// helpers built on it.
void set(Schema& s, std::string_view key, JsonValue value) {
  if (s.kind != Kind::Object) platform::panic("schema step on a value that is not a schema object");
  for (auto& [k, v] : s.object)
    if (k == key) {
      v = std::move(value);
      return;
    }
  s.object.emplace_back(std::string(key), std::move(value));
}

namespace {
Schema typed(std::string_view type) {
  Schema s = object();
  set(s, "type", text(type));
  return s;
}
// The bounds are optional: uint8 gets minimum 0 and maximum 255, while int32 gets neither.
Schema integer(std::string_view format, std::optional<std::uint64_t> max, bool min_zero) {
  Schema s = typed("integer");
  set(s, "format", text(format));
  if (min_zero) set(s, "minimum", number(0));
  if (max) set(s, "maximum", number(*max));
  return s;
}
// The pointer leads into s.object, so treat it as invalid once a key has been added to `s`. Null
// means the key is absent.
JsonValue* member(Schema& s, std::string_view key) {
  for (auto& [k, v] : s.object)
    if (k == key) return &v;
  return nullptr;
}
}  // namespace

Schema string() { return typed("string"); }
Schema boolean() { return typed("boolean"); }
Schema int32() { return integer("int32", std::nullopt, false); }
Schema uint8() { return integer("uint8", 255, true); }
Schema uint16() { return integer("uint16", 65535, true); }
// This width and the next set no maximum; only the format tells them apart.
Schema uint32() { return integer("uint32", std::nullopt, true); }
Schema uint64() { return integer("uint64", std::nullopt, true); }
Schema null_type() { return typed("null"); }

Schema array_of(Schema items) {
  Schema s = typed("array");
  set(s, "items", std::move(items));
  return s;
}

Schema nullable(Schema s) {
  // A `true` schema already accepts null. A `false` one accepts nothing, so its nullable form
  // accepts null alone.
  if (s.kind == Kind::Bool) return s.boolean ? s : null_type();
  // These keywords constrain the value on their own, so widening a `type` beside them would not
  // let null through; such schemas are wrapped instead.
  const bool composite = member(s, "$ref") || member(s, "if") || member(s, "allOf") || member(s, "anyOf") || member(s, "oneOf");
  if (composite) {
    // A lone `anyOf` that already has a plain null alternative is returned unchanged, so a second
    // call does not nest another wrapper.
    if (s.object.size() == 1 && s.object[0].first == "anyOf" && s.object[0].second.kind == Kind::Array) {
      for (const auto& alt : s.object[0].second.array)
        if (alt.kind == Kind::Object && alt.object.size() == 1 && alt.object[0].first == "type" &&
            alt.object[0].second.kind == Kind::String && alt.object[0].second.string == "null")
          return s;
    }
    // `{"$ref":X}` becomes `{"anyOf":[{"$ref":X},{"type":"null"}]}`.
    Schema out = object();
    set(out, "anyOf", list({std::move(s), null_type()}));
    return out;
  }
  if (JsonValue* t = member(s, "type")) {
    // `"string"` becomes `["string","null"]`, and `"null"` stays as it is. A list of types gains
    // "null" only if it lacks it, and a schema without `type` is returned unchanged.
    if (t->kind == Kind::String && t->string != "null") {
      *t = list({text(t->string), text("null")});
    } else if (t->kind == Kind::Array) {
      bool has_null = std::any_of(t->array.begin(), t->array.end(),
                                  [](const JsonValue& e) { return e.kind == Kind::String && e.string == "null"; });
      if (!has_null) t->array.push_back(text("null"));
    }
  }
  return s;
}

// Creates `properties` and `required` on first use. An optional property is left out of
// `required`, so a schema whose properties are all optional has no such key.
void add_property(Schema& s, std::string_view key, Schema property, bool optional) {
  JsonValue* props = member(s, "properties");
  if (!props) {
    set(s, "properties", object());
    // Looked up again because the null result from before does not refer to the member just added.
    props = member(s, "properties");
  }
  if (props->kind == Kind::Object) set(*props, key, std::move(property));
  if (optional) return;
  JsonValue* req = member(s, "required");
  if (!req) {
    set(s, "required", list({}));
    req = member(s, "required");
  }
  if (req->kind == Kind::Array) req->array.push_back(text(key));
}

Schema described(Schema s, std::string_view description) {
  set(s, "description", text(description));
  return s;
}

}  // namespace schema

namespace {

// Bytes a URI fragment holds as they are: unreserved, sub-delims, ":", "@", "/" and "?".
bool fragment_byte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The set contains '~' and '/', but definition_ref escapes both before asking, since they have a
  // meaning of their own in a JSON Pointer.
  return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Escapes a name for use as one JSON Pointer step within a URI fragment. `A/B C` gives `A~1B%20C`
// after the definitions path: the slash becomes `~1`, and the space, byte 0x20, becomes `%20`.
std::string definition_ref(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(SchemaRegistry::kDefinitionsPath);
  for (const char ch : name) {
    // Made unsigned because a plain char may be negative for bytes from 0x80 up, and the shift
    // below would then index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '~') {
      out += "~0";
    } else if (ch == '/') {
      out += "~1";
    } else if (fragment_byte(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// Undoes definition_ref. The result is empty when the reference lies outside the definitions path,
// goes deeper than one step, or holds an incomplete or invalid escape.
std::optional<std::string> definition_name(std::string_view ref) {
  if (!ref.starts_with(SchemaRegistry::kDefinitionsPath)) return std::nullopt;
  ref.remove_prefix(SchemaRegistry::kDefinitionsPath.size());
  std::string out;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    const char ch = ref[i];
    if (ch == '/') return std::nullopt;  // deeper than a definition
    if (ch == '%') {
      // Both digits must lie within the text. A bad first digit forces `lo` to -1 as well, so one
      // test covers both. `%3C` gives 3 * 16 + 12 = 60, which is '<'.
      const int hi = i + 2 < ref.size() ? hex_digit(ref[i + 1]) : -1;
      const int lo = hi >= 0 ? hex_digit(ref[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (ch == '~') {
      if (i + 1 >= ref.size() || (ref[i + 1] != '0' && ref[i + 1] != '1')) return std::nullopt;
      out += ref[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += ch;
    }
  }
  return out;
}

// Types are told apart by id, not by name. The first type called `Foo` keeps that name, a second
// with another id becomes `Foo2`, a third `Foo3`, and later calls with the same id reuse the name
// chosen first.
Schema SchemaRegistry::schema_of(const NamedType& type) {
  std::string name;
  if (auto it = names_by_id_.find(type.id); it != names_by_id_.end()) {
    name = it->second;
  } else {
    name = std::string(type.name);
    for (int n = 2; used_names_.count(name); ++n) name = std::string(type.name) + std::to_string(n);
    used_names_.insert(name);
    names_by_id_.emplace(std::string(type.id), name);
  }
  // The name is fixed and the id marked pending before build() runs, because build() receives this
  // registry and may ask for the same type again. A recursive type then gets just its `$ref`
  // instead of endless recursion.
  if (!definitions_.count(name) && !pending_ids_.count(type.id)) {
    pending_ids_.insert(std::string(type.id));
    Schema def = type.build(*this);
    pending_ids_.erase(std::string(type.id));
    definitions_.emplace(name, std::move(def));
  }
  Schema ref = schema::object();
  schema::set(ref, "$ref", schema::text(definition_ref(name)));
  return ref;
}

void write_sorted_value(JsonWriter& w, const JsonValue& v) { w.sorted_value(v); }

namespace {

bool plain_keyword(std::string_view k) { return k == "examples" || k == "default" || k.substr(0, 2) == "x-"; }
bool schema_map_keyword(std::string_view k) {
  return k == "properties" || k == "patternProperties" || k == "dependentSchemas" || k == "$defs" || k == "definitions";
}

// Chooses how a keyword's value is ordered. Examples, defaults and `x-` extensions are data, so a
// key such as "type" inside them gets no special place. In maps like `properties` the keys are
// names rather than keywords: they are sorted plainly, and only their values are written as
// schemas.
void write_keyword_value(JsonWriter& w, std::string_view key, const JsonValue& v) {
  if (plain_keyword(key)) {
    write_sorted_value(w, v);
  } else if (schema_map_keyword(key) && v.kind == Kind::Object) {
    std::vector<const std::pair<std::string, JsonValue>*> members;
    for (const auto& m : v.object) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    w.begin_object();
    for (const auto* m : members) {
      w.key(m->first);
      write_schema(w, m->second);
    }
    w.end_object();
  } else {
    // Covers scalars and arrays too; write_schema passes scalars through and keeps the order of
    // array elements.
    write_schema(w, v);
  }
}

}  // namespace

// Writes the leading keywords in the order listed, then the rest sorted by name, then the
// definitions. An object holding `required`, `$ref` and `type` comes out as `type`, `$ref`,
// `required`.
void write_schema(JsonWriter& w, const Schema& s) {
  if (s.kind == Kind::Array) {
    w.begin_array();
    for (const auto& e : s.array) write_schema(w, e);
    w.end_array();
    return;
  }
  if (s.kind != Kind::Object) {
    w.value(s);
    return;
  }
  static constexpr std::string_view leading[] = {"$id", "$schema", "title", "description", "type", "format", "properties"};
  static constexpr std::string_view trailing[] = {"$defs", "definitions"};
  auto find = [&](std::string_view k) -> const JsonValue* { return s.find(k); };
  w.begin_object();
  for (auto k : leading)
    if (const JsonValue* v = find(k)) {
      w.key(k);
      write_keyword_value(w, k, *v);
    }
  std::vector<const std::pair<std::string, JsonValue>*> rest;
  for (const auto& m : s.object) {
    // Keywords with a fixed place are kept out of `rest`, or they would be written twice.
    const bool special = std::find(std::begin(leading), std::end(leading), m.first) != std::end(leading) ||
                         std::find(std::begin(trailing), std::end(trailing), m.first) != std::end(trailing);
    if (!special) rest.push_back(&m);
  }
  std::stable_sort(rest.begin(), rest.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* m : rest) {
    w.key(m->first);
    write_keyword_value(w, m->first, m->second);
  }
  for (auto k : trailing)
    if (const JsonValue* v = find(k)) {
      w.key(k);
      write_keyword_value(w, k, *v);
    }
  w.end_object();
}

std::string schema_text(const Schema& s) {
  JsonWriter w;
  write_schema(w, s);
  return std::move(w).take();
}

std::string summary_of(std::string_view description) {
  // Without a newline, find() gives npos and substr() returns the whole text.
  return std::string(description.substr(0, description.find('\n')));
}

void ContentDescriptor::write(JsonWriter& w) const {
  w.begin_object();
  w.key("name");
  w.string(name);
  w.key("summary");
  w.string(summary);
  w.key("description");
  w.string(description);
  // Written only when true, as is `deprecated` below; leaving the key out stands for false.
  if (required) {
    w.key("required");
    w.boolean(true);
  }
  w.key("schema");
  write_schema(w, schema);
  if (deprecated) {
    w.key("deprecated");
    w.boolean(true);
  }
  w.end_object();
}

// Calls `describe` once for each index, in ascending order, with one registry for all methods.
// Types used by several methods thus share a definition, and the numbers added to clashing names
// follow the order of the methods.
void write_openrpc_document(JsonWriter& w, const OpenRpcInfo& info, std::size_t method_count,
                            const std::function<OpenRpcMethod(SchemaRegistry&, std::size_t)>& describe) {
  SchemaRegistry reg;
  w.begin_object();
  w.key("openrpc");
  w.string("1.3.2");
  w.key("info");
  w.begin_object();
  w.key("title");
  w.string(info.title);
  w.key("description");
  w.string(info.description);
  w.key("version");
  w.string(info.version);
  w.end_object();
  w.key("methods");
  w.begin_array();
  for (std::size_t i = 0; i < method_count; ++i) {
    const OpenRpcMethod m = describe(reg, i);
    w.begin_object();
    w.key("name");
    w.string(m.name);
    w.key("summary");
    w.string(summary_of(m.documentation));
    w.key("description");
    w.string(m.documentation);
    w.key("params");
    w.begin_array();
    for (const auto& d : m.params) d.write(w);
    w.end_array();
    w.key("result");
    m.result.write(w);
    w.end_object();
  }
  w.end_array();
  w.key("components");
  w.begin_object();
  w.key("schemas");
  w.begin_object();
  // Has to follow the method loop, since the references written there point to definitions that
  // `describe` was still registering.
  for (const auto& [name, schema] : reg.collect_definitions()) {
    w.key(name);
    write_schema(w, schema);
  }
  w.end_object();
  w.end_object();
  w.end_object();
}

}  // namespace platform::jsonrpc
