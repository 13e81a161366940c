#pragma once
// The wallet's user-facing texts: message ids of an embedded Fluent catalogue ("en-US/kirrow_core.ftl"),
// rendered with named arguments. American English is shipped and is the fallback language.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kirrow_core::i18n {

using Args = std::vector<std::pair<std::string, std::string>>;

// One language's catalogue in the Fluent subset the wallet's file uses: comments, `id = value`,
// `-term = value` and indented continuation lines. Values render `{$arg}`, `{-term}` and `{"literal"}`.
class Catalogue {
 public:
  // None when the text does not parse.
  static std::optional<Catalogue> parse(std::string language, std::string_view text);
  const std::string& language() const { return language_; }
  // The rendered message; none when the catalogue has no such id. An argument that is not given
  // renders as nothing.
  std::optional<std::string> render(std::string_view id, const Args& args = {}) const;
  // The message ids (terms excluded), sorted.
  std::vector<std::string> message_ids() const;

 private:
  void render_value(std::string_view value, const Args& args, std::string& out, int depth) const;
  std::string language_;
  std::map<std::string, std::string, std::less<>> messages_;
  std::map<std::string, std::string, std::less<>> terms_;
};

// The requested languages from LANGUAGE (colon-separated), then LC_ALL, LC_MESSAGES and LANG; tags as
// "en-US" (encoding and modifier dropped, "_" turned into "-"). `getenv` is injectable for tests.
std::vector<std::string> requested_languages(std::optional<std::string> (*getenv)(const char*) = nullptr);

// Negotiates once per process: the shipped languages that match the request, in request order, then the
// fallback. Later calls keep the first result.
void select_languages(const std::vector<std::string>& requested);
std::vector<std::string> selected_languages();

// The embedded asset set: its paths, and a path's content ("\\" is read as "/"); none for another path.
std::vector<std::string> asset_paths();
std::optional<std::string_view> asset_content(std::string_view path);

// The rendered message; an unknown id logs an error and renders as `No localization for id: "<id>"`.
std::string localize(std::string_view id, const Args& args = {});

}  // namespace kirrow_core::i18n
