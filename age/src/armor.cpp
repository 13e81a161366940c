/*
 * Converts a byte stream to and from age's ASCII armor: Base64 lines of 64 characters between a
 * begin and an end marker. The writer collects bytes in buf_, encodes them in blocks and breaks
 * lines as it emits them; finish() must be called once at the end, since it encodes the rest and
 * writes the end marker. The reader inspects the first 36 bytes on the first fill_buf(), then
 * either passes binary input through or decodes one line at a time into byte_buf_, where start_
 * and end_ bound the unread bytes.
 */
#include "age/armor.hpp"

#include "age_core/base64.hpp"
#include "platform/utf8.hpp"

namespace age {

using age_core::IoResult;
using age_core::IoStatus;
using K = ArmorReadError::Kind;

ArmoredWriter::ArmoredWriter(age_core::Writer& out, bool armored) : out_(out), armored_(armored) {}

IoStatus ArmoredWriter::emit(std::string_view text) {
  // A LF goes before further characters once a line holds 64, never after the last line.
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 1);
  for (char c : text) {
    // written_ counts characters over all calls, so the wrap carries on across blocks: the 65th
    // character of the stream gets the LF first.
    if (written_ > 0 && written_ % 64 == 0) out.push_back('\n');
    out.push_back(c);
    ++written_;
  }
  return age_core::write_all(out_, out);
}

IoResult<std::size_t> ArmoredWriter::write(std::span<const std::uint8_t> buf) {
  if (!armored_) return out_.write(buf);
  if (!started_) {
    started_ = true;
    auto r = age_core::write_all(out_, std::string(kArmorBegin) + "\n");
    if (!r.ok()) return platform::err(r.error());
  }
  constexpr std::size_t kBlock = 6144;  // a multiple of 3: no padding inside the stream
  for (std::size_t i = 0; i < buf.size();) {
    // A full block is encoded only when more bytes arrive, so the last bytes, up to 6144 of them,
    // are left for finish(), the one place that pads. A block gives 8192 characters, which is 128
    // whole lines.
    if (buf_.size() == kBlock) {
      auto r = emit(age_core::BASE64_NOPAD.encode(buf_));
      if (!r.ok()) return platform::err(r.error());
      buf_.clear();
    }
    std::size_t n = std::min(kBlock - buf_.size(), buf.size() - i);
    buf_.insert(buf_.end(), buf.begin() + i, buf.begin() + i + n);
    i += n;
  }
  return buf.size();
}

IoStatus ArmoredWriter::finish() {
  if (!armored_) return out_.flush();
  if (!started_) {
    started_ = true;
    BRELM_TRY_VOID(age_core::write_all(out_, std::string(kArmorBegin) + "\n"));
  }
  BRELM_TRY_VOID(emit(age_core::base64_encode_padded(buf_)));
  buf_.clear();
  BRELM_TRY_VOID(age_core::write_all(out_, "\n" + std::string(kArmorEnd) + "\n"));
  return out_.flush();
}

IoStatus ArmoredReader::detect() {
  std::array<std::uint8_t, 36> first{};
  BRELM_TRY_VOID(age_core::read_exact(inner_, first));
  std::string_view head(reinterpret_cast<const char*>(first.data()), 34);
  if (head != kArmorBegin) {
    state_ = State::Binary;
    // The bytes read for detection belong to the payload, so fill_buf() hands them out before it
    // goes on with inner_.
    std::copy(first.begin(), first.end(), byte_buf_.begin());
    start_ = 0;
    end_ = 36;
    return {};
  }
  state_ = State::Armored;
  if (first[34] == '\n') {
    if (first[35] >= 0x80) return platform::err(ArmorReadError::io(K::InvalidUtf8));
    // The byte after a bare LF already belongs to the first Base64 line; next_line() appends the
    // rest to it.
    line_.push_back(static_cast<char>(first[35]));
  } else if (!(first[34] == '\r' && first[35] == '\n')) {
    return platform::err(ArmorReadError::io(K::InvalidBeginMarker));
  }
  start_ = end_ = 0;
  return {};
}

namespace {
bool armor_space(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
}  // namespace

IoStatus ArmoredReader::next_line() {
  // The line may already be complete (the detection bytes ended with its LF).
  if (line_.empty() || line_.back() != '\n') {
    std::vector<std::uint8_t> raw;
    auto r = age_core::read_until_lf(inner_, raw);
    if (!r.ok()) return platform::err(r.error());
    if (!platform::is_valid_utf8(raw)) return platform::err(ArmorReadError::io(K::InvalidUtf8));
    line_.append(raw.begin(), raw.end());
  }
  std::string_view line = line_;
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") {
    while (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
  } else {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  }
  // A CR is accepted only as part of the line ending: "abc" followed by CR CR LF loses its last
  // two characters and is refused for the CR left over.
  if (line.find('\r') != std::string_view::npos) return platform::err(ArmorReadError::io(K::LineContainsCr));
  if (line == kArmorEnd) {
    found_end_ = true;
    while (true) {
      auto avail = inner_.fill_buf();
      if (!avail.ok()) return platform::err(std::move(avail).error());
      if (avail->empty()) break;
      for (std::uint8_t c : *avail)
        if (!armor_space(c)) return platform::err(ArmorReadError::io(K::TrailingGarbage));
      inner_.consume(avail->size());
    }
    line_.clear();
    start_ = end_ = 0;
    return {};
  }
  // Once a short line has been seen, only the end marker may follow.
  if (found_short_)
    return platform::err(ArmorReadError::io(line.size() == 64 ? K::ShortLineInMiddle : K::NotWrappedAt64Chars));
  // As the last line, 60 characters pass, while 62 fail with MissingPadding and 68 with
  // NotWrappedAt64Chars.
  if (line.size() != 64) {
    if (line.size() % 4 != 0) return platform::err(ArmorReadError::io(K::MissingPadding));
    if (line.empty() || line.size() > 64) return platform::err(ArmorReadError::io(K::NotWrappedAt64Chars));
    found_short_ = true;
  }
  auto decoded = age_core::base64_decode_padded(line);
  if (!decoded.ok()) return platform::err(ArmorReadError::io(K::Base64, decoded.error().message()));
  // A line of 64 characters decodes to at most 48 bytes, which byte_buf_ must be able to hold.
  std::copy(decoded->begin(), decoded->end(), byte_buf_.begin());
  start_ = 0;
  end_ = decoded->size();
  line_.clear();
  return {};
}

IoResult<std::span<const std::uint8_t>> ArmoredReader::fill_buf() {
  if (state_ == State::Undetected) BRELM_TRY_VOID(detect());
  if (start_ < end_) return std::span<const std::uint8_t>(byte_buf_).subspan(start_, end_ - start_);
  if (state_ == State::Binary) return inner_.fill_buf();
  while (start_ >= end_) {
    if (found_end_) return std::span<const std::uint8_t>();
    BRELM_TRY_VOID(next_line());
  }
  return std::span<const std::uint8_t>(byte_buf_).subspan(start_, end_ - start_);
}

void ArmoredReader::consume(std::size_t n) {
  if (start_ < end_) {
    start_ += n;
    return;
  }
  if (state_ == State::Binary) inner_.consume(n);
}

}  // namespace age
