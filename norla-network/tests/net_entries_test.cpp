/*
 * Feeds hand-written hex bytes to the readers for inventory entries and for the peer address
 * records, and holds the decoded values, error texts and re-encoded bytes against fixed
 * expectations. Most decoding goes through one template that turns hex into bytes, reads a single
 * value and can report how many bytes were used. Separate tests cover peer error texts, the time
 * rules that call a peer recently seen or recently live, and agreement between declared sizes and
 * written lengths. The tests share no state beyond that template's buffer, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_test_util.hpp"
#include "norla_network/meta_addr.hpp"
#include "norla_network/peer/error.hpp"
#include "norla_network/protocol/external/addr.hpp"
#include "norla_network/protocol/external/inventory.hpp"

using namespace norla_chain;
using namespace norla_network;
using chain_test::hex;
using chain_test::to_hex;

namespace {
// The bytes sit in a thread-local buffer, one per T, so they outlive the call and stay in place
// until the next call for the same T on that thread. The reader's position is stored on failure as
// well as on success, which lets a test see how far a refused entry was read.
template <class T>
Result<T, SerializationError> read_hex(const std::string& h, std::size_t* consumed = nullptr) {
  static thread_local std::vector<std::uint8_t> keep;
  keep = hex(h);
  SliceReader r(keep);
  auto v = T::dravo_deserialize(r);
  if (consumed) *consumed = r.position();
  return v;
}
// 64 equal hex digits stand for 32 bytes, the length of one hash; s32('1') is 32 bytes of 0x11.
std::string s32(char c) { return std::string(64, c); }
}  // namespace

TEST(NetInventory, CodesAndPayloads) {
  std::string id = s32('1'), digest = s32('2');
  // The code is a little-endian 32-bit number, so 05000000 is 5. This kind carries two 32-byte
  // values, hence 4 + 32 + 32 = 68 bytes, where the other kinds carry one and take 36.
  auto wtx = read_hex<InventoryHash>("05000000" + id + digest);
  ASSERT_TRUE(wtx.ok());
  EXPECT_EQ(wtx->kind, InventoryHash::Kind::Wtx);
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>(wtx->hash.begin(), wtx->hash.end())), id);
  EXPECT_EQ(to_hex(dravo_serialize_to_vec(*wtx).value()), "05000000" + id + digest);
  EXPECT_EQ(inventory_hash_size(*wtx), 68u);

  // 4 and 6 sit on either side of the valid code 5. 01000001 starts with the byte of a valid code
  // but is 0x01000001 as a whole, so it fails only if all four bytes are compared.
  for (const char* code : {"04000000", "06000000", "01000001"}) {
    std::size_t consumed = 0;
    auto bad = read_hex<InventoryHash>(std::string(code) + s32('a'), &consumed);
    ASSERT_FALSE(bad.ok()) << code;
    EXPECT_TRUE(bad.error().is_parse("invalid inventory code"));
    EXPECT_EQ(consumed, 4u);  // the payload is not consumed
  }
  // An error entry still has a 32-byte payload that must be read, but its content is dropped: 32
  // bytes of 0x77 go in and 32 zero bytes come out when it is written back.
  auto err = read_hex<InventoryHash>("00000000" + s32('7'));
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(err->kind, InventoryHash::Kind::Error);
  EXPECT_EQ(to_hex(dravo_serialize_to_vec(*err).value()), "00000000" + s32('0'));
  for (auto [code, kind] : {std::pair{"01000000", InventoryHash::Kind::Tx}, {"02000000", InventoryHash::Kind::Block},
                            {"03000000", InventoryHash::Kind::FilteredBlock}}) {
    auto v = read_hex<InventoryHash>(std::string(code) + s32('c'));
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->kind, kind);
    EXPECT_EQ(to_hex(dravo_serialize_to_vec(*v).value()), std::string(code) + s32('c'));
  }
  // 40 digits are 20 bytes, 12 short of the hash. The failure is then an I/O error from the reader
  // and not a parse error.
  auto cut = read_hex<InventoryHash>("01000000" + std::string(40, 'a'));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().io_error()->message, "failed to fill whole buffer");
  static_assert(max_allocation<InventoryHash> == 50'000);
}

TEST(NetAddr, VersionOneEntries) {
  // The record is 4 bytes of time, 8 of services, 16 of address and 2 of port, 30 in all. Time and
  // services are little-endian, the port big-endian: 1f90 is 8080. All 64 service bits are set on
  // input and only the known ones, 0x6010001, survive. The ::ffff: prefix makes the address print
  // as IPv4.
  auto a = read_hex<AddrV1>("01000000" "ffffffffffffffff" "00000000000000000000ffffc0a80102" "1f90");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->untrusted_last_seen.timestamp(), 1u);
  EXPECT_EQ(a->untrusted_services.bits(), 0x6010001u);
  EXPECT_EQ(a->addr.to_string(), "192.168.1.2:8080");
  auto v6 = read_hex<AddrV1>("00000000" "0100000000000000" "00000000000000000000000000000001" "2029");
  ASSERT_TRUE(v6.ok());
  EXPECT_TRUE(v6->addr.is_v6);
  EXPECT_EQ(v6->addr.to_string(), "[::1]:8233");
  EXPECT_FALSE(read_hex<AddrV1>(std::string(58, '0')).ok());  // 29 bytes
  // A list of 1,001 entries is refused from its count.
  std::vector<std::uint8_t> list = hex("fde903");
  // fd e9 03 is the three-byte CompactSize for 0x03e9 = 1001. No entry bytes follow it, so a
  // reader that started on the entries would report a short read instead of this error.
  SliceReader lr(list);
  EXPECT_TRUE(read_vec<AddrV1>(lr).error().is_parse("Vector longer than max_allocation"));
  // Written back: the same 30 bytes.
  EXPECT_EQ(to_hex(dravo_serialize_to_vec(*a).value()), "01000000" "0100010600000000" "00000000000000000000ffffc0a80102" "1f90");
}

TEST(NetAddr, VersionMessageRecord) {
  // This form has no time field, so it is 8 + 16 + 2 = 26 bytes. The port 2031 is 8241.
  auto a = read_hex<AddrInVersion>("ffffffffffffffff" "00000000000000000000ffff7f000001" "2031");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->untrusted_services.bits(), 0x6010001u);
  EXPECT_EQ(a->addr.to_string(), "127.0.0.1:8241");
  EXPECT_EQ(a->untrusted_services.debug(), "PeerServices(NODE_NETWORK | BRELM_HISTORY_V1 | NODE_PRUNED | NODE_COMPACT_BLOCKS)");
}

TEST(NetAddr, VersionTwoEntries) {
  // A case has three outcomes. A non-null error means refusal with exactly that text; both
  // pointers null means the entry is read but its network is not supported; otherwise the address
  // must print as given.
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;     // null: accepted
    const char* address;   // null: unsupported
  };
  // The shared start is the time, 1, and the services as a CompactSize, also 1. After it come one
  // byte of network id, the address length as a CompactSize, the address itself and a big-endian
  // port.
  const std::string t = "01000000", svc = "01";
  // The length cases meet different limits. fd0102 is 0x0201 = 513, refused although all 513 bytes
  // are present. fe01002000 is 0x200001, one above 2,097,152, and is refused as a number before
  // the address limit applies. fd0100 spells 1 in three bytes where one is enough, which makes it
  // non-canonical. The "ipv4 of 16" and "ipv6 of 4" rows have complete addresses whose length does
  // not suit the network id.
  const Case cases[] = {
      {"ipv4", t + svc + "01" "04" "0a000001" "0050", nullptr, "10.0.0.1:80"},
      {"ipv4 of 16", t + svc + "01" "10" + std::string(32, '0') + "0050",
       "IP address field length did not match expected IPv4 address size in addrv2 message", nullptr},
      {"ipv6 of 4", t + svc + "02" "04" "0a000001" "0050",
       "IP address field length did not match expected IPv6 address size in addrv2 message", nullptr},
      {"ipv6", t + svc + "02" "10" "20010db8000000000000000000000001" "2029", nullptr, "[2001:db8::1]:8233"},
      // A network-2 entry holding ::ffff:a.b.c.d keeps its IPv6 form; the record made from it is canonical.
      {"mapped", t + svc + "02" "10" "00000000000000000000ffff0a000001" "2029", nullptr, "[::ffff:a00:1]:8233"},
      {"tor", t + svc + "04" "20" + std::string(64, 'e') + "0050", nullptr, nullptr},
      {"513", t + svc + "04" "fd0102" + std::string(1026, 'e') + "0050",
       "addr field longer than MAX_ADDR_V2_ADDR_SIZE in addrv2 message", nullptr},
      {"over message", t + svc + "04" "fe01002000", "CompactSize larger than protocol message limit", nullptr},
      {"services non-canonical", t + "fd0100" "01" "04" "0a000001" "0050", "non-canonical CompactSize", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t consumed = 0;
    auto v = read_hex<AddrV2>(c.bytes, &consumed);
    if (c.error) {
      ASSERT_FALSE(v.ok());
      EXPECT_TRUE(v.error().is_parse(c.error)) << v.error().debug();
    } else {
      ASSERT_TRUE(v.ok()) << v.error().debug();
      // Two hex digits make a byte, so this demands that the whole entry was used. It matters for
      // unsupported networks too: in a list, bytes left behind would be taken for the start of the
      // next entry.
      EXPECT_EQ(consumed, c.bytes.size() / 2);
      if (c.address) {
        ASSERT_TRUE(v->address.has_value());
        EXPECT_EQ(v->address->addr.to_string(), c.address);
      } else {
        // Network 4 with 32 bytes is well formed, so it must not be an error; one such entry would
        // otherwise spoil a whole list.
        EXPECT_TRUE(v->is_unsupported());
      }
    }
  }
  // The eight bytes after ff are 0x100000000, or 2^32, one more than 32 bits can hold. This fails
  // in the integer conversion, with its own error kind, and not with the message limit text.
  auto wide = read_hex<AddrV2>(t + svc + "04" "ff0000000001000000");
  EXPECT_EQ(wide.error().kind(), SerializationErrorKind::TryFromIntError);
  // The length says 4 and only 2 bytes follow. This end-of-input text differs from the one for a
  // cut inventory entry, so the two cannot share an expected string.
  auto cut = read_hex<AddrV2>(t + svc + "01" "04" "0a00");
  EXPECT_EQ(cut.error().io_error()->message, "reader ended before external_count bytes were read");
  // Services keep only the known flags: FF x 8 in the 9-byte form.
  auto all = read_hex<AddrV2>(t + "ffffffffffffffffff" "01" "04" "0a000001" "0050");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->address->untrusted_services.bits(), 0x6010001u);
  // The gossiped record made from a mapped entry stands for the IPv4 address.
  auto mapped = read_hex<AddrV2>(t + svc + "02" "10" "00000000000000000000ffff0a000001" "2029");
  ASSERT_TRUE(mapped.ok());
  // The entry itself printed as [::ffff:a00:1]:8233 in the table above. The conversion to IPv4
  // happens in gossiped_record, so code that compares addresses must know which of the two forms
  // it holds.
  const MetaAddr record = gossiped_record(mapped->address->addr, mapped->address->untrusted_services,
                                          mapped->address->untrusted_last_seen);
  EXPECT_EQ(record.addr.to_string(), "10.0.0.1:8233");
  EXPECT_EQ(AllAddressBookUpdaterSendersClosed{}.message(), "all address book updater senders are closed");
}

TEST(NetPeerError, Texts) {
  EXPECT_EQ(PeerError::heartbeat_task_exited("stopped").message(),
            "Internal heartbeat task exited with message: \"stopped\"");
  EXPECT_EQ(PeerError::heartbeat_task_exited("").message(), "Internal heartbeat task exited with message: \"\"");
  EXPECT_EQ(PeerError::heartbeat_task_exited("a\"b\\").debug(), "HeartbeatTaskExited(\"a\\\"b\\\\\")");
  EXPECT_EQ(PeerError::serialization(SerializationError::parse("non-canonical CompactSize")).message(),
            "Serialization error: parse error: non-canonical CompactSize");
  EXPECT_EQ(PeerError::not_found_response({}).message(), "Remote peer could not find any of the items: []");
  // Hashes print with their bytes reversed. Setting bytes[0] to 1 therefore puts 01 at the end,
  // after 62 zeros.
  block::Hash h;
  h.bytes[0] = 1;
  EXPECT_EQ(PeerError::not_found_registry({InventoryHash::block(h)}).message(),
            "All ready peers are registered as recently missing these items: [Block(block::Hash(\"" +
                std::string(62, '0') + "01\"))]");
  EXPECT_EQ(PeerError(PeerError::Kind::ConnectionSendTimeout).message(), "Sending Client request timed out");
  EXPECT_EQ(PeerError(PeerError::Kind::ConnectionReceiveTimeout).message(), "Receiving client response timed out");
  EXPECT_EQ(PeerError(PeerError::Kind::AdvertRequiresDedicatedService).message(),
            "block adverts require the dedicated advertiser");
  EXPECT_EQ(PeerError(PeerError::Kind::ServiceShutdown).debug(), "ServiceShutdown");
  EXPECT_EQ(peer_error_kind_name(PeerError::Kind::NotFoundRegistry), std::string("NotFoundRegistry"));
}

TEST(NetMetaAddr, RecencyFilters) {
  const std::int64_t now_s = 1'800'000'000;
  const DateTime now = datetime_from_unix(now_s);
  // Turns an age in seconds into a timestamp. A negative age lies in the future: at(-500) is 500
  // seconds after now. The base of 1.8 billion leaves room for both within 32 bits.
  auto at = [&](std::int64_t ago) { return DateTime32(static_cast<std::uint32_t>(now_s - ago)); };
  MetaAddr base;
  base.last_connection_state = PeerAddrState::Responded;

  struct Case {
    const char* name;
    MetaAddr m;
    bool seen, live;
  };
  auto make = [&](std::optional<DateTime32> resp, std::optional<DateTime32> gossip, PeerAddrState st, bool inbound) {
    MetaAddr m = base;
    m.last_response = resp;
    m.untrusted_last_seen = gossip;
    m.last_connection_state = st;
    m.is_inbound = inbound;
    return m;
  };
  using S = PeerAddrState;
  static_assert(RECENTLY_LIVE_WINDOW == 120, "the recently-live window is two minutes");
  // The two limits close differently: gossip exactly 10800 s old still counts as seen, while a
  // response exactly 120 s old is no longer live. A response time, when present, replaces the
  // gossip time, so a 5-hour-old response hides gossip from a minute ago. An inbound peer can be
  // live but not seen. Failed and pending peers can be seen but not live. With no times at all,
  // both answers are false.
  const Case cases[] = {
      {"seen 3h ago", make(std::nullopt, at(10800), S::NeverAttemptedGossiped, false), true, false},
      {"seen 3h 1s ago", make(std::nullopt, at(10801), S::NeverAttemptedGossiped, false), false, false},
      {"responded 119s", make(at(RECENTLY_LIVE_WINDOW - 1), std::nullopt, S::Responded, false), true, true},
      {"responded 120s", make(at(RECENTLY_LIVE_WINDOW), std::nullopt, S::Responded, false), true, false},
      {"response counts over gossip", make(at(5 * 3600), at(60), S::Responded, false), false, false},
      {"no times", make(std::nullopt, std::nullopt, S::Responded, false), false, false},
      {"inbound", make(at(1), at(1), S::Responded, true), false, true},
      {"failed", make(at(10), std::nullopt, S::Failed, false), true, false},
      {"pending", make(at(10), std::nullopt, S::AttemptPending, false), true, false},
      {"future response", make(at(-500), std::nullopt, S::Responded, false), true, true},
  };
  std::vector<MetaAddr> all;
  std::vector<std::string> want_seen, want_live;
  for (const Case& c : cases) {
    EXPECT_EQ(is_recently_seen(c.m, now), c.seen) << c.name;
    EXPECT_EQ(is_recently_live(c.m, now), c.live) << c.name;
    all.push_back(c.m);
  }
  // The list forms keep input order and copy what passes.
  const auto seen = recently_seen(all, now);
  const auto live = recently_live(all, now);
  // One cursor per filtered list moves only on rows expected to pass. at() throws if a list is too
  // short, and the final size checks catch extra entries at its end.
  std::size_t si = 0, li = 0;
  for (const Case& c : cases) {
    if (c.seen) {
      EXPECT_EQ(seen.at(si++), c.m) << c.name;
    }
    if (c.live) {
      EXPECT_EQ(live.at(li++), c.m) << c.name;
    }
  }
  EXPECT_EQ(si, seen.size());
  EXPECT_EQ(li, live.size());
}

TEST(NetEntries, SizesMatchWrittenLengthsAndFullBuffersFail) {
  transaction::WtxId w;
  w.id.bytes[0] = 1;
  const InventoryHash entries[] = {InventoryHash::error(), InventoryHash::block(block::Hash{}), InventoryHash::wtx(w)};
  for (const InventoryHash& e : entries) EXPECT_EQ(dravo_serialize_to_vec(e)->size(), inventory_hash_size(e));
  AddrV1 v1;
  v1.addr = PeerSocketAddr::v4(1, 2, 3, 4, 5);
  EXPECT_EQ(dravo_serialize_to_vec(v1)->size(), AddrV1::dravo_serialized_size());
  AddrInVersion iv;
  EXPECT_EQ(dravo_serialize_to_vec(iv)->size(), AddrInVersion::dravo_serialized_size());

  // An output buffer that cannot grow: the standard write-zero error, nothing partial.
  BoundedVecWriter small(40);
  // The first entry takes 36 of the 40 bytes. The second needs 68, and although its 4-byte code
  // would fit in the space left, the size must stay at 36: an entry is written whole or not at
  // all.
  ASSERT_TRUE(write_inventory_hash(entries[1], small).ok());
  auto full = write_inventory_hash(entries[2], small);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().kind, IoErrorKind::WriteZero);
  EXPECT_EQ(full.error().message, "failed to write whole buffer");
  EXPECT_EQ(small.bytes().size(), 36u);
}
