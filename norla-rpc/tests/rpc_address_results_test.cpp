/*
 * Checks the address validation calls and the JSON text of the address result types. The first
 * test encodes addresses of known kind and network, hands each text to validate_address or
 * z_validate_address with a configured network and a log callback, and compares the returned
 * struct, its JSON or the captured log lines. The second fills result structs by hand and compares
 * to_json's output as whole strings, so key order and left-out optional keys are pinned as well as
 * values.
 */
#include <gtest/gtest.h>

#include "dravo_address/parse.hpp"
#include "norla_rpc/methods/types/address_results.hpp"

using namespace norla_rpc;
using dravo_address::ParsedAddress;
using dravo_protocol::NetworkType;

namespace {

// The bytes run from 01 to 14 hex and all differ, so a dropped or swapped byte would change the
// encoded address.
std::array<std::uint8_t, 20> counting_h20() {
  std::array<std::uint8_t, 20> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i + 1);
  return a;
}

std::string address_text(const ParsedAddress& a) { return dravo_address::encode_parsed_address(a); }

// Leaves the pinned flag false and installs no callback, so the address text in a response is the
// text that was passed in. The pinned case at the end of the validation test builds its own
// AddressNetwork instead.
AddressNetwork net(AddressNetwork::Kind k) { return AddressNetwork{k, false, {}, {}}; }

}  // namespace

TEST(RpcAddressValidation, TransparentKindsAndNetworks) {
  using K = AddressNetwork::Kind;
  const std::string main_p2sh = address_text(ParsedAddress::p2sh(NetworkType::Main, counting_h20()));
  const std::string main_p2pkh = address_text(ParsedAddress::p2pkh(NetworkType::Main, counting_h20()));
  const std::string test_p2pkh = address_text(ParsedAddress::p2pkh(NetworkType::Test, counting_h20()));
  const std::string main_tex = address_text(ParsedAddress::tex(NetworkType::Main, counting_h20()));
  std::array<std::uint8_t, 43> v{};
  v[0] = 1;
  const std::string test_velmont = address_text(ParsedAddress::velmont(NetworkType::Test, v));

  // Shared by every call in this test. The checks below count or index all entries so far, so a
  // call that logs cannot be moved above them without changing the numbers.
  std::vector<std::string> logs;
  // Fields follow the message as key=value, so each event is one comparable line.
  AddressLog log = [&](std::string_view target, std::string_view message,
                       std::initializer_list<platform::log::Field> fields) {
    std::string line = std::string(target) + ": " + std::string(message);
    for (const auto& f : fields) line += " " + std::string(f.key) + "=" + f.value;
    logs.push_back(std::move(line));
  };
  // An address that is not accepted gives the default response, whose JSON holds isvalid alone.
  EXPECT_EQ(validate_address("", net(K::Mainnet), log), ValidateAddressResponse{});
  EXPECT_EQ(to_json(validate_address("", net(K::Mainnet), log)), R"({"isvalid":false})");
  // The last field is isscript: true for the P2SH address, false for the TEX and P2PKH ones below.
  EXPECT_EQ(validate_address(main_p2sh, net(K::Mainnet), log), (ValidateAddressResponse{true, main_p2sh, true}));
  EXPECT_EQ(to_json(validate_address(main_p2sh, net(K::Mainnet), log)),
            R"({"isvalid":true,"address":")" + main_p2sh + R"(","isscript":true})");
  EXPECT_EQ(validate_address(main_tex, net(K::Mainnet), log), (ValidateAddressResponse{true, main_tex, false}));
  // Regtest accepts a transparent address encoded for Test, and echoes it unchanged.
  EXPECT_EQ(validate_address(test_p2pkh, net(K::Regtest), log), (ValidateAddressResponse{true, test_p2pkh, false}));
  EXPECT_TRUE(logs.empty());
  // The network matches here, but validate_address takes transparent kinds; z_validate_address
  // accepts this same text further down.
  EXPECT_EQ(validate_address(test_velmont, net(K::Testnet), log), ValidateAddressResponse{});
  EXPECT_TRUE(logs.empty());  // wrong kind: no log entry
  // A network mismatch returns the same default response as the wrong kind did, so the log entry
  // is what tells the two apart.
  EXPECT_EQ(validate_address(main_p2pkh, net(K::Testnet), log), ValidateAddressResponse{});
  // Stops the test if nothing was logged, because logs[0] is read next.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0],
            "norla_rpc::methods::types::validate_address: invalid address in validateaddress RPC: Norla's configured "
            "network must match address network network=Testnet address_network=Mainnet");

  // z_validateaddress.
  EXPECT_EQ(to_json(z_validate_address(main_tex, net(K::Mainnet), log)),
            R"({"isvalid":true,"address":")" + main_tex + R"(","address_type":"p2pkh","ismine":false})");
  // A script address keeps its own type, whereas the TEX address above is reported as p2pkh.
  EXPECT_EQ(z_validate_address(main_p2sh, net(K::Mainnet), log).address_type, ZValidateAddressType::P2sh);
  EXPECT_EQ(to_json(z_validate_address(test_velmont, net(K::Testnet), log)),
            R"({"isvalid":true,"address":")" + test_velmont + R"(","address_type":"velmont","ismine":false})");
  EXPECT_TRUE(z_validate_address(test_p2pkh, net(K::Regtest), log).is_valid);
  EXPECT_FALSE(z_validate_address(test_velmont, net(K::Regtest), log).is_valid);  // shielded: no such exception
  // The entry left by validate_address is still at the front, so the newest one is read from the
  // back.
  EXPECT_EQ(logs.back(),
            "norla_rpc::methods::types::z_validate_address: invalid address network in z_validateaddress RPC: address is "
            "for Testnet but Norla is on Regtest network=Regtest address_network=Testnet");
  EXPECT_EQ(to_json(z_validate_address("not an address", net(K::Testnet), log)), R"({"isvalid":false})");

  // On the pinned production network the node writes its own text of the address.
  AddressNetwork pinned{K::Testnet, true, [](const ParsedAddress&) { return std::optional<std::string>("own-text"); }, {}};
  // The callback's text replaces the input in the response.
  EXPECT_EQ(validate_address(test_p2pkh, pinned, log).address, "own-text");
}

TEST(RpcAddressValidation, AddressResults) {
  EXPECT_EQ(to_json(UnifiedReceivers{}), "{}");
  // A receiver without a value loses its key; it is not written as null.
  EXPECT_EQ(to_json(UnifiedReceivers{"u1", std::nullopt, "t1", std::nullopt}), R"({"tesmara":"u1","p2pkh":"t1"})");
  EXPECT_EQ(to_json(AddressBalance{10, 20}), R"({"balance":10,"received":20})");
  AddressUtxo u{"t1", {}, 2, {0x76, 0xa9}, 5000, 9, std::nullopt};
  // Transaction ids are written with their bytes reversed, so the byte at index 0 ends up as the
  // last two of the 64 digits, after 62 zeros.
  u.txid[0] = 0xcd;
  const std::string txid = std::string(62, '0') + "cd";
  const std::string utxo = R"({"address":"t1","txid":")" + txid + R"(","outputIndex":2,"script":"76a9","satoshis":5000,"height":9})";
  EXPECT_EQ(to_json(u), utxo);
  // Without chain information the reply is a bare array; with a hash and height, as in the next
  // check, it becomes an object that keeps utxos even when empty.
  EXPECT_EQ(to_json(GetAddressUtxosResponse{{u}, std::nullopt}), "[" + utxo + "]");
  EXPECT_EQ(to_json(GetAddressUtxosResponse{{}, std::make_pair(Hash32{}, 7u)}),
            R"({"utxos":[],"hash":")" + std::string(64, '0') + R"(","height":7})");
  u.coinbase = true;
  // Dropping the closing brace lets the coinbase key be appended, which shows that it comes last
  // and appears once it is set.
  EXPECT_EQ(to_json(u), utxo.substr(0, utxo.size() - 1) + R"(,"coinbase":true})");
}
