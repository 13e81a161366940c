// Binding of a call's `params` to a method's declared parameters, by name or by position.
#include <limits>

#include "kirrow_core/json_rpc/methods.hpp"
#include "platform/log.hpp"
#include "platform/secure.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;

// Turns the raw `params` text of a call into typed values, one slot per declared parameter in
// declaration order. bind_params picks the route by the first character: `{` goes to bind_named,
// the rest to bind_positional. Both read one JSON value at a time, check how deeply it nests and
// hand it to convert_decl, which runs convert on the value or on the elements of a list;
// bind_record handles payments and accounts. A conversion failure carries no position: the binders
// add it, since only they know how far the text was read. An optional parameter given as null is
// treated as absent.
std::string_view kind_name(ParamKind kind) {
  switch (kind) {
    case ParamKind::Text: return "text";
    case ParamKind::PlainText: return "plain text";
    case ParamKind::SecretText: return "secret text";
    case ParamKind::U32: return "u32";
    case ParamKind::U64: return "u64";
    case ParamKind::I64: return "i64";
    case ParamKind::U128: return "u128";
    case ParamKind::Bool: return "a boolean";
    case ParamKind::Json: return "any valid JSON value";
    case ParamKind::OperationId: return "an operation ID";
    case ParamKind::AmountParameter: return "struct AmountParameter";
    case ParamKind::AccountParameter: return "struct AccountParameter";
  }
  return "text";
}

namespace {

// Stands in for a secret's value in type and range errors, and for the leftover text of a
// positional call to a method that declares a secret.
constexpr std::string_view kRedacted = "<redacted>";

// Why one value is refused by its kind, before the reader's position is added.
namespace convert_error {
// `found` is the value as shown (redacted for a secret); `expected` what the kind takes.
struct InvalidType {
  static constexpr std::string_view kName = "InvalidType";
  std::string found;
  std::string expected;
  std::string message() const { return "invalid type: " + found + ", expected " + expected; }
  // Leaves out `found`, so the value that was sent appears in message() and not here.
  std::string debug() const { return "InvalidType { expected: " + debug_quote(expected) + " }"; }
};
// An integer outside the kind's range; `integer` is its text (redacted for a secret).
struct InvalidValue {
  static constexpr std::string_view kName = "InvalidValue";
  std::string integer;
  std::string expected;
  std::string message() const { return "invalid value: integer `" + integer + "`, expected " + expected; }
  std::string debug() const { return "InvalidValue { expected: " + debug_quote(expected) + " }"; }
};
struct NumberOutOfRange {
  static constexpr std::string_view kName = "NumberOutOfRange";
  std::string message() const { return "number out of range"; }
};
struct InvalidNumber {
  static constexpr std::string_view kName = "InvalidNumber";
  std::string message() const { return "invalid number"; }
};
// A 128-bit integer followed by a fraction or an exponent: the reader stops after the digits, so each form
// reports what it finds there instead (a position reports trailing characters).
struct DigitsThenMore {
  static constexpr std::string_view kName = "DigitsThenMore";
  std::string message() const { return "trailing characters"; }
};
struct BadOperationId {
  static constexpr std::string_view kName = "BadOperationId";
  std::string code;
  std::string text;
  std::string message() const { return "code " + code + ": " + text; }
};
// A record given as an array with too few elements.
struct RecordLength {
  static constexpr std::string_view kName = "RecordLength";
  std::size_t given;
  // A view, not a copy: it is filled from kind_name, whose literals live as long as the program.
  std::string_view record;
  // Counts optional members too. A payment given as `["x"]` reports "invalid length 1, expected
  // struct AmountParameter with 3 elements".
  std::size_t members;
  std::string message() const {
    return "invalid length " + std::to_string(given) + ", expected " + std::string(record) + " with " +
           std::to_string(members) + " elements";
  }
  std::string debug() const {
    return "RecordLength { given: " + std::to_string(given) + ", members: " + std::to_string(members) + " }";
  }
};
// A record given as an array with more elements than members.
struct TrailingElements {
  static constexpr std::string_view kName = "TrailingElements";
  std::string message() const { return "trailing characters"; }
};
struct UnknownField {
  static constexpr std::string_view kName = "UnknownField";
  std::string key;
  // The list spells out the members of a payment, because bind_record raises this error for
  // payments and not for accounts. It must change together with kAmount.
  std::string message() const { return "unknown field `" + key + "`, expected one of `address`, `amount`, `memo`"; }
};
struct DuplicateField {
  static constexpr std::string_view kName = "DuplicateField";
  std::string key;
  std::string message() const { return "duplicate field `" + key + "`"; }
};
struct MissingField {
  static constexpr std::string_view kName = "MissingField";
  // Points into the static member tables of bind_record, so it stays valid after that call
  // returns.
  std::string_view name;
  std::string message() const { return "missing field `" + std::string(name) + "`"; }
};
}  // namespace convert_error

using ConvertError =
    platform::ErrorKinds<convert_error::InvalidType, convert_error::InvalidValue, convert_error::NumberOutOfRange,
                         convert_error::InvalidNumber, convert_error::DigitsThenMore, convert_error::BadOperationId,
                         convert_error::RecordLength, convert_error::TrailingElements, convert_error::UnknownField,
                         convert_error::DuplicateField, convert_error::MissingField>;
namespace ce = convert_error;

// Expects text that already contains its position; nothing is added here.
platform::Err<BindError> invalid(std::string located) {
  return platform::err(BindError(bind_error::Invalid{std::move(located)}));
}
platform::Err<BindError> invalid(const platform::JsonError& e) { return invalid(e.message()); }

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns s.size() when only blanks are left, so callers must compare the result with the size
// before indexing.
std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

// The wording used in error texts. It differs from kind_name, which also feeds the log, for the
// kinds that arrive as JSON strings: a bad operation ID is reported as "expected a string", not
// "expected an operation ID".
std::string expected_of(ParamKind kind) {
  switch (kind) {
    case ParamKind::Text:
    case ParamKind::SecretText:
    case ParamKind::OperationId: return "a string";
    // Read like text; only its failure names it apart.
    case ParamKind::PlainText: return "a borrowed string";
    default: return std::string(kind_name(kind));
  }
}

// The digits of a non-negative integer value (a 64-bit one, or a longer one kept as its text).
std::optional<unsigned __int128> integer_u128(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::UInt) return v.uint;
  if (v.kind != JsonValue::Kind::Float) return std::nullopt;
  const std::string_view t = v.number_text();
  // 2^128 - 1 has 39 digits, so longer text cannot fit. The cap also lets the division test below
  // catch each overflow, as the value before the last digit is below 10^38 and has not wrapped.
  if (t.empty() || t.size() > 39) return std::nullopt;
  unsigned __int128 n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned __int128 next = n * 10 + static_cast<unsigned>(c - '0');
    // For 2^128 itself, ending in ...211456, the last step wraps `next` to 0, and 0 / 10 no longer
    // gives back the earlier digits.
    if (next / 10 != n) return std::nullopt;  // wrapped past 2^128 - 1
    n = next;
  }
  return n;
}

std::string describe(const JsonValue& v, bool secret) {
  return secret ? std::string(kRedacted) : describe_unexpected(v);
}

std::string integer_text(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::UInt) return std::to_string(v.uint);
  if (v.kind == JsonValue::Kind::Int) return std::to_string(v.sint);
  return std::string(v.number_text());
}

// Declared ahead because convert and bind_record call each other. The recursion goes one level
// deep: no member in the tables is itself a record.
platform::Result<BoundValue, ConvertError> convert(ParamKind kind, JsonValue v);

// One row of a record's table. The row's place in the table is both its index in the array form
// and its place in the resulting object.
struct RecordMember {
  std::string_view name;
  ParamKind kind;
  bool optional;
};

// One payment or one account to recover, given as an object (by member name) or an array (by position),
// checked member by member and handed on as the object of its members in declaration order.
platform::Result<JsonValue, ConvertError> bind_record(ParamKind kind, JsonValue v) {
  static const RecordMember kAmount[] = {
      {"address", ParamKind::Text, false}, {"amount", ParamKind::Json, false}, {"memo", ParamKind::Text, true}};
  static const RecordMember kAccount[] = {{"name", ParamKind::PlainText, false},
                                          {"seedfp", ParamKind::PlainText, false},
                                          {"drp32_account_index", ParamKind::U32, false},
                                          {"birthday_height", ParamKind::U32, false}};
  const bool amount = kind == ParamKind::AmountParameter;
  // A kind other than AmountParameter is read with the account table, so the caller must pass only
  // the two record kinds.
  const std::span<const RecordMember> members = amount ? std::span<const RecordMember>(kAmount)
                                                       : std::span<const RecordMember>(kAccount);
  // Runs parallel to `members`. An empty entry means the member was not given, which differs from
  // a JSON null that was given.
  std::vector<std::optional<JsonValue>> given(members.size());
  if (v.kind == JsonValue::Kind::Array) {
    // Only `memo` may be left off the end, so a payment takes 2 or 3 elements and an account
    // exactly 4. These numbers must follow the tables above.
    const std::size_t required = amount ? 2 : 4;
    if (v.array.size() < required)
      return platform::err(ConvertError(ce::RecordLength{v.array.size(), kind_name(kind), members.size()}));
    if (v.array.size() > members.size()) return platform::err(ConvertError(ce::TrailingElements{}));
    for (std::size_t i = 0; i < v.array.size(); ++i) given[i] = std::move(v.array[i]);
  } else {
    // convert has already refused values that are neither arrays nor objects, so this branch sees
    // an object.
    for (auto& [key, value] : v.object) {
      std::optional<std::size_t> index;
      for (std::size_t i = 0; i < members.size(); ++i)
        if (key == members[i].name) index = i;
      if (!index) {
        // A payment names only its three members; an account skips what it does not know.
        if (amount) return platform::err(ConvertError(ce::UnknownField{key}));
        continue;
      }
      // Tested on presence, not on value, so a second `memo` is a duplicate even when the first
      // one was null.
      if (given[*index]) return platform::err(ConvertError(ce::DuplicateField{key}));
      given[*index] = std::move(value);
    }
  }
  std::vector<std::pair<std::string, JsonValue>> out;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const RecordMember& m = members[i];
    // A null `memo` is dropped from the result just like a missing one. A null in a required
    // member passes this test and is judged by its kind below.
    if (!given[i] || (m.optional && given[i]->is_null())) {
      if (!m.optional) return platform::err(ConvertError(ce::MissingField{m.name}));
      continue;
    }
    // The amount of a payment is handed on as it came, whatever its JSON type; whoever consumes
    // the record has to validate it.
    if (m.kind != ParamKind::Json) {
      // A copy is checked, because convert consumes its argument and the original is still needed
      // for the output. The converted value is dropped; only the verdict counts.
      auto checked = convert(m.kind, *given[i]);
      if (!checked.ok()) return platform::err(std::move(checked).error());
    }
    out.emplace_back(std::string(m.name), std::move(*given[i]));
  }
  return json_object(std::move(out));
}

// Converts one element to its kind; the failure is the reader's report without the position.
platform::Result<BoundValue, ConvertError> convert(ParamKind kind, JsonValue v) {
  using K = JsonValue::Kind;
  // Only the secret's own value is hidden; a wrong value of another parameter is shown as usual.
  const bool secret = kind == ParamKind::SecretText;
  // Both error lambdas read `v` by reference when called, so they must run before a case moves `v`
  // away.
  auto type_error = [&]() -> platform::Result<BoundValue, ConvertError> {
    return platform::err(ConvertError(ce::InvalidType{describe(v, secret), expected_of(kind)}));
  };
  auto range_error = [&]() -> platform::Result<BoundValue, ConvertError> {
    return platform::err(
        ConvertError(ce::InvalidValue{secret ? std::string(kRedacted) : integer_text(v), expected_of(kind)}));
  };
  // An integer beyond the 64-bit range is read as a floating-point value, so it gets the type error.
  const bool integer = v.kind == K::UInt || v.kind == K::Int;
  switch (kind) {
    case ParamKind::Text:
    case ParamKind::PlainText:
      if (v.kind != K::String) return type_error();
      return BoundValue(std::move(v.string));
    case ParamKind::SecretText: {
      if (v.kind != K::String) return type_error();
      // The wipe has to come after the SecretString is built, since that reads the same buffer. It
      // clears this function's own `v`, which is why callers move the value in.
      BoundValue out{platform::SecretString(v.string)};
      platform::secure_wipe(v.string.data(), v.string.size());
      return out;
    }
    case ParamKind::U32:
      if (v.kind == K::UInt && v.uint <= std::numeric_limits<std::uint32_t>::max())
        return BoundValue(static_cast<std::uint32_t>(v.uint));
      return integer ? range_error() : type_error();
    case ParamKind::U64:
      if (v.kind == K::UInt) return BoundValue(v.uint);
      return integer ? range_error() : type_error();
    case ParamKind::I64:
      // The bound is tested on the unsigned side before the cast: 9223372036854775807 passes, one
      // more is a range error. Negative numbers arrive as Int and need no test.
      if (v.kind == K::UInt && v.uint <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return BoundValue(static_cast<std::int64_t>(v.uint));
      if (v.kind == K::Int) return BoundValue(v.sint);
      return integer ? range_error() : type_error();
    case ParamKind::U128: {
      // Digits only: a sign or too many digits is out of range, any other value is no number.
      if (auto n = integer_u128(v)) return BoundValue(*n);
      if (v.kind == K::Int) return platform::err(ConvertError(ce::NumberOutOfRange{}));
      if (v.kind != K::Float) return platform::err(ConvertError(ce::InvalidNumber{}));
      const std::string_view t = v.number_text();
      // The sign is looked at before the fraction, so -1.5 is out of range while 1.5 is reported
      // as digits followed by more.
      if (!t.empty() && t.front() == '-') return platform::err(ConvertError(ce::NumberOutOfRange{}));
      if (t.find_first_of(".eE") != std::string_view::npos) return platform::err(ConvertError(ce::DigitsThenMore{}));
      return platform::err(ConvertError(ce::NumberOutOfRange{}));
    }
    case ParamKind::Bool:
      if (v.kind != K::Bool) return type_error();
      return BoundValue(v.boolean);
    case ParamKind::Json: return BoundValue(std::move(v));
    case ParamKind::OperationId: {
      if (v.kind != K::String) return type_error();
      // A string that is not a valid ID keeps the parser's own code and text, joined as "code N:
      // text".
      auto id = OperationId::parse(v.string);
      if (!id.ok()) {
        const auto& e = id.error();
        return platform::err(ConvertError(ce::BadOperationId{std::to_string(e.code), e.message}));
      }
      return BoundValue(std::move(id).value());
    }
    case ParamKind::AmountParameter:
    case ParamKind::AccountParameter: {
      if (v.kind != K::Object && v.kind != K::Array) return type_error();
      auto record = bind_record(kind, std::move(v));
      if (!record.ok()) return platform::err(std::move(record).error());
      return BoundValue(std::move(record).value());
    }
  }
  return type_error();
}

// Applies the list flag of the declaration. A list stops at its first bad element and returns that
// element's error without saying which element it was.
platform::Result<BoundValue, ConvertError> convert_decl(const ParamDecl& p, JsonValue v) {
  if (!p.list) return convert(p.kind, std::move(v));
  // The wrong value is hidden here too when the list is declared as secret, as in convert.
  if (v.kind != JsonValue::Kind::Array)
    return platform::err(ConvertError(ce::InvalidType{describe(v, p.kind == ParamKind::SecretText), "a sequence"}));
  std::vector<std::string> texts;
  std::vector<OperationId> ids;
  std::vector<JsonValue> values;
  for (auto& element : v.array) {
    auto one = convert(p.kind, std::move(element));
    if (!one.ok()) return platform::err(std::move(one).error());
    BoundValue b = std::move(one).value();
    if (auto* s = std::get_if<std::string>(&b)) texts.push_back(std::move(*s));
    else if (auto* id = std::get_if<OperationId>(&b)) ids.push_back(std::move(*id));
    else if (auto* j = std::get_if<JsonValue>(&b)) values.push_back(std::move(*j));
  }
  // The declared kind, not the elements, picks the vector type, so an empty list of operation IDs
  // still binds as a vector of OperationId.
  switch (p.kind) {
    case ParamKind::Text: return BoundValue(std::move(texts));
    case ParamKind::OperationId: return BoundValue(std::move(ids));
    default: return BoundValue(std::move(values));
  }
}

bool has_secret(const MethodDecl& m) {
  for (const auto& p : m.params)
    if (p.kind == ParamKind::SecretText) return true;
  return false;
}

// `privacy_policy` -> `privacyPolicy`.
std::string lower_camel(std::string_view name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Only a to z change case; a digit after an underscore is kept, so `drp32_account_index`
    // becomes `drp32AccountIndex`, and `a_1` becomes `a1`.
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

// Values may nest 127 levels with the params object as the first (a named value 126 of its own, a
// positional element 127): the offset of the first bracket that opens a level beyond `limit`.
constexpr int kNamedValueDepth = 126;
constexpr int kElementDepth = 127;
// Looks at brackets only, without matching their types, so it relies on the reader having accepted
// the text first. `end` is exclusive, and the returned offset counts from the start of `text`, not
// from `begin`.
std::optional<std::size_t> too_deep(std::string_view text, std::size_t begin, std::size_t end, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = begin; i < end && i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so that `\"` does not end the string and brackets after
      // it are not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

// One value after `start`; on success `end` is the first non-blank character after it.
platform::Result<JsonValue, BindError> read_element(std::string_view text, std::size_t start, std::size_t& end) {
  JsonReader r(text.substr(start));
  auto v = r.read_value();
  if (!v.ok()) return invalid(std::move(v).error());
  end = skip_ws(text, start + r.offset());
  return std::move(v).value();
}

platform::Result<BoundParams, BindError> bind_named(const MethodDecl& m, std::string_view text) {
  BoundParams out;
  out.values.resize(m.params.size());
  // Tracks keys that appeared, not slots that were filled: an optional parameter given as null
  // leaves its slot as it was but still counts as seen.
  std::vector<bool> seen(m.params.size(), false);
  std::vector<std::string> camel;
  for (const auto& p : m.params) camel.push_back(lower_camel(p.name));

  JsonReader r(text);
  // Skips the brace without testing it; bind_params has checked that it is there.
  r.bump();  // '{'
  r.skip_ws();
  // The empty object is handled apart because the loop insists on a key. That is also what refuses
  // a trailing comma: `{"a":1,}` fails with "key must be a string".
  if (r.peek() == '}') {
    r.bump();
  } else {
    for (;;) {
      r.skip_ws();
      if (r.peek() != '"') return invalid(r.peek_error("key must be a string"));
      auto key = r.read_string();
      if (!key.ok()) return invalid(std::move(key).error());
      r.skip_ws();
      if (r.peek() != ':') return invalid(r.peek_error("expected `:`"));
      r.bump();
      std::optional<std::size_t> index;
      for (std::size_t i = 0; i < m.params.size(); ++i)
        if (key.value() == m.params[i].name || key.value() == camel[i]) index = i;
      if (!index) {
        // Unknown names are ignored, but their value must still be read past to reach the next
        // key, and broken JSON inside it fails the call.
        if (auto skipped = r.skip_value(); !skipped.ok()) return invalid(std::move(skipped).error());
      } else {
        const ParamDecl& p = m.params[*index];
        if (seen[*index]) return invalid(r.error("duplicate field `" + std::string(p.name) + "`"));
        seen[*index] = true;
        r.skip_ws();
        // Taken after the blanks and before reading, so that the depth scan covers exactly this
        // value.
        const std::size_t value_start = r.offset();
        auto v = r.read_value();
        if (!v.ok()) return invalid(std::move(v).error());
        if (auto deep = too_deep(text, value_start, r.offset(), kNamedValueDepth))
          return invalid(r.located("recursion limit exceeded", *deep));
        JsonValue value = std::move(v).value();
        // Null for a required parameter goes on to conversion, where most kinds refuse it and Json
        // accepts it as a value.
        if (!(p.optional && value.is_null())) {
          auto b = convert_decl(p, std::move(value));
          if (!b.ok()) {
            // A U128 given as 1.5 counts as the digit 1 with something else behind it, and inside
            // an object what should follow a value is a comma or the closing brace.
            if (b.error().is<ce::DigitsThenMore>()) return invalid(r.error("expected `,` or `}`"));
            return invalid(r.error(b.error().message()));
          }
          out.values[*index] = std::move(b).value();
        }
      }
      r.skip_ws();
      if (r.peek() == ',') {
        r.bump();
        continue;
      }
      if (r.peek() == '}') {
        r.bump();
        break;
      }
      return invalid(r.peek_error("expected `,` or `}`"));
    }
  }
  // Runs after the whole object is read, since keys may come in any order. The first gap in
  // declaration order is the one reported.
  for (std::size_t i = 0; i < m.params.size(); ++i)
    if (!seen[i] && !m.params[i].optional)
      return invalid(r.error("missing field `" + std::string(m.params[i].name) + "`"));
  return out;
}

// Carries the index of the parameter being bound when reading stopped, so that bind_params can
// name it in the log.
struct PositionalFault {
  std::size_t index;
  BindError error;
};

platform::Result<BoundParams, PositionalFault> bind_positional(const MethodDecl& m, std::optional<std::string_view> params) {
  const bool secret_method = has_secret(m);
  BoundParams out;
  out.values.resize(m.params.size());
  const std::string_view text = params.value_or("");
  std::size_t pos = skip_ws(text, 0);
  // Once set it stays set: the remaining parameters read nothing and must all be optional. A call
  // without `params` starts in this state.
  bool exhausted = !params.has_value();
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const ParamDecl& p = m.params[i];
    std::size_t value_start = 0;
    if (!exhausted) {
      // On entry to each round `pos` rests on the character in front of the next element: `[` for
      // the first, `,` for later ones, or `]` at the end.
      const char c = pos < text.size() ? text[pos] : '\0';
      if (pos >= text.size() || c == ']') {
        exhausted = true;
      } else if (c == '[' && i == 0) {
        const std::size_t next = skip_ws(text, pos + 1);
        // Peeks past the bracket so that `[]` counts as no parameters instead of a failed read of
        // an element.
        if (next < text.size() && text[next] == ']') exhausted = true;
        value_start = pos + 1;
      } else if (c == ',' && i > 0) {
        value_start = pos + 1;
      } else {
        // A secret-bearing call could carry its secret in this text: it is never echoed.
        const std::string rest = secret_method ? debug_quote(kRedacted) : debug_quote(text.substr(pos));
        return platform::err(PositionalFault{i, bind_error::UnexpectedToken{rest}});
      }
    }
    if (exhausted) {
      if (!p.optional) return platform::err(PositionalFault{i, bind_error::NoMoreParams{}});
      continue;
    }
    auto v = read_element(text, value_start, pos);
    if (!v.ok()) return platform::err(PositionalFault{i, std::move(v).error()});
    // The scan returns an offset into the whole text, but the reader used for the message starts
    // at the element, hence the subtraction of `value_start`.
    if (auto deep = too_deep(text, value_start, pos, kElementDepth))
      return platform::err(PositionalFault{
          i, bind_error::Invalid{JsonReader(text.substr(value_start)).located("recursion limit exceeded",
                                                                            *deep - value_start)}});
    JsonValue value = std::move(v).value();
    // The element was still read, so `pos` has moved on and null can hold the place of an optional
    // parameter in front of later ones.
    if (p.optional && value.is_null()) continue;
    auto b = convert_decl(p, std::move(value));
    if (!b.ok()) {
      // The position counts from the first character after the `[` or `,` in front of the element.
      JsonReader at(text.substr(value_start));
      // read_element left `pos` behind the blanks that follow the value, so they are walked back.
      // In `[ 7 , true]` the first element starts at 1 and `pos` is 4; going back to 3 reports
      // offset 2, just after the 7.
      std::size_t consumed = pos;
      while (consumed > value_start && is_ws(text[consumed - 1])) --consumed;
      return platform::err(PositionalFault{i, bind_error::Invalid{at.located(b.error().message(), consumed - value_start)}});
    }
    out.values[i] = std::move(b).value();
  }
  return out;
}

}  // namespace

platform::Result<BoundParams, BindError> bind_params(const MethodDecl& method, std::optional<std::string_view> params) {
  // A method declared without parameters ignores whatever was sent; the text is not even parsed.
  if (!method.takes_params) return BoundParams{};
  // Only a brace as the very first character selects binding by name. Absent or empty params go
  // the positional way, which accepts them if every parameter is optional.
  if (params && !params->empty() && params->front() == '{') {
    auto named = bind_named(method, *params);
    if (!named.ok())
      platform::log::debug(kMethodsTarget, "Failed to parse JSON-RPC params as object: " + named.error().message(),
                           {{"method", method.name}});
    return named;
  }
  auto positional = bind_positional(method, params);
  if (!positional.ok()) {
    auto fault = std::move(positional).error();
    // The index lies within the list, because faults arise only inside the loop over these
    // parameters.
    const ParamDecl& p = method.params[fault.index];
    platform::log::debug(kMethodsTarget, "Failed to parse JSON-RPC params",
                         {{"method", method.name},
                          {"param", p.name},
                          {"optional", p.optional},
                          {"kind", kind_name(p.kind)},
                          {"error", fault.error.message()}});
    // The error is moved out only after the log entry above has read its message.
    return platform::err(std::move(fault.error));
  }
  return std::move(positional).value();
}

}  // namespace kirrow_core::json_rpc
