/*
 * Checks the conversion between wallet address values and their network strings in both
 * directions, and the errors met on the way. The tests build addresses from the fixed-seed
 * receivers of the support header, pass them through the string functions or through a hand-built
 * ParsedAddress, and compare values, error kinds and exact message texts. They share no mutable
 * state, so they can run in any order. Regtest needs care here: it takes the test network's
 * transparent addresses but refuses its Velmont ones.
 */
#include "dravo_keys/address.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace dravo_keys;
using namespace dravo_keys_test;
using dravo_address::ParsedAddress;
using CK = AddressConversionError::Kind;

std::array<std::uint8_t, 20> h20(std::uint8_t v) {
  std::array<std::uint8_t, 20> a;
  a.fill(v);
  return a;
}

// Carries one receiver of each of the three kinds and no metadata, so revision 0 can hold it.
// Tests that need revision 2 add an expiry to a copy.
UnifiedAddress full_address() {
  UnifiedAddress ua;
  ua.tesmara = tesmara_address();
  ua.velmont = velmont_address();
  ua.transparent = TransparentAddress::public_key_hash(h20(7));
  return ua;
}

TEST(WalletAddress, EveryKindRoundTripsThroughItsNetworkString) {
  UnifiedAddress with_expiry = full_address();
  with_expiry.expiry_height = 5000;
  with_expiry.unknown_receivers = {{0x05, std::vector<std::uint8_t>(30, 5)}};
  const WalletAddress addrs[] = {velmont_address(), TransparentAddress::script_hash(h20(1)), full_address(), with_expiry,
                                 TexAddress{h20(3)}};
  // Five addresses on four networks give 20 round trips. SCOPED_TRACE puts the failing string in
  // the report, since the loop alone would not tell which pair broke.
  for (const auto& net : {WalletNetwork::main(), WalletNetwork::test(), WalletNetwork::brelm(), WalletNetwork::regtest({})}) {
    for (const auto& a : addrs) {
      const std::string s = encode_address_for_network(a, net);
      SCOPED_TRACE(s);
      auto back = decode_address_for_network(net, s);
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(*back == a);
    }
  }
  // Revision 0 when it can hold the address, revision 2 for expiry metadata.
  EXPECT_EQ(encode_address_string(full_address(), WalletNetwork::main()).rfind("u1", 0), 0u);
  // rfind with position 0 can match only at the start, so a result of 0 means the string begins
  // with this prefix.
  EXPECT_EQ(encode_address_string(with_expiry, WalletNetwork::main()).rfind("tu1", 0), 0u);
  UnifiedAddress shielded = full_address();
  shielded.transparent.reset();
  shielded.expiry_time = 1;
  EXPECT_EQ(encode_address_string(shielded, WalletNetwork::brelm()).rfind("zbrelm1", 0), 0u);
  // Transparent strings of a regtest wallet are the test ones.
  const WalletAddress t = TransparentAddress::public_key_hash(h20(1));
  EXPECT_EQ(encode_address_for_network(t, WalletNetwork::regtest({})), encode_address_for_network(t, WalletNetwork::test()));
}

TEST(WalletAddress, ConversionChecksTheNetworkAndThePoolData) {
  const auto test_p2pkh = ParsedAddress::p2pkh(NetworkType::Test, h20(1));
  EXPECT_TRUE(convert_address_for_network(test_p2pkh, NetworkType::Regtest).ok());
  // The same pair of networks that works for the transparent hash above fails here, because a
  // Velmont address has to match the network exactly.
  const auto test_velmont =
      ParsedAddress::velmont(NetworkType::Test, velmont_crypto::velmont_payment_address_to_bytes(velmont_address()));
  auto v = convert_address_for_network(test_velmont, NetworkType::Regtest);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().kind, CK::IncorrectNetwork);
  EXPECT_EQ(v.error().message(), "Address is for Test but we expected Regtest");
  auto tex = convert_address_for_network(ParsedAddress::tex(NetworkType::Main, h20(2)), NetworkType::Test);
  EXPECT_EQ(tex.error().message(), "Address is for Main but we expected Test");
  // The networks agree in this call, so the error comes from the address kind and not from the
  // network check.
  EXPECT_EQ(convert_address_for_network(ParsedAddress::mulvec(NetworkType::Main, {}), NetworkType::Main).error().message(),
            "Dravo Mulvec addresses are not supported");

  // The array type already fixes the length at 43, so the failure has to come from reading the
  // bytes as an address.
  std::array<std::uint8_t, 43> junk{};
  junk.fill(0xFF);
  EXPECT_EQ(convert_address_for_network(ParsedAddress::velmont(NetworkType::Main, junk), NetworkType::Main).error().message(),
            "Invalid Velmont payment address");
  for (auto [typecode, text] : {std::pair{3, "Invalid Tesmara receiver in Unified Address"},
                                std::pair{2, "Invalid Velmont receiver in Unified Address"}}) {
    // The container takes the junk receiver without complaint, and value() relies on that. The
    // receiver is refused only when the container is converted, with a text that names the pool.
    auto item = typecode == 3 ? dravo_address::ReceiverItem::tesmara(junk) : dravo_address::ReceiverItem::velmont(junk);
    auto c = dravo_address::container_from_items(Revision::R0, std::vector{item}).value();
    auto r = convert_address_for_network(ParsedAddress::from_unified(NetworkType::Main, c), NetworkType::Main);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), text);
  }
  EXPECT_FALSE(decode_address_for_network(WalletNetwork::main(), "not an address"));
}

TEST(WalletAddress, ReceiverTypesSingleReceiversAndLists) {
  UnifiedAddress ua;
  ua.velmont = velmont_address();
  ua.transparent = TransparentAddress::script_hash(h20(1));
  // Typecodes come out from high to low with the transparent one last: 1 for a script hash, 0 for
  // a public key hash.
  EXPECT_EQ(unified_address_receiver_types(ua), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(unified_address_receiver_types(full_address()), (std::vector<std::uint32_t>{3, 2, 0}));

  auto single = single_receiver_address(tesmara_address(), NetworkType::Regtest, Revision::R2);
  EXPECT_EQ(single.kind, dravo_address::ParsedAddressKind::Unified);
  EXPECT_EQ(single.unified->items().size(), 1u);
  // A transparent receiver asked for on regtest comes back marked Test, whereas the Tesmara one
  // above is wrapped in a unified container with a single item.
  EXPECT_EQ(single_receiver_address(TransparentAddress::script_hash(h20(1)), NetworkType::Regtest, Revision::R0).network,
            NetworkType::Test);

  // An address that only R2 can hold.
  UnifiedAddress only_t;
  only_t.transparent = TransparentAddress::public_key_hash(h20(4));
  auto r0 = unified_address_container_for_revision(only_t, Revision::R0);
  ASSERT_FALSE(r0.ok());
  EXPECT_EQ(r0.error().debug(), "NotRepresentable { revision: R0, cause: OnlyTransparent }");
  // With no revision given, the container falls to R2 after R0 has proved unable to hold the
  // address.
  EXPECT_EQ(unified_address_container(only_t, NetworkType::Main).unified->revision(), Revision::R2);

  const auto net = WalletNetwork::test();
  const std::string good = encode_address_for_network(velmont_address(), net);
  auto list = parse_address_list({good, good}, net);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value().size(), 2u);
  // Two entries are bad, and the error carries the first of them as its data. One bad entry fails
  // the whole list.
  auto bad = parse_address_list({good, "bogus", "x"}, net);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, -8);
  EXPECT_EQ(bad.error().message, "Not a valid Dravo address");
  EXPECT_EQ(bad.error().data, "bogus");
  // A well-formed address of another network fails the list just as unreadable text does.
  EXPECT_FALSE(parse_address_list({encode_address_for_network(velmont_address(), WalletNetwork::main())}, net).ok());
}

}  // namespace
