// validateaddress, z_validateaddress, z_converttex and z_listunifiedreceivers on the main network, a
// test network, regtest and the pinned production network, with real Velmont and Tesmara receivers.
#include <gtest/gtest.h>

#include <algorithm>

#include "dravo_address/parse.hpp"
#include "dravo_address/unified.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/address/convert.hpp"
#include "norla_rpc/methods/types/validate_address/validate_address.hpp"
#include "norla_rpc/methods/types/z_validate_address/conversion.hpp"
#include "tesmara/keys.hpp"
#include "velmont_crypto/address.hpp"

namespace {

using dravo_address::NetworkType;
using dravo_address::ParsedAddress;
using dravo_address::ReceiverItem;
using norla_chain::parameters::Network;
using norla_rpc::UnifiedReceivers;
using norla_rpc::ValidateAddressResponse;
using norla_rpc::ZValidateAddressResponse;
using norla_rpc::ZValidateAddressType;

// Fills the whole hash with one value, so a test can state the expected payload directly.
// ConvertTex compares a converted payload with twenty bytes of 7, so that check and this default
// must change together.
std::array<std::uint8_t, 20> h20(std::uint8_t tag = 7) {
  std::array<std::uint8_t, 20> h{};
  h.fill(tag);
  return h;
}

std::string text(const ParsedAddress& a) { return dravo_address::encode_parsed_address(a); }

// Derives a receiver from a fixed viewing key by trying the first diversifier bytes 0, 1, 2 and so
// on, because not every diversifier gives an address. The first one that does returns from inside
// the loop, so repeated calls give the same 43 bytes and can be compared.
std::array<std::uint8_t, 43> velmont_receiver() {
  std::array<std::uint8_t, 32> ivk_bytes{};
  ivk_bytes[0] = 5;
  const auto ivk = velmont_crypto::velmont_ivk_from_bytes32(ivk_bytes);
  for (std::uint8_t i = 0;; ++i) {
    velmont_crypto::Diversifier d;
    d.bytes[0] = i;
    if (auto a = velmont_crypto::velmont_ivk_address(*ivk, d)) return velmont_crypto::velmont_payment_address_to_bytes(*a);
  }
}

// Goes the whole way from seed to spending key to full viewing key, because a receiver must pass
// the validity checks that an arbitrary 43-byte array fails. Seed and index are fixed, so the
// result is repeatable.
std::array<std::uint8_t, 43> tesmara_receiver() {
  tesmara::Bytes32 seed{};
  seed[0] = 3;
  const auto sk = tesmara::SpendingKey::from_bytes(seed);
  const auto fvk = tesmara::FullViewingKey::from_spending_key(*sk);
  return fvk.address_at(tesmara::DiversifierIndex::from_u64(0), tesmara::TesmaraKeyScope::External).to_raw_bytes();
}

// Checks only that the container can be built, so a test can pass receivers with bad contents or
// an unknown typecode and see which method refuses them.
std::string unified(NetworkType n, std::vector<ReceiverItem> items) {
  auto c = dravo_address::container_from_items(dravo_address::Revision::R0, std::move(items));
  // The function returns a string, and the fatal ASSERT macros work only in functions returning
  // void, so a refused container is reported with EXPECT before value() is called.
  EXPECT_TRUE(c.ok());
  return dravo_address::encode_unified_address_string(c.value(), n).value();
}

// Holds one network of each kind by value. The case tables below store pointers to these members,
// so a Nets object has to outlive the table that uses it.
struct Nets {
  Network main = Network::mainnet();
  Network regtest = Network::default_regtest();
  Network testnet = Network::default_testnet();
  Network production = Network::brelm();
};

// The production network reports the Test type, so the type alone cannot tell it from the test
// network; the pinned_production flag does.
TEST(RpcAddressConvert, NetworksOfTheNode) {
  Nets n;
  EXPECT_EQ(norla_rpc::node_network_type(n.main), NetworkType::Main);
  EXPECT_EQ(norla_rpc::node_network_type(n.regtest), NetworkType::Regtest);
  EXPECT_EQ(norla_rpc::node_network_type(n.testnet), NetworkType::Test);
  EXPECT_EQ(norla_rpc::node_network_type(n.production), NetworkType::Test);
  EXPECT_TRUE(norla_rpc::address_network_of(n.production).pinned_production);
  EXPECT_FALSE(norla_rpc::address_network_of(n.testnet).pinned_production);
}

TEST(RpcAddressConvert, ValidationByKindAndNetwork) {
  Nets n;
  const auto v = velmont_receiver();
  // Right length, wrong contents: the address text still encodes, so the refusal has to come from
  // checking the receiver itself.
  std::array<std::uint8_t, 43> bad_v{};
  bad_v[0] = 1;
  const std::string test_p2pkh = text(ParsedAddress::p2pkh(NetworkType::Test, h20()));
  const std::string main_p2pkh = text(ParsedAddress::p2pkh(NetworkType::Main, h20()));
  const std::string test_p2sh = text(ParsedAddress::p2sh(NetworkType::Test, h20()));
  const std::string test_tex = text(ParsedAddress::tex(NetworkType::Test, h20()));
  const std::string test_velmont = text(ParsedAddress::velmont(NetworkType::Test, v));
  const std::string regtest_velmont = text(ParsedAddress::velmont(NetworkType::Regtest, v));
  const std::string test_bad_velmont = text(ParsedAddress::velmont(NetworkType::Test, bad_v));
  const std::string test_ua = unified(NetworkType::Test, {ReceiverItem::velmont(v), ReceiverItem::p2pkh(h20())});
  // The container accepts the unknown typecode, yet z_validateaddress must answer invalid for the
  // whole address, although the Velmont receiver beside it is valid.
  const std::string ua_unknown = unified(NetworkType::Test, {ReceiverItem::velmont(v), ReceiverItem::unknown(0x30, {1, 2, 3})});

  std::vector<std::string> logs;
  // Flattens an event to "target: message key=value", with the fields in the order given. The
  // counts below look at the target prefix and one check compares a complete line, so the
  // separators are part of what is tested.
  norla_rpc::AddressLog log = [&](std::string_view target, std::string_view message,
                                  std::initializer_list<platform::log::Field> fields) {
    std::string line = std::string(target) + ": " + std::string(message);
    for (const auto& f : fields) line += " " + std::string(f.key) + "=" + f.value;
    logs.push_back(std::move(line));
  };

  // The responses are filled by position: validity, address and script flag for validate;
  // validity, address, type and ownership flag for z_validate. An empty {} is the default
  // response, which is what a refused address gets.
  struct Case {
    std::string address;
    const Network* network;
    ValidateAddressResponse validate;
    ZValidateAddressResponse z_validate;
  };
  const ZValidateAddressResponse invalid{};
  // P2PKH text in the test encoding is valid on testnet, regtest and production, but not on main.
  // validateaddress accepts transparent kinds only, so the Velmont and unified rows expect {} from
  // it even where z_validate is valid. A TEX address is reported as P2pkh, and of these rows only
  // the P2SH one sets the script flag.
  const std::vector<Case> cases = {
      {"", &n.testnet, {}, invalid},
      {"not an address", &n.testnet, {}, invalid},
      {test_p2pkh, &n.regtest, {true, test_p2pkh, false}, {true, test_p2pkh, ZValidateAddressType::P2pkh, false}},
      {test_p2pkh, &n.testnet, {true, test_p2pkh, false}, {true, test_p2pkh, ZValidateAddressType::P2pkh, false}},
      {main_p2pkh, &n.testnet, {}, invalid},
      {test_p2pkh, &n.main, {}, invalid},
      {test_p2sh, &n.testnet, {true, test_p2sh, true}, {true, test_p2sh, ZValidateAddressType::P2sh, false}},
      {test_tex, &n.testnet, {true, test_tex, false}, {true, test_tex, ZValidateAddressType::P2pkh, false}},
      {test_velmont, &n.testnet, {}, {true, test_velmont, ZValidateAddressType::Velmont, false}},
      {regtest_velmont, &n.regtest, {}, {true, regtest_velmont, ZValidateAddressType::Velmont, false}},
      {test_velmont, &n.regtest, {}, invalid},  // shielded addresses have their own regtest encoding
      {test_bad_velmont, &n.testnet, {}, invalid},  // bytes that are no payment address
      {test_ua, &n.testnet, {}, {true, test_ua, ZValidateAddressType::Unified, false}},
      {ua_unknown, &n.testnet, {}, invalid},
      {test_p2pkh, &n.production, {true, test_p2pkh, false}, {true, test_p2pkh, ZValidateAddressType::P2pkh, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(norla_rpc::validate_address_on(c.address, *c.network, log), c.validate) << c.address;
    EXPECT_EQ(norla_rpc::z_validate_address_on(c.address, *c.network, log), c.z_validate) << c.address;
  }
  // Only the network mismatches were logged (main P2PKH on a test node, test P2PKH on the main node,
  // a test Velmont address on regtest), never an address with invalid receivers.
  std::size_t validate_events = 0, z_events = 0;
  for (const auto& l : logs) {
    if (l.starts_with("norla_rpc::methods::types::validate_address: ")) ++validate_events;
    if (l.starts_with("norla_rpc::methods::types::z_validate_address: ")) ++z_events;
  }
  // The two are main P2PKH on testnet and test P2PKH on main. For the Velmont address on regtest,
  // validateaddress answers invalid without logging a mismatch.
  EXPECT_EQ(validate_events, 2u);
  // The mismatch event names the node's network as the node shows it, the address's by its kind.
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "norla_rpc::methods::types::validate_address: invalid address in validateaddress RPC: Norla's "
                      "configured network must match address network network=" +
                          n.main.display_name() + " address_network=Testnet"),
            logs.end());
  // Both P2PKH mismatches plus the test Velmont address on regtest. The empty text, the text that
  // is no address, the bad Velmont receiver and the unknown typecode add nothing.
  EXPECT_EQ(z_events, 3u);
}

TEST(RpcAddressConvert, ProductionAnswersTheCanonicalSpelling) {
  Nets n;
  const std::string test_p2pkh = text(ParsedAddress::p2pkh(NetworkType::Test, h20()));
  EXPECT_EQ(norla_rpc::validate_address_on(test_p2pkh, n.production, {}).address, test_p2pkh);
  EXPECT_EQ(norla_rpc::z_validate_address_on(test_p2pkh, n.production, {}).address, test_p2pkh);
  // Surrounding white space makes no address, on any network: the same text is valid for every method or
  // for none.
  const std::string padded = "  " + test_p2pkh + " ";
  for (const auto* net : {&n.production, &n.testnet}) {
    EXPECT_EQ(norla_rpc::validate_address_on(padded, *net, {}).address, std::nullopt);
    EXPECT_EQ(norla_rpc::z_validate_address_on(padded, *net, {}).address, std::nullopt);
  }
}

// The conversion takes its target encoding from the node, not from the input: the first row gives
// a regtest node an address in the test encoding and expects a Regtest TEX address.
TEST(RpcAddressConvert, ConvertTex) {
  Nets n;
  const auto v = velmont_receiver();
  const std::string test_p2pkh = text(ParsedAddress::p2pkh(NetworkType::Test, h20()));
  const std::string main_p2pkh = text(ParsedAddress::p2pkh(NetworkType::Main, h20()));
  struct Case {
    std::string address;
    const Network* network;
    std::int32_t code;  // 1: success
    std::string answer;
  };
  // The code tells how far an address got. -5 covers text that does not parse, an address of
  // another network and a unified address with an unknown receiver; -8 is for an address that is
  // valid on this node but is not P2PKH. The network is checked before the kind: on the same
  // testnet node a Velmont address gives -8 in the Test encoding and -5 in the Main encoding.
  const std::vector<Case> cases = {
      {test_p2pkh, &n.regtest, 1, text(ParsedAddress::tex(NetworkType::Regtest, h20()))},
      {test_p2pkh, &n.testnet, 1, text(ParsedAddress::tex(NetworkType::Test, h20()))},
      {main_p2pkh, &n.main, 1, text(ParsedAddress::tex(NetworkType::Main, h20()))},
      {main_p2pkh, &n.testnet, -5, "Invalid address"},
      {"", &n.testnet, -5, "Invalid address"},
      {text(ParsedAddress::p2sh(NetworkType::Test, h20())), &n.testnet, -8, "Address is not a transparent p2pkh address"},
      {text(ParsedAddress::tex(NetworkType::Test, h20())), &n.testnet, -8, "Address is not a transparent p2pkh address"},
      {text(ParsedAddress::velmont(NetworkType::Test, v)), &n.testnet, -8, "Address is not a transparent p2pkh address"},
      {text(ParsedAddress::velmont(NetworkType::Main, v)), &n.testnet, -5, "Invalid address"},
      {unified(NetworkType::Test, {ReceiverItem::velmont(v), ReceiverItem::unknown(0x30, {1})}), &n.testnet, -5,
       "Invalid address"},
  };
  for (const auto& c : cases) {
    auto r = norla_rpc::z_convert_tex(c.address, *c.network);
    // Code 1 is a marker of this table, not an RPC code; answer then holds the expected address
    // instead of an error message.
    if (c.code == 1) {
      ASSERT_TRUE(r.ok()) << c.address << ": " << r.error().message;
      EXPECT_EQ(r.value(), c.answer);
    } else {
      ASSERT_FALSE(r.ok()) << c.address;
      EXPECT_EQ(r.error().code, c.code) << c.address;
      EXPECT_EQ(r.error().message, c.answer);
      EXPECT_FALSE(r.error().data);
    }
  }
  // The TEX address names the same hash.
  auto tex = dravo_address::parse_encoded_address(norla_rpc::z_convert_tex(test_p2pkh, n.testnet).value());
  ASSERT_TRUE(tex.ok());
  EXPECT_EQ(tex.value().kind, dravo_address::ParsedAddressKind::Tex);
  // Twenty bytes of 7 are the default h20 hash that went into test_p2pkh, so the conversion
  // changed the encoding and left the hash alone.
  EXPECT_EQ(tex.value().payload, std::vector<std::uint8_t>(20, 7));
}

TEST(RpcAddressConvert, ListUnifiedReceivers) {
  Nets n;
  const auto v = velmont_receiver();
  const auto t = tesmara_receiver();
  std::array<std::uint8_t, 43> bad{};
  bad[0] = 1;

  // The transparent receiver is P2SH, so the P2PKH answer must stay empty. This method lists the
  // known receivers beside an unknown typecode, while z_validateaddress refuses such an address.
  const std::string full = unified(NetworkType::Test, {ReceiverItem::tesmara(t), ReceiverItem::velmont(v),
                                                       ReceiverItem::p2sh(h20()), ReceiverItem::unknown(0x30, {9})});
  auto r = norla_rpc::z_list_unified_receivers(full, n.testnet);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // A Tesmara receiver is answered as a unified address holding just that receiver, while the
  // Velmont and transparent ones get their own address encodings.
  EXPECT_EQ(r.value().tesmara, unified(NetworkType::Test, {ReceiverItem::tesmara(t)}));
  EXPECT_EQ(r.value().velmont, text(ParsedAddress::velmont(NetworkType::Test, v)));
  EXPECT_EQ(r.value().p2sh, text(ParsedAddress::p2sh(NetworkType::Test, h20())));
  EXPECT_FALSE(r.value().p2pkh);  // the unknown typecode is skipped

  const std::string regtest = unified(NetworkType::Regtest, {ReceiverItem::velmont(v), ReceiverItem::p2pkh(h20())});
  auto rr = norla_rpc::z_list_unified_receivers(regtest, n.regtest);
  ASSERT_TRUE(rr.ok()) << rr.error().message;
  EXPECT_EQ(rr.value().velmont, text(ParsedAddress::velmont(NetworkType::Regtest, v)));
  EXPECT_EQ(rr.value().p2pkh, text(ParsedAddress::p2pkh(NetworkType::Regtest, h20())));

  struct Case {
    std::string address;
    const Network* network;
    std::int32_t code;
    std::string message;
  };
  // Rows with code 0 are texts that are no unified address. Their expected message is taken from
  // the decoder, so the test checks that it is passed on unchanged, whatever its wording. In the
  // rows with code -8 the container decodes but one receiver in it is invalid, which fails the
  // whole call instead of leaving that receiver out.
  const std::vector<Case> errors = {
      {"", &n.testnet, 0, dravo_address::decode_unified_container("").error().message()},
      {text(ParsedAddress::p2pkh(NetworkType::Test, h20())), &n.testnet, 0,
       dravo_address::decode_unified_container(text(ParsedAddress::p2pkh(NetworkType::Test, h20()))).error().message()},
      {regtest, &n.testnet, -5, "Unified address belongs to another network"},
      {full, &n.production, 1, ""},  // the production network shares the test encoding
      {unified(NetworkType::Test, {ReceiverItem::tesmara(bad), ReceiverItem::p2pkh(h20())}), &n.testnet, -8,
       "Unified Address contains an invalid Tesmara receiver"},
      {unified(NetworkType::Test, {ReceiverItem::velmont(bad), ReceiverItem::p2pkh(h20())}), &n.testnet, -8,
       "not a valid velmont address"},
  };
  for (const auto& c : errors) {
    auto e = norla_rpc::z_list_unified_receivers(c.address, *c.network);
    if (c.code == 1) {
      EXPECT_TRUE(e.ok());
      continue;
    }
    ASSERT_FALSE(e.ok()) << c.address;
    EXPECT_EQ(e.error().code, c.code);
    EXPECT_EQ(e.error().message, c.message);
    // Some expected messages are computed, and the equality above would also hold if both sides
    // were empty.
    EXPECT_FALSE(c.message.empty());
  }
}

}  // namespace

namespace {

// The receivers refuse by kind, and the kind's text is the one the address methods answer with.
TEST(RpcAddressConvert, UnifiedReceiversRefuseByKind) {
  const auto v = velmont_receiver();
  const auto t = tesmara_receiver();
  std::array<std::uint8_t, 43> bad{};
  bad[0] = 1;
  struct Case {
    std::vector<ReceiverItem> items;
    std::string_view kind;
    std::string message;
  };
  // The typecode 0x30 appears in the message in decimal: 3 * 16 + 0 = 48. Unlike
  // z_listunifiedreceivers, this conversion refuses an unknown item even when the other receiver
  // is valid.
  const std::vector<Case> cases = {
      {{ReceiverItem::tesmara(bad), ReceiverItem::velmont(v)}, "InvalidTesmara",
       "Unified Address contains an invalid Tesmara receiver"},
      {{ReceiverItem::tesmara(t), ReceiverItem::velmont(bad)}, "InvalidVelmont", "not a valid velmont address"},
      {{ReceiverItem::velmont(v), ReceiverItem::unknown(0x30, {9})}, "UnsupportedTypecode",
       "Unified Address contains a receiver of an unsupported typecode 48"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto container = dravo_address::container_from_items(dravo_address::Revision::R0, c.items);
    ASSERT_TRUE(container.ok());
    auto r = norla_rpc::unified_address_receivers(NetworkType::Test, container.value());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().name(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The unknown item is given first this time, and the refusal is of the same kind. The debug form
  // adds the typecode, which the name leaves out.
  auto container = dravo_address::container_from_items(dravo_address::Revision::R0,
                                                       std::vector<ReceiverItem>{ReceiverItem::unknown(0x30, {9}),
                                                                                 ReceiverItem::velmont(v)});
  ASSERT_TRUE(container.ok());
  auto unsupported = norla_rpc::unified_address_receivers(NetworkType::Test, container.value());
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().debug(), "UnsupportedTypecode(48)");

  auto good = dravo_address::container_from_items(dravo_address::Revision::R0,
                                                  std::vector<ReceiverItem>{ReceiverItem::tesmara(t), ReceiverItem::velmont(v),
                                                                            ReceiverItem::p2pkh(h20())});
  ASSERT_TRUE(good.ok());
  auto all = norla_rpc::unified_address_receivers(NetworkType::Test, good.value());
  ASSERT_TRUE(all.ok()) << all.error().debug();
  EXPECT_EQ(all.value().tesmara, t);
  EXPECT_EQ(all.value().velmont, v);
  EXPECT_TRUE(all.value().transparent.has_value());

  EXPECT_TRUE(norla_rpc::velmont_address_from_receiver(v).ok());
  // One byte short of the 43. A wrong length is reported as InvalidVelmont, the same kind as wrong
  // contents.
  auto short_receiver = norla_rpc::velmont_address_from_receiver(std::span<const std::uint8_t>(v.data(), 42));
  ASSERT_FALSE(short_receiver.ok());
  EXPECT_TRUE(short_receiver.error().is<norla_rpc::receiver_error::InvalidVelmont>());
}

}  // namespace
