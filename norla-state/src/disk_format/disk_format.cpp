/*
 * Holds the byte-level helpers of the disk formats: a writer and a reader for variable-length
 * integers, and the panics for values that cannot be decoded. The reader moves a position through
 * a borrowed span and returns errors, leaving it to the caller to try another layout or panic. A
 * complete read ends with finish, which alone notices trailing bytes.
 */
#include "norla_state/service/finalized_state/disk_format.hpp"

namespace norla_state::service::finalized_state {

void fatal_length(const char* what, std::size_t expected, std::size_t actual) {
  platform::panic(std::string("stored ") + what + " has the wrong length: expected " + std::to_string(expected) +
                  " bytes, found " + std::to_string(actual));
}

platform::Unit DiskFormat<platform::Unit>::decode(ByteSpan b) {
  if (b.size() != 0)
    platform::panic(std::string("assertion `left == right` failed: ") + kUnitInvariant + "\n  left: " +
                    std::to_string(b.size()) + "\n right: 0");
  return {};
}

// Values up to 250 are their own byte; larger ones get a tag for the width, then little-endian
// bytes. So 250 is FA, 251 is FB FB 00 and 300 is FB 2C 01. The limit is 250 because FB to FF are
// needed as tags.
void CompactWriter::put_uint(std::uint64_t v) {
  if (v <= 250) {
    out_.push_back(static_cast<std::uint8_t>(v));
    return;
  }
  std::size_t n;
  if (v <= 0xFFFF) {
    out_.push_back(0xFB);
    n = 2;
  } else if (v <= 0xFFFFFFFFull) {
    out_.push_back(0xFC);
    n = 4;
  } else {
    out_.push_back(0xFD);
    n = 8;
  }
  for (std::size_t i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

namespace {
platform::Err<DiskReadError> unexpected_end() { return platform::err(DiskReadError(disk_read_error::UnexpectedEnd{})); }
}  // namespace

// Undoes put_uint, but also accepts a small number in a wide form: FB 05 00 reads as 5. The tag is
// consumed before the length check, so after an error the reader is not back at its starting
// point.
platform::Result<std::uint64_t, DiskReadError> CompactReader::uint64() {
  if (remaining() < 1) return unexpected_end();
  const std::uint8_t first = in_[pos_++];
  std::size_t n;
  switch (first) {
    case 0xFB: n = 2; break;
    case 0xFC: n = 4; break;
    case 0xFD: n = 8; break;
    case 0xFE: return platform::err(DiskReadError(disk_read_error::WideInteger{}));
    case 0xFF: return platform::err(DiskReadError(disk_read_error::InvalidIntegerTag{}));
    default: return static_cast<std::uint64_t>(first);
  }
  if (remaining() < n) return unexpected_end();
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(in_[pos_ + i]) << (8 * i);
  pos_ += n;
  return v;
}

// Limits the value, not its encoding: an eight-byte form is fine if the number fits 32 bits.
platform::Result<std::uint32_t, DiskReadError> CompactReader::uint32() {
  auto v = uint64();
  if (!v.ok()) return platform::err(std::move(v).error());
  if (*v > 0xFFFFFFFFull) return platform::err(DiskReadError(disk_read_error::NotU32{*v}));
  return static_cast<std::uint32_t>(*v);
}

// Only 0 and 1 are valid, so a misaligned read is not quietly taken as "present".
platform::Result<bool, DiskReadError> CompactReader::option_tag() {
  if (remaining() < 1) return unexpected_end();
  const std::uint8_t tag = in_[pos_++];
  if (tag > 1) return platform::err(DiskReadError(disk_read_error::InvalidOptionTag{tag}));
  return tag == 1;
}

// Returns a view into the input, not a copy, so the input must outlive it. On a short input the
// position does not move.
platform::Result<ByteSpan, DiskReadError> CompactReader::bytes(std::size_t n) {
  if (remaining() < n) return unexpected_end();
  ByteSpan out = in_.subspan(pos_, n);
  pos_ += n;
  return out;
}

platform::Status<DiskReadError> CompactReader::finish() const {
  if (remaining() != 0) return platform::err(DiskReadError(disk_read_error::TrailingBytes{}));
  return {};
}

void deserialization_failed(const std::string& reader_error) {
  platform::panic(std::string(kDeserializationInvariant) + ": " + reader_error);
}

void deserialization_failed(const DiskReadError& reader_error) { deserialization_failed(reader_error.message()); }

}  // namespace norla_state::service::finalized_state
