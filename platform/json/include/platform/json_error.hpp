#pragma once
// Why JSON text, or a value read from it, was refused: one struct per kind, each with where the reader
// stopped. `message()` is the reader's text, "<what> at line L column C".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/debug_text.hpp"
#include "platform/error_kinds.hpp"

namespace platform {

// A reader position as failure texts give it: lines count from 1, columns are the bytes before the
// position on its line (so 0 before the first byte of a line).
struct JsonPosition {
  std::size_t line = 1;
  std::size_t column = 0;

  std::string located(std::string_view what) const {
    return std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  std::string debug() const { return "line: " + std::to_string(line) + ", column: " + std::to_string(column); }
  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

namespace json_error {

// What the text ended inside.
enum class Within : std::uint8_t { Value, String, List, Object };

// The text ended before the value it had started was complete.
struct Eof {
  static constexpr std::string_view kName = "Eof";
  Within within = Within::Value;
  JsonPosition at;
  std::string message() const {
    switch (within) {
      case Within::Value: return at.located("EOF while parsing a value");
      case Within::String: return at.located("EOF while parsing a string");
      case Within::List: return at.located("EOF while parsing a list");
      case Within::Object: return at.located("EOF while parsing an object");
    }
    return at.located("EOF while parsing a value");
  }
  std::string debug() const {
    static constexpr std::string_view kWithin[] = {"Value", "String", "List", "Object"};
    return "Eof { within: " + std::string(kWithin[static_cast<std::size_t>(within)]) + ", " + at.debug() + " }";
  }
};

// A byte that cannot stand where it is.
enum class Fault : std::uint8_t {
  ExpectedIdent,            // a misspelt null, true or false
  InvalidNumber,
  NumberOutOfRange,         // a number whose double is not finite
  InvalidEscape,
  ControlCharacter,         // a raw byte below 0x20 inside a string
  InvalidCodePoint,         // a byte that starts no well-formed UTF-8 sequence
  LoneSurrogate,            // a \u escape of half a surrogate pair
  UnexpectedEndOfHexEscape, // a leading surrogate not followed by a \u escape
  ExpectedListSeparator,    // neither `,` nor `]` after an element
  ExpectedObjectSeparator,  // neither `,` nor `}` after a member
  TrailingComma,
  KeyMustBeString,
  ExpectedColon,
  ExpectedValue,
};

struct Syntax {
  static constexpr std::string_view kName = "Syntax";
  Fault fault = Fault::ExpectedValue;
  JsonPosition at;
  std::string_view what() const {
    switch (fault) {
      case Fault::ExpectedIdent: return "expected ident";
      case Fault::InvalidNumber: return "invalid number";
      case Fault::NumberOutOfRange: return "number out of range";
      case Fault::InvalidEscape: return "invalid escape";
      case Fault::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
      case Fault::InvalidCodePoint: return "invalid unicode code point";
      case Fault::LoneSurrogate: return "lone leading surrogate in hex escape";
      case Fault::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
      case Fault::ExpectedListSeparator: return "expected `,` or `]`";
      case Fault::ExpectedObjectSeparator: return "expected `,` or `}`";
      case Fault::TrailingComma: return "trailing comma";
      case Fault::KeyMustBeString: return "key must be a string";
      case Fault::ExpectedColon: return "expected `:`";
      case Fault::ExpectedValue: return "expected value";
    }
    return "expected value";
  }
  std::string message() const { return at.located(what()); }
  std::string debug() const { return "Syntax { what: " + debug_quoted(what()) + ", " + at.debug() + " }"; }
};

// Arrays and objects nested deeper than the reader's limit.
struct DepthExceeded {
  static constexpr std::string_view kName = "DepthExceeded";
  JsonPosition at;
  std::string message() const { return at.located("recursion limit exceeded"); }
  std::string debug() const { return "DepthExceeded { " + at.debug() + " }"; }
};

// Something other than white space after a complete value (or after the last element a fixed-length
// record takes).
struct TrailingCharacters {
  static constexpr std::string_view kName = "TrailingCharacters";
  JsonPosition at;
  std::string message() const { return at.located("trailing characters"); }
  std::string debug() const { return "TrailingCharacters { " + at.debug() + " }"; }
};

// Well-formed JSON of a shape its reader refuses ("invalid type: ...", "missing field `x`", ...).
struct Data {
  static constexpr std::string_view kName = "Data";
  std::string what;
  JsonPosition at;
  std::string message() const { return at.located(what); }
  std::string debug() const { return "Data { what: " + debug_quoted(what) + ", " + at.debug() + " }"; }
};

// A record field's own reader refused its value; `located` is that reader's text, which already ends
// with its position.
struct Field {
  static constexpr std::string_view kName = "Field";
  std::string located;
  std::string message() const { return located; }
};

}  // namespace json_error

using JsonError = ErrorKinds<json_error::Eof, json_error::Syntax, json_error::DepthExceeded,
                             json_error::TrailingCharacters, json_error::Data, json_error::Field>;

}  // namespace platform
