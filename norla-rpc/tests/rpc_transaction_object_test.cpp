/*
 * Checks the exact JSON text of transaction objects and transaction outputs. Most tests take the
 * TransactionData of spend_data, change or extend it, and pass it to object_json, which fills a
 * TransactionObject by hand and returns what it writes; others call the builder functions in
 * norla_rpc::chain or write_tx_out directly. The checks mostly search for long fragments of that
 * text, so key order, number spelling and byte order of hashes all count.
 */
#include <gtest/gtest.h>

#include "norla_rpc/methods/chain/transaction_object.hpp"
#include "norla_rpc/methods/types/transaction_object.hpp"

using namespace norla_rpc;
namespace tx = norla_chain::transaction;

namespace {

// The transaction object keeps only a pointer to its network, so object_json needs one that
// outlives the call. The local static gives the same address for the whole run.
const norla_chain::parameters::Network& mainnet() {
  static const auto n = norla_chain::parameters::Network::mainnet();
  return n;
}

// 3 + 20 + 2 = 25 bytes, which later shows as "lock:25". The middle bytes count up from 00 to 13
// hex, so a reversed or shifted script would not match the expected hex.
std::vector<std::uint8_t> p2pkh_script() {
  std::vector<std::uint8_t> s = {0x76, 0xa9, 0x14};
  for (int i = 0; i < 20; ++i) s.push_back(static_cast<std::uint8_t>(i));
  s.push_back(0x88);
  s.push_back(0xac);
  return s;
}

// Fills the fields in the order they depend on each other: the transaction first, then the txid
// from its hash. The tweak runs last before writing, so it can override whatever was set here.
std::string object_json(const tx::TransactionData& d, std::function<void(TransactionObject&)> tweak = {}) {
  TransactionObject o;
  o.tx = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(d));
  o.txid = o.tx->hash();
  o.network = &mainnet();
  // Stands in for real disassembly: the prefix tells which flag the writer passed and the number
  // tells how many script bytes arrived. A two-byte input script thus gives "sig:2".
  o.assembly = [](std::span<const std::uint8_t> s, bool sighash) {
    return std::string(sighash ? "sig:" : "lock:") + std::to_string(s.size());
  };
  // The default argument is an empty std::function, and calling that would throw
  // std::bad_function_call.
  if (tweak) tweak(o);
  JsonWriter w;
  o.write(w);
  return std::move(w).take();
}

// One input and two outputs, the second with zero value and a data script. The transparent bundle
// is set for whatever version is asked, and tests rely on that when they dereference it.
tx::TransactionData spend_data(tx::TxVersion v) {
  tx::TransactionData d;
  d.version = v;
  d.lock_time = 7;
  d.expiry_height = 9;
  tx::TransparentBundle t;
  tx::TxIn in;
  // Only the first byte is set. Hashes are printed last byte first, so this one ends the text,
  // after 62 zeros.
  in.prevout.hash[0] = 0xee;
  in.prevout.index = 1;
  in.script_sig = {0x01, 0x02};
  in.sequence = 0xffffffff;
  t.vin.push_back(in);
  tx::TxOut out;
  out.value = 150000000;
  out.script_pubkey = p2pkh_script();
  t.vout.push_back(out);
  tx::TxOut data;
  data.value = 0;
  data.script_pubkey = {0x6a, 0x01, 0x00};
  t.vout.push_back(data);
  d.transparent_bundle = t;
  return d;
}

}  // namespace

TEST(RpcTransactionObject, ScriptTypes) {
  // Braces make this a vector holding the single value 33, not 33 elements. It is the push length
  // for the 0x02 byte and the 32 bytes added next; the closing 0xac brings the script to 35 bytes.
  std::vector<std::uint8_t> pubkey = {33};
  pubkey.push_back(0x02);
  for (int i = 0; i < 32; ++i) pubkey.push_back(static_cast<std::uint8_t>(i + 1));
  pubkey.push_back(0xac);
  struct Case {
    std::vector<std::uint8_t> script;
    const char* type;
  };
  std::vector<std::uint8_t> p2sh = {0xa9, 0x14};
  for (int i = 0; i < 20; ++i) p2sh.push_back(0);
  p2sh.push_back(0x87);
  const Case cases[] = {
      {p2pkh_script(), "pubkeyhash"}, {p2sh, "scripthash"}, {{0x6a, 0x01, 0x00}, "nulldata"},
      {pubkey, "pubkey"},             {{0x4c}, "nonstandard"}, {{0x51}, "nonstandard"},
  };
  for (const auto& c : cases) EXPECT_EQ(script_type_name(c.script), c.type);
  JsonWriter w;
  // A bare public key script has a type name but gets neither reqSigs nor addresses, unlike the
  // pubkeyhash output in VersionOneSpend.
  write_script_pub_key(w, pubkey, mainnet(), {});
  EXPECT_EQ(w.str().find("reqSigs"), std::string::npos);
  EXPECT_EQ(w.str().find("addresses"), std::string::npos);
}

TEST(RpcTransactionObject, VersionOneSpend) {
  const std::string j = object_json(spend_data(tx::TxVersion::mulvec(1)));
  auto v = parse_json(j);
  ASSERT_TRUE(v.ok()) << v.error().message();
  // Keys are gathered in document order and compared as a whole list, so an added, lost or moved
  // key fails. The expiry height of 9 set in spend_data has no key for version 1, and unset block
  // fields have none either.
  std::vector<std::string> keys;
  for (const auto& [k, _] : v->object) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"hex", "vin", "vout", "vShieldedSpend", "vShieldedOutput", "vjoinsplit", "tesmara",
                                            "valueBalance", "valueBalanceDrib", "size", "txid", "cravensoleed", "version",
                                            "locktime"}));
  EXPECT_NE(j.find(R"("vin":[{"txid":")" + std::string(62, '0') + R"(ee","vout":1,"scriptSig":{"asm":"sig:2","hex":"0102"},"sequence":4294967295}])"),
            std::string::npos);
  // The fragment stops at the opening quote of the address, so the address text itself is not
  // checked. 150000000 drib is written as 1.5.
  EXPECT_NE(j.find(R"({"value":1.5,"valueDrib":150000000,"n":0,"scriptPubKey":{"asm":"lock:25","hex":"76a914000102030405060708090a0b0c0d0e0f1011121388ac","reqSigs":1,"type":"pubkeyhash","addresses":[")"),
            std::string::npos);
  EXPECT_NE(j.find(R"({"value":0.0,"valueDrib":0,"n":1,"scriptPubKey":{"asm":"lock:3","hex":"6a0100","type":"nulldata"}})"),
            std::string::npos);
  // The tesmara section and both balances are written as empty or zero even though the transaction
  // has no such bundle.
  EXPECT_NE(j.find(R"("tesmara":{"actions":[],"valueBalance":0.0,"valueBalanceDrib":0},"valueBalance":0.0,"valueBalanceDrib":0,)"),
            std::string::npos);
  EXPECT_NE(j.find(R"("cravensoleed":false,"version":1,"locktime":7})"), std::string::npos);
}

TEST(RpcTransactionObject, LaterVersionsAndBlockContext) {
  struct Case {
    tx::TxVersion v;
    const char* group;
    bool authdigest;
  };
  // The three versions differ in group id, and only the v5 object carries an authdigest.
  const Case cases[] = {{tx::TxVersion::v3(), "03c48270", false},
                        {tx::TxVersion::v4(), "892f2085", false},
                        {tx::TxVersion::v5(), "26a7270a", true}};
  for (const auto& c : cases) {
    const std::string j = object_json(spend_data(c.v));
    // The closing brace in the fragment makes expiryheight the last key when no block fields are
    // set.
    EXPECT_NE(j.find(std::string(R"("versiongroupid":")") + c.group + R"(","locktime":7,"expiryheight":9})"), std::string::npos) << j;
    EXPECT_EQ(j.find("authdigest") != std::string::npos, c.authdigest) << c.group;
    EXPECT_NE(j.find(R"("cravensoleed":true)"), std::string::npos);
  }
  std::array<std::uint8_t, 32> bh{};
  bh[0] = 0x0b;
  // Sets what is known only once a block and the spent outputs are at hand. There is one spent
  // output entry, matching the single input.
  const std::string j = object_json(spend_data(tx::TxVersion::v5()), [&](TransactionObject& o) {
    o.in_active_chain = true;
    o.height = 5;
    o.confirmations = 2;
    o.fee_drib = 1000;
    o.block_time = 1700000000;
    o.block_hash = bh;
    o.spent_outputs = {SpentOutputInfo{250000000, "t1x", PrevOutput{true, 3, 250000000, p2pkh_script()}}};
  });
  // The expected prefix is exactly 30 characters long, so this also shows that in_active_chain
  // comes before hex.
  EXPECT_EQ(j.substr(0, 30), R"({"in_active_chain":true,"hex":)");
  // A fee of 1000 drib is 1000 / 100000000 = 0.00001, written without an exponent.
  EXPECT_NE(j.find(R"("height":5,"confirmations":2,"fee":0.00001,"vin":)"), std::string::npos);
  EXPECT_NE(j.find(R"("sequence":4294967295,"value":2.5,"valueSat":250000000,"address":"t1x","prevout":{"generated":true,"height":3,"value":2.5,"scriptPubKey":{)"),
            std::string::npos);
  // The one block_time value appears twice: as time before the txid, and as blocktime at the very
  // end.
  EXPECT_NE(j.find(R"("time":1700000000,"txid":)"), std::string::npos);
  EXPECT_NE(j.find(R"(,"blockhash":")" + std::string(62, '0') + R"(0b","blocktime":1700000000})"), std::string::npos);

  // A coinbase input has the short form.
  auto cb = spend_data(tx::TxVersion::v5());
  // An all-zero hash with index 0xffffffff marks a coinbase input. The script bytes 01 02 from
  // spend_data remain and now appear under the coinbase key.
  cb.transparent_bundle->vin[0].prevout = tx::RawOutPoint{{}, 0xffffffff};
  EXPECT_NE(object_json(cb).find(R"("vin":[{"coinbase":"0102","sequence":4294967295}])"), std::string::npos);
}

TEST(RpcTransactionObject, ShieldedSections) {
  auto d = spend_data(tx::TxVersion::v4());
  tx::VelmontBundle vb;
  tx::OutputDescription o;
  // Every marked array gets its own value in byte 0 only, so the expected text shows both which
  // field was written and in which byte order.
  o.cv[0] = 0xc1;
  o.cmu[0] = 0xc2;
  o.ephemeral_key[0] = 0xc3;
  vb.shielded_outputs.push_back(o);
  tx::SpendDescription sp;
  sp.cv[0] = 0xe1;
  sp.anchor[0] = 0xe2;
  vb.shielded_spends.push_back(sp);
  vb.value_balance = -150000000;
  vb.binding_sig[0] = 0xb1;
  d.velmont_bundle = vb;
  tx::MulvecBundle mb;
  tx::JoinSplit js;
  js.vpub_old = 1;
  js.anchor[0] = 0xa1;
  js.proof.assign(tx::kGrothProofSize, 0);
  mb.joinsplits.push_back(js);
  mb.joinsplit_pubkey[0] = 0xd1;
  mb.joinsplit_sig[0] = 0xd2;
  d.mulvec_bundle = mb;
  const std::string j = object_json(d);
  // Builds the expected text of a 32-byte array printed last byte first: 31 zero bytes, then the
  // byte that was set at index 0.
  auto rev = [](const char* first) { return std::string(62, '0') + first; };
  // Velmont value commitments are shown reversed like the anchor and the other hashes.
  EXPECT_NE(j.find(R"("vShieldedSpend":[{"cv":")" + rev("e1") + R"(","anchor":")" + rev("e2") +
                   R"(","nullifier":")"),
            std::string::npos);
  EXPECT_NE(j.find(R"("vShieldedOutput":[{"cv":")" + rev("c1") + R"(","cmu":")" + rev("c2") + R"(","ephemeralKey":")" + rev("c3") +
                   R"(","encCiphertext":")"),
            std::string::npos);
  // One drib is written as 1e-8, while zero keeps its decimal point as 0.0.
  EXPECT_NE(j.find(R"("vjoinsplit":[{"vpub_old":1e-8,"vpub_oldDrib":1,"vpub_new":0.0,"vpub_newDrib":0,"anchor":")" + rev("a1") + "\""),
            std::string::npos);
  EXPECT_NE(j.find(R"("bindingSig":"b1)"), std::string::npos);
  // The joinsplit public key is reversed, but the signature beside it, like bindingSig above,
  // starts with its first stored byte.
  EXPECT_NE(j.find(R"("joinSplitPubKey":")" + rev("d1") + R"(","joinSplitSig":"d2)"), std::string::npos);
  EXPECT_NE(j.find(R"("valueBalance":-1.5,"valueBalanceDrib":-150000000,"size":)"), std::string::npos);

  auto v5 = spend_data(tx::TxVersion::v5());
  tx::Action a;
  a.cv_net[0] = 0x11;
  // Spends are left at the default and show up as false. The cross-address flag is set as well,
  // yet the flags object below holds just two keys.
  tx::Flags flags;
  flags.outputs_enabled = true;
  flags.cross_address_enabled = true;
  tx::Bytes32 anchor{};
  anchor[0] = 0xab;
  auto bundle = tx::ActionBundle::from_parts({a}, flags, 5, anchor, {0x01, 0x02}, tx::Bytes64{}, tx::ActionPool::Tesmara, 1);
  ASSERT_TRUE(bundle);
  v5.tesmara_bundle = *bundle;
  const std::string t = object_json(v5);
  // Here the action's cv starts with byte 0, in contrast to the reversed Velmont cv above.
  EXPECT_NE(t.find(R"("tesmara":{"actions":[{"cv":"11)"), std::string::npos);
  EXPECT_NE(t.find(R"("valueBalance":5e-8,"valueBalanceDrib":5,"flags":{"enableOutputs":true,"enableSpends":false},"anchor":")" +
                   rev("ab") + R"(","proof":"0102","bindingSig":")"),
            std::string::npos);
  EXPECT_EQ(t.find("\"harvenel\""), std::string::npos);
}

// With no transparent inputs or outputs the fee comes from the shielded balance alone, here 1000
// drib.
TEST(RpcTransactionObject, FeeOfATransactionWithoutTransparentInputs) {
  tx::TransactionData d;
  d.version = tx::TxVersion::v4();
  tx::VelmontBundle vb;
  vb.shielded_spends.push_back(tx::SpendDescription{});
  vb.value_balance = 1000;
  d.velmont_bundle = vb;
  const auto t = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(d));
  auto o = norla_rpc::chain::build_transaction_object(t, {}, mainnet(), t->hash());
  // No outpoints need looking up, so even an empty set of known outputs is enough.
  EXPECT_TRUE(norla_rpc::chain::all_outpoints_known(*t, {}));
  norla_rpc::chain::add_spent_output_details(o, *t, {});
  EXPECT_TRUE(o.spent_outputs.empty());
  EXPECT_EQ(o.fee_drib, std::optional<std::int64_t>(1000));
}

TEST(RpcTransactionObject, ShowsTheCallersId) {
  const auto t = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(spend_data(tx::TxVersion::v4())));
  // An id unlike the transaction's own hash proves that the object shows the id it was given. Byte
  // 31 is set, so in reversed text it comes first.
  tx::Hash id{};
  id.bytes[31] = 0x01;
  JsonWriter w;
  norla_rpc::chain::build_transaction_object(t, {}, mainnet(), id).write(w);
  EXPECT_NE(std::move(w).take().find(R"("txid":"01)" + std::string(62, '0') + R"(")"), std::string::npos);
}

TEST(RpcTransactionObject, TxOutResult) {
  JsonWriter spent;
  write_tx_out(spent, std::nullopt, mainnet(), {});
  EXPECT_EQ(spent.str(), "null");
  JsonWriter w;
  // With an empty assembly callback the asm text is empty. A lone 6a byte already counts as
  // nulldata.
  write_tx_out(w, TxOutInfo{"bb", 3, 50000000, {0x6a}, 4, true}, mainnet(), {});
  EXPECT_EQ(w.str(),
            R"({"bestblock":"bb","confirmations":3,"value":0.5,"scriptPubKey":{"asm":"","hex":"6a","type":"nulldata"},"version":4,"coinbase":true})");
}
