/*
 * Turns Fluent source text into messages and terms and formats them with arguments, trying one
 * language after another. Parsing splits the source into entries, joins the lines of each value
 * and cuts it into text and placeables. References stay plain names until formatting, so an entry
 * may refer to a later one, and a bundle resolves them among its own entries. The loader fills one
 * bundle per language file, so load_languages has to run before a lookup can find a message.
 * Errors are gathered as strings while the remaining entries stay usable.
 */
#include "platform/fluent.hpp"

#include <charconv>
#include <cmath>

namespace platform {
namespace {

// The isolate marks go around an inserted value so that its writing direction does not reorder the
// text beside it. They are spelled as UTF-8 bytes because the output is built bytewise.
constexpr std::string_view kFsi = "\xE2\x81\xA8";  // U+2068
constexpr std::string_view kPdi = "\xE2\x81\xA9";  // U+2069

bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// Returns a view into the argument, so the caller's storage must outlive it. A '\r' is stripped at
// the end only, which takes care of CRLF line ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The first character picks the kind, and the sigil is left out of the stored name. On false, out
// may already have been written and must not be used.
bool parse_expr(std::string_view in, FluentExpr& out) {
  in = trim(in);
  if (in.empty()) return false;
  auto ident_ok = [](std::string_view s) {
    if (s.empty() || !ident_start(s[0])) return false;
    for (char c : s)
      if (!ident_char(c)) return false;
    return true;
  };
  if (in[0] == '$') {
    out = {FluentExpr::Kind::Variable, std::string(in.substr(1))};
    return ident_ok(in.substr(1));
  }
  // Has to come before the number case, since both may begin with '-': "-brand" is a term, while
  // "-5" falls through to the number branch.
  if (in[0] == '-' && in.size() > 1 && ident_start(in[1])) {
    out = {FluentExpr::Kind::Term, std::string(in.substr(1))};
    return ident_ok(in.substr(1));
  }
  if (in[0] == '"') {
    if (in.size() < 2 || in.back() != '"') return false;
    std::string s;
    for (std::size_t i = 1; i + 1 < in.size(); ++i) {
      // A backslash makes the next character literal, so "a\"b" yields a"b. The bound i + 2 < size
      // keeps the closing quote from being taken as the escaped character.
      if (in[i] == '\\' && i + 2 < in.size()) {
        ++i;
        s.push_back(in[i]);
      } else {
        s.push_back(in[i]);
      }
    }
    out = {FluentExpr::Kind::String, std::move(s)};
    return true;
  }
  if ((in[0] >= '0' && in[0] <= '9') || in[0] == '-') {
    double d = 0;
    auto r = std::from_chars(in.data(), in.data() + in.size(), d);
    // The whole text must be consumed: for "12px" the conversion stops at 'p' and the placeable is
    // refused.
    if (r.ec != std::errc() || r.ptr != in.data() + in.size()) return false;
    out = {FluentExpr::Kind::Number, std::string(in)};
    return true;
  }
  out = {FluentExpr::Kind::Message, std::string(in)};
  return ident_ok(in);
}

// Collects plain characters in cur and flushes them as one text element whenever a placeable
// begins, so two text elements never stand side by side. On false, out may hold a partial pattern,
// which the caller discards.
bool parse_pattern(std::string_view text, FluentPattern& out, std::string& error) {
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{') {
      std::size_t scan = i + 1;
      while (scan < text.size() && text[scan] == ' ') ++scan;
      if (scan < text.size() && text[scan] == '"') {
        // Skip a string literal, which may hold braces.
        ++scan;
        while (scan < text.size() && text[scan] != '"') scan += (text[scan] == '\\') ? 2 : 1;
      }
      // The search starts at the literal's closing quote, if there was a literal. In { "}" } the
      // brace inside the quotes is at offset 3, scan stops at 4, and the brace found is the one at
      // 6. An unclosed literal can push scan past the end; find then returns npos and the error
      // below applies.
      auto close = text.find('}', scan);
      if (close == std::string_view::npos) {
        error = "unclosed placeable";
        return false;
      }
      std::string_view inner = text.substr(i + 1, close - i - 1);
      // String literals are exempt, because "->" and '{' are ordinary characters inside quotes.
      if (trim(inner).substr(0, 1) != "\"" &&
          (inner.find("->") != std::string_view::npos || inner.find('{') != std::string_view::npos)) {
        error = "unsupported expression";
        return false;
      }
      FluentExpr e;
      if (!parse_expr(inner, e)) {
        error = "invalid placeable";
        return false;
      }
      if (!cur.empty()) out.elements.push_back({std::move(cur)});
      // A moved-from string has an unspecified value, so it is emptied before it collects more
      // text.
      cur.clear();
      out.elements.push_back({std::move(e)});
      // Continue after the closing brace; the loop's own increment steps over it.
      i = close;
    } else if (c == '}') {
      error = "unbalanced closing brace";
      return false;
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.elements.push_back({std::move(cur)});
  return true;
}

}  // namespace

std::string fluent_format_number(double d) {
  // The limit of 1e18 keeps the cast within long long, where an out-of-range value would be
  // undefined behaviour. Thus 3.0 gives "3", while 2.5 and 1e18 take the floating-point path
  // below.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e18) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
    return std::string(buf, r.ptr);
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Works in one pass over the lines, with i at the next unread line. Each entry consumes its own
// continuation lines, so one that fails is reported and the next still parses. The views point
// into src and are copied into strings before the result is returned.
FluentResource FluentResource::parse(std::string_view src) {
  FluentResource res;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= src.size();) {
    auto nl = src.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < src.size()) lines.push_back(src.substr(start));
      break;
    }
    lines.push_back(src.substr(start, nl - start));
    start = nl + 1;
  }
  for (std::size_t i = 0; i < lines.size();) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim(line).empty() || line[0] == '#') {
      ++i;
      continue;
    }
    bool is_term = line[0] == '-';
    std::string_view rest = is_term ? line.substr(1) : line;
    std::size_t n = 0;
    while (n < rest.size() && ident_char(rest[n])) ++n;
    // The id of a term is stored without its '-', the same form parse_expr gives to a term
    // reference.
    std::string id(rest.substr(0, n));
    std::string_view after = trim(rest.substr(n));
    ++i;
    if (id.empty() || !ident_start(id[0]) || after.empty() || after[0] != '=') {
      // i was already advanced past the entry's first line, so it now equals that line's number
      // counted from 1. The indented lines below belong to the rejected entry and are skipped with
      // it.
      res.errors_.push_back("junk at line " + std::to_string(i));
      while (i < lines.size() && !lines[i].empty() && (lines[i][0] == ' ' || lines[i][0] == '\t')) ++i;
      continue;
    }
    std::string value(trim(after.substr(1)));
    // Indented continuation lines; attribute lines (".name = ...") are skipped.
    std::vector<std::string_view> cont;
    while (i < lines.size()) {
      std::string_view l = lines[i];
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (l.empty()) {
        // A blank line continues the value only if an indented line follows.
        std::size_t j = i + 1;
        while (j < lines.size() && trim(lines[j]).empty()) ++j;
        if (j < lines.size() && !lines[j].empty() && (lines[j][0] == ' ' || lines[j][0] == '\t') &&
            trim(lines[j])[0] != '.') {
          // The blank lines are kept as empty strings, so the gap survives as empty lines in the
          // value.
          for (; i < j; ++i) cont.push_back("");
          continue;
        }
        break;
      }
      if (l[0] != ' ' && l[0] != '\t') break;
      if (trim(l).empty()) {
        ++i;
        continue;
      }
      if (trim(l)[0] == '.') {
        ++i;
        // An attribute may have continuation lines of its own; they go with it, up to the next
        // attribute or unindented line.
        while (i < lines.size() && !lines[i].empty() && (lines[i][0] == ' ' || lines[i][0] == '\t') &&
               trim(lines[i])[0] != '.')
          ++i;
        continue;
      }
      cont.push_back(l);
      ++i;
    }
    // Remove the common indent of the continuation lines.
    std::size_t indent = std::string_view::npos;
    // Blank lines do not count, or a single one would bring the common indent down to 0. With
    // lines indented by 4 and 6, indent becomes 4 and the second line keeps two spaces.
    for (auto l : cont) {
      if (l.empty()) continue;
      std::size_t k = 0;
      while (k < l.size() && (l[k] == ' ' || l[k] == '\t')) ++k;
      indent = std::min(indent, k);
    }
    for (auto l : cont) {
      std::string_view t = l.empty() ? l : l.substr(indent);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      // When nothing follows the '=', the first continuation line starts the value without a
      // leading newline.
      if (!value.empty()) value.push_back('\n');
      value.append(t);
    }
    FluentPattern p;
    std::string error;
    if (value.empty() || !parse_pattern(value, p, error)) {
      res.errors_.push_back((is_term ? "-" : "") + id + ": " + (value.empty() ? "no value" : error));
      continue;
    }
    auto& target = is_term ? res.terms_ : res.messages_;
    // emplace leaves an existing entry alone, so the first definition of an id wins.
    if (!target.emplace(id, std::move(p)).second) res.errors_.push_back("duplicate entry " + id);
  }
  return res;
}

// Entries are copied, so the resource may be destroyed afterwards. Messages and terms have
// separate maps, and a message and a term may share a name.
std::vector<std::string> FluentBundle::add_resource(const FluentResource& res) {
  std::vector<std::string> errors;
  for (const auto& [k, v] : res.messages())
    if (!messages_.emplace(k, v).second) errors.push_back("Attempt to override an existing message: " + k);
  for (const auto& [k, v] : res.terms())
    if (!terms_.emplace(k, v).second) errors.push_back("Attempt to override an existing term: -" + k);
  return errors;
}

void FluentBundle::format_pattern(const FluentPattern& p, const FluentArgs* args, std::string& out,
                                  std::vector<std::string>& errors, int depth) const {
  if (depth > 16) {
    errors.push_back("Too many nested references");
    out += "???";
    return;
  }
  // A value that makes up the whole pattern has no neighbouring text to protect and gets no marks.
  // "Hi {$n}" has two elements, so the value of $n is wrapped.
  bool wrap = isolating_ && p.elements.size() > 1;
  for (const auto& el : p.elements) {
    if (const auto* text = std::get_if<std::string>(&el.e)) {
      out += *text;
      continue;
    }
    const auto& ex = std::get<FluentExpr>(el.e);
    switch (ex.kind) {
      case FluentExpr::Kind::Term: {
        auto it = terms_.find(ex.text);
        if (it == terms_.end()) {
          errors.push_back("Unknown term: -" + ex.text);
          out += "{-" + ex.text + "}";
        } else {
          // Terms get no arguments: a variable inside a term is reported as unknown and written as
          // "{$name}". A message reference passes the caller's arguments on.
          format_pattern(it->second, nullptr, out, errors, depth + 1);
        }
        break;
      }
      case FluentExpr::Kind::Message: {
        auto it = messages_.find(ex.text);
        if (it == messages_.end()) {
          errors.push_back("Unknown message: " + ex.text);
          out += "{" + ex.text + "}";
        } else {
          format_pattern(it->second, args, out, errors, depth + 1);
        }
        break;
      }
      case FluentExpr::Kind::String: out += ex.text; break;
      case FluentExpr::Kind::Number:
      case FluentExpr::Kind::Variable: {
        std::string value;
        if (ex.kind == FluentExpr::Kind::Number) {
          // parse_expr accepted this same text as a number, so the conversion result needs no
          // check. Formatting it anew makes a literal 3.0 show as "3", like an argument of that
          // value.
          double d = 0;
          (void)std::from_chars(ex.text.data(), ex.text.data() + ex.text.size(), d);
          value = fluent_format_number(d);
        } else {
          // Stays null both when no arguments were given and when the name is missing from them;
          // the two cases end in the same error.
          const FluentValue* v = nullptr;
          if (args) {
            auto it = args->find(ex.text);
            if (it != args->end()) v = &it->second;
          }
          if (!v) {
            errors.push_back("Unknown variable: $" + ex.text);
            value = "{$" + ex.text + "}";
          } else if (const auto* s = std::get_if<std::string>(&v->v)) {
            value = *s;
          } else {
            value = fluent_format_number(std::get<double>(v->v));
          }
        }
        if (wrap) out += kFsi;
        out += value;
        if (wrap) out += kPdi;
        break;
      }
    }
  }
}

// An empty result means that the message itself is absent. Failed references inside it still give
// a text, with entries added to errors. Terms cannot be asked for by id here.
std::optional<std::string> FluentBundle::format(std::string_view id, const FluentArgs* args,
                                                std::vector<std::string>& errors) const {
  auto it = messages_.find(id);
  if (it == messages_.end()) return std::nullopt;
  std::string out;
  format_pattern(it->second, args, out, errors, 0);
  return out;
}

FluentLoader::FluentLoader(std::string domain, std::string fallback, FileLookup files, ErrorSink sink)
    : domain_(std::move(domain)), fallback_(std::move(fallback)), files_(std::move(files)), sink_(std::move(sink)) {}

bool FluentLoader::load_languages(const std::vector<std::string>& languages) {
  std::vector<std::string> langs = languages;
  bool has_fallback = false;
  for (const auto& l : langs) has_fallback = has_fallback || l == fallback_;
  // The fallback goes last, so it answers only for what the requested languages lack. If the
  // caller listed it, its place in the list is kept.
  if (!has_fallback) langs.push_back(fallback_);
  std::vector<std::unique_ptr<FluentBundle>> bundles;
  std::vector<std::string> loaded;
  bool all = true;
  for (const auto& l : langs) {
    auto text = files_(l + "/" + domain_ + ".ftl");
    if (!text) {
      all = false;
      continue;
    }
    auto b = std::make_unique<FluentBundle>(l);
    auto res = FluentResource::parse(*text);
    for (const auto& e : res.errors())
      if (sink_) sink_("fluent parse error in " + l + ": " + e);
    // The returned list can be ignored: the bundle is new and the resource's maps hold each id
    // once, so nothing can collide.
    b->add_resource(res);
    bundles.push_back(std::move(b));
    loaded.push_back(l);
  }
  // The old bundles are replaced only after the loop, so an exception from the lookup leaves the
  // previous languages in place. A missing file does not stop the others from being installed.
  bundles_ = std::move(bundles);
  current_ = std::move(loaded);
  return all;
}

// Reaches the bundles loaded so far. load_languages creates new ones with isolation on, so call
// this after it, and again after each reload.
void FluentLoader::set_use_isolating(bool on) {
  for (auto& b : bundles_) b->set_use_isolating(on);
}

// The first bundle that has the id decides, even if some of its references fail; later languages
// are tried only when the message is absent.
std::string FluentLoader::get_args(std::string_view id, const FluentArgs* args) const {
  for (const auto& b : bundles_) {
    std::vector<std::string> errors;
    auto text = b->format(id, args, errors);
    if (!text) continue;
    if (!errors.empty() && sink_) {
      std::string msg = "failed to format a message for language " + b->locale() + " and id " + std::string(id) + ":";
      for (const auto& e : errors) msg += " " + e;
      sink_(msg);
    }
    return *text;
  }
  std::string lang = current_.empty() ? fallback_ : current_.front();
  if (sink_) sink_("localization for id " + std::string(id) + " not found in language " + lang);
  return "No localization for id: \"" + std::string(id) + "\"";
}

}  // namespace platform
