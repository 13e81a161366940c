/*
 * Checks the wire codec in both directions: hand-built or encoded frames are decoded, and the
 * resulting message, error text or leftover buffer size is compared. The helpers pair up, with one
 * sealing a raw body under a correct header and others running a codec over the bytes and reducing
 * the outcome to a short string. A codec carries state between calls, such as the negotiated
 * version, the relay flags set by encoding and the shared pending request, so tests either set
 * that up first or take a fresh codec for each case. Later tests also read process-wide metrics
 * and block the shared worker pool, which they must release before joining the decoding thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <latch>
#include <random>
#include <thread>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain_test_support/chain_test_util.hpp"
#include "norla_network/peer/runtime.hpp"
#include "norla_network/protocol/external/codec.hpp"
#include "platform/metrics.hpp"
#include "platform/runtime/data_parallel.hpp"
#include "platform/sha256.hpp"
#include "platform/thread_annotations.hpp"

using namespace norla_network;
using chain_test::hex;
using chain_test::to_hex;

namespace {

// Lays out a 24-byte header and then the body: magic at 0, command at 4, length at 16, checksum at
// 20. The length and checksum are always right for the body given, so a test that wants a bad
// header alters the returned bytes afterwards.
std::vector<std::uint8_t> frame(std::string_view cmd, std::vector<std::uint8_t> body,
                                std::array<std::uint8_t, 4> magic = {0x24, 0xE9, 0x27, 0x64}) {
  // The zero fill also supplies the NUL padding after a command shorter than 12 bytes.
  std::vector<std::uint8_t> f(24 + body.size(), 0);
  std::memcpy(f.data(), magic.data(), 4);
  // A command of 12 bytes or more fills the field with no NUL after it; the excess is cut so that
  // it cannot run into the length field.
  std::memcpy(f.data() + 4, cmd.data(), std::min<std::size_t>(cmd.size(), 12));
  const auto n = static_cast<std::uint32_t>(body.size());
  // Little-endian: a body of 300 bytes (0x012C) gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) f[16 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  const auto d = platform::sha256d(body);
  // The checksum is the first four bytes of the double SHA-256 of the body alone, so changing a
  // header byte does not invalidate it.
  std::memcpy(f.data() + 20, d.data(), 4);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!body.empty()) std::memcpy(f.data() + 24, body.data(), body.size());
  return f;
}

// Uses EXPECT because ASSERT cannot return from a function with a result; after a failure the
// caller still gets whatever is in the buffer. Encoding can also change the codec's relay flags,
// and some tests call this just for that effect.
std::vector<std::uint8_t> encoded(Codec& c, const Message& m) {
  std::vector<std::uint8_t> out;
  auto r = c.encode(m, out);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().debug());
  return out;
}

// Decodes the whole buffer into messages, failing the test on any error.
Result<std::optional<Message>, SerializationError> decode_bytes(Codec& c, const std::vector<std::uint8_t>& bytes) {
  // The buffer is new on each call, so leftover bytes are not carried into the next one, while the
  // codec keeps its state. Errors go back to the caller unjudged.
  InputBuffer in;
  in.append(bytes);
  return c.decode(in);
}

// Folds the three outcomes into one comparable string. "incomplete" stands for any call that
// succeeds without a message, so it covers both a frame that is cut short and one that was
// skipped. Parse errors give their bare text, other kinds their debug form.
std::string error_text(Codec& c, const std::vector<std::uint8_t>& bytes) {
  auto r = decode_bytes(c, bytes);
  if (r.ok()) return r->has_value() ? "message" : "incomplete";
  return r.error().kind() == norla_chain::SerializationErrorKind::Parse ? r.error().payload_text() : r.error().debug();
}

// The version matters to getblocks and getheaders, whose bodies start with it: 170190 is
// 0x000298CE, written as ce980200 in the raw bodies below.
Codec relay_codec() {
  Codec c;
  c.set_compact_blocks(true);
  c.set_version(170190);
  return c;
}

MetaAddr addr_record(PeerSocketAddr a, std::uint32_t seen, std::uint64_t services) {
  return gossiped_record(a, PeerServices::from_bits_truncate(services), norla_chain::DateTime32(seen));
}

TEST(NetCodec, FixedFrames) {
  Codec c;
  // The groups are magic, command padded to 12 bytes, length 8 in little-endian, checksum, then
  // the eight-byte nonce.
  EXPECT_EQ(to_hex(encoded(c, msg::Ping{0})),
            "24e92764" "70696e670000000000000000" "08000000" "7ef0ca62" "0000000000000000");
  EXPECT_EQ(to_hex(encoded(c, msg::Verack{})), "24e92764" "76657261636b000000000000" "00000000" "5df6e0e2");
  // Writing a record for 10.0.0.1:8233 puts it IPv4-mapped, port big-endian.
  const auto a = encoded(c, msg::Addr{{addr_record(PeerSocketAddr::v4(10, 0, 0, 1, 8233), 0x01020304, 1)}});
  // The header is cut off first. What remains is a count of 1, the time 0x01020304 in
  // little-endian, the services in eight bytes, the 16-byte mapped address, and the port: 8233 is
  // 0x2029.
  EXPECT_EQ(to_hex({a.begin() + 24, a.end()}),
            "01" "04030201" "0100000000000000" "00000000000000000000ffff0a000001" "2029");
  Codec brelm(norla_chain::parameters::Network::brelm());
  const auto v = encoded(brelm, msg::Verack{});
  // Only the magic is compared here, since it is what the choice of network is expected to change
  // in this frame.
  EXPECT_EQ(to_hex({v.begin(), v.begin() + 4}), "42524532");
}

// Messages are compared through their encoded bytes: encode, decode, encode again, and the two
// byte strings must agree. That catches a field lost in either direction without needing equality
// on the message types.
TEST(NetCodec, EveryKindRoundTripsByteForByte) {
  using namespace norla_chain;
  auto block = std::make_shared<const block::Block>(chain_test::transparent_block(4));
  VersionMessage v;
  v.version = 170190;
  v.services = PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK | PeerServices::BRELM_HISTORY_V1);
  v.timestamp = 1'700'000'000;
  v.address_recv = {PeerServices::from_bits_truncate(1), PeerSocketAddr::v4(192, 0, 2, 1, 8233)};
  v.address_from = {PeerServices{}, PeerSocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 18233)};
  v.nonce = 0x1122334455667788;
  // The longest user agent allowed; 257 bytes are refused in EncodeLimitsWriteNothing. At 256 the
  // length prefix also takes the three-byte CompactSize form.
  v.user_agent = std::string(256, 'u');
  v.start_height = block::Height{123456};
  v.relay = false;
  std::vector<InventoryHash> inv = {InventoryHash::error(), InventoryHash::block(block->hash()),
                                    InventoryHash::tx(block->transactions[1]->hash())};
  CompactBlock cb;
  cb.header = block->header;
  cb.nonce = 7;
  cb.prefilled.push_back({0, block->transactions[0]});
  cb.short_ids.assign(3, ShortId{1, 2, 3, 4, 5, 6});
  // Two transactions, which must agree with the count of 2 in the pending request set up below, or
  // the receiver would drop this message.
  BlockTransactions bt{block->hash(), {block->transactions[1], block->transactions[2]}};

  const std::vector<Message> messages = {
      msg::Version{v},
      msg::Verack{},
      msg::Ping{42},
      msg::Pong{~0ull},
      msg::Reject{"block", RejectReason::Duplicate, "dup", std::nullopt},
      msg::Reject{std::string(12, 'm'), RejectReason::Checkpoint, std::string(111, 'r'), std::array<std::uint8_t, 32>{9}},
      msg::GetAddr{},
      msg::Addr{{addr_record(PeerSocketAddr::v4(192, 168, 0, 1, 8333), 5, 0x10001)}},
      msg::GetBlocks{{block->hash(), block::Hash{}}, std::nullopt},
      msg::Inv{inv},
      msg::GetHeaders{{block->hash()}, block->hash()},
      msg::Headers{{block::CountedHeader{block->header}}},
      msg::GetData{inv},
      msg::Block{block},
      msg::SendCompact{true, 1},
      msg::CompactBlock{std::make_shared<const CompactBlock>(cb)},
      msg::GetBlockTransactions{{block->hash(), {1, 3}}},
      msg::BlockTransactions{bt},
      msg::Tx{transaction::unmined_tx_new(block->transactions[2])},
      msg::NotFound{inv},
      msg::Mempool{},
      msg::FilterLoad{{1, 2, 3}, 4, 5, 6},
      msg::FilterAdd{{7, 8}},
      msg::FilterClear{},
  };
  Codec sender = relay_codec();
  Codec receiver = relay_codec();
  // The receiver asked for high-bandwidth announcements, sent a compact block, and waits for a blocktxn.
  std::vector<std::uint8_t> scratch;
  // These two calls are made for their effect on the receiver's state, and the bytes in scratch
  // are never read. Without them the receiver would treat the relay messages as unasked and skip
  // them, giving no message.
  ASSERT_TRUE(receiver.encode(msg::SendCompact{true, 1}, scratch).ok());
  ASSERT_TRUE(receiver.encode(msg::CompactBlock{std::make_shared<const CompactBlock>(cb)}, scratch).ok());
  auto relay = std::make_shared<CompactRelayState>();
  {
    // The relay state is shared with the codec and guarded by its lock, so the pending request is
    // written under it here too.
    platform::WriterLock lk(relay->lock);
    // The hash and the count must both match the blocktxn sent later. The hour keeps the deadline
    // from passing during a slow run.
    relay->pending = PendingBlockTransactions{block->hash(), 2, std::chrono::steady_clock::now() + std::chrono::hours(1)};
  }
  receiver.set_compact_relay_state(relay);

  std::size_t kinds_seen = 0;
  for (const Message& m : messages) {
    const auto bytes = encoded(sender, m);
    // The view is built from a bare pointer and so ends at the first NUL. That falls inside the
    // 12-byte field because the longest command sent here has 11 characters.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 4), command(m));
    auto back = decode_bytes(receiver, bytes);
    ASSERT_TRUE(back.ok()) << command(m) << ": " << back.error().debug();
    ASSERT_TRUE(back->has_value()) << command(m);
    EXPECT_EQ((*back)->index(), m.index());
    EXPECT_EQ(to_hex(encoded(sender, **back)), to_hex(bytes)) << command(m);
    // One bit per variant index, so the two Reject samples set the same bit.
    kinds_seen |= std::size_t{1} << m.index();
  }
  // All the low bits must be set: with 23 alternatives the expected mask is 2^23 - 1. Adding an
  // alternative to Message without adding a sample to the list fails here.
  EXPECT_EQ(kinds_seen, (std::size_t{1} << std::variant_size_v<Message>) - 1);
}

TEST(NetCodec, FramingErrors) {
  Codec c;
  const auto ping = frame("ping", std::vector<std::uint8_t>(8, 0));
  auto bad_magic = ping;
  // A single flipped bit is enough, and nothing else in the frame changes, so the case can only
  // fail on the magic.
  bad_magic[0] ^= 1;
  auto bad_sum = ping;
  bad_sum[20] ^= 1;
  auto too_long = frame("ping", {});
  // Bytes 16 to 19 hold the length in little-endian, so 0x01 at 16 and 0x20 at 18 give 0x200001,
  // one more than 2 MiB. No body follows, which shows that the refusal does not wait for one.
  too_long[16] = 0x01;
  too_long[18] = 0x20;  // 2,097,153
  auto unknown_bad_sum = frame("nosuchcmd", {1, 2});
  // Damages the checksum of a command the codec does not know. The error expected for it shows
  // that an unknown frame is still checked before being skipped.
  unknown_bad_sum[21] ^= 1;
  // The checksum is valid for these three bytes, so the frame reaches the ping reader, which then
  // runs out of input looking for an eight-byte nonce.
  auto short_body = frame("ping", {1, 2, 3});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string want;
  } cases[] = {
      {"magic", bad_magic, "supplied magic did not meet expectations"},
      {"checksum", bad_sum, "supplied message checksum does not match computed checksum"},
      {"over the limit", too_long, "body length exceeded maximum size"},
      {"unknown with bad checksum", unknown_bad_sum, "supplied message checksum does not match computed checksum"},
      {"truncated header", {ping.begin(), ping.begin() + 23}, "incomplete"},
      {"truncated body", {ping.begin(), ping.end() - 1}, "incomplete"},
      {"body shorter than its fields", short_body, "Io(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })"},
      {"unknown command", frame("nosuchcmd", {1}), "incomplete"},
      {"padding not NUL", [] {
         auto f = frame("addr", {0});
         // Byte 15 is the last of the command field. With "addr" followed by NULs and then this
         // letter, the field no longer equals the padded command, and the frame is skipped like an
         // unknown one.
         f[15] = 'x';
         const auto d = platform::sha256d(std::vector<std::uint8_t>{0});
         std::copy(d.begin(), d.begin() + 4, f.begin() + 20);
         return f;
       }(), "incomplete"},
      {"compact relay off", frame("cmpctblock", {1, 2, 3}), "incomplete"},
      {"pblhistory1 off", frame("pblhistory1", {1, 2, 3}), "incomplete"},
  };
  for (const auto& k : cases) {
    // A codec per case, so that a failed decode cannot influence the one after it.
    Codec fresh;
    EXPECT_EQ(error_text(fresh, k.bytes), k.want) << k.name;
  }

  // A body of exactly the limit is accepted at the header; one byte more is refused on the header alone.
  Codec limit;
  limit.set_max_len(10);
  EXPECT_EQ(error_text(limit, frame("filteradd", std::vector<std::uint8_t>(10, 1))), "message");
  const auto over = frame("filteradd", std::vector<std::uint8_t>(11, 1));
  // Passes the 24 header bytes and none of the 11 body bytes; an "incomplete" here would mean the
  // limit was checked too late.
  EXPECT_EQ(error_text(limit, {over.begin(), over.begin() + 24}), "body length exceeded maximum size");

  // Unasked relay messages are dropped before their checksum when relay is on.
  Codec relay = relay_codec();
  auto cmpct = frame("cmpctblock", {1, 2, 3});
  // The broken checksum tells the two paths apart. With relay on, the skip comes first and the
  // damage goes unnoticed; with relay off, the same frame is handled like an unknown command and
  // fails its checksum.
  cmpct[20] ^= 1;
  EXPECT_EQ(error_text(relay, cmpct), "incomplete");
  Codec off;
  EXPECT_EQ(error_text(off, cmpct), "supplied message checksum does not match computed checksum");
}

// Covers what one decode call consumes: it may pass over several skipped frames, stops at the
// first message, and leaves the rest in the buffer for the next call.
TEST(NetCodec, BufferedFramesAndSkipBound) {
  Codec c;
  auto bytes = frame("nosuchcmd", {1});
  const auto ping = frame("ping", {1, 0, 0, 0, 0, 0, 0, 0});
  bytes.insert(bytes.end(), ping.begin(), ping.end());
  bytes.insert(bytes.end(), ping.begin(), ping.end());
  InputBuffer in;
  in.append(bytes);
  // The first call has to skip the unknown frame and return the ping behind it in one go; the
  // second returns the other ping.
  for (int i = 0; i < 2; ++i) {
    auto m = c.decode(in);
    ASSERT_TRUE(m.ok() && m->has_value());
    EXPECT_EQ(std::get<msg::Ping>(**m).nonce, 1u);
  }
  EXPECT_EQ(in.size(), 0u);

  // 1,025 unknown frames: the first call skips 1,024 and stops, the next skips one and returns the ping.
  InputBuffer many;
  for (int i = 0; i < 1025; ++i) many.append(frame("nosuchcmd", {}));
  many.append(ping);
  auto first = c.decode(many);
  ASSERT_TRUE(first.ok());
  // No message comes back although a whole ping is still buffered. An empty result therefore does
  // not prove that more bytes are needed.
  EXPECT_FALSE(first->has_value());
  auto second = c.decode(many);
  ASSERT_TRUE(second.ok() && second->has_value());

  // Byte by byte: incomplete until the last byte, then exactly one message.
  InputBuffer drip;
  // The frame is 24 + 8 = 32 bytes, so a message may appear only at i = 31. The codec has to keep
  // its place in the frame across calls.
  for (std::size_t i = 0; i < ping.size(); ++i) {
    drip.append({&ping[i], 1});
    auto r = c.decode(drip);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->has_value(), i + 1 == ping.size()) << i;
  }
}

TEST(NetCodec, MalformedBodies) {
  const std::string eof = "Io(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })";
  // Builds a version body up to the user agent: version, services and timestamp (20 bytes), two
  // 26-byte addresses (52 zeros), and the eight-byte nonce. The tail then starts at the user
  // agent's length prefix and goes on with start height and relay.
  auto version_body = [](std::string_view tail) {
    std::vector<std::uint8_t> b = hex("be980200" "0100000000000000" "00f1536500000000");
    b.insert(b.end(), 52, 0);
    const auto t = hex(tail);
    b.insert(b.end(), 8, 0);
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  // Just the count, with no entries behind it. The expected error is about the count and not the
  // end of input, so the count has to be refused before any entry is read.
  std::vector<std::uint8_t> big_inv = hex("fd51c3");  // 50,001
  std::vector<std::uint8_t> locator = hex("ce980200" "66");  // 102 known hashes
  // Most counts here are one past a limit: fd0101 is a user agent of 257 bytes, a1 is 161 headers,
  // fde903 is 1,001 addresses and fe01002000 is 2,097,153. In fdfc00 the value 252 takes three
  // bytes where one would do, hence non-canonical. The notfound count is 2^32, which does not fit
  // in 32 bits.
  struct Case {
    const char* command;
    std::vector<std::uint8_t> body;
    std::string want;
  } cases[] = {
      {"version", version_body("00" "00000000" "02"), "non-bool value supplied in relay field"},
      {"version", version_body("fd0101"), "user agent too long: must be 256 bytes or less"},
      {"version", version_body("02fffe" "00000000"), "invalid utf-8"},
      {"version", [] {
         // The last eight bytes are the timestamp, the largest signed 64-bit value in
         // little-endian.
         auto b = hex("be980200" "0100000000000000" "ffffffffffffff7f");
         // The fields after the timestamp need 52 + 8 + 1 + 4 = 65 bytes, or 66 with relay.
         // Seventy zeros cover them, so the range check is what fails and not a short read.
         b.insert(b.end(), 70, 0);
         return b;
       }(), "version timestamp is out of range for DateTime"},
      {"reject", hex("0d"), "reject message too long: must be 12 bytes or less"},
      {"reject", hex("00" "44"), "invalid RejectReason value in ccode field"},
      {"reject", hex("00" "10" "70"), "reject reason too long: must be 111 bytes or less"},
      {"inv", hex("fdfc00"), "non-canonical CompactSize"},
      {"inv", big_inv, "Vector longer than max_allocation"},
      {"inv", hex("01" "04000000"), "invalid inventory code"},
      {"getdata", hex("fe01002000"), "CompactSize larger than protocol message limit"},
      {"notfound", hex("ff0000000001000000"), "TryFromIntError"},
      {"getblocks", hex("01000000" "00"), "getblocks version did not match negotiation"},
      {"getheaders", locator, "Vector longer than max_allocation"},
      {"headers", hex("a1"), "headers message exceeds the protocol limit of 160 entries"},
      {"addr", hex("fde903"), "Vector longer than max_allocation"},
      {"addrv2", hex("01" "00000000" "00" "01" "10" "00000000000000000000000000000000" "0000"),
       "IP address field length did not match expected IPv4 address size in addrv2 message"},
      {"addrv2", hex("01" "00000000" "00" "02" "04" "00000000" "0000"),
       "IP address field length did not match expected IPv6 address size in addrv2 message"},
      {"addrv2", hex("01" "00000000" "00" "03" "fd0102"), "addr field longer than MAX_ADDR_V2_ADDR_SIZE in addrv2 message"},
      {"addrv2", hex("01" "00000000" "ff0100000000000000"), "non-canonical CompactSize"},
      {"filterload", hex("0102030405060708"), "Invalid filterload message body length."},
      {"filterload", std::vector<std::uint8_t>(36'010, 0), "Invalid filterload message body length."},
      {"sendcmpct", hex("02" "0100000000000000"), "invalid sendcmpct boolean"},
      {"sendcmpct", hex("01" "01000000000000"), eof},
      {"sendcmpct", {}, eof},
      {"ping", hex("01"), eof},
      {"block", hex("00"), eof},
      {"tx", hex("0400008085202f89"), eof},
  };
  for (const auto& k : cases) {
    Codec c = relay_codec();
    c.set_version(170190);
    auto r = decode_bytes(c, frame(k.command, k.body));
    ASSERT_FALSE(r.ok()) << k.command << " " << to_hex(k.body);
    const auto& e = r.error();
    // Brings the error kinds to one string: Parse gives its text, an integer conversion failure is
    // reduced to its name, and the rest, such as a short read, give the debug form.
    const std::string got = e.kind() == norla_chain::SerializationErrorKind::Parse ? e.payload_text()
                            : e.kind() == norla_chain::SerializationErrorKind::TryFromIntError ? "TryFromIntError"
                                                                                               : e.debug();
    EXPECT_EQ(got, k.want) << k.command << " " << to_hex(k.body);
  }
}

TEST(NetCodec, LenientBodiesAndLimits) {
  Codec c = relay_codec();
  // Expects a message and returns it. On failure it falls back to a Verack, so the caller's
  // std::get throws for other types instead of reading an empty optional.
  auto decode = [&](std::string_view cmd, std::vector<std::uint8_t> body) {
    auto r = decode_bytes(c, frame(cmd, std::move(body)));
    EXPECT_TRUE(r.ok() && r->has_value()) << cmd << (r.ok() ? "" : r.error().debug());
    return r.ok() && r->has_value() ? std::move(**r) : Message(msg::Verack{});
  };
  // Version: relay defaults to true when absent; unknown service bits are dropped.
  std::vector<std::uint8_t> vb = hex("be980200" "ffffffffffffffff" "0000000000000000");
  // Two 26-byte addresses and the nonce. The zero byte pushed next is an empty user agent and the
  // last four are the start height; the body ends there, leaving relay absent.
  vb.insert(vb.end(), 52 + 8, 0);
  vb.push_back(0);
  vb.insert(vb.end(), 4, 0);
  const auto v = std::get<msg::Version>(decode("version", vb)).body;
  EXPECT_TRUE(v.relay);
  // All 64 service bits were sent, and these are the ones that survive truncation to the known
  // flags.
  EXPECT_EQ(v.services.bits(), 0x6010001u);
  // Reject without data, and with 31 trailing bytes.
  auto rj = hex("00" "10" "00");
  EXPECT_FALSE(std::get<msg::Reject>(decode("reject", rj)).data.has_value());
  // The optional data is 32 bytes long. With 31 the field counts as absent rather than as a short
  // read.
  rj.insert(rj.end(), 31, 0);
  EXPECT_FALSE(std::get<msg::Reject>(decode("reject", rj)).data.has_value());
  // Filter bodies.
  EXPECT_TRUE(std::get<msg::FilterLoad>(decode("filterload", std::vector<std::uint8_t>(9, 0))).filter.empty());
  // An oversized body is cut to 520 bytes here, not rejected.
  EXPECT_EQ(std::get<msg::FilterAdd>(decode("filteradd", std::vector<std::uint8_t>(600, 1))).data.size(), 520u);
  EXPECT_TRUE(std::holds_alternative<msg::Verack>(decode("verack", {1, 2, 3})));
  // An addr entry written for 192.168.0.1:8333; an addrv2 body with an entry of another network (dropped), an
  // IPv4 entry and an IPv4-mapped IPv6 entry, whose record takes the canonical IPv4 form.
  const auto a = std::get<msg::Addr>(decode("addr", hex("01" "00000000" "ffffffffffffffff"
                                                        "00000000000000000000ffffc0a80001" "208d")));
  ASSERT_EQ(a.addrs.size(), 1u);
  EXPECT_EQ(a.addrs[0].addr, PeerSocketAddr::v4(192, 168, 0, 1, 8333));
  EXPECT_EQ(a.addrs[0].services->bits(), 0x6010001u);
  // Three entries are announced. The first has time 0, services 1, network 03 and an address of
  // 0x20 = 32 bytes; the 34 zeros that follow are that address and a two-byte port. The reader
  // must consume them all even though it drops the entry, or the next two would be read from the
  // wrong offset.
  std::vector<std::uint8_t> v2 = hex("03" "00000000" "01" "03" "20");
  v2.insert(v2.end(), 34, 0);
  const auto tail = hex("00000000" "01" "01" "04" "c0000201" "2029"
                        "00000000" "01" "02" "10" "00000000000000000000ffffc0000202" "2029");
  v2.insert(v2.end(), tail.begin(), tail.end());
  const auto a2 = std::get<msg::Addr>(decode("addrv2", v2));
  ASSERT_EQ(a2.addrs.size(), 2u);
  EXPECT_EQ(a2.addrs[0].addr, PeerSocketAddr::v4(192, 0, 2, 1, 8233));
  EXPECT_EQ(a2.addrs[1].addr, PeerSocketAddr::v4(192, 0, 2, 2, 8233));
  // Count limits: 101 known hashes and 50,000 inventory entries are accepted.
  std::vector<std::uint8_t> gb = hex("ce980200" "65");
  // 101 hashes of 32 bytes and then the stop hash. Being all zero, the stop hash is reported as
  // absent below.
  gb.insert(gb.end(), 101 * 32 + 32, 0);
  EXPECT_EQ(std::get<msg::GetBlocks>(decode("getblocks", gb)).known_blocks.size(), 101u);
  std::vector<std::uint8_t> iv = hex("fd50c3");
  // An entry is 36 bytes: the code 2 as a four-byte little-endian number and a 32-byte hash,
  // written as one byte and 35 zeros.
  for (int i = 0; i < 50'000; ++i) {
    iv.push_back(2);
    iv.insert(iv.end(), 35, 0);
  }
  EXPECT_EQ(std::get<msg::Inv>(decode("inv", iv)).items.size(), 50'000u);
  // getblocks with the negotiated version is read; a zero stop hash is absent.
  EXPECT_FALSE(std::get<msg::GetBlocks>(decode("getblocks", gb)).stop.has_value());
}

TEST(NetCodec, EncodeLimitsWriteNothing) {
  Codec c;
  // A marker byte already in the output. Its size staying at 1 after each failure shows that
  // encode left no partial frame behind.
  std::vector<std::uint8_t> out = {0xAA};
  VersionMessage v;
  v.user_agent = std::string(257, 'x');
  struct Case {
    Message m;
    const char* want;
  } cases[] = {
      {msg::Version{v}, "user agent too long: must be 256 bytes or less"},
      {msg::Reject{std::string(13, 'm'), RejectReason::Other, "", std::nullopt}, "reject message too long: must be 12 bytes or less"},
      {msg::Reject{"", RejectReason::Other, std::string(112, 'r'), std::nullopt}, "reject reason too long: must be 111 bytes or less"},
  };
  for (const auto& k : cases) {
    auto r = c.encode(k.m, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().payload_text(), k.want);
    EXPECT_EQ(out.size(), 1u);
  }
  Codec small;
  // A ping body is eight bytes, so a limit of 7 makes the sender refuse its own message with the
  // same text the decoder uses.
  small.set_max_len(7);
  auto r = small.encode(msg::Ping{1}, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().payload_text(), "body length exceeded maximum size");
  EXPECT_EQ(out.size(), 1u);
  std::vector<MetaAddr> many(1001, addr_record(PeerSocketAddr::v4(1, 2, 3, 4, 5), 1, 1));
  // Too many addresses is a panic and not an error result, unlike the length limits above.
  EXPECT_THROW((void)c.encode(msg::Addr{many}, out), platform::Panic);
}

TEST(NetCodec, RandomBytesNeverCrash) {
  // Random frames under every command, and random mutations of valid frames: errors or messages, never a
  // crash. A frame that gives a message is taken whole. The seed is fixed, so every run sees the same frames;
  // the fuzz targets net_frame and net_body_<command> search further.
  const std::uint64_t seed = 0x6e657463u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  static const char* commands[] = {"version", "verack", "ping", "pong", "reject", "getaddr", "addr", "addrv2",
                                   "getblocks", "inv", "getheaders", "headers", "getdata", "block", "pblhistory1",
                                   "sendcmpct", "cmpctblock", "getblocktxn", "blocktxn", "tx", "notfound",
                                   "mempool", "filterload", "filteradd", "filterclear"};
  Codec sender = relay_codec();
  const auto block = std::make_shared<const norla_chain::block::Block>(chain_test::transparent_block(3));
  const auto valid = encoded(sender, msg::Block{block});
  std::size_t messages = 0, errors = 0;
  // Counts errors and messages; a skipped frame is neither. A new buffer per call makes the size
  // check apply to this frame alone.
  const auto decode_one = [&](Codec& c, const std::vector<std::uint8_t>& bytes) {
    InputBuffer in;
    in.append(bytes);
    auto r = c.decode(in);
    if (!r.ok()) {
      ++errors;
    } else if (r.value().has_value()) {
      ++messages;
      EXPECT_EQ(in.size(), 0u) << "a decoded message left part of its frame";
    }
  };
  for (int i = 0; i < 3000; ++i) {
    Codec c = relay_codec();
    std::vector<std::uint8_t> body(rng() % 300);
    for (auto& b : body) b = static_cast<std::uint8_t>(rng());
    // The first byte is often a count or a length. Kept to 0 to 3 in every third round, it lets
    // some bodies get past the count checks and into their entries.
    if (i % 3 == 0 && !body.empty()) body[0] = static_cast<std::uint8_t>(rng() % 4);
    // There are 25 commands and 3,000 rounds, so each gets 120 bodies. As 3 and 25 share no
    // factor, 40 of those fall in the small-first-byte rounds.
    decode_one(c, frame(commands[i % std::size(commands)], body));
    auto mutated = valid;
    // Offsets start at 24, so the header is left alone and the damage lands in the block itself.
    for (int k = 0; k < 4; ++k) mutated[24 + rng() % (mutated.size() - 24)] = static_cast<std::uint8_t>(rng());
    // The checksum is computed again over the damaged body; otherwise these frames would stop
    // there and never reach the block reader.
    const auto d = platform::sha256d(std::span<const std::uint8_t>(mutated).subspan(24));
    std::copy(d.begin(), d.begin() + 4, mutated.begin() + 20);
    decode_one(c, mutated);
  }
  // Both outcomes are reached, so the frames go past the header checks into the body readers.
  EXPECT_GT(messages, 0u);
  EXPECT_GT(errors, 0u);
}

TEST(NetCodec, PendingBlockTransactionsMatch) {
  const norla_chain::block::Hash h{{1, 2, 3}};
  const auto now = std::chrono::steady_clock::now();
  PendingBlockTransactions p{h, 3, now + std::chrono::seconds(2)};
  // The part of a blocktxn body that is matched is the block hash followed by the transaction
  // count.
  std::vector<std::uint8_t> body(h.bytes.begin(), h.bytes.end());
  auto with = [&](std::string_view tail) {
    auto b = body;
    const auto t = hex(tail);
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  EXPECT_TRUE(matches_pending_request(p, with("03"), now));
  EXPECT_FALSE(matches_pending_request(p, with("fd0300"), now));  // non-canonical
  EXPECT_FALSE(matches_pending_request(p, with("04"), now));
  EXPECT_FALSE(matches_pending_request(p, with(""), now));
  // The deadline itself is already too late: a match needs a time strictly before it.
  EXPECT_FALSE(matches_pending_request(p, with("03"), now + std::chrono::seconds(2)));
  // A request with no deadline matches nothing, even with the right hash and count.
  p.deadline.reset();
  EXPECT_FALSE(matches_pending_request(p, with("03"), now));
}

TEST(NetCodec, BlocktxnDeadlineIsReadOnTheConnectionClock) {
  // The connection sets the deadline on its own clock; the codec must judge it on that clock, not real time.
  const auto block = std::make_shared<const norla_chain::block::Block>(chain_test::transparent_block(3));
  auto clock = std::make_shared<platform::ManualClock>();
  auto relay = std::make_shared<CompactRelayState>();
  relay->clock = clock;
  {
    platform::WriterLock lk(relay->lock);
    // Two seconds on the manual clock. If the codec read the system clock instead, advancing this
    // one would not make the second decode refuse the message.
    relay->pending = PendingBlockTransactions{block->hash(), 1, clock->now() + std::chrono::seconds(2)};
  }
  Codec receiver = relay_codec();
  receiver.set_compact_relay_state(relay);
  Codec sender = relay_codec();
  const auto bytes = encoded(sender, msg::BlockTransactions{BlockTransactions{block->hash(), {block->transactions[1]}}});
  auto before = decode_bytes(receiver, bytes);
  ASSERT_TRUE(before.ok());
  EXPECT_TRUE(before->has_value()) << "before the deadline";
  // Lands exactly on the deadline, the first moment at which the message is refused. The same
  // bytes are then decoded again.
  clock->advance(std::chrono::seconds(2));
  auto after = decode_bytes(receiver, bytes);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value()) << "at the deadline, on the connection's clock";
}

}  // namespace

namespace {

TEST(NetCodec, ByteCountersAndRelayFlags) {
  // The counters belong to the process, and other tests add to them, so differences are compared
  // and not totals. A counter that has no value yet is read as 0.
  auto in_total = [] { return platform::metrics::counter_value("dravo.net.in.bytes.total").value_or(0); };
  auto out_total = [] { return platform::metrics::counter_value("dravo.net.out.bytes.total").value_or(0); };
  Codec c;
  const auto before_in = in_total();
  auto bad = frame("ping", std::vector<std::uint8_t>(8, 0));
  bad[20] ^= 1;
  (void)decode_bytes(c, bad);
  // The 24-byte header and the eight-byte body it announces.
  EXPECT_EQ(in_total() - before_in, 32u);  // counted at the header, before the checksum failed
  const auto before_out = out_total();
  (void)encoded(c, msg::Verack{});
  EXPECT_EQ(out_total() - before_out, 24u);

  // requested_high_bandwidth follows the last sendcmpct; sent_compact_block only turns on.
  Codec r;
  EXPECT_FALSE(r.requested_high_bandwidth());
  (void)encoded(r, msg::SendCompact{true, 1});
  EXPECT_FALSE(r.requested_high_bandwidth());  // relay not negotiated
  r.set_compact_blocks(true);
  (void)encoded(r, msg::SendCompact{true, 1});
  EXPECT_TRUE(r.requested_high_bandwidth());
  (void)encoded(r, msg::SendCompact{true, 2});
  // The last message still says true but carries 2 as its second value, and that turns the flag
  // off.
  EXPECT_FALSE(r.requested_high_bandwidth());
  EXPECT_FALSE(r.sent_compact_block());

  // A block body is timed while it is read; other bodies are not.
  auto observations = [](const char* name) {
    const auto h = platform::metrics::histogram_value(name);
    return h ? h->count : 0u;
  };
  const auto waits = observations("norla.net.block.decode.wait_seconds");
  const auto durations = observations("norla.net.block.decode.duration_seconds");
  auto block = std::make_shared<const norla_chain::block::Block>(chain_test::transparent_block(2));
  ASSERT_TRUE(decode_bytes(c, encoded(c, msg::Block{block})).ok());
  ASSERT_TRUE(decode_bytes(c, encoded(c, msg::Verack{})).ok());
  // Two bodies were decoded and one observation was added, so the verack contributed none.
  EXPECT_EQ(observations("norla.net.block.decode.wait_seconds") - waits, 1u);
  EXPECT_EQ(observations("norla.net.block.decode.duration_seconds") - durations, 1u);
}

// Heavy bodies are parsed by the data-parallel pool's workers, not by the decoding thread: while every
// worker is held, such a decode cannot finish; once they are free it returns the parsed message. Small
// bodies (a coinbase-only block, a one-input transaction) are read on the decoding thread and finish
// while the pool is held.
TEST(NetCodec, HeavyBodiesParseOnTheDataParallelPool) {
  auto heavy_block = std::make_shared<const norla_chain::block::Block>(chain_test::transparent_block(60));
  auto small_block = std::make_shared<const norla_chain::block::Block>(chain_test::transparent_block(0));
  tx_fixtures::Rng rng(3);
  auto many_inputs = tx_fixtures::v1(rng);
  // Forty inputs and two outputs bring the transaction over the size at which parsing moves to the
  // pool.
  many_inputs.transparent_bundle = tx_fixtures::transparent(rng, 40, 2);
  const auto heavy_tx = chain_test::share(many_inputs);
  Codec packed;
  packed.set_packed_blocks(true);
  struct Case {
    const char* name;
    // A reference, so cases with the same codec share it and its state in sequence.
    Codec& codec;
    Message message;
    bool on_pool;
  };
  Codec plain;
  const Case cases[] = {
      {"block", plain, msg::Block{heavy_block}, true},
      {"packed block", packed, msg::Block{heavy_block}, true},
      {"tx", plain, msg::Tx{norla_chain::transaction::unmined_tx_new(heavy_tx)}, true},
      {"coinbase-only block", plain, msg::Block{small_block}, false},
      {"packed coinbase-only block", packed, msg::Block{small_block}, false},
      {"small tx", plain, msg::Tx{norla_chain::transaction::unmined_tx_new(heavy_block->transactions[1])}, false},
  };
  auto& arena = platform::runtime::data_parallel_arena();
  const auto workers = static_cast<std::ptrdiff_t>(arena.max_concurrency());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = encoded(c.codec, c.message);
    // The threshold is what the case is about: a body on the wrong side of it tests nothing.
    EXPECT_EQ(bytes.size() - 24 >= 4'096, c.on_pool) << bytes.size();
    // Shared with the holding jobs, which may still be leaving wait() when this case ends. Its destruction,
    // by whichever of them lets go of it last, tells the case that no job holds anything any more.
    struct Hold {
      // The holding latch counts one arrival per worker; the release latch needs a single count to
      // let all the jobs go.
      explicit Hold(std::ptrdiff_t workers) : holding(workers) {}
      ~Hold() { gone.set_value(); }
      std::latch holding;
      std::latch release{1};
      std::promise<void> gone;
    };
    auto hold = std::make_shared<Hold>(workers);
    // Taken while the object is certain to exist. The future keeps its own shared state and stays
    // usable after the promise is destroyed.
    std::future<void> all_gone = hold->gone.get_future();
    for (std::ptrdiff_t i = 0; i < workers; ++i)
      arena.enqueue([hold] {
        // Reports the worker as taken before blocking, and keeps it blocked until the case
        // releases it.
        hold->holding.count_down();
        hold->release.wait();
      });
    // Returns once every job has started. Starting the decoder earlier could leave it a free
    // worker, and a heavy body would then finish when it should not.
    hold->holding.wait();
    std::atomic<bool> done{false};
    // Starts out as a success without a message. The decoder thread overwrites it, and it is read
    // only after the join, so it needs no lock; the atomic flag is what may be polled meanwhile.
    Result<std::optional<Message>, SerializationError> got = std::optional<Message>();
    // Decoding needs its own thread: a heavy body would block this one, which has to release the
    // workers.
    std::jthread decoder([&] {
      got = decode_bytes(c.codec, bytes);
      done = true;
    });
    if (c.on_pool) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // A light body would normally be done within the 50 ms, so still running suggests that the
      // decode is waiting for a worker.
      EXPECT_FALSE(done.load());
    } else {
      // Finishes with every worker still held (a bounded wait, so a body sent to the pool fails, not hangs).
      for (int i = 0; i < 500 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(done.load());
    }
    // Must come before the join. A heavy decode cannot end while the workers are held, so the
    // other order would wait forever.
    hold->release.count_down();
    decoder.join();
    // The holding jobs let go of it once they are destroyed, a moment after they return: wait for that, so
    // that no job is still alive when the process ends and the leak checker looks.
    hold.reset();
    EXPECT_EQ(all_gone.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_TRUE(got.ok()) << got.error().debug();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->index(), c.message.index());
  }
}

}  // namespace
