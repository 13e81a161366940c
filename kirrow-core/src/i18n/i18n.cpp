/*
 * Looks up messages by id in catalogues built from an embedded text and fills in their placeables.
 * localize is the usual way in: it makes sure a selection exists, then asks the loaded catalogues
 * in preference order for the message. select_languages matches the requested tags against the
 * embedded assets, parses each chosen one and stores it in the process-wide Loader, whose lock
 * guards both the list and the flag. The first selection stands, so a program that wants the
 * user's languages must pass requested_languages to select_languages before its first localize
 * call.
 */
#include "kirrow_core/i18n/i18n.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace kirrow_core::i18n {

namespace {

constexpr std::string_view kDomain = "kirrow_core";
constexpr std::string_view kFallback = "en-US";
constexpr std::string_view kAssetPath = "en-US/kirrow_core.ftl";
constexpr std::string_view kEnglish =
#include "en-US/kirrow_core_ftl.inc"
    ;

// Returns a view into the argument's storage, without copying. The carriage return is stripped
// only at the end, which lets lines ending in CR LF parse like the others.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// Continuation lines indented below an entry lose their common indentation; blank lines inside are kept.
std::optional<Catalogue> Catalogue::parse(std::string language, std::string_view text) {
  Catalogue bundle;
  bundle.language_ = std::move(language);
  // Points at the stored value of the entry being read. It is null before the first entry and
  // after a comment line, and an indented line is then an error.
  std::string* current = nullptr;
  std::vector<std::string> pending;  // continuation lines of the current entry
  auto flush = [&] {
    if (current == nullptr) return;
    while (!pending.empty() && trim(pending.back()).empty()) pending.pop_back();
    // npos stands for "no line with text seen yet"; being the largest value, it loses to the first
    // real indent in min. Lines indented by 4 and 6 spaces give 4, so the second keeps 2 spaces.
    std::size_t indent = std::string::npos;
    for (const auto& l : pending) {
      if (trim(l).empty()) continue;
      indent = std::min(indent, l.find_first_not_of(' '));
    }
    for (const auto& l : pending) {
      // The newline goes in only once there is text, so a value that starts on the line below its
      // "=" gets no leading newline. A blank line inside adds just its newline.
      if (!current->empty()) *current += '\n';
      if (trim(l).empty()) continue;
      std::string_view kept = std::string_view(l).substr(indent == std::string::npos ? 0 : indent);
      while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\r')) kept.remove_suffix(1);
      *current += kept;
    }
    pending.clear();
    current = nullptr;
  };
  std::size_t pos = 0;
  // pos may equal the size: text ending in a newline yields one last empty line. For the 6 bytes
  // of "a = b\n", pos goes 0, 6, 7 and the loop ends.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.front() == ' ') {
      // Rejects the whole text, and does so even for a line of nothing but spaces, since this test
      // runs before the blank-line test.
      if (current == nullptr) return std::nullopt;
      pending.emplace_back(line);
      continue;
    }
    if (trim(line).empty()) {
      // Kept as an empty placeholder, because only flush can tell whether more text follows; it
      // drops the trailing ones.
      if (current != nullptr) pending.emplace_back();
      continue;
    }
    flush();
    if (line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view id = trim(line.substr(0, eq));
    // The dash is left out of the name check but stays in the map key, which is how render_value
    // looks the term up.
    const bool term = !id.empty() && id.front() == '-';
    const std::string_view name = term ? id.substr(1) : id;
    if (name.empty()) return std::nullopt;
    for (char c : name) {
      if (!is_identifier_char(c)) return std::nullopt;
    }
    auto& map = term ? bundle.terms_ : bundle.messages_;
    auto [it, inserted] = map.emplace(std::string(id), std::string(trim(line.substr(eq + 1))));
    // A repeated id makes the parse fail instead of replacing the earlier value. A message and a
    // term may share a name, as they live in separate maps.
    if (!inserted) return std::nullopt;
    current = &it->second;
  }
  flush();
  return bundle;
}

// Resolves placeables: `{$name}` from the arguments, `{-term}` from the bundle, `{"text"}` literally.
void Catalogue::render_value(std::string_view value, const Args& args, std::string& out, int depth) const {
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] != '{') {
      out += value[i++];
      continue;
    }
    // A quoted literal may hold a "}", so its closing brace is looked for after its closing quote. A "{"
    // that is the value's last character opens nothing.
    const bool quoted = i + 1 < value.size() && value[i + 1] == '"';
    // In `{"}"}` the search for the brace starts at the closing quote, index 3, and finds index 4,
    // so the "}" at index 2 comes out as text.
    const std::size_t from = quoted ? value.find('"', i + 2) : i;
    const std::size_t close = from == std::string_view::npos ? from : value.find('}', from);
    // An unclosed brace or quote is no error: the rest of the value is copied as it stands.
    if (close == std::string_view::npos) {
      out += value.substr(i);
      return;
    }
    const std::string_view ref = trim(value.substr(i + 1, close - i - 1));
    i = close + 1;
    if (ref.size() >= 2 && ref.front() == '"' && ref.back() == '"') {
      out += ref.substr(1, ref.size() - 2);
    } else if (!ref.empty() && ref.front() == '$') {
      // The first argument with the name wins, and an unknown name adds nothing. The argument's
      // text is appended without being scanned, so braces in it are not resolved.
      for (const auto& [k, v] : args) {
        if (k == ref.substr(1)) {
          out += v;
          break;
        }
      }
    } else if (!ref.empty() && ref.front() == '-' && depth < 8) {
      // The depth limit ends terms that refer to themselves or each other: references are followed
      // at depths 0 to 7, and deeper ones yield nothing.
      if (auto t = terms_.find(ref); t != terms_.end()) render_value(t->second, args, out, depth + 1);
    }
  }
}

// Searches messages only, so a term cannot be rendered by its id from outside.
std::optional<std::string> Catalogue::render(std::string_view id, const Args& args) const {
  const auto m = messages_.find(id);
  if (m == messages_.end()) return std::nullopt;
  std::string out;
  render_value(m->second, args, out, 0);
  return out;
}

std::vector<std::string> Catalogue::message_ids() const {
  std::vector<std::string> out;
  for (const auto& [id, value] : messages_) out.push_back(id);
  return out;
}

namespace {

struct Loader {
  platform::SharedMutex lock;
  bool selected GUARDED_BY(lock) = false;
  std::vector<Catalogue> bundles GUARDED_BY(lock);  // in preference order
};

Loader& loader() {
  static Loader l;
  return l;
}

std::string_view asset_language(std::string_view path) {
  const std::size_t slash = path.find('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

}  // namespace

// A null getenv_fn means the process's own environment. Tags come out in order of preference and
// may repeat; select_languages skips repeats.
std::vector<std::string> requested_languages(std::optional<std::string> (*getenv_fn)(const char*)) {
  auto get = [&](const char* name) -> std::optional<std::string> {
    if (getenv_fn != nullptr) return getenv_fn(name);
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  std::vector<std::string> out;
  auto add_tag = [&](std::string_view tag) {
    // Cuts the encoding and modifier: "de_DE.UTF-8@euro" becomes "de_DE", later "de-DE". It has to
    // precede the test below so that "C.UTF-8" is dropped too.
    tag = tag.substr(0, std::min(tag.find('.'), tag.find('@')));
    if (tag.empty() || tag == "C" || tag == "POSIX") return;
    std::string t(tag);
    for (char& c : t) {
      if (c == '_') c = '-';
    }
    out.push_back(std::move(t));
  };
  if (auto v = get("LANGUAGE")) {
    std::string_view s = *v;
    while (!s.empty()) {
      const std::size_t colon = std::min(s.find(':'), s.size());
      add_tag(s.substr(0, colon));
      // The last tag has no colon after it, so the count is capped at what is left.
      s.remove_prefix(std::min(colon + 1, s.size()));
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = get(name)) add_tag(*v);
  }
  return out;
}

std::vector<std::string> asset_paths() { return {std::string(kAssetPath)}; }

std::optional<std::string_view> asset_content(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p == kAssetPath) return kEnglish;
  return std::nullopt;
}

void select_languages(const std::vector<std::string>& requested) {
  Loader& l = loader();
  platform::WriterLock guard(l.lock);
  // Later calls change nothing, whatever they request.
  if (l.selected) return;
  std::vector<std::string> available;
  const std::string file_name = std::string(kDomain) + ".ftl";
  for (const auto& path : asset_paths()) {
    if (path.size() > file_name.size() && path.ends_with("/" + file_name)) {
      available.emplace_back(asset_language(path));
    }
  }
  // Exact tags match; a tag of one of the shipped languages' base language ("en") matches too.
  auto base = [](std::string_view tag) { return tag.substr(0, tag.find('-')); };
  std::vector<std::string> chosen;
  for (const auto& want : requested) {
    for (const auto& have : available) {
      // "en" matches "en-US", but "en-GB" does not, as only the shipped tag is reduced to its
      // base. The search keeps a language from being loaded twice.
      if ((want == have || want == base(have)) &&
          std::find(chosen.begin(), chosen.end(), have) == chosen.end()) {
        chosen.push_back(have);
      }
    }
  }
  // Appended last, so it serves only ids that the preferred languages lack.
  if (std::find(chosen.begin(), chosen.end(), kFallback) == chosen.end()) chosen.emplace_back(kFallback);
  for (const auto& lang : chosen) {
    const auto content = asset_content(lang + "/" + file_name);
    std::optional<Catalogue> b = content ? Catalogue::parse(lang, *content) : std::nullopt;
    if (!b) platform::panic("the embedded localizations are valid and include the fallback language");
    l.bundles.push_back(std::move(*b));
  }
  // Set under the same exclusive lock as the list, so a reader that sees true also sees the
  // complete list.
  l.selected = true;
}

std::vector<std::string> selected_languages() {
  Loader& l = loader();
  platform::SharedLock guard(l.lock);
  std::vector<std::string> out;
  for (const auto& b : l.bundles) out.push_back(b.language());
  return out;
}

std::string localize(std::string_view id, const Args& args) {
  Loader& l = loader();
  bool selected = false;
  {
    // This shared lock must end before select_languages takes the lock exclusively, or the thread
    // would block on itself. If two threads both read false here, the second finds the selection
    // made and returns.
    platform::SharedLock guard(l.lock);
    selected = l.selected;
  }
  // Selecting takes the lock exclusively; once made, the selection never changes.
  if (!selected) select_languages({});
  {
    platform::SharedLock guard(l.lock);
    for (const auto& b : l.bundles) {
      if (auto text = b.render(id, args)) return std::move(*text);
    }
  }
  platform::log::error("kirrow_core::i18n", "Unable to find localization for language \"" +
                                                std::string(kFallback) + "\" and id \"" + std::string(id) + "\".");
  // A missing message still gives the caller readable text, and the log entry is written after the
  // lock is released.
  return "No localization for id: \"" + std::string(id) + "\"";
}

}  // namespace kirrow_core::i18n
