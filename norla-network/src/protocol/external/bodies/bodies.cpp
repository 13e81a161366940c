// Body writers and readers of every command. Writers run once against a byte counter to size the frame, so
// every length check fails before a byte is written.
#include <algorithm>
#include <cstring>

#include "norla_chain/transaction/serialize.hpp"
#include "norla_network/protocol/external/codec.hpp"
#include "platform/panic.hpp"
#include "overload.hpp"
#include "protocol/external/parse_error.hpp"

namespace norla_network {

using norla_chain::CompactSizeMessage;
using norla_chain::SliceReader;

namespace {

// Writers report I/O errors: a success Status of one costs nothing, while one over SerializationError would
// build a default error value on every call.
using St = Status<IoError>;

using wire_detail::parse;

// Writer errors: a serialization error carried inside an I/O error comes back out unchanged.
SerializationError from_io(IoError e) {
  // Undoes wparse: without this step a length error raised by a writer would reach the caller
  // dressed as an I/O failure.
  if (e.source) return *e.source;
  return SerializationError(std::move(e));
}

St io(Status<IoError> s) { return s; }

// Lets a writer report a format error through the I/O error type that all writers here return.
// from_io takes it out again in write_body.
IoError wparse(const char* m) { return IoError::wrap(SerializationError::parse(m)); }

// Evaluates the expression once and leaves the enclosing function on failure. The do/while shape
// makes it a single statement, so it can stand as the unbraced body of a for or an if.
#define BODY_TRY(expr)                      \
  do {                                      \
    auto st_ = (expr);                      \
    if (!st_.ok()) return platform::err(st_.error()); \
  } while (0)

// A count that does not fit is a caller's mistake and panics; it is not reported as a write error.
// Callers with a tighter limit check it before coming here.
St write_count(Writer& w, std::uint64_t n) {
  auto c = CompactSizeMessage::from_count(n);
  if (!c.ok()) platform::panic("len fits in MAX_PROTOCOL_MESSAGE_LEN");
  return io(c->dravo_serialize(w));
}

// The prefix counts bytes, not characters.
St write_string(Writer& w, std::string_view s) {
  BODY_TRY(write_count(w, s.size()));
  return io(w.write_all({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}));
}

// Decodes each sequence to its code point and then checks the value, since a correct bit pattern
// alone is not enough. For C3 A9 the lead byte gives n = 1 and cp = 3, and the next byte makes it
// 3 << 6 | 0x29 = 0xE9, which passes. Empty input is valid.
bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // i + n is the index of the sequence's last byte, so it must lie inside the input. A lone C3
    // gives 0 + 1 >= 1 and is refused before the loop reads past the end.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, values above 0x10FFFF and surrogates. C0 80, for instance, decodes
    // to 0, which is below 0x80 and should have taken one byte.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    // Skips the lead byte as well as its n continuation bytes.
    i += n + 1;
  }
  return true;
}

// A length-prefixed string whose length is checked against `max` before its bytes are read.
Result<std::string, SerializationError> read_string(SliceReader& r, std::size_t max, const char* too_long) {
  NORLA_TRY(const CompactSizeMessage len, CompactSizeMessage::dravo_deserialize(r));
  // The limit comes before the test for available bytes, so an oversized length in a short body is
  // reported as too long, not as an unexpected end.
  if (len.value() > max) return platform::err(parse(too_long));
  if (r.remaining() < len.value()) return platform::err(SerializationError(IoError::unexpected_eof()));
  // Only a view of the body; the copy is made once the bytes have passed as UTF-8. The reader does
  // not move on its own here, hence the explicit advance below.
  auto bytes = r.rest().subspan(0, len.value());
  if (!valid_utf8(bytes)) return platform::err(parse("invalid utf-8"));
  r.advance(len.value());
  return std::string(bytes.begin(), bytes.end());
}

St write_hashes(Writer& w, const std::vector<BlockHash>& hashes) {
  BODY_TRY(write_count(w, hashes.size()));
  for (const auto& h : hashes) BODY_TRY(io(w.write_all(h.bytes)));
  return {};
}

// Shared by getblocks and getheaders, whose bodies are identical. A missing stop hash is written
// as 32 zero bytes, so the field is present in both cases.
St write_locator(Writer& w, Version version, const std::vector<BlockHash>& known, const std::optional<BlockHash>& stop) {
  BODY_TRY(io(w.write_u32_le(version)));
  BODY_TRY(write_hashes(w, known));
  const std::array<std::uint8_t, 32> zero{};
  return io(w.write_all(stop ? stop->bytes : zero));
}

struct Locator {
  std::vector<BlockHash> known;
  std::optional<BlockHash> stop;
};

Result<Locator, SerializationError> read_locator(SliceReader& r, Version negotiated) {
  NORLA_TRY(const std::uint32_t v, r.read_u32_le());
  // Must equal the version this codec was set up with, and is tested before anything else is read.
  // The same error text serves getheaders.
  if (v != negotiated) return platform::err(parse("getblocks version did not match negotiation"));
  NORLA_TRY(const CompactSizeMessage n, CompactSizeMessage::dravo_deserialize(r));
  // Bounds the count before reserve, so the memory set aside depends on the limit and not on what
  // the peer claims.
  if (n.value() > MAX_KNOWN_BLOCKS) return platform::err(parse("Vector longer than max_allocation"));
  Locator l;
  l.known.reserve(n.value());
  for (std::uint32_t i = 0; i < n.value(); ++i) {
    NORLA_TRY(auto b, r.read_array<32>());
    l.known.push_back(BlockHash{b});
  }
  NORLA_TRY(auto stop, r.read_array<32>());
  // All zeros is the wire form of no stop hash, matching write_locator. One nonzero byte is enough
  // to make it a real hash.
  if (std::any_of(stop.begin(), stop.end(), [](std::uint8_t b) { return b != 0; })) l.stop = BlockHash{stop};
  return l;
}

St write_inventory(Writer& w, const std::vector<InventoryHash>& items) {
  BODY_TRY(write_count(w, items.size()));
  for (const auto& i : items) BODY_TRY(io(i.dravo_serialize(w)));
  return {};
}

Result<std::vector<InventoryHash>, SerializationError> read_inventory(SliceReader& r) {
  NORLA_TRY(const CompactSizeMessage n, CompactSizeMessage::dravo_deserialize(r));
  if (n.value() > MAX_INV_IN_MESSAGE) return platform::err(parse("Vector longer than max_allocation"));
  std::vector<InventoryHash> out;
  // The count is only a claim until the entries are read, so the first allocation is capped. A
  // longer list grows as its entries really arrive.
  out.reserve(std::min<std::size_t>(n.value(), norla_chain::MAX_PREALLOCATION));
  for (std::uint32_t i = 0; i < n.value(); ++i) {
    NORLA_TRY(auto h, InventoryHash::dravo_deserialize(r));
    out.push_back(h);
  }
  return out;
}

// Expects records that were sanitized beforehand: too many entries, missing services or a missing
// time all panic. Entries are written in the AddrV1 layout.
St write_addrs(Writer& w, const std::vector<MetaAddr>& addrs) {
  if (addrs.size() > MAX_ADDRS_IN_MESSAGE)
    platform::panic("unexpectedly large Addr message: greater than MAX_ADDRS_IN_MESSAGE addresses");
  BODY_TRY(write_count(w, addrs.size()));
  for (const MetaAddr& m : addrs) {
    if (!m.services)
      platform::panic("unexpected MetaAddr with missing peer services: MetaAddrs should be sanitized before serialization");
    // The time of a response wins over the time that was merely reported, which is used only when
    // there was no response.
    const auto& seen = m.last_response ? m.last_response : m.untrusted_last_seen;
    if (!seen)
      platform::panic("unexpected MetaAddr with missing last seen time: MetaAddrs should be sanitized before serialization");
    const AddrV1 entry{*seen, *m.services, m.addr};
    BODY_TRY(io(entry.dravo_serialize(w)));
  }
  return {};
}

// Both address readers take their count from here, so one limit covers the two formats and their
// reserve calls.
Result<std::uint32_t, SerializationError> read_addr_count(SliceReader& r) {
  NORLA_TRY(const CompactSizeMessage n, CompactSizeMessage::dravo_deserialize(r));
  if (n.value() > MAX_ADDRS_IN_MESSAGE) return platform::err(parse("Vector longer than max_allocation"));
  return n.value();
}

Result<std::vector<MetaAddr>, SerializationError> read_addr_v1(SliceReader& r) {
  NORLA_TRY(const std::uint32_t n, read_addr_count(r));
  std::vector<MetaAddr> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    NORLA_TRY(const AddrV1 e, AddrV1::dravo_deserialize(r));
    out.push_back(gossiped_record(e.addr, e.untrusted_services, e.untrusted_last_seen));
  }
  return out;
}

// May return fewer records than the count announced, because entries of unhandled networks are
// read but dropped. Malformed entries still fail the whole message.
Result<std::vector<MetaAddr>, SerializationError> read_addr_v2(SliceReader& r) {
  NORLA_TRY(const std::uint32_t n, read_addr_count(r));
  std::vector<MetaAddr> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    NORLA_TRY(const AddrV2 e, AddrV2::dravo_deserialize(r));
    if (e.address)
      out.push_back(gossiped_record(e.address->addr, e.address->untrusted_services, e.address->untrusted_last_seen));
  }
  return out;
}

// Calendar range of version timestamps: years -262,143 to +262,142.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that a leap day falls at the end of its year. January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // An era is 400 years. Integer division rounds toward zero, so negative years are shifted first
  // to round down: -262144 gives era -656, which leaves yoe at 256 and never negative.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year, starting at 0. March maps to month 0 and January to 10, so 1
  // January gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves day zero to 1970-01-01. Check: that date has era 4,
  // yoe 369 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
constexpr std::int64_t kMinTimestamp = days_from_civil(-262143, 1, 1) * 86400;
// Adding 86399 reaches the last second of the final day, so both bounds are inclusive.
constexpr std::int64_t kMaxTimestamp = days_from_civil(262142, 12, 31) * 86400 + 86399;

// The relay byte is written even when true, although read_version accepts a body without it.
St write_version(Writer& w, const VersionMessage& v) {
  if (v.user_agent.size() > MAX_USER_AGENT_LENGTH)
    return platform::err(wparse("user agent too long: must be 256 bytes or less"));
  BODY_TRY(io(w.write_u32_le(v.version)));
  BODY_TRY(io(w.write_u64_le(v.services.bits())));
  BODY_TRY(io(w.write_i64_le(v.timestamp)));
  BODY_TRY(io(v.address_recv.dravo_serialize(w)));
  BODY_TRY(io(v.address_from.dravo_serialize(w)));
  BODY_TRY(io(w.write_u64_le(v.nonce)));
  BODY_TRY(write_string(w, v.user_agent));
  BODY_TRY(io(w.write_u32_le(v.start_height.value)));
  return io(w.write_u8(v.relay ? 1 : 0));
}

Result<VersionMessage, SerializationError> read_version(SliceReader& r) {
  VersionMessage v;
  NORLA_TRY(v.version, r.read_u32_le());
  NORLA_TRY(const std::uint64_t services, r.read_u64_le());
  v.services = PeerServices::from_bits_truncate(services);
  NORLA_TRY(v.timestamp, r.read_i64_le());
  // Keeps the stored timestamp within what a calendar date can represent, so later conversions
  // need not handle values outside it.
  if (v.timestamp < kMinTimestamp || v.timestamp > kMaxTimestamp)
    return platform::err(parse("version timestamp is out of range for DateTime"));
  NORLA_TRY(v.address_recv, AddrInVersion::dravo_deserialize(r));
  NORLA_TRY(v.address_from, AddrInVersion::dravo_deserialize(r));
  NORLA_TRY(v.nonce, r.read_u64_le());
  NORLA_TRY(v.user_agent, read_string(r, MAX_USER_AGENT_LENGTH, "user agent too long: must be 256 bytes or less"));
  NORLA_TRY(const std::uint32_t height, r.read_u32_le());
  v.start_height = norla_chain::block::Height{height};
  // The relay byte is optional: a body that ends after the height means true. If a byte is there,
  // it must be 0 or 1.
  if (r.empty()) {
    v.relay = true;
  } else {
    NORLA_TRY(const std::uint8_t relay, r.read_u8());
    if (relay > 1) return platform::err(parse("non-bool value supplied in relay field"));
    v.relay = relay == 1;
  }
  return v;
}

// Both lengths are checked before the first write. The optional data goes last without a prefix,
// so a reader can detect it only by the bytes left over.
St write_reject(Writer& w, const msg::Reject& m) {
  if (m.message.size() > MAX_REJECT_MESSAGE_LENGTH)
    return platform::err(wparse("reject message too long: must be 12 bytes or less"));
  if (m.reason.size() > MAX_REJECT_REASON_LENGTH)
    return platform::err(wparse("reject reason too long: must be 111 bytes or less"));
  BODY_TRY(write_string(w, m.message));
  BODY_TRY(io(w.write_u8(static_cast<std::uint8_t>(m.ccode))));
  BODY_TRY(write_string(w, m.reason));
  if (m.data) BODY_TRY(io(w.write_all(*m.data)));
  return {};
}

Result<msg::Reject, SerializationError> read_reject(SliceReader& r) {
  msg::Reject m;
  NORLA_TRY(m.message, read_string(r, MAX_REJECT_MESSAGE_LENGTH, "reject message too long: must be 12 bytes or less"));
  NORLA_TRY(const std::uint8_t code, r.read_u8());
  // An unknown code fails the whole message, so ccode holds a known reason whenever this returns a
  // value.
  const auto reason = reject_reason_from_code(code);
  if (!reason) return platform::err(parse("invalid RejectReason value in ccode field"));
  m.ccode = *reason;
  NORLA_TRY(m.reason, read_string(r, MAX_REJECT_REASON_LENGTH, "reject reason too long: must be 111 bytes or less"));
  // Data is taken only if a full 32 bytes remain. With 10 left it stays unset and the bytes are
  // left unread; with 40 left the first 32 are used.
  if (r.remaining() >= 32) {
    NORLA_TRY(auto d, r.read_array<32>());
    m.data = d;
  }
  return m;
}

St write_headers(Writer& w, const std::vector<CountedHeader>& headers) {
  BODY_TRY(write_count(w, headers.size()));
  for (const auto& h : headers) BODY_TRY(io(h.dravo_serialize(w)));
  return {};
}

Result<std::vector<CountedHeader>, SerializationError> read_headers(SliceReader& r) {
  NORLA_TRY(const CompactSizeMessage n, CompactSizeMessage::dravo_deserialize(r));
  // Checked before reserve, since the count comes from the peer.
  if (n.value() > MAX_HEADERS_IN_MESSAGE)
    return platform::err(parse("headers message exceeds the protocol limit of 160 entries"));
  std::vector<CountedHeader> out;
  out.reserve(n.value());
  for (std::uint32_t i = 0; i < n.value(); ++i) {
    NORLA_TRY(auto h, CountedHeader::dravo_deserialize(r));
    out.push_back(std::move(h));
  }
  return out;
}


// Pads the name with zeros to 12 bytes and compares all of them, so "addr" does not match
// "addrv2". The name is copied without a bound and must not exceed 12 characters; the longest used
// here have 11.
bool command_is(std::span<const std::uint8_t, 12> c, std::string_view name) {
  std::array<std::uint8_t, 12> want{};
  std::memcpy(want.data(), name.data(), name.size());
  return std::equal(want.begin(), want.end(), c.begin());
}

}  // namespace

// Picks the writer by the message's type; a type without a body succeeds and writes nothing.
// Writers work with I/O errors, and the single conversion to SerializationError happens at the
// end. Locator messages take their version from the codec, not from the message.
Status<SerializationError> Codec::write_body(const Message& m, Writer& w) const {
  St r = std::visit(
      Overload{
          [&](const msg::Version& v) { return write_version(w, v.body); },
          [&](const msg::Verack&) { return St{}; },
          [&](const msg::Ping& p) { return io(w.write_u64_le(p.nonce)); },
          [&](const msg::Pong& p) { return io(w.write_u64_le(p.nonce)); },
          [&](const msg::Reject& r) { return write_reject(w, r); },
          [&](const msg::GetAddr&) { return St{}; },
          [&](const msg::Addr& a) { return write_addrs(w, a.addrs); },
          [&](const msg::GetBlocks& g) { return write_locator(w, version_, g.known_blocks, g.stop); },
          [&](const msg::Inv& i) { return write_inventory(w, i.items); },
          [&](const msg::GetHeaders& g) { return write_locator(w, version_, g.known_blocks, g.stop); },
          [&](const msg::Headers& h) { return write_headers(w, h.headers); },
          [&](const msg::GetData& i) { return write_inventory(w, i.items); },
          [&](const msg::Block& b) { return io(b.block->dravo_serialize(w)); },
          [&](const msg::SendCompact& s) -> St {
            BODY_TRY(io(w.write_u8(s.high_bandwidth ? 1 : 0)));
            return io(w.write_u64_le(s.version));
          },
          [&](const msg::CompactBlock& c) { return io(write_compact_block(*c.block, w)); },
          [&](const msg::GetBlockTransactions& g) { return io(write_block_transactions_request(g.request, w)); },
          [&](const msg::BlockTransactions& b) { return io(write_block_transactions(b.response, w)); },
          [&](const msg::Tx& t) { return io(norla_chain::transaction::write_transaction(*t.tx.transaction, w)); },
          [&](const msg::NotFound& i) { return write_inventory(w, i.items); },
          [&](const msg::Mempool&) { return St{}; },
          [&](const msg::FilterLoad& f) -> St {
            // No length is written before the filter. read_body recovers it by subtracting the
            // nine fixed bytes that follow.
            BODY_TRY(io(w.write_all(f.filter)));
            BODY_TRY(io(w.write_u32_le(f.hash_functions_count)));
            BODY_TRY(io(w.write_u32_le(f.tweak)));
            return io(w.write_u8(f.flags));
          },
          [&](const msg::FilterAdd& f) { return io(w.write_all(f.data)); },
          [&](const msg::FilterClear&) { return St{}; },
      },
      m);
  if (!r.ok()) return platform::err(from_io(std::move(r).error()));
  return {};
}

// Three outcomes: a message, an error for a malformed body, or an empty optional for a command not
// handled here. Bodies of commands without fields are not looked at, and bytes left over after a
// parsed message are not checked in this function.
Result<std::optional<Message>, SerializationError> Codec::read_body(std::span<const std::uint8_t, 12> c,
                                                                    std::span<const std::uint8_t> body) const {
  using R = Result<std::optional<Message>, SerializationError>;
  SliceReader r(body);
  // Joins a reader's result to the step that builds the message. make runs only on success; an
  // error is passed on as it is.
  auto wrap = [](auto result, auto make) -> R {
    if (!result.ok()) return platform::err(std::move(result).error());
    return std::optional<Message>(make(std::move(result).value()));
  };
  if (command_is(c, "version"))
    return wrap(read_version(r), [](VersionMessage v) { return Message(msg::Version{std::move(v)}); });
  if (command_is(c, "verack")) return std::optional<Message>(msg::Verack{});
  if (command_is(c, "ping")) return wrap(r.read_u64_le(), [](std::uint64_t n) { return Message(msg::Ping{n}); });
  if (command_is(c, "pong")) return wrap(r.read_u64_le(), [](std::uint64_t n) { return Message(msg::Pong{n}); });
  if (command_is(c, "reject")) return wrap(read_reject(r), [](msg::Reject m) { return Message(std::move(m)); });
  if (command_is(c, "getaddr")) return std::optional<Message>(msg::GetAddr{});
  if (command_is(c, "addr"))
    return wrap(read_addr_v1(r), [](std::vector<MetaAddr> a) { return Message(msg::Addr{std::move(a)}); });
  // Yields the same message type as addr, so code after this point does not see which format the
  // peer used.
  if (command_is(c, "addrv2"))
    return wrap(read_addr_v2(r), [](std::vector<MetaAddr> a) { return Message(msg::Addr{std::move(a)}); });
  if (command_is(c, "getblocks"))
    return wrap(read_locator(r, version_), [](Locator l) { return Message(msg::GetBlocks{std::move(l.known), l.stop}); });
  if (command_is(c, "inv"))
    return wrap(read_inventory(r), [](std::vector<InventoryHash> i) { return Message(msg::Inv{std::move(i)}); });
  if (command_is(c, "getheaders"))
    return wrap(read_locator(r, version_), [](Locator l) { return Message(msg::GetHeaders{std::move(l.known), l.stop}); });
  if (command_is(c, "headers"))
    return wrap(read_headers(r), [](std::vector<CountedHeader> h) { return Message(msg::Headers{std::move(h)}); });
  if (command_is(c, "getdata"))
    return wrap(read_inventory(r), [](std::vector<InventoryHash> i) { return Message(msg::GetData{std::move(i)}); });
  if (command_is(c, "block"))
    return wrap(norla_chain::block::Block::dravo_deserialize(r), [](norla_chain::block::Block b) {
      return Message(msg::Block{std::make_shared<const norla_chain::block::Block>(std::move(b))});
    });
  if (command_is(c, "tx"))
    return wrap(norla_chain::transaction::read_transaction_strict(r), [](norla_chain::transaction::SharedTransaction t) {
      return Message(msg::Tx{norla_chain::transaction::unmined_tx_new(std::move(t))});
    });
  if (command_is(c, "notfound"))
    return wrap(read_inventory(r), [](std::vector<InventoryHash> i) { return Message(msg::NotFound{std::move(i)}); });
  if (command_is(c, "mempool")) return std::optional<Message>(msg::Mempool{});
  if (command_is(c, "filterload")) {
    // Nine is the size of the fields after the filter: 4 + 4 + 1. The lower bound must hold before
    // 9 is subtracted below. A 20-byte body leaves 11 filter bytes.
    if (body.size() < 9 || body.size() > MAX_FILTERLOAD_LENGTH + 9)
      return platform::err(parse("Invalid filterload message body length."));
    msg::FilterLoad f;
    f.filter.assign(body.begin(), body.end() - 9);
    // The filter was copied straight from the body, so the reader has to be moved past it before
    // the fixed fields are read.
    r.advance(body.size() - 9);
    NORLA_TRY(f.hash_functions_count, r.read_u32_le());
    NORLA_TRY(f.tweak, r.read_u32_le());
    NORLA_TRY(f.flags, r.read_u8());
    return std::optional<Message>(std::move(f));
  }
  if (command_is(c, "filteradd")) {
    // The whole body is the data, with no prefix. A longer body is cut to the limit, not refused.
    const std::size_t n = std::min(body.size(), MAX_FILTERADD_LENGTH);
    return std::optional<Message>(msg::FilterAdd{std::vector<std::uint8_t>(body.begin(), body.begin() + n)});
  }
  if (command_is(c, "filterclear")) return std::optional<Message>(msg::FilterClear{});
  // With compact blocks off, these four commands fall through to the empty result, just like
  // unknown ones.
  if (compact_blocks_) {
    if (command_is(c, "sendcmpct")) {
      NORLA_TRY(const std::uint8_t flag, r.read_u8());
      if (flag > 1) return platform::err(parse("invalid sendcmpct boolean"));
      NORLA_TRY(const std::uint64_t v, r.read_u64_le());
      return std::optional<Message>(msg::SendCompact{flag == 1, v});
    }
    // This reader takes the whole body span and not r, unlike its neighbours.
    if (command_is(c, "cmpctblock"))
      return wrap(read_compact_block(body), [](CompactBlock b) {
        return Message(msg::CompactBlock{std::make_shared<const CompactBlock>(std::move(b))});
      });
    if (command_is(c, "getblocktxn"))
      return wrap(read_block_transactions_request(r),
                  [](BlockTransactionsRequest q) { return Message(msg::GetBlockTransactions{std::move(q)}); });
    if (command_is(c, "blocktxn"))
      return wrap(read_block_transactions(r),
                  [](BlockTransactions t) { return Message(msg::BlockTransactions{std::move(t)}); });
  }
  // An unknown command is not an error, which leaves the caller free to ignore it.
  return std::optional<Message>();
}

}  // namespace norla_network
