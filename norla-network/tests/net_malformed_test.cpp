// Peer-message bodies from hostile peers: seeded random mutations of valid bodies must give an error value
// or a value that re-encodes to the bytes read, never a crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_network/protocol/external/addr.hpp"
#include "norla_network/protocol/external/compact.hpp"
#include "norla_network/protocol/external/inventory.hpp"

using namespace norla_chain;
using namespace norla_network;
using namespace chain_test;

namespace {

// An unset variable gives a new seed for the run. Text that is not a number becomes 0 through
// strtoull, which is a fixed seed and not a random one.
std::uint64_t test_seed() {
  if (const char* s = std::getenv("CHAIN_FUZZ_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

// Makes one to three edits: flip a bit, replace a byte, cut the tail, insert a byte, or write 0xfd
// to 0xff, the prefixes that announce a longer CompactSize. Position 0 with a cut empties the
// buffer, and the loop must then stop, since the modulo by size would divide by zero.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> b, std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !b.empty(); ++e) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 5) {
      case 0: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: b[at] = static_cast<std::uint8_t>(rng()); break;
      case 2: b.resize(at); break;
      case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
      default: b[at] = static_cast<std::uint8_t>(0xfd + rng() % 3); break;
    }
  }
  return b;
}

// Runs a write function on a fresh writer and returns the bytes. It uses EXPECT because the fatal
// ASSERT forms work only in functions returning void.
template <class W>
std::vector<std::uint8_t> written(W&& write) {
  VecWriter w;
  EXPECT_TRUE(write(w).ok());
  return w.take();
}

}  // namespace

TEST(NetMalformed, RandomMutationsOfMessageBodies) {
  const std::uint64_t seed = test_seed();
  std::mt19937_64 rng(seed);
  // Puts the seed into a failure's output. Setting the variable to that number repeats the same
  // edits.
  SCOPED_TRACE(testing::Message() << "CHAIN_FUZZ_SEED=" << seed);
  // This generator has a fixed seed and is separate from the mutation one, so the valid bodies
  // stay the same and only the edits vary between runs.
  tx_fixtures::Rng r(11);

  CompactBlock cb;
  cb.header = test_header();
  cb.nonce = 77;
  cb.short_ids.assign(20, ShortId{9, 8, 7, 6, 5, 4});
  cb.prefilled.push_back({0, share(coinbase_data(5))});
  cb.prefilled.push_back({4, share(tx_fixtures::v5(r))});
  cb.prefilled.push_back({9, share(tx_fixtures::v4(r))});
  const auto cb_body = written([&](Writer& w) { return write_compact_block(cb, w); });

  BlockTransactionsRequest req;
  // Mixes neighbouring indexes with wide gaps, so that edits hit small as well as large encoded
  // numbers.
  req.indexes = {0, 3, 4, 300, 301, 9000};
  const auto req_body = written([&](Writer& w) { return write_block_transactions_request(req, w); });

  BlockTransactions resp;
  for (const auto& d : tx_fixtures::all_versions(3)) resp.transactions.push_back(share(d));
  const auto resp_body = written([&](Writer& w) { return write_block_transactions(resp, w); });

  std::vector<InventoryHash> inv = {InventoryHash::error(), InventoryHash::block(block::Hash{}),
                                    InventoryHash::tx(resp.transactions[0]->hash())};
  transaction::WtxId wid;
  wid.id.bytes[1] = 3;
  inv.push_back(InventoryHash::wtx(wid));
  const auto inv_body = written([&](Writer& w) { return write_vec(w, inv); });

  std::vector<AddrV1> v1(3);
  v1[1].addr = PeerSocketAddr::v4(1, 2, 3, 4, 8233);
  const auto v1_body = written([&](Writer& w) { return write_vec(w, v1); });
  std::vector<AddrV2> v2(2);
  v2[0].address = AddrV2::Address{DateTime32(5), PeerServices::from_bits_truncate(1), PeerSocketAddr::v4(9, 9, 9, 9, 1)};
  std::array<std::uint8_t, 16> ip{};
  ip[0] = 0x20;
  v2[1].address = AddrV2::Address{DateTime32(6), PeerServices{}, PeerSocketAddr::v6(ip, 2)};
  const auto v2_body = written([&](Writer& w) { return write_vec(w, v2); });

  // A round mutates six bodies, always starting from the valid one, so damage does not pile up;
  // 400 rounds make 2,400 damaged bodies.
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    {
      const auto b = mutate(cb_body, rng);
      auto c = read_compact_block(b);
      if (c.ok()) {
        // Whatever is accepted passed the check and writes back to a prefix of what was read.
        EXPECT_TRUE(check_compact_block(*c).ok());
        const auto again = written([&](Writer& w) { return write_compact_block(*c, w); });
        // Only a prefix is compared, because an inserted byte can leave unread data after a
        // complete message.
        EXPECT_TRUE(std::equal(again.begin(), again.end(), b.begin()));
        EXPECT_EQ(compact_block_size(*c).value(), again.size());
      }
    }
    {
      const auto b = mutate(req_body, rng);
      SliceReader sr(b);
      auto q = read_block_transactions_request(sr);
      if (q.ok()) {
        const auto again = written([&](Writer& w) { return write_block_transactions_request(*q, w); });
        // For requests the written length is compared with the reader's position, not the bytes
        // themselves.
        EXPECT_EQ(again.size(), sr.position());
      }
    }
    {
      const auto b = mutate(resp_body, rng);
      SliceReader sr(b);
      auto t = read_block_transactions(sr);
      if (t.ok()) {
        const auto again = written([&](Writer& w) { return write_block_transactions(*t, w); });
        EXPECT_TRUE(std::equal(again.begin(), again.end(), b.begin()));
      }
    }
    // The address of the body selects the entry type to read. The results are dropped: an error
    // and a value are equally fine here, and the point is that the readers return.
    for (const auto* base : {&inv_body, &v1_body, &v2_body}) {
      const auto b = mutate(*base, rng);
      SliceReader sr(b);
      if (base == &inv_body) {
        (void)read_vec<InventoryHash>(sr);
      } else if (base == &v1_body) {
        (void)read_vec<AddrV1>(sr);
      } else {
        (void)read_vec<AddrV2>(sr);
      }
      // A second reader is needed because the first has moved on; this one reads the same bytes
      // from the start as a single record.
      SliceReader one(b);
      (void)read_addr_in_version(one);
    }
  }
}
