/*
 * Checks how transactions carrying a ZAVI message in an OP_RETURN output are classified, refused
 * and turned into conflict keys. Builder functions write payload bytes by hand, ztx_op_return
 * wraps them in a script, and CarrierTx::build puts the scripts into a Transaction. The tests then
 * pass it to classify_zavi_transaction, zavi_conflict_keys and the smaller predicates and compare
 * exact keys or messages. A carrier without Harvenel funding is tried as a service publication,
 * while a funded one goes through the ordinary rules for headers, pool operations and transfers.
 * Fixtures are built afresh in each test, so the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "norla_state/zavi/transaction.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

using namespace norla_state::zavi;
namespace ctx = norla_chain::transaction;
using brelm_zavi::PublicOutput;

namespace {

// Appends the value least significant byte first, so 100 becomes 64 00 00 00. The ZAVI payloads
// and the raw Bitcoin transactions below both use this byte order.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Bitcoin block 1.
constexpr const char* kBlock1 =
    "010000006fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000982051fd1e4ba744bbbe680e1fee14677ba1a3"
    "c3540bf7b1cdb606e857233e0e61bc6649ffff001d01e36299";

// A valid batch of one header: magic, tag 0x02, a reserved zero at index 5, the header count at
// index 6, then the 80 header bytes, 87 in all. Tests that damage a batch rely on these positions.
Bytes header_batch() {
  Bytes b = {'Z', 'A', 'V', 'I', 0x02, 0x00, 1};
  auto h = platform::hex_decode(kBlock1).value();
  b.insert(b.end(), h.begin(), h.end());
  return b;
}

// Fields of a pool payload (tag 0x05). The defaults agree with a carrier that expires at 100 and
// is funded with 20000; changing the expiry or fee on one side alone makes the carrier check
// refuse the transaction.
struct Pool {
  std::uint32_t expiry = 100;
  std::uint64_t fee = 20000;
  std::vector<Hash32> inputs = {Hash32{1}};
  Bytes proof = {0xEE};
  Bytes build() const {
    Bytes b = {'Z', 'A', 'V', 'I', 0x05, 1};
    put32(b, expiry);
    put64(b, fee);
    // The count takes one byte, so at most 255 inputs can be written faithfully.
    b.push_back(static_cast<std::uint8_t>(inputs.size()));
    for (const auto& i : inputs) b.insert(b.end(), i.begin(), i.end());
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(proof.size()));
    b.push_back(static_cast<std::uint8_t>(proof.size() >> 8));
    b.insert(b.end(), proof.begin(), proof.end());
    // Each input also needs 97 bytes at the end, so the length follows from the input count. With
    // a one-byte proof, one input gives 152 bytes and two give 281.
    b.insert(b.end(), 97 * inputs.size(), 0x02);
    return b;
  }
};

// Builds a transfer payload (tag 0x01) with 129 bytes per input: the 32-byte id, then 33 and 64
// filler bytes. An empty id list writes a zero count, which the parser must refuse. The expiry
// fills the last four bytes and has to match the carrier's.
Bytes transfer(std::vector<Hash32> ids, std::uint32_t expiry = 100) {
  Bytes b = {'Z', 'A', 'V', 'I', 0x01, 1, static_cast<std::uint8_t>(ids.size())};
  for (const auto& id : ids) {
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), 33, 0x02);
    b.insert(b.end(), 64, 0x03);
  }
  b.push_back(1);
  b.insert(b.end(), 20, 0x0A);
  put64(b, 5);
  put32(b, expiry);
  return b;
}

// OP_RETURN with one minimal push of `data` (or OP_PUSHDATA1 when forced).
Bytes ztx_op_return(const Bytes& data, bool force_pushdata1 = false) {
  Bytes s = {0x6a};
  const std::size_t n = data.size();
  // Up to 75 bytes the length itself is the opcode. From 76 to 255 it is 0x4c and one length byte,
  // above that 0x4d and two, low byte first: a 281-byte pool payload gets 4d 19 01. Forcing
  // affects only payloads under 256 bytes, and a payload must stay below 65536 for its length to
  // fit.
  if (n <= 75 && !force_pushdata1) {
    s.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 256) {
    s.insert(s.end(), {0x4c, static_cast<std::uint8_t>(n)});
  } else {
    s.insert(s.end(), {0x4d, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
  }
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

ctx::ActionBundle harvenel(std::int64_t value_balance) {
  return ctx::ActionBundle::from_parts({ctx::Action{}}, ctx::Flags{true, true, false}, value_balance, {}, {}, {},
                                       ctx::ActionPool::Harvenel, 3)
      .value();
}

// Describes a transaction by the properties the carrier rules look at. The tests fill it by
// position, so the field order matters: scripts, value, fee, lock time, expiry, version, input.
// Inserting or moving a field would silently change what the case tables mean.
struct CarrierTx {
  std::vector<Bytes> scripts;
  std::uint64_t value = 0;
  std::optional<std::int64_t> fee = 100'000;  // Harvenel value balance
  std::uint32_t lock_time = 0;
  std::uint32_t expiry = 100;
  bool v6 = true;
  bool input = false;
  Transaction build() const {
    ctx::TransactionData d;
    d.version = v6 ? ctx::TxVersion::v6() : ctx::TxVersion::v5();
    d.lock_time = lock_time;
    d.expiry_height = expiry;
    ctx::TransparentBundle t;
    for (const auto& s : scripts) t.vout.push_back(ctx::TxOut{value, s});
    if (input) t.vin.push_back(ctx::TxIn{ctx::RawOutPoint{{1}, 0}, {}, 0});
    // The transparent bundle is attached only when it has an output or an input, so a default
    // CarrierTx has no transparent part at all.
    if (!scripts.empty() || input) d.transparent_bundle = t;
    // Tests whether a fee is present, not its amount: a fee of 0 still attaches a Harvenel bundle
    // with a zero balance, while nullopt leaves the transaction unfunded. The case tables use
    // both.
    if (fee) d.harvenel_bundle = harvenel(*fee);
    return Transaction(ctx::Hash{}, d);
  }
};

// A service carrier: no funding, one zero-value output.
Transaction carrier(const Bytes& payload) {
  CarrierTx s;
  s.scripts = {ztx_op_return(payload)};
  // Without this reset the default funding of 100'000 would stay, and a header batch would be
  // refused for not being a service publication.
  s.fee.reset();
  return s.build();
}

// Returns a marker text when the transaction was not refused, so a failed comparison shows that
// outcome instead of dereferencing a null pointer.
std::string rejection(const Transaction& tx) {
  auto env = classify_zavi_transaction(tx);
  const auto* r = std::get_if<Rejection>(&env);
  return r ? r->message : "<not rejected>";
}

// Proof reader that succeeds with no nullifiers and no deposit rights. It suits cases where the
// keys must come from the payload alone.
const PrivatePoolProofReader kNoKeys = [](std::span<const std::uint8_t>) {
  return platform::Result<PrivatePoolProofKeys, ZaviConflictKeyError>(PrivatePoolProofKeys{});
};

}  // namespace

TEST(ZaviTransaction, HeaderCarrierIsAPublication) {
  const Transaction tx = carrier(header_batch());
  auto summary = service_publication_summary(tx);
  ASSERT_TRUE(summary.has_value());
  // The anchor is block 1's parent, the genesis block, in display order.
  EXPECT_EQ(platform::hex_encode(std::get<Hash32>(*summary)),
            "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  EXPECT_TRUE(std::holds_alternative<HeaderPublication>(classify_zavi_transaction(tx)));
  EXPECT_TRUE(is_service_publication(tx));
  EXPECT_TRUE(is_valid_header_publication(tx));
  EXPECT_TRUE(is_pool_or_service_op(tx, true));
  // The flag decides for a service publication: the same transaction counts with true and not with
  // false.
  EXPECT_FALSE(is_pool_or_service_op(tx, false));
  EXPECT_FALSE(is_utxo_transfer(tx));
  // The header key carries nothing from the batch, so two publications with different headers
  // still conflict with each other.
  EXPECT_EQ(*zavi_conflict_keys(tx, kNoKeys), std::vector{ZaviConflictKey::headers()});
}

TEST(ZaviTransaction, HeaderPublicationPayloads) {
  auto ok = parse_header_publication_payload(ztx_op_return(header_batch()));
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ(platform::hex_encode(ok->front()), kBlock1);

  Bytes empty_batch = {'Z', 'A', 'V', 'I', 0x02, 0x00, 0};
  Bytes short_batch = header_batch();
  short_batch.pop_back();
  Bytes tagged_batch = header_batch();
  tagged_batch[5] = 1;
  // A script without a push and one whose push has the deposit tag give the same message, since
  // neither holds a header payload. Once tag 0x02 is present, the batch parser's own refusal comes
  // through. The short batch still claims one header but holds only 79 of its bytes.
  const struct {
    const char* name;
    Bytes script;
    const char* refusal;
  } cases[] = {
      {"no push at all", {0x6a}, "missing SPV BTC payload"},
      {"a deposit push only", ztx_op_return({'Z', 'A', 'V', 'I', 0x08, 0x00}), "missing SPV BTC payload"},
      {"no headers", ztx_op_return(empty_batch), "Shape"},
      {"a header cut short", ztx_op_return(short_batch), "Length"},
      {"a non-zero reserved byte", ztx_op_return(tagged_batch), "Tag"},
  };
  for (const auto& c : cases) {
    auto r = parse_header_publication_payload(c.script);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.refusal) << c.name;
  }
}

TEST(ZaviTransaction, CarrierShapeFaultsFallBackToOrdinaryRules) {
  const Bytes batch = header_batch();
  const std::string shape = "expected only one zero-value BTC output and Harvenel funding";
  const std::string need = "Bitcoin headers require a service publication";
  // The messages show the order of the rules. Output count, value, version, inputs and the
  // presence of funding are judged first, then the fee floor, and only then the demand that
  // headers travel unfunded. A funded carrier with a lock time therefore reaches the last message.
  // The -6000 case matters because its magnitude alone would clear the floor of 5000.
  const struct {
    const char* name;
    CarrierTx tx_shape;
    std::string message;
  } cases[] = {
      {"lock time, no funding", {{ztx_op_return(batch)}, 0, std::nullopt, 1}, shape},
      {"zero expiry, no funding", {{ztx_op_return(batch)}, 0, std::nullopt, 0, 0}, shape},
      {"lock time, funded", {{ztx_op_return(batch)}, 0, 100'000, 1}, need},
      {"second output", {{ztx_op_return(batch), Bytes{0x51}}, 0, 100'000}, shape},
      {"nonzero value", {{ztx_op_return(batch)}, 1, 100'000}, shape},
      {"version 5", {{ztx_op_return(batch)}, 0, 100'000, 0, 100, false}, shape},
      {"transparent input", {{ztx_op_return(batch)}, 0, 100'000, 0, 100, true, true}, shape},
      // 87-byte payload: the floor is 2000 + 1000 * ceil(102 / 34) = 5000.
      {"fee below the floor", {{ztx_op_return(batch)}, 0, 4999}, "insufficient BRELM fee for BTC envelope"},
      {"fee at the floor", {{ztx_op_return(batch)}, 0, 5000}, need},
      {"zero fee", {{ztx_op_return(batch)}, 0, 0}, "insufficient BRELM fee for BTC envelope"},
      {"negative fee", {{ztx_op_return(batch)}, 0, -6000}, "insufficient BRELM fee for BTC envelope"},
  };
  for (const auto& c : cases) {
    const Transaction tx = c.tx_shape.build();
    EXPECT_FALSE(has_service_carrier(tx)) << c.name;
    EXPECT_EQ(rejection(tx), c.message) << c.name;
    // The key function must report the same refusal as the classifier, not an empty key list that
    // would look like a transaction without conflicts.
    EXPECT_EQ(zavi_conflict_keys(tx, kNoKeys).error().message(), c.message) << c.name;
  }
  // A second output after the deciding one: the decision is still the shape rule.
  EXPECT_EQ(rejection(CarrierTx{{Bytes{0x51}, ztx_op_return(batch)}}.build()), shape);
}

TEST(ZaviTransaction, PushRecognition) {
  Pool p;
  Bytes pool40 = p.build();
  pool40.resize(40);
  Bytes other = {'Z', 'A', 'V', 'I', 0x07, 1, 2, 3};
  Bytes withdrawal = {'Z', 'A', 'V', 'I', 0x09, 0, 0, 0};
  // A recognised ZAVI push that does not parse must end in a rejection, not in NoZavi. The first
  // case is 40 bytes long, for which OP_PUSHDATA1 is not the minimal push, yet it is still
  // recognised and then refused.
  const struct {
    const char* name;
    Bytes script;
    std::string message;
  } rejected[] = {
      {"pool push via OP_PUSHDATA1", ztx_op_return(pool40, true), "Length"},
      {"unknown tag", ztx_op_return(other), "BTC wire: Version"},
      {"withdrawal outside a carrier", ztx_op_return(withdrawal), "BTC wire: Version"},
      {"bad header batch", ztx_op_return(Bytes{'Z', 'A', 'V', 'I', 0x02, 0x00, 0}), "Shape"},
      {"bad deposit message", ztx_op_return(Bytes{'Z', 'A', 'V', 'I', 0x08, 0x02}), "Length"},
      {"truncated pool payload", ztx_op_return(Bytes{'Z', 'A', 'V', 'I', 0x05, 1}), "Length"},
  };
  for (const auto& c : rejected) EXPECT_EQ(rejection(CarrierTx{{c.script}}.build()), c.message) << c.name;

  // A wrong fourth magic byte, unrelated data, a script that is not OP_RETURN and an OP_RETURN
  // without a push all leave the transaction outside the ZAVI rules.
  for (const Bytes& script : {ztx_op_return(Bytes{'Z', 'A', 'V', 'X', 0x05}), ztx_op_return(Bytes{1, 2, 3, 4, 5, 6}), Bytes{0x51},
                              Bytes{0x6a}}) {
    EXPECT_TRUE(std::holds_alternative<NoZavi>(classify_zavi_transaction(CarrierTx{{script}}.build())));
  }
  EXPECT_TRUE(std::holds_alternative<NoZavi>(classify_zavi_transaction(CarrierTx{}.build())));
  EXPECT_TRUE(zavi_conflict_keys(CarrierTx{}.build(), kNoKeys)->empty());
}

TEST(ZaviTransaction, PoolOperationsAndTransfers) {
  Pool p;
  p.inputs = {Hash32{7}, Hash32{8}};
  const Bytes payload = p.build();
  const Transaction op = CarrierTx{{ztx_op_return(payload)}, 0, 20000}.build();
  auto env = classify_zavi_transaction(op);
  ASSERT_TRUE(std::holds_alternative<PrivatePoolOp>(env)) << rejection(op);
  // The length covers the payload only: 281 bytes here, without the four script bytes for
  // OP_RETURN, OP_PUSHDATA2 and its length.
  EXPECT_EQ(std::get<PrivatePoolOp>(env).payload_length, payload.size());
  EXPECT_TRUE(is_pool_or_service_op(op, true));
  EXPECT_FALSE(is_service_publication(op));

  // Keys: spent utxo ids, then the proof's nullifiers and hashed deposit rights.
  const PrivatePoolProofReader reader = [](std::span<const std::uint8_t> proof) {
    // The reader must receive just the proof bytes cut out of the payload, here the single 0xEE.
    EXPECT_EQ(proof.size(), 1u);
    PrivatePoolProofKeys k;
    k.nullifiers = {Hash32{0xA1}};
    // The two halves differ so the expected key can show which one is hashed: only the second 32
    // bytes enter it. Entries that agree there share a key whatever their first half holds.
    Bytes entry(64, 0x11);
    std::fill(entry.begin() + 32, entry.end(), 0x22);
    k.deposit_rights = {entry};
    return platform::Result<PrivatePoolProofKeys, ZaviConflictKeyError>(k);
  };
  auto keys = zavi_conflict_keys(op, reader);
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  const Bytes second(32, 0x22);
  const std::vector<ZaviConflictKey> expected = {
      ZaviConflictKey::spent(Hash32{7}), ZaviConflictKey::spent(Hash32{8}), ZaviConflictKey::deposit_right(Hash32{0xA1}),
      ZaviConflictKey::deposit_right(brelm_zavi::zavi_tagged_hash("BTC/deposit-right-mempool/v1", {second}))};
  // Compares the order too: spent ids as listed in the payload, then nullifiers, then hashed
  // deposit rights. A nullifier becomes a deposit_right key unhashed.
  EXPECT_EQ(*keys, expected);
  const PrivatePoolProofReader broken = [](std::span<const std::uint8_t>) {
    return platform::Result<PrivatePoolProofKeys, ZaviConflictKeyError>(
        platform::err(ZaviConflictKeyError(zavi_conflict_key_error::Proof{"bad proof"})));
  };
  EXPECT_EQ(zavi_conflict_keys(op, broken).error().message(), "bad proof");
  // The reader's error must keep its kind as well as its text on the way through.
  EXPECT_TRUE(zavi_conflict_keys(op, broken).error().is<zavi_conflict_key_error::Proof>());

  // A transfer spending the same utxo shares the Spent key.
  const Transaction t = CarrierTx{{ztx_op_return(transfer({Hash32{7}}))}}.build();
  // This carrier keeps the default funding of 100'000. Only the pool payload states a fee that the
  // carrier has to equal.
  ASSERT_TRUE(is_utxo_transfer(t)) << rejection(t);
  EXPECT_FALSE(is_pool_or_service_op(t, true));
  EXPECT_EQ(*zavi_conflict_keys(t, kNoKeys), std::vector{ZaviConflictKey::spent(Hash32{7})});
  EXPECT_EQ(zavi_conflict_keys(op, reader)->front(), zavi_conflict_keys(t, kNoKeys)->front());

  const std::string expiry = "BTC and BRELM carrier expiry must match";
  Pool zero = p;
  zero.expiry = 0;
  Pool wrong_fee = p;
  // One unit below the funding, which shows that the fees must be equal: a carrier paying more
  // than the payload states is refused as well.
  wrong_fee.fee = 19999;
  const struct {
    const char* name;
    Transaction tx;
    std::string message;
  } cases[] = {
      {"pool expiry differs", CarrierTx{{ztx_op_return(payload)}, 0, 20000, 0, 101}.build(), expiry},
      {"pool fee differs", CarrierTx{{ztx_op_return(wrong_fee.build())}, 0, 20000}.build(),
       "BTC private pool fee must match the native BRELM carrier"},
      {"transfer expiry differs", CarrierTx{{ztx_op_return(transfer({Hash32{7}}, 99))}}.build(), expiry},
      {"transfer without inputs", CarrierTx{{ztx_op_return(transfer({}))}}.build(), "BTC wire: Count"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection(c.tx), c.message) << c.name;
  // The pool parser already refuses a zero expiry; the carrier check refuses it even against a zero
  // transaction expiry.
  EXPECT_EQ(rejection(CarrierTx{{ztx_op_return(zero.build())}, 0, 20000, 0, 0}.build()), "Shape");
  // Equal zeros are refused here, so the check is more than a comparison; a zero payload expiry is
  // never a match.
  EXPECT_EQ(check_carrier_expiry(CarrierTx{{}, 0, 20000, 0, 0}.build(), 0).error().message(), expiry);
  EXPECT_EQ(check_carrier_expiry(CarrierTx{{}, 0, 20000, 0, 100}.build(), 0).error().message(), expiry);
  EXPECT_EQ(check_carrier_expiry(CarrierTx{{}, 0, 20000, 0, 100}.build(), 101).error().debug(),
            "Mismatch { payload_expiry: 101, tx_expiry: 100 }");
  EXPECT_TRUE(check_carrier_expiry(CarrierTx{{}, 0, 20000, 0, 100}.build(), 100).ok());
}

TEST(ZaviTransaction, ServicePayloadSummaries) {
  EXPECT_EQ(summarize_service_payload(Bytes{'Z', 'A', 'V', 'I', 0x02, 0, 0}).error().message(), "invalid Bitcoin headers");
  EXPECT_EQ(summarize_service_payload(Bytes{'Z', 'A', 'V', 'I', 0x08}).error().message(), "invalid Bitcoin deposit encoding");
  // Bytes without the magic get the deposit message, as that is the answer for whatever does not
  // carry the header tag.
  EXPECT_EQ(summarize_service_payload(Bytes{1, 2, 3}).error().message(), "invalid Bitcoin deposit encoding");
  EXPECT_FALSE(summarize_service_payload(Bytes{'Z', 'A', 'V', 'I', 0x09}).ok());
  // A well-formed push with the pool tag is readable but not a service payload, hence a different
  // message from the next case. There the payload is an empty batch too, yet the non-minimal push
  // is reported, so the script form is judged first.
  EXPECT_EQ(parse_service_carrier_script(ztx_op_return(Bytes{'Z', 'A', 'V', 'I', 0x05, 0})).error().message(), "ineligible service carrier");
  EXPECT_EQ(parse_service_carrier_script(ztx_op_return(Bytes{'Z', 'A', 'V', 'I', 0x02, 0, 0}, true)).error().message(), "invalid service carrier script");
  // A carrier whose payload the summary refuses is no carrier; ordinary rules then reject it.
  const Transaction bad = carrier(Bytes{'Z', 'A', 'V', 'I', 0x08, 0x02});
  EXPECT_FALSE(has_service_carrier(bad));
  EXPECT_EQ(rejection(bad), "Length");
  // A valid service carrier of the other kind must give an error here rather than an empty
  // deposit.
  EXPECT_EQ(direct_deposit_of(carrier(header_batch())).error().message(), "missing direct BTC deposit payload");
}

// Every single-byte change and every truncation of the carrier script classifies without a crash, and a
// changed script is never taken for the original publication unless it still parses as a batch.
TEST(ZaviTransaction, MutatedScriptsNeverCrash) {
  // The script is 90 bytes: OP_RETURN, OP_PUSHDATA1, the length 87, then the batch. Three flips
  // per byte, each funded and unfunded, make 540 transactions, so both the service path and the
  // ordinary rules see every damaged script.
  const Bytes good = ztx_op_return(header_batch());
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes bad = good;
      bad[i] ^= flip;
      for (bool funded : {false, true}) {
        CarrierTx s{{bad}};
        if (!funded) s.fee.reset();
        const Transaction tx = s.build();
        const ZaviEnvelope env = classify_zavi_transaction(tx);
        if (std::holds_alternative<HeaderPublication>(env)) {
          // A flip inside the 80 header bytes can leave a batch that still parses, so the loop
          // asks for agreement between the classifier and the predicate, not for a refusal.
          EXPECT_TRUE(is_valid_header_publication(tx));
        }
        (void)zavi_conflict_keys(tx, kNoKeys);
      }
    }
  }
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Transaction tx = carrier(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_FALSE(has_service_carrier(tx)) << n;
  }
}

namespace {

// A deposit message (tag 0x08) whose proof carries `deposit` as output 1 of a two-transaction block.
Bytes deposit_message(const Bytes& deposit) {
  // The block hash and branches are filler that proves nothing. Classification and key building
  // accept the message all the same, so the tests using it cover its encoding and its keys, not
  // the proof.
  Bytes m = {'Z', 'A', 'V', 'I', 0x08, 2};
  Bytes receiver(43, 0x01);
  receiver[42] = 0x00;  // a canonical field element
  m.insert(m.end(), receiver.begin(), receiver.end());
  put32(m, 1);
  put64(m, 50'000);
  put32(m, 1000);
  m.insert(m.end(), 32, 0xB0);  // block hash
  put32(m, 1);                  // index
  put32(m, 2);                  // count
  m.insert(m.end(), 32, 0xC1);  // deposit branch
  m.insert(m.end(), 32, 0xC2);  // coinbase branch
  Bytes coinbase;
  put32(coinbase, 1);
  coinbase.push_back(1);
  coinbase.insert(coinbase.end(), 32, 0x00);
  put32(coinbase, 0xFFFF'FFFF);
  // A four-byte input script: push two bytes, E8 03, then a zero. Read low byte first that is
  // 0x03E8 = 1000, the same number the message states before the block hash.
  coinbase.insert(coinbase.end(), {4, 0x02, 0xE8, 0x03, 0x00});
  put32(coinbase, 0xFFFF'FFFF);
  coinbase.push_back(1);
  put64(coinbase, 625'000'000);
  coinbase.push_back(22);
  coinbase.insert(coinbase.end(), {0x00, 0x14});
  coinbase.insert(coinbase.end(), 20, 0x33);
  put32(coinbase, 0);
  // Both transactions are preceded by a four-byte length, not Bitcoin's variable-length count, and
  // the deposit comes before the coinbase.
  put32(m, static_cast<std::uint32_t>(deposit.size()));
  m.insert(m.end(), deposit.begin(), deposit.end());
  put32(m, static_cast<std::uint32_t>(coinbase.size()));
  m.insert(m.end(), coinbase.begin(), coinbase.end());
  return m;
}

// A P2WPKH spend paying the reserve's P2WSH output 1, legacy or witness serialization.
Bytes segwit_deposit(bool with_witness) {
  Bytes b;
  put32(b, 2);
  if (with_witness) {
    // The marker 0x00 stands where a legacy transaction has its input count, followed by the flag
    // 0x01. Marker, flag and the witness stack are the only differences between the two forms: 125
    // bytes without them, 235 with them.
    b.push_back(0x00);
    b.push_back(0x01);
  }
  b.push_back(1);
  b.insert(b.end(), 32, 0x41);
  put32(b, 0);
  b.push_back(0);
  put32(b, 0xFFFF'FFFD);
  b.push_back(2);
  put64(b, 7'000);
  b.push_back(22);
  b.push_back(0x00);
  b.push_back(0x14);
  b.insert(b.end(), 20, 0x7E);
  // Output 1 pays 50'000, the amount deposit_message states; output 0 is there so that the index
  // is not trivially zero.
  put64(b, 50'000);
  b.push_back(34);
  b.push_back(0x00);
  b.push_back(0x20);
  b.insert(b.end(), 32, 0x5C);
  if (with_witness) {
    b.push_back(2);
    b.push_back(72);
    b.insert(b.end(), 72, 0x30);
    b.push_back(33);
    b.push_back(0x02);
    b.insert(b.end(), 32, 0x11);
  }
  put32(b, 0);
  return b;
}

}  // namespace

// The deposit's conflict key is the outpoint the crediting records: the txid of the witness-free
// serialization. A deposit message refuses the witness form, so no wtxid-keyed entry can exist.
TEST(ZaviTransaction, DepositConflictKeyIsTheCreditedOutpoint) {
  const Bytes legacy = segwit_deposit(false);
  const Bytes witness = segwit_deposit(true);
  // If both forms hashed alike, the checks below could not tell a txid key from a wtxid key.
  ASSERT_NE(platform::sha256d(legacy), platform::sha256d(witness));

  const Transaction tx = carrier(deposit_message(legacy));
  ASSERT_TRUE(has_service_carrier(tx)) << rejection(tx);
  auto keys = zavi_conflict_keys(tx, kNoKeys);
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  // Starts from the witness form on purpose: the outpoint must come out the same as for the legacy
  // bytes, which shows that the witness is left out of the hash.
  const BitcoinOutpoint credited = brelm_zavi::outpoint_from_raw_tx(witness, 1).value();
  EXPECT_EQ(*keys, std::vector{ZaviConflictKey::outpoint(credited)});
  Hash32 display = platform::sha256d(legacy);
  // The outpoint holds the txid in display order, the reverse of the raw double SHA-256. Comparing
  // without this step would fail.
  std::reverse(display.begin(), display.end());
  EXPECT_EQ(credited.txid, display);

  EXPECT_FALSE(zavi_conflict_keys(carrier(deposit_message(witness)), kNoKeys).ok());

  // Legacy-form bytes that read as no transaction (the deposit message takes them) still name the outpoint
  // of their double SHA-256; the proof check, not the key, refuses them.
  Bytes unreadable(80, 0x01);
  // Makes sure the bytes really are unreadable as a transaction. Byte 4 is 0x01, not the witness
  // marker 0x00, so they still count as legacy form and the message accepts them.
  ASSERT_FALSE(brelm_zavi::bitcoin_txid(unreadable).ok());
  const Transaction odd = carrier(deposit_message(unreadable));
  ASSERT_TRUE(has_service_carrier(odd)) << rejection(odd);
  auto odd_keys = zavi_conflict_keys(odd, kNoKeys);
  ASSERT_TRUE(odd_keys.ok()) << odd_keys.error().message();
  Hash32 odd_id = platform::sha256d(unreadable);
  std::reverse(odd_id.begin(), odd_id.end());
  EXPECT_EQ(*odd_keys, std::vector{ZaviConflictKey::outpoint(BitcoinOutpoint{odd_id, 1})});
}
