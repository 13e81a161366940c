// getaddressbalance, getaddresstxids and getaddressutxos against a finalized regtest state holding the
// fixture chain: address list and result limits, address validation, height ranges and chain order.
#include <gtest/gtest.h>

#include "norla_state_test_support/statesvc_read_support.hpp"
#include "norla_rpc/methods/address/index.hpp"

namespace {

using namespace statesvc_read;
using norla_rpc::ErrorObject;
using norla_rpc::GetAddressBalanceRequest;
using norla_rpc::GetAddressTxIdsRequest;
using norla_rpc::GetAddressUtxosRequest;
using norla_rpc::ReadStateCall;
using norla_state::ReadRequest;
using norla_state::ReadResponse;
using NetworkKind = norla_chain::parameters::NetworkKind;

constexpr std::size_t kLimit = 100'000;

// Fixture blocks 0 to 3 finalized. Address 1: coinbase 100,000 at height 1 (spent at 2), 39,000 at (2, 1, 1).
// Address 2: 50,000 at height 1 (spent at 3), 59,000 at (2, 2, 0). Address 4: 40,000 at (3, 1, 0).
struct IndexFixture : ReadFixture {
  IndexFixture() : ReadFixture(4) {}
  // The returned call holds a pointer to this fixture, so it must not be used after the fixture is
  // gone.
  ReadStateCall call() const {
    return [this](ReadRequest r) { return ask(std::move(r)); };
  }
  std::string text(std::uint8_t tag) const { return address(tag).to_string(); }
  // The methods answer transaction ids as hex with the byte order reversed, so the hash is
  // reversed here too. The index is the position in the block, 0 being the coinbase.
  std::string txid(std::size_t height, std::size_t index) const {
    return platform::hex_encode_reversed(fixture.blocks[height]->transactions[index]->hash().bytes);
  }
};

// Changes only the kind, so the text is a TEX address over the same hash as text(tag). The index
// must refuse it even though the P2PKH form has entries.
std::string tex_text(std::uint8_t tag) {
  auto a = address(tag);
  a.kind = norla_chain::transparent::TransparentAddress::Kind::Tex;
  return a.to_string();
}

void expect_error(const ErrorObject& e, std::int32_t code, const std::string& message) {
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(e.message, message);
  EXPECT_FALSE(e.data);
}

// Received counts outputs whether or not they were spent later, balance just the unspent ones.
// Address 1 received 100,000 + 39,000 = 139,000 and keeps 39,000; address 2 received 50,000 +
// 59,000 = 109,000 and keeps 59,000. Together that is 248,000 received and a balance of 98,000. An
// empty list or an unused address gives zeros, not an error.
TEST(RpcAddressIndex, BalanceSumsTheAddressesOnce) {
  IndexFixture f;
  struct Case {
    std::vector<std::string> addresses;
    std::uint64_t balance, received;
  };
  auto main1 = address(1);
  main1.network_kind = NetworkKind::Mainnet;
  const std::vector<Case> cases = {
      {{}, 0, 0},
      {{f.text(1)}, 39'000, 139'000},
      {{f.text(1), f.text(1)}, 39'000, 139'000},  // duplicates are queried once
      {{f.text(1), f.text(2)}, 98'000, 248'000},
      {{f.text(9)}, 0, 0},
      {{main1.to_string()}, 0, 0},  // another network kind matches nothing
  };
  for (const auto& c : cases) {
    auto r = norla_rpc::get_address_balance(f.call(), GetAddressBalanceRequest{c.addresses});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().balance, c.balance);
    EXPECT_EQ(r.value().received, c.received);
  }
}

TEST(RpcAddressIndex, AddressListChecksComeBeforeTheState) {
  IndexFixture f;
  int state_calls = 0;
  ReadStateCall counting = [&](ReadRequest r) {
    ++state_calls;
    return f.call()(std::move(r));
  };
  const std::string tex_message =
      "TEX addresses are not supported by the address index, use the transparent P2PKH address they were derived from";
  struct Case {
    std::vector<std::string> addresses;
    std::int32_t code;
    std::string message;
  };
  // The limit counts entries before duplicates are removed, so 10,001 copies of one address are
  // too many. A valid address ahead of a bad one does not help, and a text shaped like a
  // transparent address still ends in the Bech32 error.
  const std::vector<Case> cases = {
      {std::vector<std::string>(10'001, f.text(1)), -8, "too many addresses: the limit is 10000"},
      {{f.text(1), "not an address"}, -5, "parse error: invalid Bech32 encoding"},
      {{"tmAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, -5, "parse error: invalid Bech32 encoding"},
      {{f.text(1), tex_text(1)}, -5, tex_message},
      {{tex_text(1), "not an address"}, -5, tex_message},  // the first bad text decides
  };
  // Balance, transaction ids and unspent outputs apply the same list checks, so a row must give
  // the same code and message from each of them.
  for (const auto& c : cases) {
    auto balance = norla_rpc::get_address_balance(counting, GetAddressBalanceRequest{c.addresses});
    ASSERT_FALSE(balance.ok());
    expect_error(balance.error(), c.code, c.message);
    auto ids = norla_rpc::get_address_tx_ids(counting, Height(3), GetAddressTxIdsRequest{c.addresses, {}, {}}, kLimit);
    ASSERT_FALSE(ids.ok());
    expect_error(ids.error(), c.code, c.message);
    auto utxos = norla_rpc::get_address_utxos(counting, f.network(), GetAddressUtxosRequest{c.addresses}, kLimit);
    ASSERT_FALSE(utxos.ok());
    expect_error(utxos.error(), c.code, c.message);
  }
  // Five rows through three methods make fifteen calls, and none of them asked the state.
  EXPECT_EQ(state_calls, 0);
  // Exactly the limit, all duplicates, is accepted.
  EXPECT_TRUE(norla_rpc::get_address_balance(f.call(), {std::vector<std::string>(10'000, f.text(1))}).ok());
}

TEST(RpcAddressIndex, HeightRangeClampsToTheTip) {
  struct Case {
    std::optional<std::uint32_t> start, end;
    std::uint32_t from, to;
  };
  // Both ends are cut to the tip of 500, so 600 to 700 becomes 500 to 500. A missing end and an
  // end of 0 both mean the tip, so 100 to 0 becomes 100 to 500 and is not a reversed range. A
  // missing start means 0.
  const std::vector<Case> ok = {
      {600, 700, 500, 500}, {600, 550, 500, 500}, {std::nullopt, std::nullopt, 0, 500},
      {100, 0, 100, 500},   {100, 100, 100, 100}, {std::nullopt, 20, 0, 20},
  };
  for (const auto& c : ok) {
    auto r = norla_rpc::address_height_range(c.start, c.end, Height(500));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().start, Height(c.from));
    EXPECT_EQ(r.value().end, Height(c.to));
  }
  auto bad = norla_rpc::address_height_range(100, 50, Height(500));
  ASSERT_FALSE(bad.ok());
  expect_error(bad.error(), -32602, "start 100 must be less than or equal to end 50");
  // The message names the clamped start and the clamped end.
  auto clamped = norla_rpc::address_height_range(600, 400, Height(500));
  ASSERT_FALSE(clamped.ok());
  EXPECT_EQ(clamped.error().message, "start 500 must be less than or equal to end 400");
}

TEST(RpcAddressIndex, TransactionIdsInChainOrderWithinTheRange) {
  IndexFixture f;
  struct Case {
    std::vector<std::string> addresses;
    std::optional<std::uint32_t> start, end;
    std::vector<std::string> expected;
  };
  // The ids come in chain order whatever the order of the addresses, and the coinbase at height 1,
  // which pays both addresses, is listed once. A start of 9 is cut to the tip, so the range is 3
  // to 3, where address 1 has nothing.
  const std::vector<Case> cases = {
      {{f.text(1)}, {}, {}, {f.txid(1, 0), f.txid(2, 1)}},
      // Address 2: its coinbase output, B paying it, and the spend of its coinbase output at height 3.
      {{f.text(2), f.text(1)}, {}, {}, {f.txid(1, 0), f.txid(2, 1), f.txid(2, 2), f.txid(3, 1)}},
      {{f.text(1)}, 2, 2, {f.txid(2, 1)}},
      {{f.text(1)}, 9, {}, {}},
      {{}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = norla_rpc::get_address_tx_ids(f.call(), Height(3), GetAddressTxIdsRequest{c.addresses, c.start, c.end}, kLimit);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), c.expected);
  }
  // Without a tip there is no height to clamp to, so even a request with no addresses fails.
  auto no_tip = norla_rpc::get_address_tx_ids(f.call(), std::nullopt, GetAddressTxIdsRequest{}, kLimit);
  ASSERT_FALSE(no_tip.ok());
  expect_error(no_tip.error(), -1, "No blocks in state");

  // Address 1 has two transactions. A limit of 1 refuses the request instead of cutting the list
  // short, and a limit of 2 accepts it.
  auto over = norla_rpc::get_address_tx_ids(f.call(), Height(3), GetAddressTxIdsRequest{{f.text(1)}, {}, {}}, 1);
  ASSERT_FALSE(over.ok());
  expect_error(over.error(), -8, "more than 1 transactions match; narrow the height range");
  EXPECT_TRUE(norla_rpc::get_address_tx_ids(f.call(), Height(3), GetAddressTxIdsRequest{{f.text(1)}, {}, {}}, 2).ok());
}

TEST(RpcAddressIndex, UnspentOutputsPagesAndChainInfo) {
  IndexFixture f;
  // Asked for as 4, 1, 2 and expected as 1, 2, 4, the chain order of their outputs by height,
  // transaction index and output index: (2, 1, 1), (2, 2, 0), (3, 1, 0).
  auto all = norla_rpc::get_address_utxos(f.call(), f.network(), GetAddressUtxosRequest{{f.text(4), f.text(1), f.text(2)}}, kLimit);
  ASSERT_TRUE(all.ok()) << all.error().message;
  const auto& u = all.value().utxos;
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0].address, f.text(1));
  EXPECT_EQ(platform::hex_encode_reversed(u[0].txid), f.txid(2, 1));
  EXPECT_EQ(u[0].output_index, 1u);
  EXPECT_EQ(u[0].satoshis, 39'000u);
  EXPECT_EQ(u[0].height, 2u);
  EXPECT_EQ(u[0].script, p2pkh(1));
  EXPECT_EQ(u[1].address, f.text(2));
  EXPECT_EQ(u[2].address, f.text(4));
  EXPECT_EQ(u[2].height, 3u);
  EXPECT_FALSE(all.value().chain_info);

  auto with_tip = norla_rpc::get_address_utxos(f.call(), f.network(), GetAddressUtxosRequest{{f.text(1)}, true, 0, 0}, kLimit);
  ASSERT_TRUE(with_tip.ok());
  ASSERT_TRUE(with_tip.value().chain_info);
  // The chain info describes the tip at height 3, not the block of the returned output, which lies
  // at height 2.
  EXPECT_EQ(with_tip.value().chain_info->first, f.fixture.blocks[3]->hash().bytes);
  EXPECT_EQ(with_tip.value().chain_info->second, 3u);

  struct Page {
    std::uint64_t start_height;
    std::uint32_t max_entries;
    std::size_t count;
  };
  // Of the outputs at heights 2, 2 and 3, a start of 3 leaves one. A maxEntries of 0 sets no page
  // size, and 2 cuts the answer to two. A start of 5,000,000,000 does not fit in 32 bits and must
  // give an empty page, not an error. A page of 100,000 is still accepted; the check after the
  // loop asks for one more.
  for (const Page& p : std::vector<Page>{{3, 0, 1}, {0, 2, 2}, {5'000'000'000ull, 0, 0}, {0, 100'000, 3}}) {
    auto r = norla_rpc::get_address_utxos(f.call(), f.network(),
                                          GetAddressUtxosRequest{{f.text(4), f.text(1), f.text(2)}, false, p.start_height,
                                                                 p.max_entries},
                                          kLimit);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().utxos.size(), p.count) << p.start_height << " " << p.max_entries;
  }
  auto too_big = norla_rpc::get_address_utxos(f.call(), f.network(), GetAddressUtxosRequest{{f.text(1)}, false, 0, 100'001}, kLimit);
  ASSERT_FALSE(too_big.ok());
  expect_error(too_big.error(), -8, "maxEntries must be at most 100000");

  // Without maxEntries, more matches than the limit are refused; with a page inside the limit they are not.
  const GetAddressUtxosRequest three{{f.text(4), f.text(1), f.text(2)}};
  auto over = norla_rpc::get_address_utxos(f.call(), f.network(), three, 2);
  ASSERT_FALSE(over.ok());
  expect_error(over.error(), -8, "more than 2 unspent outputs match; page with startHeight and maxEntries");
  auto paged = norla_rpc::get_address_utxos(f.call(), f.network(), GetAddressUtxosRequest{three.addresses, false, 0, 2}, 2);
  ASSERT_TRUE(paged.ok());
  EXPECT_EQ(paged.value().utxos.size(), 2u);
}

TEST(RpcAddressIndex, StateFailuresAndAnEmptyState) {
  IndexFixture f;
  // The error text must come through unchanged under code -1. The requests made with it have no
  // addresses, so they also show that the state is asked even for an empty list.
  ReadStateCall failing = [](ReadRequest) -> norla_state::service::read::ReadResult<ReadResponse> {
    return platform::err(norla_state::service::read::ReadError::msg("unable to get UTXOs: database closed"));
  };
  auto e = norla_rpc::get_address_utxos(failing, f.network(), GetAddressUtxosRequest{}, kLimit);
  ASSERT_FALSE(e.ok());
  expect_error(e.error(), -1, "unable to get UTXOs: database closed");
  auto b = norla_rpc::get_address_balance(failing, GetAddressBalanceRequest{});
  ASSERT_FALSE(b.ok());
  expect_error(b.error(), -1, "unable to get UTXOs: database closed");

  // Answers with no outputs and no tip. The missing tip matters only when chain info is asked for:
  // the plain request gives an empty list, the other one fails.
  ReadStateCall no_tip = [](ReadRequest) -> norla_state::service::read::ReadResult<ReadResponse> {
    return ReadResponse(ReadResponse::AddressUtxos{});
  };
  auto plain = norla_rpc::get_address_utxos(no_tip, f.network(), GetAddressUtxosRequest{}, kLimit);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain.value().utxos.empty());
  auto with_info = norla_rpc::get_address_utxos(no_tip, f.network(), GetAddressUtxosRequest{{}, true, 0, 0}, kLimit);
  ASSERT_FALSE(with_info.ok());
  expect_error(with_info.error(), -1, "No blocks in state");
}

}  // namespace
