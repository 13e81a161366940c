#pragma once
// Why a release manifest is refused: one struct per kind. `message()` is the text the manifest reading
// has always reported.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norlad::components::dravod_compat::manifest {

namespace manifest_error {
// Not JSON, or something after the document; `cause` is the JSON reader's own text.
struct Syntax {
  static constexpr std::string_view kName = "Syntax";
  std::string cause;
  std::string message() const { return "invalid release manifest: " + cause; }
  std::string debug() const { return "Syntax(\"" + cause + "\")"; }
};
// A key repeated within one object, anywhere in the document.
struct DuplicateField {
  static constexpr std::string_view kName = "DuplicateField";
  std::string field;
  std::string message() const { return "duplicate field `" + field + "` in release manifest"; }
  std::string debug() const { return "DuplicateField { field: \"" + field + "\" }"; }
};
// `what` is "release manifest" or "release artifact".
struct NotAnObject {
  static constexpr std::string_view kName = "NotAnObject";
  std::string what;
  std::string message() const { return what + " must be a JSON object"; }
  std::string debug() const { return "NotAnObject { what: \"" + what + "\" }"; }
};
struct UnknownField {
  static constexpr std::string_view kName = "UnknownField";
  std::string field;
  std::string what;
  std::string message() const { return "unknown field `" + field + "` in " + what; }
  std::string debug() const { return "UnknownField { field: \"" + field + "\", what: \"" + what + "\" }"; }
};
struct MissingField {
  static constexpr std::string_view kName = "MissingField";
  std::string field;
  std::string what;
  std::string message() const { return "missing field `" + field + "` in " + what; }
  std::string debug() const { return "MissingField { field: \"" + field + "\", what: \"" + what + "\" }"; }
};
// A field of the wrong JSON type; `expected` names the type wanted ("a string", "an array", ...).
struct WrongType {
  static constexpr std::string_view kName = "WrongType";
  std::string field;
  std::string expected;
  std::string message() const { return "field `" + field + "` must be " + expected; }
  std::string debug() const { return "WrongType { field: \"" + field + "\", expected: \"" + expected + "\" }"; }
};
}  // namespace manifest_error

using ManifestError =
    platform::ErrorKinds<manifest_error::Syntax, manifest_error::DuplicateField, manifest_error::NotAnObject,
                         manifest_error::UnknownField, manifest_error::MissingField, manifest_error::WrongType>;

}  // namespace norlad::components::dravod_compat::manifest
