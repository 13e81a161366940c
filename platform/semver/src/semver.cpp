/*
 * Turns text into a SemVer and back, and orders two of them. Parsing is one left-to-right pass
 * over a shared cursor: each step returns an error text, empty on success, and the first one that
 * is not empty ends the parse as a SemVerError. Display puts back the separators that parsing
 * dropped, so accepted text comes back unchanged. Both orders use the same identifier comparison;
 * the full order adds the build metadata only when precedence ties.
 */
#include "platform/semver.hpp"

#include <algorithm>

namespace platform {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// all_of holds for an empty range, so the emptiness test keeps "" from counting as a number.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::string describe(char c) {
  if (c == '\n') return "'\\n'";
  if (c == '\r') return "'\\r'";
  if (c == '\t') return "'\\t'";
  // Where char is signed, a byte such as 0xff is negative; the cast makes it 255, so it takes this
  // branch and prints as '\xff'.
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    static const char* hex = "0123456789abcdef";
    std::string s = "'\\x";
    s += hex[(static_cast<unsigned char>(c) >> 4) & 0xf];
    s += hex[static_cast<unsigned char>(c) & 0xf];
    return s + "'";
  }
  return std::string("'") + c + "'";
}

// Holds a view, so the text must outlive the parser. The cursor only moves forward, and each
// reader leaves it on the first character it did not accept.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  Result<SemVer, SemVerError> run() {
    if (t_.empty()) return err(SemVerError{"empty string, expected a semver version"});
    SemVer v;
    if (auto e = number("major", v.major); !e.empty()) return err(SemVerError{e});
    if (auto e = dot("major"); !e.empty()) return err(SemVerError{e});
    if (auto e = number("minor", v.minor); !e.empty()) return err(SemVerError{e});
    if (auto e = dot("minor"); !e.empty()) return err(SemVerError{e});
    if (auto e = number("patch", v.patch); !e.empty()) return err(SemVerError{e});
    if (at_end()) return v;
    if (t_[pos_] == '-') {
      ++pos_;
      if (auto e = identifiers("pre-release", true, v.pre); !e.empty()) return err(SemVerError{e});
    }
    // Build metadata may follow the patch number directly. It has to come last, because '-' is an
    // identifier character: in "1.0.0+a-b" the metadata is "a-b".
    if (!at_end() && t_[pos_] == '+') {
      ++pos_;
      if (auto e = identifiers("build metadata", false, v.build); !e.empty()) return err(SemVerError{e});
    }
    if (!at_end())
      return err(SemVerError{"unexpected character " + describe(t_[pos_]) + " after " +
                             (v.build.empty() ? (v.pre.empty() ? std::string("patch version number")
                                                               : std::string("pre-release identifier"))
                                              : std::string("build metadata"))});
    return v;
  }

 private:
  bool at_end() const { return pos_ >= t_.size(); }

  std::string number(const char* what, std::uint64_t& out) {
    if (at_end()) return std::string("unexpected end of input while parsing ") + what + " version number";
    if (!is_digit(t_[pos_]))
      return "unexpected character " + describe(t_[pos_]) + " while parsing " + what + " version number";
    const std::size_t start = pos_;
    std::uint64_t v = 0;
    while (!at_end() && is_digit(t_[pos_])) {
      const std::uint64_t d = static_cast<std::uint64_t>(t_[pos_] - '0');
      // Tested before multiplying, since the unsigned product would wrap silently. With v =
      // 1844674407370955161, the digit 5 gives exactly the largest value and passes, while 6
      // lowers the bound to 1844674407370955160 and is refused.
      if (v > (UINT64_MAX - d) / 10) return std::string("value of ") + what + " version number exceeds u64::MAX";
      v = v * 10 + d;
      ++pos_;
    }
    // A single "0" is valid; "07" and "00" are not.
    if (pos_ - start > 1 && t_[start] == '0')
      return std::string("invalid leading zero in ") + what + " version number";
    out = v;
    return {};
  }

  std::string dot(const char* after) {
    if (at_end()) return std::string("unexpected end of input while parsing ") + after + " version number";
    if (t_[pos_] != '.')
      return "unexpected character " + describe(t_[pos_]) + " after " + after + " version number";
    ++pos_;
    return {};
  }

  // Every dot must be followed by another identifier: "a..b" fails at the second dot and "a." at
  // the end of input.
  std::string identifiers(const char* what, bool numeric_rules, std::vector<std::string>& out) {
    while (true) {
      const std::size_t start = pos_;
      while (!at_end() && is_ident_char(t_[pos_])) ++pos_;
      std::string_view id = t_.substr(start, pos_ - start);
      if (id.empty()) {
        if (at_end()) return std::string("empty identifier segment in ") + what;
        return "unexpected character " + describe(t_[pos_]) + " while parsing " + what;
      }
      // Applies to pre-release only, so "1.0.0-01" is refused but "+build.007" is kept as written.
      // "0a" passes because it is not all digits.
      if (numeric_rules && all_digits(id) && id.size() > 1 && id[0] == '0')
        return std::string("invalid leading zero in ") + what + " identifier";
      out.emplace_back(id);
      // Any other character is left for run to judge: '+' may start the metadata, the rest is an
      // error.
      if (at_end() || t_[pos_] != '.') return {};
      ++pos_;
    }
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

std::strong_ordering cmp_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  // Nothing is converted to an integer, so pre-release numbers too long for 64 bits still compare:
  // "2" is below "11" by length alone.
  if (an && bn) {
    // Equal-length digit strings compare as text; a longer one (without leading zeros) is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an) return std::strong_ordering::less;
  if (bn) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering cmp_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = cmp_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string s;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) s += '.';
    s += ids[i];
  }
  return s;
}

}  // namespace

// The identifiers are copied into strings, so the result does not depend on the text staying
// alive.
Result<SemVer, SemVerError> SemVer::parse(std::string_view text) { return Parser(text).run(); }

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) {
    s += '-';
    s += join(pre);
  }
  if (!build.empty()) {
    s += '+';
    s += join(build);
  }
  return s;
}

std::strong_ordering SemVer::cmp_precedence(const SemVer& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A version without pre-release identifiers ranks above any with them.
  if (pre.empty() != o.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return cmp_identifiers(pre, o.pre);
}

// Identifiers tie only when their text is identical, so this gives equal exactly when == holds.
// Empty metadata sorts first: 29.0.0 is below 29.0.0+indexer.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.cmp_precedence(b); c != 0) return c;
  return cmp_identifiers(a.build, b.build);
}

}  // namespace platform
