// The request check alone: the failures a decoder of the wire format can meet, each with the path of the
// fields it was found in (innermost first), and well-formed messages passing.
#include <gtest/gtest.h>

#include "indexer/request_check.hpp"
#include "proto/indexer.pb.h"
#include "service.pb.h"

namespace {

namespace gs = norla_rpc::indexer::grpc_support;
namespace lw = dravo::wallet::sdk::rpc;

TEST(GrpcRequestCheck, DecodeFailuresNameTheirFieldsAndWellFormedMessagesPass) {
  struct Case {
    const char* name;
    const google::protobuf::Descriptor* type;
    std::string bytes;
    // Empty means the bytes must pass; otherwise the whole text has to match, path included.
    std::optional<std::string> failure;
  };
  lw::BlockRange range;
  range.mutable_start()->set_height(7);
  range.mutable_end()->set_hash(std::string(32, '\x01'));
  // 2147483648 needs 32 bits, so its varint takes five bytes where the 7 above takes one.
  range.mutable_end()->set_height(1u << 31);
  lw::GetAddressUtxosArg utxos;
  utxos.add_addresses("t1abc");
  // An empty element of a repeated field is still written, as a key and a zero length.
  utxos.add_addresses("");
  utxos.set_maxentries(3);
  std::string nested_groups;
  // The input also runs out with every group open, so the expected text shows that the depth is
  // reported before the missing ends.
  for (int i = 0; i < 101; ++i) nested_groups += '\x2b';  // field 5, start group, never ended
  // A key is the field number times 8 plus the wire type: \x2b opens group 5 and \x34 closes group
  // 6, hence the mismatch. In the key case, \x10 is shifted by 28 bits, giving 16 * 2^28 =
  // 4294967296. The eleven-byte strings are a key and a ten-byte varint, whose last byte holds bit
  // 63: \x01 fits, \x02 would be bit 64. Explicit lengths keep the zero byte inside a literal from
  // cutting it short.
  const std::vector<Case> cases = {
      {"empty", lw::BlockID::descriptor(), "", std::nullopt},
      {"nested messages", lw::BlockRange::descriptor(), range.SerializeAsString(), std::nullopt},
      {"repeated strings", lw::GetAddressUtxosArg::descriptor(), utxos.SerializeAsString(), std::nullopt},
      {"unknown fields of every wire type", lw::BlockID::descriptor(),
       std::string("\x38\x05\x41\x01\x02\x03\x04\x05\x06\x07\x08\x4a\x01\x00\x55\x01\x02\x03\x04\x5b\x60\x01\x5c", 23),
       std::nullopt},
      {"key above 32 bits", lw::BlockID::descriptor(), std::string("\x80\x80\x80\x80\x10", 5),
       "invalid key value: 4294967296"},
      {"eleven-byte varint", lw::BlockID::descriptor(), std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11),
       std::nullopt},
      {"varint above 64 bits", lw::BlockID::descriptor(), std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", 11),
       "BlockId.height: invalid varint"},
      {"message ends inside a nested one", lw::BlockRange::descriptor(), std::string("\x0a\x01\x08\x05", 4),
       "BlockRange.start: delimited length exceeded"},
      {"nested length beyond the body", lw::BlockRange::descriptor(), std::string("\x12\x05\x08", 3),
       "BlockRange.end: buffer underflow"},
      {"fixed width beyond the body", lw::BlockID::descriptor(), std::string("\x39\x01\x02", 3), "buffer underflow"},
      {"end group of another field", lw::BlockID::descriptor(), std::string("\x2b\x34", 2), "unexpected end group tag"},
      {"groups nested past the limit", lw::BlockID::descriptor(), nested_groups, "recursion limit reached"},
      {"indexer request", norla::indexer::rpc::BlockRequest::descriptor(), std::string("\x0a\x02\x01", 3),
       "BlockRequest.hash_or_height: buffer underflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gs::protobuf_decode_failure(c.bytes, *c.type), c.failure);
  }
}

TEST(GrpcRequestCheck, RefusalsCarryTheirCodesAndTexts) {
  lw::BlockID largest;
  // The length 4194299 lies between 2^21 and 2^28, so it takes four bytes, and the message lands
  // exactly on the limit, which is still accepted.
  largest.set_hash(std::string(gs::kMaxDecodedMessageBytes - 5, '\x07'));  // tag and a 4-byte length
  ASSERT_EQ(largest.ByteSizeLong(), gs::kMaxDecodedMessageBytes);
  EXPECT_FALSE(gs::request_refusal(largest.SerializeAsString(), *lw::BlockID::descriptor()));
  // Zero bytes are no valid message either, as field number 0 is illegal, so OUT_OF_RANGE here
  // shows that size is judged before content.
  auto over = gs::request_refusal(std::string(gs::kMaxDecodedMessageBytes + 1, '\0'), *lw::BlockID::descriptor());
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->error_code(), grpc::StatusCode::OUT_OF_RANGE);
  EXPECT_EQ(over->error_message(),
            "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes");
  // \x0a is field 1 with wire type 2, while height, field 1, is a varint.
  auto bad = gs::request_refusal(std::string("\x0a\x01\x00", 3), *lw::BlockID::descriptor());
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(bad->error_message(),
            "failed to decode Protobuf message: BlockId.height: invalid wire type: LengthDelimited (expected Varint)");
}

}  // namespace
