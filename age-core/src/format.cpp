/*
 * Parses and writes age headers and stanzas as text lines. The parsers are stateless: they look at
 * a buffer from its start and answer complete, broken, or short by some number of bytes, and the
 * two read functions fetch more and parse again from the beginning. The needed count must never
 * exceed what a valid header still has to contain, or age_read_header would take payload bytes
 * from the source. Encoding always uses the canonical form, while a header that was read keeps its
 * original bytes so that its MAC can be computed over exactly those.
 */
#include "age_core/format.hpp"

#include <algorithm>

#include "age_core/base64.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "platform/secure.hpp"

namespace age_core {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool visible(std::uint8_t c) { return c >= 0x21 && c <= 0x7e; }
bool b64(std::uint8_t c) { return is_base64_char(static_cast<char>(c)); }

// The floor of 1 guarantees progress: age_read_header grows its buffer by this count, and with 0
// it would parse the same bytes forever.
template <class T>
Parsed<T> incomplete(std::size_t n) {
  Parsed<T> p;
  p.status = ParseStatus::Incomplete;
  p.needed = n < 1 ? 1 : n;
  return p;
}
// Relies on the default status of Parsed being Error.
template <class T>
Parsed<T> error() {
  return Parsed<T>{};
}

// Matches a fixed tag at pos: 1 = matched, 0 = needs more (needed set), -1 = mismatch.
int match_tag(Bytes in, std::size_t pos, std::string_view tag, std::size_t& needed) {
  // A wrong byte is reported as soon as it is seen, even if the input is too short for the tag.
  // For "-> ", the input "-" needs 2 more bytes, while "--" is already a mismatch.
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (pos + i >= in.size()) {
      needed = tag.size() - i;
      return 0;
    }
    if (in[pos + i] != static_cast<std::uint8_t>(tag[i])) return -1;
  }
  return 1;
}

// The result points into the input, so it is valid only as long as that buffer is neither resized
// nor freed.
std::string_view view(Bytes in, std::size_t start, std::size_t n) {
  return {reinterpret_cast<const char*>(in.data() + start), n};
}

// "-> " tag args LF. Returns the status; on Complete sets pos past the LF.
ParseStatus parse_arg_line(Bytes in, std::size_t& pos, ParsedStanza& st, std::size_t& needed) {
  // Works on a local copy of the position; pos and st change only when the whole line has been
  // read.
  int m = match_tag(in, pos, "-> ", needed);
  if (m == 0) return ParseStatus::Incomplete;
  if (m < 0) return ParseStatus::Error;
  std::size_t p = pos + 3;
  std::vector<std::string_view> words;
  while (true) {
    std::size_t start = p;
    while (p < in.size() && visible(in[p])) ++p;
    if (p == in.size()) {
      // The word may go on for any length, so one byte is all that can be asked for without
      // overreading.
      needed = 1;
      return ParseStatus::Incomplete;
    }
    if (p == start) return ParseStatus::Error;  // empty word: doubled, leading or trailing space
    words.push_back(view(in, start, p - start));
    if (in[p] == ' ') {
      ++p;
      continue;
    }
    if (in[p] == '\n') {
      ++p;
      break;
    }
    return ParseStatus::Error;
  }
  // words[0] exists because an empty first word was refused above.
  st.tag = words[0];
  st.args.assign(words.begin() + 1, words.end());
  pos = p;
  return ParseStatus::Complete;
}

Parsed<ParsedStanza> finish(ParsedStanza st, std::size_t consumed) {
  Parsed<ParsedStanza> out;
  out.status = ParseStatus::Complete;
  out.value = std::move(st);
  out.consumed = consumed;
  return out;
}

// One base64 line ending in LF at pos: 1 = read (line set, pos past the LF), 0 = needs more, -1 = invalid
// (a non-base64 byte before the LF, or more than 64 characters).
int body_line(Bytes in, std::size_t& pos, std::string_view& line) {
  // The scan may take a 65th character, which is how a line that is too long is told from a full
  // one. That test comes before the end-of-input test, so such a line fails at once instead of
  // asking for more.
  std::size_t start = pos;
  std::size_t p = pos;
  while (p < in.size() && p - start <= 64 && b64(in[p])) ++p;
  std::size_t n = p - start;
  if (n > 64) return -1;
  if (p == in.size()) return 0;
  if (in[p] != '\n') return -1;
  line = view(in, start, n);
  pos = p + 1;
  return 1;
}

Parsed<ParsedStanza> parse_canonical(Bytes in) {
  ParsedStanza st;
  std::size_t pos = 0, needed = 0;
  ParseStatus s = parse_arg_line(in, pos, st, needed);
  if (s == ParseStatus::Incomplete) return incomplete<ParsedStanza>(needed);
  if (s == ParseStatus::Error) return error<ParsedStanza>();
  while (true) {
    std::string_view line;
    int r = body_line(in, pos, line);
    if (r == 0) return incomplete<ParsedStanza>(1);
    if (r < 0) return error<ParsedStanza>();
    st.body.push_back(line);
    // A full line never ends the body, so another line must follow, if only an empty one. Its
    // canonical check can be skipped, since 64 symbols leave no unused bits.
    if (line.size() == 64) continue;
    if (!base64_nopad_canonical(line)) return error<ParsedStanza>();
    return finish(std::move(st), pos);
  }
}

// Older body form: no empty final line after a body that fills whole lines (or an empty body).
Parsed<ParsedStanza> parse_older(Bytes in) {
  ParsedStanza st;
  std::size_t pos = 0, needed = 0;
  ParseStatus s = parse_arg_line(in, pos, st, needed);
  if (s == ParseStatus::Incomplete) return incomplete<ParsedStanza>(needed);
  if (s == ParseStatus::Error) return error<ParsedStanza>();
  while (true) {
    // Whether the body goes on depends on the next byte, which must be present before deciding.
    if (pos == in.size()) return incomplete<ParsedStanza>(1);
    if (!b64(in[pos])) {  // the body ended after a full line, or there was none
      // Adds an empty line so that body is never empty, as ParsedStanza promises. The byte at pos
      // is not consumed; it belongs to whatever follows.
      if (st.body.empty()) st.body.push_back(view(in, pos, 0));
      return finish(std::move(st), pos);
    }
    std::string_view line;
    int r = body_line(in, pos, line);
    if (r == 0) return incomplete<ParsedStanza>(1);
    if (r < 0 || !base64_nopad_canonical(line)) return error<ParsedStanza>();
    st.body.push_back(line);
    if (line.size() < 64) return finish(std::move(st), pos);
  }
}

void append(std::vector<std::uint8_t>& out, std::string_view s) {
  for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
}

void append_header_through_dashes(const age_header::V1& h, std::vector<std::uint8_t>& out) {
  append(out, kVersionPrefix);
  append(out, kV1Label);
  out.push_back('\n');
  for (const auto& st : h.stanzas) append(out, encode_stanza(st));
  append(out, "---");
}

std::string random_word() {
  // One to eight characters from 0x21 to 0x7e (0x21 + 93), the same range visible() accepts, so
  // the parser reads the word back whole.
  std::size_t len = 1 + platform::os_random_below(8);
  std::string s;
  for (std::size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(0x21 + platform::os_random_below(94)));
  return s;
}

}  // namespace

std::vector<std::uint8_t> age_stanza_body(const ParsedStanza& stanza) {
  std::string text;
  // Every line but the last has 64 symbols, a whole number of groups, so the joined text decodes
  // as one run and only its end can hold unused bits.
  for (auto line : stanza.body) text.append(line);
  std::vector<std::uint8_t> body;
  bool ok = BASE64_NOPAD.decode_into(text, body);
  platform::secure_wipe(text.data(), text.size());  // the body may be a wrapped key
  // Can be reached only with a ParsedStanza not filled by the parsers here, since they check the
  // alphabet and the last symbol of each body.
  if (!ok) platform::panic("parsed stanza body decodes");
  return body;
}

AgeStanza ParsedStanza::to_stanza() const {
  return AgeStanza{std::string(tag), std::vector<std::string>(args.begin(), args.end()), age_stanza_body(*this)};
}

Parsed<ParsedStanza> age_parse_stanza(std::span<const std::uint8_t> input) { return parse_canonical(input); }

Parsed<ParsedStanza> age_parse_stanza_lenient(std::span<const std::uint8_t> input) {
  // The older form is tried only on an error. A full 64-column line followed directly by "-> " or
  // "--- " fails the canonical parse, because '-' is not a base64 character, and then parses as
  // the older form.
  auto c = parse_canonical(input);
  if (c.status != ParseStatus::Error) return c;
  return parse_older(input);
}

// Tries the v1 grammar first and falls back to a bare version line. A v1 header that is broken
// after its first line therefore comes back as UnknownVersion "v1", with consumed covering that
// line only.
Parsed<AgeHeader> age_parse_header(std::span<const std::uint8_t> in) {
  std::size_t needed = 0;
  int m = match_tag(in, 0, kVersionPrefix, needed);
  if (m == 0) return incomplete<AgeHeader>(needed);
  if (m < 0) return error<AgeHeader>();
  const std::size_t after_prefix = kVersionPrefix.size();

  // v1 alternative.
  auto v1 = [&]() -> Parsed<AgeHeader> {
    std::size_t pos = after_prefix;
    std::size_t n = 0;
    int t = match_tag(in, pos, "v1\n", n);
    if (t == 0) return incomplete<AgeHeader>(n);
    if (t < 0) return error<AgeHeader>();
    pos += 3;
    age_header::V1 h;
    while (true) {
      auto st = age_parse_stanza_lenient(in.subspan(pos));
      if (st.status == ParseStatus::Incomplete) return incomplete<AgeHeader>(st.needed);
      // An error here only means that no further stanza starts at pos; the "--- " match below
      // decides whether the header is valid. At the end of the input a stanza asks for 3 bytes,
      // which is safely less than the MAC line, so nothing is overread.
      if (st.status == ParseStatus::Error) break;
      // Copied into an owned stanza, because the views refer to a buffer that the read functions
      // resize between attempts.
      h.stanzas.push_back(st.value.to_stanza());
      pos += st.consumed;
    }
    if (h.stanzas.empty()) return error<AgeHeader>();
    t = match_tag(in, pos, "--- ", n);
    if (t == 0) return incomplete<AgeHeader>(n);
    if (t < 0) return error<AgeHeader>();
    pos += 4;
    // 32 bytes are 256 bits, which take 43 symbols without padding. With 10 of them present, the
    // other 33 are requested.
    if (in.size() < pos + 43) return incomplete<AgeHeader>(pos + 43 - in.size());
    std::string_view mac_text(reinterpret_cast<const char*>(in.data() + pos), 43);
    std::vector<std::uint8_t> mac;
    if (!BASE64_NOPAD.decode_into(mac_text, mac) || mac.size() != 32) return error<AgeHeader>();
    pos += 43;
    if (pos == in.size()) return incomplete<AgeHeader>(1);
    if (in[pos] != '\n') return error<AgeHeader>();
    ++pos;
    std::copy(mac.begin(), mac.end(), h.mac.begin());
    Parsed<AgeHeader> out;
    out.status = ParseStatus::Complete;
    out.value = std::move(h);
    out.consumed = pos;
    return out;
  }();
  // Incomplete is returned as well: while v1 can still succeed, the fallback must not accept the
  // version line alone.
  if (v1.status != ParseStatus::Error) return v1;

  // Unknown-version alternative.
  std::size_t pos = after_prefix;
  while (pos < in.size() && visible(in[pos])) ++pos;
  if (pos == in.size()) return incomplete<AgeHeader>(1);
  // Refuses an empty label and any byte other than LF after it, such as a space or CR.
  if (pos == after_prefix || in[pos] != '\n') return error<AgeHeader>();
  Parsed<AgeHeader> out;
  out.status = ParseStatus::Complete;
  out.value = age_header::UnknownVersion{std::string(reinterpret_cast<const char*>(in.data() + after_prefix), pos - after_prefix)};
  out.consumed = pos + 1;
  return out;
}

namespace {
// Moves the buffer into the header, cut to the bytes the parser used. This is safe because the
// stanzas own their text. For an unknown version the bytes are dropped.
platform::Result<AgeHeader, HeaderReadError> complete(Parsed<AgeHeader>& p, std::vector<std::uint8_t>& buf) {
  if (auto* h = std::get_if<age_header::V1>(&p.value)) {
    buf.resize(p.consumed);
    h->encoded_bytes = std::move(buf);
  }
  return std::move(p.value);
}
}  // namespace

platform::Result<AgeHeader, HeaderReadError> age_read_header(Reader& source) {
  std::vector<std::uint8_t> buf;
  while (true) {
    auto p = age_parse_header(buf);
    if (p.status == ParseStatus::Complete) return complete(p, buf);
    if (p.status == ParseStatus::Error) return platform::err(HeaderReadError{});
    std::size_t old = buf.size();
    buf.resize(old + p.needed);
    // The parser asks for no more than the header must still hold, so a source that ends here has
    // cut the header short and the error of read_exact is passed on.
    auto r = read_exact(source, std::span<std::uint8_t>(buf).subspan(old));
    if (!r.ok()) return platform::err(HeaderReadError{HeaderReadError::Kind::Io, r.error()});
  }
}

platform::Result<AgeHeader, HeaderReadError> read_header_buffered(BufReader& source) {
  std::vector<std::uint8_t> buf;
  while (true) {
    auto p = age_parse_header(buf);
    if (p.status == ParseStatus::Complete) return complete(p, buf);
    if (p.status == ParseStatus::Error) return platform::err(HeaderReadError{});
    // A header ends with LF, so adding whole lines cannot run past it, and the needed count can be
    // ignored.
    auto r = read_until_lf(source, buf);
    if (!r.ok()) return platform::err(HeaderReadError{HeaderReadError::Kind::Io, r.error()});
    if (*r == 0)
      return platform::err(HeaderReadError{HeaderReadError::Kind::Io,
                                           IoError(IoErrorKind::UnexpectedEof, "Incomplete header")});
  }
}

// The tag and arguments are written as they are; they must be non-empty visible ASCII without
// spaces for parse_arg_line to read them back.
std::string encode_stanza(const AgeStanza& st) {
  std::string out = "-> " + st.tag;
  for (const auto& a : st.args) {
    out.push_back(' ');
    out += a;
  }
  out.push_back('\n');
  std::string body = BASE64_NOPAD.encode(st.body);
  std::size_t i = 0;
  for (; i + 64 <= body.size(); i += 64) {
    out.append(body, i, 64);
    out.push_back('\n');
  }
  // Written even when nothing is left, since the short line marks the end of the body. A 48-byte
  // body encodes to 64 symbols, giving one full line and one empty line; 50 bytes give lines of 64
  // and 3.
  out.append(body, i, std::string::npos);
  out.push_back('\n');
  return out;
}

std::vector<std::uint8_t> encode_header(const AgeHeader& header) {
  std::vector<std::uint8_t> out;
  if (const auto* h = std::get_if<age_header::V1>(&header)) {
    append_header_through_dashes(*h, out);
    out.push_back(' ');
    append(out, BASE64_NOPAD.encode(h->mac));
    out.push_back('\n');
  } else {
    append(out, kVersionPrefix);
    append(out, std::get<age_header::UnknownVersion>(header).version);
    out.push_back('\n');
  }
  return out;
}

IoStatus age_write_header(const AgeHeader& header, Writer& out) {
  auto bytes = encode_header(header);
  auto r = write_all(out, bytes);
  if (!r.ok()) return platform::err(IoError(IoErrorKind::Other, "failed to write header: " + r.error().to_string()));
  return {};
}

std::vector<std::uint8_t> header_mac_input(const age_header::V1& h) {
  // The original bytes are used because encoding again could differ: a stanza read in the older
  // form would gain an empty final line and the MAC would no longer match. The 45 bytes cut off
  // are a space, 43 symbols and LF, which leaves "---" at the end.
  if (h.encoded_bytes) {
    BRELM_ASSERT(h.encoded_bytes->size() >= 45, "read header holds its MAC line");
    return std::vector<std::uint8_t>(h.encoded_bytes->begin(), h.encoded_bytes->end() - 45);
  }
  std::vector<std::uint8_t> out;
  append_header_through_dashes(h, out);
  return out;
}

// A "scrypt" stanza must stand alone in the header. Headers without one pass, even with no stanzas
// at all, which is where this differs from header_is_scrypt_only.
bool header_scrypt_valid(const age_header::V1& h) {
  bool any = false;
  for (const auto& s : h.stanzas) any = any || s.tag == "scrypt";
  return !any || h.stanzas.size() == 1;
}

bool header_is_scrypt_only(const age_header::V1& h) { return h.stanzas.size() == 1 && h.stanzas[0].tag == "scrypt"; }

// Builds a random stanza that still follows the grammar: up to 4 arguments, and up to 99 body
// bytes, so the encoded body can take one, two or three lines.
AgeStanza make_grease_stanza() {
  AgeStanza st;
  st.tag = random_word() + "-grease";
  std::size_t nargs = platform::os_random_below(5);
  for (std::size_t i = 0; i < nargs; ++i) st.args.push_back(random_word());
  st.body.resize(platform::os_random_below(100));
  platform::os_random_bytes(st.body);
  return st;
}

}  // namespace age_core
