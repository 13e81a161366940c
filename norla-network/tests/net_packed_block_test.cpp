/*
 * Takes the genesis block through its packed form, in which the header is swapped for a compact
 * encoding and the transaction section follows an announced length. The first test packs and
 * unpacks it directly, then sends it through two Codec objects to show that the receiver must have
 * packed blocks switched on. The second builds bodies by hand with body() and changes one part at
 * a time, so each refusal can be tied to its cause. Its last step wraps a body in a full frame,
 * because the check for leftover bytes shows up in the codec's own error text.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "brelm_compact_header/compact_header.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_network/protocol/external/codec.hpp"
#include "norla_network/protocol/external/codec/brelm.hpp"

using namespace norla_network;
namespace pb = norla_network::codec::brelm;

namespace {

std::vector<std::uint8_t> genesis_bytes() { return norla_chain::block::block_to_bytes(*norla_chain::block::brelm_genesis_block()); }

// compressBound gives the worst-case size, so the buffer is large enough before compression.
// compress2 then overwrites len with the real size, and the resize cuts off the unused tail, which
// would otherwise count as payload.
std::vector<std::uint8_t> zlib(std::span<const std::uint8_t> in) {
  uLongf len = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(len);
  EXPECT_EQ(compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), 1), Z_OK);
  out.resize(len);
  return out;
}

// A packed body with the genesis header's compact form, an announced length and a payload.
std::vector<std::uint8_t> body(std::uint32_t tx_len, std::span<const std::uint8_t> payload) {
  const auto g = genesis_bytes();
  const auto compact = *brelm_compact_header::compact_header_encode({g.data(), pb::SERIALIZED_HEADER_LEN});
  // The prefix is six bytes, low byte first: two for the compact header's size, then four for
  // tx_len. An announced length of 16,385 (0x4001) is written as 01 40 00 00.
  std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(compact.size()), static_cast<std::uint8_t>(compact.size() >> 8)};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tx_len >> (8 * i)));
  b.insert(b.end(), compact.begin(), compact.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

TEST(NetPackedBlock, GenesisTravelsPackedAndRebuildsExactly) {
  const auto genesis = norla_chain::block::brelm_genesis_block();
  auto packed = pb::pack_block(*genesis);
  ASSERT_TRUE(packed.ok());
  ASSERT_TRUE(packed->has_value());
  EXPECT_LT((*packed)->size(), genesis_bytes().size());
  auto back = pb::unpack_block(**packed);
  ASSERT_TRUE(back.ok()) << back.error().debug();
  EXPECT_EQ(*back, genesis_bytes());

  Codec sender(norla_chain::parameters::Network::brelm()), receiver(norla_chain::parameters::Network::brelm());
  sender.set_packed_blocks(true);
  std::vector<std::uint8_t> frame;
  ASSERT_TRUE(sender.encode(msg::Block{genesis}, frame).ok());
  // The command starts after the 4-byte magic. Its 11 letters leave a zero in the 12-byte field,
  // and that zero ends the C string read here.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.data()) + 4), "pblhistory1");
  InputBuffer off;
  off.append(frame);
  auto skipped = receiver.decode(off);
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped->has_value());  // packed blocks off: unknown command
  receiver.set_packed_blocks(true);
  InputBuffer on;
  on.append(frame);
  auto m = receiver.decode(on);
  ASSERT_TRUE(m.ok() && m->has_value());
  EXPECT_EQ(norla_chain::block::block_to_bytes(*std::get<msg::Block>(**m).block), genesis_bytes());
}

TEST(NetPackedBlock, MalformedBodiesAreRefused) {
  const auto g = genesis_bytes();
  const std::span<const std::uint8_t> section(g.data() + pb::SERIALIZED_HEADER_LEN, g.size() - pb::SERIALIZED_HEADER_LEN);
  // n is the true length of the transaction section. The cases below announce n, n - 1 or n + 1 to
  // set the announced length against the payload.
  const auto n = static_cast<std::uint32_t>(section.size());
  const auto z = zlib(section);
  // The announced length in this case equals the inflated size, 16,385, so a length mismatch can't
  // be what gets it refused.
  std::vector<std::uint8_t> big_z = zlib(std::vector<std::uint8_t>(16'385, 0));
  std::vector<std::uint8_t> with_extra(section.begin(), section.end());
  with_extra.push_back(0);
  const auto z_extra = zlib(with_extra);
  const std::vector<std::uint8_t> empty;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> body;
    std::string want;
  } cases[] = {
      {"transaction length 0", body(0, section), "invalid packed Brelm block"},
      {"transaction length over the limit", body(1'998'514, section), "invalid packed Brelm block"},
      {"payload longer than announced", body(n - 1, section), "invalid packed Brelm block"},
      {"empty payload", body(n, empty), "invalid packed Brelm block"},
      {"compressed section too large", body(16'385, big_z), "invalid packed Brelm block"},
      {"inflates to one byte more", body(n, z_extra), "invalid packed Brelm block"},
      {"inflates to one byte less", body(n + 1, z), "invalid packed Brelm block"},
      {"compact header garbage", [&] {
         auto b = body(n, section);
         // Starting at 6 leaves both length fields intact, so the damage falls on the compact
         // header and not on the sizes around it.
         for (std::size_t i = 6; i < 60; ++i) b[i] ^= 0xA5;
         return b;
       }(), "invalid packed Brelm block"},
  };
  for (const auto& k : cases) {
    auto r = pb::unpack_block(k.body);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().payload_text(), k.want) << k.name;
  }
  // Five bytes can't hold even the six-byte prefix.
  EXPECT_FALSE(pb::unpack_block(std::vector<std::uint8_t>{1, 2, 3, 4, 5}).ok());

  // A rebuilt block followed by one byte is refused by the codec.
  Codec c(norla_chain::parameters::Network::brelm());
  c.set_packed_blocks(true);
  auto frame_of = [](std::vector<std::uint8_t> b) {
    // Frame layout: magic at 0, command at 4, body length at 16 (low byte first), the first four
    // bytes of the double SHA-256 at 20, body at 24.
    std::vector<std::uint8_t> f(24 + b.size(), 0);
    std::memcpy(f.data(), "BRE2pblhistory1", 15);
    const auto len = static_cast<std::uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) f[16 + i] = static_cast<std::uint8_t>(len >> (8 * i));
    const auto d = platform::sha256d(b);
    std::memcpy(f.data() + 20, d.data(), 4);
    std::memcpy(f.data() + 24, b.data(), b.size());
    return f;
  };
  InputBuffer in;
  // The payload has exactly the n + 1 bytes announced, so the lengths agree and it is taken
  // uncompressed. The surplus zero comes to light once the block has been read.
  in.append(frame_of(body(n + 1, with_extra)));
  auto r = c.decode(in);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().payload_text(), "trailing bytes in packed Brelm block");
}

}  // namespace
