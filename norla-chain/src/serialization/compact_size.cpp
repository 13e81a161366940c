/*
 * Reads and writes CompactSize numbers and the byte vectors they prefix. encode() and read_raw()
 * handle the wire form alone, and the public functions around them add the canonical-form rule,
 * their own upper limit and their own error type. A decoded length is checked against a limit
 * before any buffer is sized from it, and the vector readers then grow their output in steps.
 */
#include "norla_chain/serialization/compact_size.hpp"

#include "norla_chain/serialization/dravo_encoding.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"

namespace norla_chain {

namespace {
const char kNonCanonical[] = "non-canonical CompactSize";
const char kTooLarge[] = "CompactSize larger than protocol message limit";

// Picks the shortest form, which is the only one the readers accept: 252 is fc, 253 is fd fd 00,
// and 65536 is fe 00 00 01 00.
Status<IoError> encode(Writer& w, std::uint64_t v) {
  std::uint8_t b[9];
  std::size_t n;
  if (v < 253) {
    b[0] = static_cast<std::uint8_t>(v);
    n = 1;
  } else if (v <= 0xffff) {
    b[0] = 0xfd;
    n = 3;
  } else if (v <= 0xffffffffULL) {
    b[0] = 0xfe;
    n = 5;
  } else {
    b[0] = 0xff;
    n = 9;
  }
  // The value follows the tag low byte first; for n = 1 the loop does nothing.
  for (std::size_t i = 1; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * (i - 1)));
  return w.write_all({b, n});
}

// The tag and the value that follows it, without any range rule.
struct RawCompact {
  std::uint8_t tag;
  std::uint64_t value;
};

// Keeps the tag beside the value, because callers need it to tell whether a shorter form would
// have done. The fail argument turns a read error into the caller's error type, which also sets
// the return type.
template <class Fail>
auto read_raw(Reader& r, Fail fail) -> Result<RawCompact, decltype(fail(IoError{}))> {
  std::uint8_t b[9];
  auto st = r.read_exact({b, 1});
  if (!st.ok()) return platform::err(fail(std::move(st).error()));
  const std::uint8_t tag = b[0];
  const std::size_t extra = tag < 253 ? 0 : tag == 0xfd ? 2 : tag == 0xfe ? 4 : 8;
  if (extra == 0) return RawCompact{tag, tag};
  st = r.read_exact({b + 1, extra});
  if (!st.ok()) return platform::err(fail(std::move(st).error()));
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < extra; ++i) v |= static_cast<std::uint64_t>(b[1 + i]) << (8 * i);
  return RawCompact{tag, v};
}

SerializationError as_serialization(IoError e) { return SerializationError(std::move(e)); }
IoError as_io(IoError e) { return e; }
}  // namespace

Status<IoError> write_compact_size_raw(Writer& w, std::uint64_t v) { return encode(w, v); }

Result<CompactSizeMessage, SerializationError> CompactSizeMessage::from_count(std::uint64_t count) {
  // A count beyond 32 bits gets a different error from one merely over the message limit, so this
  // test has to come first. It also keeps the cast below from losing bits.
  if (count > 0xffffffffULL) return platform::err(SerializationError::try_from_int());
  if (count > MAX_PROTOCOL_MESSAGE_LEN) return platform::err(SerializationError::parse(kTooLarge));
  return CompactSizeMessage(static_cast<std::uint32_t>(count));
}

Result<CompactSizeMessage, SerializationError> CompactSizeMessage::dravo_deserialize(Reader& r) {
  NORLA_TRY(const RawCompact raw, read_raw(r, as_serialization));
  // Each form must be needed for its value: fd 05 00 is refused since 5 fits in one byte. The 0xff
  // form always fails, with the error depending on whether the value fits in 32 bits.
  switch (raw.tag) {
    case 0xfd:
      if (raw.value < 253) return platform::err(SerializationError::parse(kNonCanonical));
      break;
    case 0xfe:
      if (raw.value < 0x10000) return platform::err(SerializationError::parse(kNonCanonical));
      if (raw.value > MAX_PROTOCOL_MESSAGE_LEN) return platform::err(SerializationError::parse(kTooLarge));
      break;
    case 0xff:
      if (raw.value > 0xffffffffULL) return platform::err(SerializationError::try_from_int());
      return platform::err(SerializationError::parse(kNonCanonical));
    default: break;
  }
  return CompactSizeMessage(static_cast<std::uint32_t>(raw.value));
}

Status<IoError> CompactSizeMessage::dravo_serialize(Writer& w) const {
  // An oversized value at this stage is a caller's mistake and panics instead of returning an
  // error.
  if (value_ > MAX_PROTOCOL_MESSAGE_LEN) platform::panic(kTooLarge);
  return encode(w, value_);
}

// Takes the full 64-bit range; apart from read errors, only a longer form than necessary is
// refused.
Result<CompactSize64, SerializationError> CompactSize64::dravo_deserialize(Reader& r) {
  NORLA_TRY(const RawCompact raw, read_raw(r, as_serialization));
  if ((raw.tag == 0xfd && raw.value < 253) || (raw.tag == 0xfe && raw.value < 0x10000) ||
      (raw.tag == 0xff && raw.value <= 0xffffffffULL))
    return platform::err(SerializationError::parse(kNonCanonical));
  return CompactSize64(raw.value);
}

// ---- node byte vectors ----

Status<IoError> write_bytes(Writer& w, std::span<const std::uint8_t> bytes) {
  // from_count() turns an oversized vector into an error before anything is written, so the panic
  // in dravo_serialize() is not reached from here.
  auto count = CompactSizeMessage::from_count(bytes.size());
  if (!count.ok()) return platform::err(std::move(count).error().to_io_error());
  BRELM_TRY_VOID(count->dravo_serialize(w));
  return w.write_all(bytes);
}

// The count comes from the caller and is not read from the stream; read_bytes() passes the prefix
// it has just decoded.
Result<std::vector<std::uint8_t>, SerializationError> read_bytes_external(Reader& r, std::uint64_t count) {
  if (count > MAX_U8_ALLOCATION)
    return platform::err(SerializationError::parse("Byte vector longer than MAX_U8_ALLOCATION"));
  const auto short_read = [] {
    return SerializationError(IoError(IoErrorKind::UnexpectedEof, "reader ended before external_count bytes were read"));
  };
  const std::size_t n = static_cast<std::size_t>(count);
  if (SliceReader* s = r.as_slice()) {
    // The bytes are in memory: check first, then copy exactly what is there.
    if (s->remaining() < n) {
      // Uses up what is left, so the reader ends where the chunked path below would also leave it
      // after a short read.
      s->advance(s->remaining());
      return platform::err(short_read());
    }
    const auto rest = s->rest();
    std::vector<std::uint8_t> out(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
    s->advance(n);
    return out;
  }
  std::vector<std::uint8_t> out;
  // The count is only a claim until the bytes arrive, so the first reservation is capped and the
  // vector grows with what is really read.
  out.reserve(std::min<std::size_t>(n, MAX_PREALLOCATION));
  std::uint8_t chunk[4096];
  while (out.size() < n) {
    const std::size_t want = std::min(sizeof chunk, n - out.size());
    auto got = r.read({chunk, want});
    if (!got.ok()) {
      // An interrupted read is retried; bytes already collected stay in out.
      if (got.error().kind == IoErrorKind::Interrupted) continue;
      return platform::err(SerializationError(std::move(got).error()));
    }
    // A read of zero bytes means the end of the input. Without this test the loop would never
    // finish.
    if (*got == 0) return platform::err(short_read());
    out.insert(out.end(), chunk, chunk + *got);
  }
  out.shrink_to_fit();
  return out;
}

Result<std::vector<std::uint8_t>, SerializationError> read_bytes(Reader& r) {
  NORLA_TRY(const CompactSizeMessage len, CompactSizeMessage::dravo_deserialize(r));
  return read_bytes_external(r, len.value());
}

// ---- encoding library ----

namespace dravo_encoding {

namespace {
IoError invalid_input(const char* text) { return IoError(IoErrorKind::InvalidInput, text); }
}  // namespace

// Has no upper limit, unlike read_compact_size(). History nodes use it for their heights and
// transaction counts.
Result<std::uint64_t, IoError> read_compact_size_u64(Reader& r) {
  NORLA_TRY(const RawCompact raw, read_raw(r, as_io));
  if ((raw.tag == 0xfd && raw.value < 253) || (raw.tag == 0xfe && raw.value < 0x10000) ||
      (raw.tag == 0xff && raw.value <= 0xffffffffULL))
    return platform::err(invalid_input(kNonCanonical));
  return raw.value;
}

// For lengths and counts: the value must be in its shortest form and within MAX_COMPACT_SIZE, so
// the nine-byte form is never accepted.
Result<std::uint64_t, IoError> read_compact_size(Reader& r) {
  NORLA_TRY(const RawCompact raw, read_raw(r, as_io));
  switch (raw.tag) {
    case 0xfd:
      if (raw.value < 253) return platform::err(invalid_input(kNonCanonical));
      break;
    case 0xfe:
      if (raw.value < 0x10000) return platform::err(invalid_input(kNonCanonical));
      if (raw.value > MAX_COMPACT_SIZE) return platform::err(invalid_input("CompactSize too large"));
      break;
    case 0xff:
      // The size test comes first for the nine-byte form.
      if (raw.value > 0xffffffffULL) return platform::err(invalid_input("CompactSize too large"));
      return platform::err(invalid_input(kNonCanonical));
    default: break;
  }
  return raw.value;
}

Status<IoError> write_compact_size(Writer& w, std::uint64_t count) {
  // The limit is tested before encoding, so a refused count leaves the writer untouched.
  if (count > MAX_COMPACT_SIZE) return platform::err(invalid_input("CompactSize too large"));
  return encode(w, count);
}

Result<std::uint64_t, IoError> compact_size_serialized_size(std::uint64_t count) {
  // The same limit as in write_compact_size(), so a size is given only for counts that can be
  // written.
  if (count > MAX_COMPACT_SIZE) return platform::err(invalid_input("CompactSize too large"));
  return static_cast<std::uint64_t>(compact_size_len(count));
}

Result<std::vector<std::uint8_t>, IoError> read_byte_vector(Reader& r) {
  NORLA_TRY(const std::uint64_t count, read_compact_size(r));
  std::vector<std::uint8_t> out;
  std::size_t remaining = static_cast<std::size_t>(count);
  while (remaining > 0) {
    // Output is extended one chunk at a time and filled before the next, so a large count with
    // little data behind it fails early. A count of 0 returns an empty vector without reading
    // further.
    const std::size_t chunk = std::min(remaining, BYTE_CHUNK);
    const std::size_t at = out.size();
    out.resize(at + chunk);
    BRELM_TRY_VOID(r.read_exact({out.data() + at, chunk}));
    remaining -= chunk;
  }
  return out;
}

Status<IoError> write_byte_vector(Writer& w, std::span<const std::uint8_t> bytes) {
  // The prefix goes first, and if it is refused no data bytes are written.
  BRELM_TRY_VOID(write_compact_size(w, bytes.size()));
  return w.write_all(bytes);
}

}  // namespace dravo_encoding

}  // namespace norla_chain
