/*
 * Serves the program's user-facing texts from a message file compiled into the binary. The one
 * shared AgeMessages object hands age_message_file to its loader as the way to fetch files by
 * path, loads en-US when first used, and aborts the process if that fails, so later lookups can
 * rely on a loaded catalogue.
 */
#include "age/messages.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/log.hpp"

namespace age {
namespace {

constexpr std::string_view kEnUs =
#include "en_us_ftl.inc"
    ;

struct File {
  std::string_view path, text;
};
// Sorted by path.
constexpr std::array<File, 1> kFiles = {File{"en-US/age.ftl", kEnUs}};

void log_error(std::string_view m) { platform::log::error("age::i18n", m); }

}  // namespace

std::optional<std::string> age_message_file(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  // Binary search, so kFiles has to stay sorted when entries are added. Backslashes were turned
  // into slashes above to match the stored paths.
  auto it = std::lower_bound(kFiles.begin(), kFiles.end(), p, [](const File& f, const std::string& k) { return f.path < k; });
  if (it == kFiles.end() || it->path != p) return std::nullopt;
  return std::string(it->text);
}

std::vector<std::string> age_message_file_paths() {
  std::vector<std::string> out;
  for (const auto& f : kFiles) out.emplace_back(f.path);
  return out;
}

AgeMessages::AgeMessages() : loader_("age", "en-US", age_message_file, log_error) {
  if (!loader_.load_languages({"en-US"})) {
    std::fprintf(stderr, "age message catalogue failed to load\n");
    std::abort();
  }
}

const AgeMessages& AgeMessages::instance() {
  static const AgeMessages m;  // thread-safe one-time creation
  return m;
}

std::string AgeMessages::get(std::string_view id) const { return loader_.get(id); }
std::string AgeMessages::get_args(std::string_view id, const platform::FluentArgs& args) const {
  return loader_.get_args(id, &args);
}

}  // namespace age
