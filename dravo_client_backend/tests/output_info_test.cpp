/*
 * Checks the small record that says what kind of output a PCDT output is and which account it
 * belongs to. The encoding is a varint kind, followed by a 16-byte account id for the kinds that
 * have one; decoding must reverse it and name the fault in malformed bytes. The second test stores
 * such records under the proprietary key of Velmont outputs and reads them back together with the
 * note. There, an output lacking some data gives an empty entry, while undecodable data ends the
 * whole reading with an error.
 */
#include "dravo_client_backend/output_info.hpp"

#include <gtest/gtest.h>

#include "velmont_crypto/address.hpp"
#include "velmont_crypto/drp32.hpp"

namespace dravo_client_backend {
namespace output_info_test {

std::array<std::uint8_t, 16> uuid(std::uint8_t b) {
  std::array<std::uint8_t, 16> u{};
  u.fill(b);
  return u;
}

TEST(OutputInfo, EncodingRoundTripsAndRefusesMalformedValues) {
  using OK = OutputInfo::Kind;
  for (const auto& info : {OutputInfo{OK::ExternalRecipient, std::nullopt}, OutputInfo{OK::EphemeralTransparent, uuid(1)},
                           OutputInfo{OK::InternalShielded, uuid(2)}, OutputInfo{OK::InternalTransparent, uuid(3)}}) {
    const auto bytes = encode_output_info(info);
    // An external recipient has no account and takes just the kind byte; the others take 1 + 16 =
    // 17 bytes.
    EXPECT_EQ(bytes.size(), info.account ? 17u : 1u);
    EXPECT_EQ(decode_output_info(bytes).value(), info);
  }
  // Bytes after a complete value are not part of it.
  EXPECT_EQ(decode_output_info(std::vector<std::uint8_t>{0, 0xff}).value(), (OutputInfo{OK::ExternalRecipient, std::nullopt}));
  auto longer = encode_output_info({OK::InternalShielded, uuid(5)});
  longer.push_back(7);
  EXPECT_EQ(decode_output_info(longer).value(), (OutputInfo{OK::InternalShielded, uuid(5)}));
  // A kind in a longer (non-minimal) varint still reads as its value.
  EXPECT_EQ(decode_output_info(std::vector<std::uint8_t>{0x80, 0x00}).value().kind, OK::ExternalRecipient);

  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  // Resizing to 16 counts the kind byte, so only 15 bytes of the account id follow, one too few.
  std::vector<std::uint8_t> short_uuid{2};
  short_uuid.resize(16, 9);
  // Each varint byte carries seven bits, lowest first, and its top bit says that more follow. A
  // 32-bit value takes at most five bytes, with four usable bits in the fifth: 0x10 there is too
  // large, while 0x0f fits and gives 0xF0000001, a readable number but no known kind.
  const std::vector<Case> cases = {
      {{}, "Hit the end of buffer, expected more data"},
      {{4}, "Found an enum discriminant that was out of range"},
      {{0x80}, "Hit the end of buffer, expected more data"},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, "Found a varint that didn't terminate"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, "Found a varint that didn't terminate"},
      {{0x81, 0x80, 0x80, 0x80, 0x0f}, "Found an enum discriminant that was out of range"},
      {short_uuid, "Hit the end of buffer, expected more data"},
  };
  for (const auto& c : cases) {
    auto r = decode_output_info(c.bytes);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(OutputInfo, VelmontOutputsOfAPcdt) {
  const auto key = velmont_crypto::velmont_extsk_master(std::vector<std::uint8_t>(32, 7)).value();
  const auto address = velmont_crypto::velmont_extsk_default_address(key).second;
  // A complete output that the later ones copy, each with one field changed, so that each result
  // can be traced to that field.
  PcdtVelmontOutputView full;
  full.recipient = velmont_crypto::velmont_payment_address_to_bytes(address);
  full.value = 5000;
  full.rseed = std::array<std::uint8_t, 32>{};
  full.proprietary[kOutputInfoKey] = encode_output_info({OutputInfo::Kind::InternalShielded, uuid(4)});

  EXPECT_TRUE(velmont_output_infos({}).value().empty());

  auto no_rseed = full;
  no_rseed.rseed.reset();
  auto no_info = full;
  no_info.proprietary.clear();
  auto bad_recipient = full;
  bad_recipient.recipient->fill(0xff);
  // The result has one entry per output in the same order, so an index stays valid for both. A
  // recipient that cannot be parsed gives an empty entry here, not an error.
  auto r = velmont_output_infos({full, no_rseed, no_info, bad_recipient});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 4u);
  ASSERT_TRUE((*r)[0].has_value());
  EXPECT_EQ((*r)[0]->info.account, uuid(4));
  EXPECT_EQ((*r)[0]->note.value().inner(), 5000u);
  EXPECT_EQ((*r)[0]->note.recipient(), address);
  EXPECT_FALSE((*r)[0]->user_address.has_value());
  EXPECT_FALSE((*r)[1].has_value());
  EXPECT_FALSE((*r)[2].has_value());
  EXPECT_FALSE((*r)[3].has_value());

  // The first bad output ends the reading.
  auto empty_address = full;
  empty_address.user_address = "";
  auto bad_kind = full;
  bad_kind.proprietary[kOutputInfoKey] = {4};
  // Position decides which error is reported, not the sort of fault: the address error wins here,
  // and with bad_kind placed first the decoding error does.
  auto e1 = velmont_output_infos({full, empty_address, bad_kind});
  ASSERT_FALSE(e1.ok());
  // A search from the back limited to index 0 tests for a prefix, so the address parser's own
  // wording is left open.
  EXPECT_EQ(e1.error().message().rfind("Invalid user_address: ", 0), 0u) << e1.error().message();
  auto e2 = velmont_output_infos({bad_kind, empty_address});
  ASSERT_FALSE(e2.ok());
  const auto* undecodable = e2.error().get_if<output_info_read_error::UndecodableOutputInfo>();
  ASSERT_NE(undecodable, nullptr);
  EXPECT_EQ(undecodable->error.debug(), "KindOutOfRange { kind: 4 }");
  EXPECT_EQ(e2.error().message(), "Postcard decoding of proprietary output info failed: Found an enum discriminant that was out of range");
}

}  // namespace output_info_test
}  // namespace dravo_client_backend
