/*
 * Reads, writes, hashes and prints block headers and their Equihash solutions. A header travels as
 * 140 fixed bytes followed by a length-prefixed solution, and both directions apply the same
 * version checks. The hash is taken over exactly what serialization writes, so a change to the
 * layout changes block hashes too. CountedHeader wraps the same form with a trailing count, and a
 * separate check compares a header's time with a clock value given by the caller.
 */
#include "norla_chain/block/header.hpp"

#include <algorithm>

#include "platform/hex.hpp"

namespace norla_chain::block {

std::string MerkleRoot::to_string() const { return platform::hex_encode_reversed(bytes); }
// Shown byte-reversed like a hash, but its debug form keeps the stored order.
std::string MerkleRoot::debug() const { return "Root(\"" + platform::hex_encode(bytes) + "\")"; }

std::string Solution::debug() const { return "EquihashSolution(\"" + platform::hex_encode(bytes()) + "\")"; }

Result<Solution, SerializationError> Solution::from_bytes(std::span<const std::uint8_t> bytes) {
  // Only two lengths pass, so the copy and the narrowing to 16 bits below never see an arbitrary
  // size.
  if (bytes.size() != COMMON_LEN && bytes.size() != REGTEST_LEN)
    return platform::err(SerializationError::parse("incorrect equihash solution size"));
  Solution s;
  std::copy(bytes.begin(), bytes.end(), s.bytes_.begin());
  s.len_ = static_cast<std::uint16_t>(bytes.size());
  return s;
}

Status<IoError> Solution::dravo_serialize(Writer& w) const {
  BRELM_TRY_VOID(write_compact_size_raw(w, len_));
  return w.write_all(bytes());
}

Result<Solution, SerializationError> Solution::dravo_deserialize(Reader& r) {
  NORLA_TRY(const CompactSizeMessage len, CompactSizeMessage::dravo_deserialize(r));
  // The size is checked before any solution byte is read.
  if (len.value() != COMMON_LEN && len.value() != REGTEST_LEN)
    return platform::err(SerializationError::parse("incorrect equihash solution size"));
  Solution s;
  s.len_ = static_cast<std::uint16_t>(len.value());
  // Reads len_ bytes, not the whole array, so a shorter solution does not swallow the data after
  // it.
  auto st = r.read_exact({s.bytes_.data(), s.len_});
  if (!st.ok()) {
    // Failures other than a short read keep their own error; a short read is replaced by the fixed
    // text below.
    if (st.error().kind != IoErrorKind::UnexpectedEof) return platform::err(SerializationError(std::move(st).error()));
    // The byte-vector reader's short-read error.
    return platform::err(SerializationError(
        IoError(IoErrorKind::UnexpectedEof, "reader ended before external_count bytes were read")));
  }
  return s;
}

namespace {
const char kHighBit[] = "high bit was set in version field";
const char kTooLow[] = "version must be at least 4";
}  // namespace

Status<IoError> Header::dravo_serialize(Writer& w) const {
  // The version is tested on writing too, so one that dravo_deserialize would refuse is never
  // written: 0x80000004 fails here and 3 fails on the next line.
  if (version >> 31) return platform::err(IoError(IoErrorKind::Other, kHighBit));
  if (version < 4) return platform::err(IoError(IoErrorKind::Other, kTooLow));
  const std::int64_t t = datetime_unix_seconds(time);
  // The serialized field has 32 unsigned bits; a time outside that range panics rather than being
  // cut short by the cast further down.
  if (t < 0 || t > 0xffffffffLL) platform::panic("deserialized and generated timestamps are u32 values");

  // One write of the fixed part keeps hashing and buffering cheap.
  std::uint8_t buf[FIXED_LEN];
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // Lowest byte first: version 4 becomes 04 00 00 00. get32 in dravo_deserialize is the mirror
    // of this.
    for (int i = 0; i < 4; ++i) buf[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Offsets are version 0, previous hash 4, merkle root 36, commitment 68, time 100, difficulty
  // 104 and nonce 108, ending at 140. dravo_deserialize uses the same numbers, so change both
  // together.
  put32(0, version);
  std::copy(previous_block_hash.bytes.begin(), previous_block_hash.bytes.end(), buf + 4);
  std::copy(merkle_root.bytes.begin(), merkle_root.bytes.end(), buf + 36);
  std::copy(commitment_bytes.begin(), commitment_bytes.end(), buf + 68);
  put32(100, static_cast<std::uint32_t>(t));
  put32(104, difficulty_threshold.bits());
  std::copy(nonce.begin(), nonce.end(), buf + 108);
  BRELM_TRY_VOID(w.write_all(buf));
  return solution.dravo_serialize(w);
}

Result<Header, SerializationError> Header::dravo_deserialize(Reader& r) {
  std::uint8_t buf[FIXED_LEN];
  // The version is checked before the rest is read.
  BRELM_TRY_VOID(r.read_into({buf, 4}));
  auto get32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(buf[at + i]) << (8 * i);
    return v;
  };
  Header h;
  h.version = get32(0);
  if (h.version >> 31) return platform::err(SerializationError::parse(kHighBit));
  if (h.version < 4) return platform::err(SerializationError::parse(kTooLow));
  BRELM_TRY_VOID(r.read_into({buf + 4, FIXED_LEN - 4}));
  std::copy(buf + 4, buf + 36, h.previous_block_hash.bytes.begin());
  std::copy(buf + 36, buf + 68, h.merkle_root.bytes.begin());
  std::copy(buf + 68, buf + 100, h.commitment_bytes.begin());
  h.time = datetime_from_unix(get32(100));
  h.difficulty_threshold = work::CompactDifficulty(get32(104));
  std::copy(buf + 108, buf + 140, h.nonce.begin());
  NORLA_TRY(h.solution, Solution::dravo_deserialize(r));
  return h;
}

Hash Header::hash() const {
  Sha256dWriter w;
  // Serialization also fails on a bad version, so a hand-built Header needs version 4 or more with
  // the high bit clear before it can be hashed.
  if (!dravo_serialize(w).ok()) platform::panic("Sha256dWriter is infallible");
  return Hash{w.finish()};
}

DateTime32 Header::time32() const {
  auto t = DateTime32::from_datetime(time);
  if (!t) platform::panic("deserialized and generated timestamps are u32 values");
  return *t;
}

std::string BlockTimeError::message() const {
  return "invalid time " + datetime_debug(time) + " in block header " + height.debug() + " " + hash.debug() +
         ": block time is more than 2 hours in the future (" + datetime_debug(limit) +
         "). Hint: check your machine's date, time, and time zone.";
}

std::string BlockTimeError::debug() const {
  return "InvalidBlockTime(" + datetime_debug(time) + ", " + height.debug() + ", " + hash.debug() + ", " +
         datetime_debug(limit) + ")";
}

platform::Status<BlockTimeError> Header::time_is_valid(DateTime now, Height height, const Hash& hash) const {
  using std::chrono::seconds;
  // Compared by subtraction, because now + 7200 seconds could itself overflow the clock type.
  if (now > DateTime::max() - seconds(7200)) platform::panic("calculating 2 hours in the future does not overflow");
  const DateTime limit = now + seconds(7200);
  // A time equal to the limit passes: with now at second 1000000 the limit is 1007200, so 1007200
  // is accepted and 1007201 refused. height and hash only feed the error.
  if (time > limit) return platform::err(BlockTimeError{time, height, hash, limit});
  return {};
}

std::string Header::debug() const {
  return "Header { version: " + std::to_string(version) + ", previous_block_hash: " + previous_block_hash.debug() +
         ", merkle_root: " + merkle_root.debug() + ", commitment_bytes: \"" + platform::hex_encode(commitment_bytes) +
         "\", time: " + datetime_debug(time) + ", difficulty_threshold: " + difficulty_threshold.debug() +
         ", nonce: \"" + platform::hex_encode(nonce) + "\", solution: \"" + platform::hex_encode(solution.bytes()) +
         "\" }";
}

Status<IoError> CountedHeader::dravo_serialize(Writer& w) const {
  BRELM_TRY_VOID(header->dravo_serialize(w));
  // A zero count takes one byte in compact-size form, which dravo_deserialize reads back after the
  // header.
  return w.write_u8(0);
}

Result<CountedHeader, SerializationError> CountedHeader::dravo_deserialize(Reader& r) {
  NORLA_TRY(Header h, Header::dravo_deserialize(r));
  NORLA_TRY(const CompactSizeMessage count, CompactSizeMessage::dravo_deserialize(r));
  (void)count;  // the count of a headers-message entry carries nothing
  return CountedHeader{std::make_shared<const Header>(std::move(h))};
}

}  // namespace norla_chain::block
