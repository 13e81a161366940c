#include "age_core/format.hpp"

#include <algorithm>
#include <openssl/rand.h>

#include "age_core/base64.hpp"
#include "platform/panic.hpp"

namespace age_core {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool visible(std::uint8_t c) { return c >= 0x21 && c <= 0x7e; }
bool b64(std::uint8_t c) { return is_base64_char(static_cast<char>(c)); }

template <class T>
Parsed<T> incomplete(std::size_t n) {
  Parsed<T> p;
  p.status = ParseStatus::Incomplete;
  p.needed = n < 1 ? 1 : n;
  return p;
}
template <class T>
Parsed<T> error() {
  return Parsed<T>{};
}

// Matches a fixed tag at pos: 1 = matched, 0 = needs more (needed set), -1 = mismatch.
int match_tag(Bytes in, std::size_t pos, std::string_view tag, std::size_t& needed) {
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (pos + i >= in.size()) {
      needed = tag.size() - i;
      return 0;
    }
    if (in[pos + i] != static_cast<std::uint8_t>(tag[i])) return -1;
  }
  return 1;
}

// "-> " tag args LF. Returns the status; on Complete sets pos past the LF.
ParseStatus parse_arg_line(Bytes in, std::size_t& pos, AgeStanza& st, std::size_t& needed) {
  int m = match_tag(in, pos, "-> ", needed);
  if (m == 0) return ParseStatus::Incomplete;
  if (m < 0) return ParseStatus::Error;
  std::size_t p = pos + 3;
  std::vector<std::string> words;
  while (true) {
    std::size_t start = p;
    while (p < in.size() && visible(in[p])) ++p;
    if (p == in.size()) {
      needed = 1;
      return ParseStatus::Incomplete;
    }
    if (p == start) return ParseStatus::Error;  // empty word: doubled, leading or trailing space
    words.emplace_back(reinterpret_cast<const char*>(in.data() + start), p - start);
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
  st.tag = std::move(words[0]);
  st.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  pos = p;
  return ParseStatus::Complete;
}

Parsed<AgeStanza> finish(AgeStanza st, std::string&& body_text, std::size_t consumed) {
  Parsed<AgeStanza> out;
  // The grammar guarantees canonical base64, so decoding cannot fail.
  if (!base64_decode_nopad_into(body_text, st.body)) platform::panic("parsed stanza body decodes");
  out.status = ParseStatus::Complete;
  out.value = std::move(st);
  out.consumed = consumed;
  return out;
}

Parsed<AgeStanza> parse_canonical(Bytes in) {
  AgeStanza st;
  std::size_t pos = 0, needed = 0;
  ParseStatus s = parse_arg_line(in, pos, st, needed);
  if (s == ParseStatus::Incomplete) return incomplete<AgeStanza>(needed);
  if (s == ParseStatus::Error) return error<AgeStanza>();
  std::string body;
  while (true) {
    std::size_t start = pos;
    while (pos < in.size() && pos - start <= 64 && b64(in[pos])) ++pos;
    std::size_t n = pos - start;
    if (n > 64) return error<AgeStanza>();
    if (pos == in.size()) return incomplete<AgeStanza>(1);
    if (in[pos] != '\n') return error<AgeStanza>();
    std::string_view line(reinterpret_cast<const char*>(in.data() + start), n);
    ++pos;
    if (n == 64) {
      body.append(line);
      continue;
    }
    if (!base64_nopad_canonical(line)) return error<AgeStanza>();
    body.append(line);
    return finish(std::move(st), std::move(body), pos);
  }
}

// Older body form: no empty final line after a body that fills whole lines (or an empty body).
Parsed<AgeStanza> parse_older(Bytes in) {
  AgeStanza st;
  std::size_t pos = 0, needed = 0;
  ParseStatus s = parse_arg_line(in, pos, st, needed);
  if (s == ParseStatus::Incomplete) return incomplete<AgeStanza>(needed);
  if (s == ParseStatus::Error) return error<AgeStanza>();
  std::string body;
  while (true) {
    if (pos == in.size()) return incomplete<AgeStanza>(1);
    if (!b64(in[pos])) return finish(std::move(st), std::move(body), pos);  // body ended after a full line
    std::size_t start = pos;
    while (pos < in.size() && pos - start <= 64 && b64(in[pos])) ++pos;
    std::size_t n = pos - start;
    if (n > 64) return error<AgeStanza>();
    if (pos == in.size()) return incomplete<AgeStanza>(1);
    if (in[pos] != '\n') return error<AgeStanza>();
    std::string_view line(reinterpret_cast<const char*>(in.data() + start), n);
    ++pos;
    if (!base64_nopad_canonical(line)) return error<AgeStanza>();
    body.append(line);
    if (n < 64) return finish(std::move(st), std::move(body), pos);
  }
}

void append(std::vector<std::uint8_t>& out, std::string_view s) {
  for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
}

void append_header_through_dashes(const HeaderV1& h, std::vector<std::uint8_t>& out) {
  append(out, kVersionPrefix);
  append(out, kV1Label);
  out.push_back('\n');
  for (const auto& st : h.stanzas) append(out, encode_stanza(st));
  append(out, "---");
}

std::uint32_t random_below(std::uint32_t n) {
  std::uint32_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) platform::panic("random source failed");
  return v % n;  // bias is irrelevant for grease
}

std::string random_word() {
  std::size_t len = 1 + random_below(8);
  std::string s;
  for (std::size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(0x21 + random_below(94)));
  return s;
}

}  // namespace

Parsed<AgeStanza> parse_stanza(std::span<const std::uint8_t> input) { return parse_canonical(input); }

Parsed<AgeStanza> parse_stanza_lenient(std::span<const std::uint8_t> input) {
  auto c = parse_canonical(input);
  if (c.status != ParseStatus::Error) return c;
  return parse_older(input);
}

Parsed<AgeHeader> parse_header(std::span<const std::uint8_t> in) {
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
    HeaderV1 h;
    while (true) {
      auto st = parse_stanza_lenient(in.subspan(pos));
      if (st.status == ParseStatus::Incomplete) return incomplete<AgeHeader>(st.needed);
      if (st.status == ParseStatus::Error) break;
      h.stanzas.push_back(std::move(st.value));
      pos += st.consumed;
    }
    if (h.stanzas.empty()) return error<AgeHeader>();
    t = match_tag(in, pos, "--- ", n);
    if (t == 0) return incomplete<AgeHeader>(n);
    if (t < 0) return error<AgeHeader>();
    pos += 4;
    if (in.size() < pos + 43) return incomplete<AgeHeader>(pos + 43 - in.size());
    std::string_view mac_text(reinterpret_cast<const char*>(in.data() + pos), 43);
    std::vector<std::uint8_t> mac;
    if (!base64_decode_nopad_into(mac_text, mac) || mac.size() != 32) return error<AgeHeader>();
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
  if (v1.status != ParseStatus::Error) return v1;

  // Unknown-version alternative.
  std::size_t pos = after_prefix;
  while (pos < in.size() && visible(in[pos])) ++pos;
  if (pos == in.size()) return incomplete<AgeHeader>(1);
  if (pos == after_prefix || in[pos] != '\n') return error<AgeHeader>();
  Parsed<AgeHeader> out;
  out.status = ParseStatus::Complete;
  out.value = UnknownVersion{std::string(reinterpret_cast<const char*>(in.data() + after_prefix), pos - after_prefix)};
  out.consumed = pos + 1;
  return out;
}

namespace {
platform::Result<AgeHeader, HeaderReadError> complete(Parsed<AgeHeader>& p, std::vector<std::uint8_t>& buf) {
  if (auto* h = std::get_if<HeaderV1>(&p.value)) {
    buf.resize(p.consumed);
    h->encoded_bytes = std::move(buf);
  }
  return std::move(p.value);
}
}  // namespace

platform::Result<AgeHeader, HeaderReadError> read_header(Reader& source) {
  std::vector<std::uint8_t> buf;
  while (true) {
    auto p = parse_header(buf);
    if (p.status == ParseStatus::Complete) return complete(p, buf);
    if (p.status == ParseStatus::Error) return platform::err(HeaderReadError{});
    std::size_t old = buf.size();
    buf.resize(old + p.needed);
    auto r = read_exact(source, std::span<std::uint8_t>(buf).subspan(old));
    if (!r.ok()) return platform::err(HeaderReadError{HeaderReadError::Kind::Io, r.error()});
  }
}

platform::Result<AgeHeader, HeaderReadError> read_header_buffered(BufReader& source) {
  std::vector<std::uint8_t> buf;
  while (true) {
    auto p = parse_header(buf);
    if (p.status == ParseStatus::Complete) return complete(p, buf);
    if (p.status == ParseStatus::Error) return platform::err(HeaderReadError{});
    auto r = read_until_lf(source, buf);
    if (!r.ok()) return platform::err(HeaderReadError{HeaderReadError::Kind::Io, r.error()});
    if (*r == 0)
      return platform::err(HeaderReadError{HeaderReadError::Kind::Io,
                                           IoError(IoErrorKind::UnexpectedEof, "Incomplete header")});
  }
}

std::string encode_stanza(const AgeStanza& st) {
  std::string out = "-> " + st.tag;
  for (const auto& a : st.args) {
    out.push_back(' ');
    out += a;
  }
  out.push_back('\n');
  std::string body = base64_encode_nopad(st.body);
  std::size_t i = 0;
  for (; i + 64 <= body.size(); i += 64) {
    out.append(body, i, 64);
    out.push_back('\n');
  }
  out.append(body, i, std::string::npos);
  out.push_back('\n');
  return out;
}

std::vector<std::uint8_t> encode_header(const AgeHeader& header) {
  std::vector<std::uint8_t> out;
  if (const auto* h = std::get_if<HeaderV1>(&header)) {
    append_header_through_dashes(*h, out);
    out.push_back(' ');
    append(out, base64_encode_nopad(h->mac));
    out.push_back('\n');
  } else {
    append(out, kVersionPrefix);
    append(out, std::get<UnknownVersion>(header).version);
    out.push_back('\n');
  }
  return out;
}

IoStatus write_header(const AgeHeader& header, Writer& out) {
  auto bytes = encode_header(header);
  auto r = write_all(out, bytes);
  if (!r.ok()) return platform::err(IoError(IoErrorKind::Other, "failed to write header: " + r.error().to_string()));
  return {};
}

std::vector<std::uint8_t> header_mac_input(const HeaderV1& h) {
  if (h.encoded_bytes) {
    BRELM_ASSERT(h.encoded_bytes->size() >= 45, "read header holds its MAC line");
    return std::vector<std::uint8_t>(h.encoded_bytes->begin(), h.encoded_bytes->end() - 45);
  }
  std::vector<std::uint8_t> out;
  append_header_through_dashes(h, out);
  return out;
}

bool header_scrypt_valid(const HeaderV1& h) {
  bool any = false;
  for (const auto& s : h.stanzas) any = any || s.tag == "scrypt";
  return !any || h.stanzas.size() == 1;
}

bool header_is_scrypt_only(const HeaderV1& h) { return h.stanzas.size() == 1 && h.stanzas[0].tag == "scrypt"; }

AgeStanza make_grease_stanza() {
  AgeStanza st;
  st.tag = random_word() + "-grease";
  std::size_t nargs = random_below(5);
  for (std::size_t i = 0; i < nargs; ++i) st.args.push_back(random_word());
  st.body.resize(random_below(100));
  if (!st.body.empty() && RAND_bytes(st.body.data(), static_cast<int>(st.body.size())) != 1)
    platform::panic("random source failed");
  return st;
}

}  // namespace age_core
