// The debug renderings the wallet prints in logs and error texts.
#include <gtest/gtest.h>

#include <vector>

#include "components/database/ops/renderings.hpp"
#include "velmont_crypto/drp32.hpp"

namespace kirrow_core::database::ops {
namespace renderings_test {

using dravo_address::ReceiverItem;

// Compares debug texts of receivers, addresses, note values, pools and note ids with exact
// strings. Byte lists are expected through bytes_debug where only the wrapping matters, and are
// spelled out by hand where the split or order of the bytes is the point. The address test goes
// from parts to wholes: a unified address is rendered alone and then inside a parsed address, and
// a derived Velmont address is compared with its raw bytes. These tests need no wallet file.
TEST(Renderings, ReceiversShowTheirKindAndUnknownOnesTheirTypecodeAndData) {
  const std::vector<std::uint8_t> h20(20, 7), a43(43, 1);
  const struct {
    ReceiverItem item;
    std::string expected;
  } cases[] = {
      {ReceiverItem::p2pkh(h20), "P2pkh(" + bytes_debug(h20) + ")"},
      {ReceiverItem::p2sh(h20), "P2sh(" + bytes_debug(h20) + ")"},
      {ReceiverItem::velmont(a43), "Velmont(" + bytes_debug(a43) + ")"},
      {ReceiverItem::tesmara(a43), "Tesmara(" + bytes_debug(a43) + ")"},
      {ReceiverItem::unknown(5, {0xAB, 0}), "Unknown { typecode: 5, data: [171, 0] }"},
  };
  // An unknown receiver prints its data in decimal, so 0xAB shows as 171.
  for (const auto& c : cases) EXPECT_EQ(receiver_debug(c.item), c.expected);
  EXPECT_EQ(bytes_debug(std::vector<std::uint8_t>{}), "[]");
}

TEST(Renderings, AddressKindsCarryTheDecodedAddress) {
  using dravo_address::NetworkType;
  using dravo_address::ParsedAddress;
  // One nonzero byte at the front is enough to show that the list runs in stored order.
  std::array<std::uint8_t, 20> h{};
  h[0] = 9;
  std::array<std::uint8_t, 43> v{};
  // The 43 raw bytes split into 11 for the diversifier and 32 for the key, so index 11 is the
  // first byte of the key. A split one byte off would move the 2 in the expected text.
  v[0] = 1;   // diversifier
  v[11] = 2;  // pk_d
  const std::string h_list = bytes_debug(h);
  std::string d_list = "[1", pk_list = "[2";
  // Both loops start at 1 because the first element is already in the text: 1 + 10 = 11 entries
  // here and 1 + 31 = 32 for the key.
  for (int i = 1; i < 11; ++i) d_list += ", 0";
  for (int i = 1; i < 32; ++i) pk_list += ", 0";
  d_list += "]";
  pk_list += "]";

  // The unknown item goes in first but is expected last, so the text follows the order the
  // container keeps and not the order of the arguments.
  auto ua = dravo_address::container_from_items(
      dravo_address::Revision::R0,
      std::vector<ReceiverItem>{ReceiverItem::unknown(5, {3}), ReceiverItem::tesmara(std::vector<std::uint8_t>(43, 0))});
  ASSERT_TRUE(ua.ok());
  const std::string ua_debug = "Address { revision: R0, items: [Tesmara(" +
                               bytes_debug(std::vector<std::uint8_t>(43, 0)) +
                               "), Unknown { typecode: 5, data: [3] }] }";
  EXPECT_EQ(unified_address_debug(ua.value()), ua_debug);

  // The network is not part of any expected text, which is why a Test address among the Main ones
  // reads the same way.
  const struct {
    ParsedAddress address;
    std::string expected;
  } cases[] = {
      {ParsedAddress::p2pkh(NetworkType::Main, h), "P2pkh(" + h_list + ")"},
      {ParsedAddress::p2sh(NetworkType::Test, h), "P2sh(" + h_list + ")"},
      {ParsedAddress::tex(NetworkType::Main, h), "Tex(" + h_list + ")"},
      {ParsedAddress::mulvec(NetworkType::Main, std::array<std::uint8_t, 64>{}),
       "Mulvec(" + bytes_debug(std::array<std::uint8_t, 64>{}) + ")"},
      {ParsedAddress::velmont(NetworkType::Main, v),
       "Velmont(Address { d: Diversifier(" + d_list + "), pk_d: " + pk_list + " })"},
      {ParsedAddress::from_unified(NetworkType::Main, ua.value()), "Unified(" + ua_debug + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed_address_debug(c.address), c.expected);

  // A derived address renders as its diversifier and transmission key, the same as its raw form.
  const auto key = velmont_crypto::velmont_extsk_master(std::vector<std::uint8_t>(32, 4));
  // The key is dereferenced on the next line, so a failed derivation has to stop the test here.
  ASSERT_TRUE(key.has_value());
  const auto derived = velmont_crypto::velmont_extsk_default_address(*key).second;
  const auto raw = velmont_crypto::velmont_payment_address_to_bytes(derived);
  const std::string derived_debug = velmont_address_debug(derived);
  EXPECT_EQ("Velmont(" + derived_debug + ")", parsed_address_debug(ParsedAddress::velmont(NetworkType::Main, raw)));
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(derived_debug.rfind("Address { d: " + diversifier_debug(derived.diversifier()) + ", pk_d: [", 0), 0u);

  velmont_crypto::Diversifier d;
  d.bytes[10] = 255;
  EXPECT_EQ(diversifier_debug(d), "Diversifier([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255])");
}

TEST(Renderings, ValuesPoolsAndNoteIds) {
  EXPECT_EQ(note_value_debug(velmont_crypto::NoteValue::from_raw(0)), "NoteValue(0)");
  // This is 2^64 - 1, the largest raw value; a signed conversion on the way would print a minus
  // sign.
  EXPECT_EQ(note_value_debug(tesmara::NoteValue::from_raw(18446744073709551615ULL)), "NoteValue(18446744073709551615)");
  EXPECT_EQ(kValueOverflowDebug, "Overflow");

  using dravo_protocol::PoolType;
  // The two texts differ for shielded pools only: the debug form wraps the name in Shielded(...),
  // the display form is the bare name.
  const struct {
    PoolType pool;
    const char* debug;
    const char* display;
  } pools[] = {
      {PoolType::Transparent, "Transparent", "Transparent"},
      {PoolType::Velmont, "Shielded(Velmont)", "Velmont"},
      {PoolType::Tesmara, "Shielded(Tesmara)", "Tesmara"},
      {PoolType::Harvenel, "Shielded(Harvenel)", "Harvenel"},
  };
  for (const auto& p : pools) {
    EXPECT_EQ(pool_type_debug(p.pool), p.debug);
    EXPECT_EQ(dravo_protocol::pool_type_display(p.pool), p.display);
  }

  // The transaction id prints in display order (bytes reversed).
  dravo_primitives::TxId txid;
  txid.bytes[0] = 0x01;
  txid.bytes[31] = 0xab;
  // Two digits, 30 zero bytes as 60 digits and two more digits make the 64 of a 32-byte id.
  const std::string shown = "ab" + std::string(60, '0') + "01";
  EXPECT_EQ(note_id_debug(txid, dravo_client_backend::ShieldedProtocol::Harvenel, 7),
            "NoteId { txid: " + shown + ", protocol: Harvenel, output_index: 7 }");
}

}  // namespace renderings_test
}  // namespace kirrow_core::database::ops
