#pragma once
// A small Fluent (Project Fluent) message layer: messages and terms with text, variable, term, message
// and literal placeables; comments; multi-line values; bidirectional isolation of placeables; a loader
// with a fallback language and a fixed text for a missing id. Selectors and attributes are not needed
// by any catalogue here: attributes are skipped, a selector is a parse error of its entry.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

struct FluentValue {
  std::variant<std::string, double> v;
  FluentValue(std::string s) : v(std::move(s)) {}
  FluentValue(const char* s) : v(std::string(s)) {}
  FluentValue(double d) : v(d) {}
  FluentValue(long long n) : v(static_cast<double>(n)) {}
  FluentValue(int n) : v(static_cast<double>(n)) {}
};
using FluentArgs = std::map<std::string, FluentValue, std::less<>>;

// Integral numbers show without a fractional part; others in shortest round-trip form.
std::string fluent_format_number(double d);

struct FluentExpr {
  enum class Kind { Variable, Term, Message, String, Number } kind;
  std::string text;  // name, or literal value
};
struct FluentElement {
  std::variant<std::string, FluentExpr> e;
};
struct FluentPattern {
  std::vector<FluentElement> elements;
};

class FluentResource {
 public:
  // Never fails as a whole: entries that do not parse are skipped and reported in errors().
  static FluentResource parse(std::string_view source);
  const std::map<std::string, FluentPattern, std::less<>>& messages() const { return messages_; }
  const std::map<std::string, FluentPattern, std::less<>>& terms() const { return terms_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::map<std::string, FluentPattern, std::less<>> messages_, terms_;
  std::vector<std::string> errors_;
};

class FluentBundle {
 public:
  explicit FluentBundle(std::string locale) : locale_(std::move(locale)) {}
  // Adds the entries; an id already present is kept and reported.
  std::vector<std::string> add_resource(const FluentResource& res);
  void set_use_isolating(bool on) { isolating_ = on; }
  bool has_message(std::string_view id) const { return messages_.count(id) != 0; }
  const std::string& locale() const { return locale_; }
  // The formatted message, or nothing if the bundle has no such message. Unresolvable references are
  // written as "{$name}", "{-name}" or "{name}" and reported in errors.
  std::optional<std::string> format(std::string_view id, const FluentArgs* args, std::vector<std::string>& errors) const;

 private:
  void format_pattern(const FluentPattern& p, const FluentArgs* args, std::string& out, std::vector<std::string>& errors,
                      int depth) const;
  std::string locale_;
  bool isolating_ = true;
  std::map<std::string, FluentPattern, std::less<>> messages_, terms_;
};

// Loads "<lang>/<domain>.ftl" files through a lookup function and looks messages up in the current
// languages in order. A failed lookup is reported through the error sink.
class FluentLoader {
 public:
  using FileLookup = std::function<std::optional<std::string>(std::string_view path)>;
  using ErrorSink = std::function<void(std::string_view)>;
  FluentLoader(std::string domain, std::string fallback_language, FileLookup files, ErrorSink sink = {});
  // False when a language's file is missing.
  bool load_languages(const std::vector<std::string>& languages);
  void set_use_isolating(bool on);
  std::string get(std::string_view id) const { return get_args(id, nullptr); }
  std::string get_args(std::string_view id, const FluentArgs* args) const;
  const std::vector<std::string>& current_languages() const { return current_; }

 private:
  std::string domain_, fallback_;
  FileLookup files_;
  ErrorSink sink_;
  std::vector<std::string> current_;
  std::vector<std::unique_ptr<FluentBundle>> bundles_;
};

}  // namespace platform
