/*
 * Reads and writes the low-level pieces of the legacy byte format: single bytes, fixed-length runs
 * and compact sizes. Reads share one cursor, so the order of calls must follow the layout, and
 * failures come back as IoError values. The compact-size reader insists on the shortest form and a
 * ceiling of 2^25; the writer picks the shortest form and applies no ceiling.
 */
#include "incrementalmerkletree/legacy.hpp"

#include <cstring>

namespace incrementalmerkletree {

namespace {
IoError eof() { return IoError{IoErrorKind::UnexpectedEof, std::string(legacy_text::kEof)}; }
IoError invalid_input(std::string_view m) { return IoError{IoErrorKind::InvalidInput, std::string(m)}; }
}  // namespace

IoResult<uint8_t> ByteReader::read_u8() {
  if (pos_ >= data_.size()) return platform::err(eof());
  return data_[pos_++];
}

IoResult<platform::Unit> ByteReader::read_exact(uint8_t* out, size_t n) {
  // A short read uses up the tail, so a following read_u8 fails as well instead of returning a
  // leftover byte.
  if (remaining() < n) {
    pos_ = data_.size();
    return platform::err(eof());
  }
  std::memcpy(out, data_.data() + pos_, n);
  pos_ += n;
  return platform::Unit{};
}

IoResult<uint64_t> read_compact_size(ByteReader& r) {
  auto b = r.read_u8();
  if (!b) return platform::err(b.error());
  auto read_le = [&](size_t n) -> IoResult<uint64_t> {
    uint8_t buf[8];
    if (auto s = r.read_exact(buf, n); !s) return platform::err(s.error());
    uint64_t v = 0;
    // Low byte first: FD 01 02 gives 0x0201 = 513.
    for (size_t i = 0; i < n; ++i) v |= uint64_t{buf[i]} << (8 * i);
    return v;
  };
  constexpr uint64_t kMax = uint64_t{1} << 25;
  switch (*b) {
    case 0xFD: {
      auto v = read_le(2);
      if (!v) return v;
      if (*v < 0xFD) return platform::err(invalid_input(legacy_text::kNonCanonicalCompactSize));
      return v;
    }
    case 0xFE: {
      auto v = read_le(4);
      if (!v) return v;
      if (*v < 0x10000) return platform::err(invalid_input(legacy_text::kNonCanonicalCompactSize));
      // The limit itself is accepted; 2^25 + 1 is the first value refused.
      if (*v > kMax) return platform::err(invalid_input(legacy_text::kCompactSizeTooLarge));
      return v;
    }
    case 0xFF: {
      // Reading all eight bytes first makes a truncated value report end of input, not a size
      // error.
      auto v = read_le(8);
      if (!v) return v;
      // Any 8-byte value is either above the limit or has a shorter canonical form.
      if ((*v >> 32) != 0) return platform::err(invalid_input(legacy_text::kCompactSizeTooLarge));
      return platform::err(invalid_input(legacy_text::kNonCanonicalCompactSize));
    }
    default:
      return uint64_t{*b};
  }
}

void write_compact_size(std::vector<uint8_t>& out, uint64_t n) {
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  if (n < 0xFD) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(0xFD);
    put(n, 2);
  } else if (n <= 0xFFFFFFFF) {
    out.push_back(0xFE);
    put(n, 4);
  } else {
    out.push_back(0xFF);
    put(n, 8);
  }
}

}  // namespace incrementalmerkletree
