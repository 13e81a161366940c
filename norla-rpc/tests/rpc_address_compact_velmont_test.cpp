// Compact Velmont output records: exact field sizes, transaction order across two output lists.
#include <gtest/gtest.h>

#include "norla_rpc/methods/address/compact_velmont.hpp"

namespace {

using norla_chain::transaction::OutputDescription;

// Every field gets its own pattern, so a record that mixes up fields or outputs shows: tag 3 gives
// cmu bytes of 3 and ephemeral key bytes of 4, and ciphertext byte i holds i modulo 256.
OutputDescription output(std::uint8_t tag) {
  OutputDescription o;
  o.cmu.fill(tag);
  o.ephemeral_key.fill(static_cast<std::uint8_t>(tag + 1));
  for (std::size_t i = 0; i < o.enc_ciphertext.size(); ++i) o.enc_ciphertext[i] = static_cast<std::uint8_t>(i);
  o.cv.fill(0xee);
  return o;
}

TEST(RpcAddressCompactVelmont, RecordsInOrderAcrossBothLists) {
  const std::vector<OutputDescription> first{output(1), output(3)}, second{output(5)};
  norla_rpc::CompactVelmontOutputs it(first, second);
  EXPECT_EQ(it.remaining(), 3u);
  std::vector<std::uint8_t> tags;
  // An empty result ends the loop; the tags collected on the way prove the order, first list
  // before second.
  while (auto r = it.next()) {
    tags.push_back(r->cmu[0]);
    EXPECT_EQ(r->ephemeral_key[0], r->cmu[0] + 1);
    ASSERT_EQ(r->ciphertext.size(), 52u);
    EXPECT_EQ(r->ciphertext[0], 0);
    EXPECT_EQ(r->ciphertext[51], 51);  // the first 52 bytes, unchanged
  }
  EXPECT_EQ(tags, (std::vector<std::uint8_t>{1, 3, 5}));
  // Asking again after the end must stay empty rather than start over.
  EXPECT_FALSE(it.next());

  // Only the second list, or nothing at all.
  norla_rpc::CompactVelmontOutputs only_second({}, second);
  EXPECT_EQ(only_second.next()->cmu[0], 5);
  EXPECT_FALSE(only_second.next());
  // The bundle is left unset here, which has to count as no outputs.
  norla_chain::transaction::TransactionData no_velmont;
  EXPECT_FALSE(norla_rpc::CompactVelmontOutputs(no_velmont).next());
}

TEST(RpcAddressCompactVelmont, FromATransaction) {
  norla_chain::transaction::TransactionData tx;
  tx.velmont_bundle.emplace();
  tx.velmont_bundle->shielded_outputs = {output(9), output(10)};
  norla_rpc::CompactVelmontOutputs it(tx);
  // Compares the whole record with a direct conversion of the same output, so the iterator and the
  // single-output function must agree on each compared field.
  EXPECT_EQ(it.next(), norla_rpc::compact_velmont_output(output(9)));
  EXPECT_EQ(it.next()->cmu[0], 10);
  EXPECT_FALSE(it.next());
}

}  // namespace
