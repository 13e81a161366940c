// Writes the seed corpus fuzz/corpus/<target>/ from the libraries' own encoders, so every target starts
// from valid inputs. Run once after a format change: brelm_fuzz_seeds <source dir>/fuzz/corpus
// (built on request: ninja brelm_fuzz_seeds). Deterministic: the same build writes the same files.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "age/protocol.hpp"
#include "age/x25519.hpp"
#include "brelm_compact_header/compact_header.hpp"
#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/block/genesis.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/key_strings.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_script/opcode.hpp"
#include "dravo_script/pattern.hpp"
#include "dravo_transparent/address.hpp"
#include "norla_network/protocol/external/codec.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "norlad/config/norlad_config.hpp"
#include "platform/bip32.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Generates starting inputs for the fuzz targets and writes each to a directory named after its
// target. main sets this root first, then runs the chain, network, text and age groups, which all
// write through put. Each seed must follow the byte layout its target expects, including any
// leading selector bytes, or the target reads it as something else. An encoder that refuses a
// value either skips that seed or ends the run, depending on the call.
fs::path root;

// Creates the directory when needed and truncates an existing file, so a repeated target and name
// keeps only the last content.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(root / target);
  std::ofstream f(root / target / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Stores just the characters; the terminating NUL of a literal is not part of the view.
void put(const std::string& target, const std::string& name, std::string_view text) {
  put(target, name, Bytes(text.begin(), text.end()));
}

// Unlocking and locking scripts that run past the parser: a pay-to-script-hash 1-of-1 multisig spend with
// a DER-shaped signature, a lock-time check and oversized and truncated pushes. The first byte is the
// unlocking script's length, the second the flags divided by 3 (see the script target).
void script_spend_seeds() {
  namespace ds = dravo_script;
  const auto push = [](Bytes& out, const Bytes& data) { ds::serialize_opcode(*ds::push_value_from_slice(data), out); };
  const auto seed = [](const std::string& name, std::uint8_t flags3, const Bytes& sig, const Bytes& lock) {
    // The script target takes the first byte modulo (input size - 1) as the split. For the
    // multisig seed the unlocking script is 111 bytes and the locking script 23, so the input is
    // 136 bytes and 111 % 135 stays 111. The length must fit in one byte, so an unlocking script
    // may not exceed 255 bytes.
    Bytes b{static_cast<std::uint8_t>(sig.size()), flags3};
    b.insert(b.end(), sig.begin(), sig.end());
    b.insert(b.end(), lock.begin(), lock.end());
    put("script", name, b);
  };
  Bytes key{0x02};
  key.insert(key.end(), 32, 0x33);
  Bytes redeem{ds::op::OP_1};
  push(redeem, key);
  redeem.insert(redeem.end(), {ds::op::OP_1, ds::op::OP_CHECKMULTISIG});
  // The sequence length 0x44 is 68: two integers, each with a 2-byte header and 32 bytes of value.
  // Both values start with a clear top bit, so they are positive without padding, and 0x22 keeps S
  // in the low half that LOW_S demands.
  Bytes der{0x30, 0x44, 0x02, 0x20};
  der.insert(der.end(), 32, 0x11);
  der.insert(der.end(), {0x02, 0x20});
  der.insert(der.end(), 32, 0x22);
  der.push_back(0x01);  // SIGHASH_ALL
  // OP_CHECKMULTISIG pops one item more than it uses, and this empty push supplies it.
  Bytes sig{ds::op::OP_0};
  push(sig, der);
  // The redeem script goes last because pay-to-script-hash hashes the top stack item and then runs
  // it.
  push(sig, redeem);
  const auto h = platform::hash160(redeem);
  Bytes lock{ds::op::OP_HASH160};
  push(lock, Bytes(h.begin(), h.end()));
  lock.push_back(ds::op::OP_EQUAL);
  // The target multiplies the flag byte by 3, so 1 gives 3 (1 + 2) and 3 gives 9 (1 + 8). Only
  // flag sets whose value is a multiple of 3 can be expressed.
  seed("p2sh_multisig_strict", 0x01, sig, lock);  // P2SH | STRICTENC
  seed("p2sh_multisig_low_s", 0x03, sig, lock);   // P2SH | LOW_S

  Bytes lock_time;
  // Little-endian 4294967295; without the final zero byte the top bit would be read as a minus
  // sign. Lock-time checks accept such 5-byte numbers.
  push(lock_time, {0xff, 0xff, 0xff, 0xff, 0x00});
  seed("lock_time", 0xab, lock_time, {ds::op::OP_CHECKLOCKTIMEVERIFY, ds::op::OP_DROP, ds::op::OP_1});  // P2SH | CHECKLOCKTIMEVERIFY

  // The push length 0x0209 is 521, one byte above the 520-byte element limit. It sits in a branch
  // that OP_0 skips, since the limit holds there too.
  Bytes oversized{ds::op::OP_0, ds::op::OP_IF, ds::op::OP_PUSHDATA2, 0x09, 0x02};
  oversized.insert(oversized.end(), 521, 0x55);
  oversized.insert(oversized.end(), {ds::op::OP_ENDIF, ds::op::OP_1});
  seed("oversized_push", 0x40, {}, oversized);  // MINIMALDATA | DISCOURAGE_UPGRADABLE_NOPS
  // The push announces 5 bytes but only 2 follow, so the last OP_CHECKSIG byte is push data and
  // parsing fails after the first one.
  seed("truncated_push", 0x00, {},
       {ds::op::OP_CHECKSIG, ds::op::OP_PUSHDATA4, 0x05, 0x00, 0x00, 0x00, 0xaa, ds::op::OP_CHECKSIG});
}

// Must match relay_codec in fuzz/targets.cpp, so that the targets read the seeds with the same
// version and compact-block setting they were written with.
norla_network::Codec relay_codec() {
  norla_network::Codec c;
  c.set_compact_blocks(true);
  c.set_version(170190);
  return c;
}

void chain_seeds() {
  namespace tx = norla_chain::transaction;
  const auto mixed = chain_test::mixed_block(6);
  const auto transparent = chain_test::transparent_block(2);
  put("block", "mixed", norla_chain::block::block_to_bytes(mixed));
  put("block", "transparent", norla_chain::block::block_to_bytes(transparent));
  int i = 0;
  for (const auto& t : mixed.transactions) {
    // The transaction targets take this byte modulo 12 as the branch, so the enumerator's value
    // must be below 12 to arrive unchanged.
    Bytes b{static_cast<std::uint8_t>(norla_chain::parameters::BranchId::Nu6)};
    const auto body = tx::transaction_to_bytes(*t).bytes();
    b.insert(b.end(), body.begin(), body.end());
    put("transaction", "tx" + std::to_string(i), b);
    put("transaction_lib", "tx" + std::to_string(i), b);
    ++i;
  }
  for (const auto& [name, g] : {std::pair{"brelm_genesis", norla_chain::block::brelm_genesis_block()},
                                std::pair{"regtest_genesis", norla_chain::block::regtest_genesis_block()}}) {
    const auto bytes = norla_chain::block::block_to_bytes(*g);
    put("block", name, bytes);
    // Guards the header copy below, which would run past the end of a shorter block.
    if (bytes.size() >= brelm_compact_header::kFullHeaderBytes) {
      const Bytes header(bytes.begin(), bytes.begin() + brelm_compact_header::kFullHeaderBytes);
      put("compact_header", std::string(name) + "_full", header);
      // The target tries both directions: the full header feeds the encoder and the compact form
      // the decoder. A header that has no compact form gets no second seed.
      if (auto compact = brelm_compact_header::compact_header_encode(header)) {
        put("compact_header", std::string(name) + "_compact", *compact);
      }
    }
  }
  namespace backup = norla_state::service::non_finalized_state::backup;
  put("state_backup", "block", backup::encode_backup_block(transparent, backup::DeferredChange{}));
}

void network_seeds() {
  namespace msg = norla_network::msg;
  // Shared by the block message and the tx body at the end, which takes the transaction at index 1
  // and so needs at least two.
  const auto block = std::make_shared<const norla_chain::block::Block>(chain_test::transparent_block(2));
  // Each name doubles as the seed's file name and as the suffix of its net_body_ target, so it has
  // to equal the wire command.
  const std::vector<std::pair<std::string, norla_network::Message>> messages = {
      {"ping", msg::Ping{7}},
      {"pong", msg::Pong{7}},
      {"verack", msg::Verack{}},
      {"getaddr", msg::GetAddr{}},
      {"mempool", msg::Mempool{}},
      {"block", msg::Block{block}},
      {"sendcmpct", msg::SendCompact{true, 1}},
      {"reject", msg::Reject{"tx", norla_network::RejectReason::Invalid, "bad-txns", std::nullopt}},
      {"addr", msg::Addr{}},
      {"getblocks", msg::GetBlocks{{norla_chain::block::Hash{}}, std::nullopt}},
      {"getheaders", msg::GetHeaders{{norla_chain::block::Hash{}}, norla_chain::block::Hash{}}},
      {"inv", msg::Inv{}},
      {"getdata", msg::GetData{}},
      {"notfound", msg::NotFound{}},
      {"headers", msg::Headers{}},
      {"filterload", msg::FilterLoad{Bytes(8, 0x5a), 3, 7, 1}},
      {"filteradd", msg::FilterAdd{Bytes(20, 0x11)}},
      {"filterclear", msg::FilterClear{}},
  };
  auto c = relay_codec();
  Bytes all;
  for (const auto& [name, m] : messages) {
    Bytes frame;
    // A message the codec will not send is left out of the combined stream as well.
    if (!c.encode(m, frame).ok()) continue;
    put("net_frame", name, frame);
    // At most 18 frames end up back to back, well within the 64 decode rounds of the net_frame
    // target.
    all.insert(all.end(), frame.begin(), frame.end());
    norla_chain::VecWriter w;
    // The body targets get the command from their own name, so their input has no frame header.
    if (c.write_body(m, w).ok()) put("net_body_" + name, "valid", w.bytes());
  }
  put("net_frame", "several", all);
  // Bodies without a simple value to write start from small hand-made forms.
  for (const char* name : {"version", "addrv2", "pblhistory1", "cmpctblock", "getblocktxn", "blocktxn"}) {
    Bytes small = {0x01};
    small.insert(small.end(), 32, 0x00);
    put(std::string("net_body_") + name, "small", small);
    put(std::string("net_body_") + name, "empty", Bytes{});
  }
  // Unlike the transaction target's seeds, a tx body carries no leading branch byte.
  put("net_body_tx", "valid", norla_chain::transaction::transaction_to_bytes(*block->transactions[1]).bytes());
}

void text_seeds() {
  put("json", "object", R"({"a":[1,2.5e-3,"x\u00e9",true,null],"b":{"c":0.00000000}})");
  put("rpc_request", "single", R"({"jsonrpc":"2.0","id":1,"method":"echo","params":[1,"two",{"3":4}]})");
  // Covers a call with a string id, a notification without an id, a method the target's handler
  // does not know, and an element that is not an object.
  put("rpc_request", "batch", R"([{"jsonrpc":"2.0","id":"a","method":"echo"},{"jsonrpc":"2.0","method":"echo"},)"
                              R"({"jsonrpc":"2.0","id":2,"method":"nope"},5])");
  put("rpc_request", "v1", R"({"id":null,"method":"echo","params":[]})");
  const auto cfg = norlad::config::NorladConfig{}.to_toml();
  if (cfg.ok()) put("config_toml", "defaults", cfg.value());
  put("config_toml", "small", "[network]\nlisten_addr = \"127.0.0.1:8233\"\n[rpc]\nlisten_addr = \"127.0.0.1:8232\"\n");

  const auto net = dravo_keys::WalletNetwork::test();
  const auto usk = dravo_keys::usk_from_seed(net, Bytes(32, 0x21), 0).value();
  const auto ufvk = dravo_keys::usk_to_ufvk(usk);
  dravo_keys::UnifiedAddress ua;
  // Only two receivers are set, Tesmara and transparent. The dereference relies on the derived
  // viewing key having a Tesmara part.
  ua.tesmara = ufvk.tesmara->address_at(tesmara::DiversifierIndex::from_u64(0), tesmara::TesmaraKeyScope::External);
  ua.transparent = dravo_transparent::TransparentAddress::public_key_hash({});
  put("address_string", "unified", dravo_keys::encode_address_string(ua, net));
  put("address_string", "ufvk", dravo_keys::encode_ufvk_for_network(ufvk, net, dravo_address::Revision::R2).value());
  put("address_string", "uivk",
      dravo_keys::encode_uivk_for_network(dravo_keys::ufvk_to_uivk(ufvk), net, dravo_address::Revision::R0).value());
  put("address_string", "p2sh",
      dravo_keys::encode_address_for_network(dravo_transparent::TransparentAddress::script_hash({}), net));
  // The memo aGk is unpadded Base64 for "hi", and %20 makes the label "a b".
  put("address_string", "uri", "dravo:?address=" + dravo_keys::encode_address_string(ua, net) +
                                   "&amount=1.5&memo=aGk&label=a%20b");
  // The prefix has to be one of the two that the key_string target tries.
  put("key_string", "velmont_extsk", dravo_keys::encode_extended_spending_key("secret-extended-key-test", usk.velmont));

  // Locking scripts: pay-to-public-key-hash, pay-to-script-hash, a 1-of-2 multisig and an OP_RETURN.
  Bytes p2pkh = {0x00, 0x01, 0x76, 0xa9, 0x14};
  p2pkh.insert(p2pkh.end(), 20, 0x11);
  p2pkh.insert(p2pkh.end(), {0x88, 0xac});
  put("script", "p2pkh", p2pkh);
  Bytes p2sh = {0x00, 0x01, 0xa9, 0x14};
  p2sh.insert(p2sh.end(), 20, 0x22);
  p2sh.push_back(0x87);
  put("script", "p2sh", p2sh);
  // The unlocking script is the next 2 bytes, both OP_0: the extra item and an empty signature.
  // The locking script then runs from 0x51 (OP_1) through two 33-byte key pushes to 0x52 0xae
  // (OP_2 OP_CHECKMULTISIG).
  Bytes multisig = {0x02, 0x01, 0x00, 0x00, 0x51, 0x21, 0x02};
  multisig.insert(multisig.end(), 32, 0x33);
  multisig.insert(multisig.end(), {0x21, 0x03});
  multisig.insert(multisig.end(), 32, 0x44);
  multisig.insert(multisig.end(), {0x52, 0xae});
  put("script", "multisig", multisig);
  put("script", "op_return", Bytes{0x00, 0x00, 0x6a, 0x04, 'b', 'r', 'l', 'm'});
  script_spend_seeds();
  // The target derives its policy-container flag from the low bit of the first byte, so 0x02
  // passes false.
  put("key_bytes", "policy", Bytes{0x02, 0x01, 0x00, 0x02, 0x21, 0x02, 0x55, 0x55});
}

// The identity is not saved, as the age targets open their input without one.
void age_seeds() {
  const auto id = age::X25519Identity::generate();
  auto recipient = id.to_public();
  age::Recipient* rs[] = {&recipient};
  const Bytes plain = {'h', 'e', 'l', 'l', 'o'};
  // The last argument selects the form: false gives the binary file for age_header, true the text
  // armor for age_armor.
  if (auto f = age::encrypt(plain, rs, false); f.ok()) put("age_header", "x25519", f.value());
  if (auto f = age::encrypt(plain, rs, true); f.ok()) put("age_armor", "x25519", f.value());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brelm_fuzz_seeds <corpus dir>\n");
    return 2;
  }
  root = argv[1];
  chain_seeds();
  network_seeds();
  text_seeds();
  age_seeds();
  return 0;
}
