/*
 * Exercises three steps around partially created transactions: turning a builder's inputs and
 * outputs into transparent sections, storing and reading per-output information, and hashing a
 * byte stream while it is read. The section test compares each field with what went into the
 * builder. The output tests go from single encodings to a whole bundle, where one bad entry fails
 * the read. The reader test uses a source that delivers short pieces and can be made to fail.
 */
#include "dravo_transparent/pcdt.hpp"

#include "dravo_transparent/address.hpp"

#include <gtest/gtest.h>

#include "dravo_transparent/sha256d.hpp"
#include "platform/bip32.hpp"
#include "test_keys.hpp"

namespace {

using namespace dravo_transparent;

using dravo_transparent_test::pub;

TEST(PcdtSections, BuilderInputsAndOutputsBecomeTransparentSections) {
  // A builder with nothing in it gives no bundle at all, not a bundle with empty lists.
  TransparentBuilder empty;
  EXPECT_FALSE(build_transparent_pcdt_bundle(empty));

  TransparentBuilder b;
  const auto key = pub(1);
  OutPoint op;
  op.txid.fill(0xAB);
  op.index = 3;
  ASSERT_TRUE(b.add_input(key, op, TxOut{5000, transparent_address_script_bytes(pubkey_to_p2pkh_hash(key))}).ok());
  // A 1-of-1 multisig: 0x51 is OP_1 and stands once for the required signatures and once for the
  // number of keys.
  const std::vector<Opcode> redeem{Opcode::push_value(PushValue::small_value(0x51)),
                                   Opcode::push_value(*push_value_from_bytes(pub(2))),
                                   Opcode::push_value(PushValue::small_value(0x51)), Opcode::operation(op::OP_CHECKMULTISIG)};
  const auto sh = TransparentAddress::script_hash(hash160(serialize_items(redeem)));
  // This input is spent through a redeem script and not a single key, so it is pushed into the
  // list directly. Its coin pays to sh, the hash of that same script.
  b.inputs.push_back(TransparentBuilderInput::make(OutPoint{}, TxOut{7, transparent_address_script_bytes(sh)},
                                                   RedeemScriptSpend{redeem})
                         .value());
  b.add_output(sh, 4000);

  const auto bundle = build_transparent_pcdt_bundle(b).value();
  ASSERT_EQ(bundle.inputs.size(), 2u);
  const auto& in = bundle.inputs[0];
  EXPECT_EQ(in.prevout_txid, op.txid);
  EXPECT_EQ(in.prevout_index, 3u);
  EXPECT_EQ(in.value, 5000u);
  // The script is held as parsed items, so the size counts items and not bytes: OP_DUP,
  // OP_HASH160, the hash push, OP_EQUALVERIFY and OP_CHECKSIG make 5, from 25 bytes.
  EXPECT_EQ(in.script_pubkey.size(), 5u);
  EXPECT_FALSE(in.sequence || in.required_time_lock_time || in.required_height_lock_time || in.redeem_script);
  EXPECT_EQ(in.sighash_type, 0x01);
  EXPECT_TRUE(in.partial_signatures.empty() && in.bip32_derivation.empty() && in.proprietary.empty());
  EXPECT_EQ(bundle.inputs[1].redeem_script, redeem);
  ASSERT_EQ(bundle.outputs.size(), 1u);
  EXPECT_EQ(bundle.outputs[0].value, 4000u);
  EXPECT_EQ(serialize_items(bundle.outputs[0].script_pubkey), transparent_address_script_bytes(sh).bytes);
  EXPECT_FALSE(bundle.outputs[0].user_address);
}

TEST(PcdtSections, OutputInformation) {
  std::array<std::uint8_t, 16> p;
  p.fill(7);
  for (const OutputInfo& info : {OutputInfo{0, std::nullopt}, OutputInfo{2, p}}) {
    EXPECT_EQ(decode_output_info(encode_output_info(info)).value(), info);
  }
  using Bytes = std::vector<std::uint8_t>;
  // Growing to 16 bytes in total leaves the leading 1 and 15 payload bytes, one short of the 16
  // that a payload needs.
  Bytes short_payload{1};
  short_payload.resize(16, 0);
  // Taking seven value bits per byte, lowest group first, the row ending in 0x0F comes to
  // 0xF0000000, which fits 32 bits but is no known variant. The one ending in 0x10 comes to 2^32
  // and no longer fits. A lone 0x80 promises a further byte that never comes.
  for (const Bytes& bad : {Bytes{}, Bytes{4}, short_payload, Bytes{0x80, 0x80, 0x80, 0x80, 0x10},
                           Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, Bytes{0x80, 0x80, 0x80, 0x80, 0x0F}, Bytes{0x80}}) {
    EXPECT_FALSE(decode_output_info(bad).ok());
  }

  PcdtTransparentBundle bundle;
  bundle.outputs.resize(3);
  bundle.outputs[0].user_address = "t1-not-an-address";
  auto r = read_output_info(bundle);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Invalid user address: Not a Dravo address");
  // A user address comes back parsed.
  std::array<std::uint8_t, 20> h{};
  h[0] = 7;
  bundle.outputs[0].user_address =
      encode_transparent_address(TransparentAddress::public_key_hash(h), dravo_protocol::WalletNetwork::main());
  bundle.outputs[1].proprietary[kOutputInfoKey] = encode_output_info(OutputInfo{3, p});
  auto ok = read_output_info(bundle);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value()[1].info, (OutputInfo{3, p}));
  // Output 0 has an address and no information, output 1 the reverse, which shows that neither
  // depends on the other.
  EXPECT_FALSE(ok.value()[0].info);
  ASSERT_TRUE(ok.value()[0].user_address);
  EXPECT_EQ(ok.value()[0].user_address->kind, dravo_address::ParsedAddressKind::P2pkh);
  EXPECT_EQ(ok.value()[0].user_address->network, dravo_protocol::NetworkType::Main);
  EXPECT_EQ(ok.value()[0].user_address->payload, std::vector<std::uint8_t>(h.begin(), h.end()));
  EXPECT_FALSE(ok.value()[1].user_address);
  bundle.outputs[0].user_address.reset();
  // Output 1 still holds a valid entry, but the undecodable one here makes the whole read fail; no
  // partial result comes back.
  bundle.outputs[2].proprietary[kOutputInfoKey] = {9};
  const auto undecodable = read_output_info(bundle);
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().message(), "Failed to decode proprietary output info: unknown output info variant 9");
}

// A source that hands out at most `chunk` bytes per read and fails once its budget of reads is spent.
struct ChunkSource {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0, chunk = 3, reads_left = 1000;
  platform::Result<std::size_t, std::string> read(std::span<std::uint8_t> buf) {
    // The test comes before the decrement, so a budget of n allows n reads, and a budget of 0
    // fails the very first.
    if (reads_left-- == 0) return platform::err(std::string("read failed"));
    // Once pos reaches the end of data the minimum is 0, which callers take as end of stream.
    // Running out is therefore distinct from failing.
    const std::size_t n = std::min({buf.size(), chunk, data.size() - pos});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), n, buf.begin());
    pos += n;
    return n;
  }
};

TEST(Sha256dReader, AbsorbsExactlyWhatIsDelivered) {
  std::vector<std::uint8_t> head{1, 2, 3, 4, 5};
  ChunkSource rest{std::vector<std::uint8_t>(100, 9)};
  ChainedSource chained(head, rest, 20);  // only 20 bytes of the remainder
  Sha256dReader reader(chained);
  std::vector<std::uint8_t> got;
  std::array<std::uint8_t, 8> buf;
  while (true) {
    auto r = reader.read(buf);
    ASSERT_TRUE(r.ok());
    if (r.value() == 0) break;
    // A read may fill only part of buf, and the rest still holds older bytes. Only the first
    // r.value() bytes count, for this copy and for the digest alike.
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.value()));
  }
  std::vector<std::uint8_t> want = head;
  want.insert(want.end(), 20, 9);
  EXPECT_EQ(got, want);
  EXPECT_EQ(reader.sha256d(), platform::sha256(platform::sha256(want)));

  ChunkSource failing{std::vector<std::uint8_t>(10, 1)};
  failing.reads_left = 0;
  Sha256dReader r2(failing);
  EXPECT_FALSE(r2.read(buf).ok());
  // A failed read must add nothing to the hash, so the digest is still the double SHA-256 of empty
  // input.
  EXPECT_EQ(r2.sha256d(), platform::sha256(platform::sha256(std::vector<std::uint8_t>{})));
}

}  // namespace
