#include "targets.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "age/armor.hpp"
#include "age/protocol.hpp"
#include "age_core/format.hpp"
#include "age_core/io.hpp"
#include "age_core/primitives.hpp"
#include "brelm_compact_header/compact_header.hpp"
#include "brelm_token_primitives/token_keys.hpp"
#include "brelm_token_primitives/witness_tree.hpp"
#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_token_primitives/deposit_right_keys.hpp"
#include "brelm_token_primitives/deposit_right_proof.hpp"
#include "brelm_zavi/deposit_keys.hpp"
#include "brelm_zavi/service_carrier.hpp"
#include "platform/sha256.hpp"
#include "zavi_engine/light.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/session.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/activity.hpp"
#include "zavi_engine/private_scan.hpp"
#include "zavi_engine/public_receipts.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/envelope.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/private_payment.hpp"
#include "dravo_address/parse.hpp"
#include "dravo_address/unified.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/key_strings.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_note_encryption/batch.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_script/assembly.hpp"
#include "dravo_script/interpreter.hpp"
#include "dravo_script/pattern.hpp"
#include "dravo_script/script.hpp"
#include "dravo_script/solver.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/multisig.hpp"
#include "dravo_transparent/script.hpp"
#include "dravo_client_backend/output_info.hpp"
#include "dravo_client_backend/data_api/low_level/transparent_output.hpp"
#include "drp321/drp321.hpp"
#include "tesmara/dummy.hpp"
#include "ternak/point.hpp"
#include "velmont_crypto/drp32.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_network/protocol/external/codec.hpp"
#include "norla_rpc/envelope.hpp"
#include "norla_rpc/json.hpp"
#include "norla_script/script.hpp"
#include "pcdt/pcdt.hpp"
#include "dravo_client_backend/data_api/wallet/pcdt/metadata.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_encoding.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/legacy_tree.hpp"
#include "dravo_client_sqlite/wallet/transparent/key_utils.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "norla_state/service/non_finalized_state/backup/brelm.hpp"
#include "norlad/config/norlad_config.hpp"
#include "kirrow_core/application/entry_point.hpp"
#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_chain/conversions.hpp"
#include "kirrow_chain/validator_rpc.hpp"
#include "norla_rpc/indexer_client/client.hpp"
#include "platform/base64.hpp"
#include "platform/jsonrpc/http_server.hpp"
#include "kirrow_core/database/memo_parameter.hpp"
#include "kirrow_core/json_rpc/send_request.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "kirrow_core/json_rpc/signed_message.hpp"
#include "kirrow_core/keystore/bip39.hpp"
#include "kirrow_core/keystore/errors.hpp"
#include "kirrow_core/json_rpc/pcdt_common.hpp"

namespace brelm_fuzz {

void fuzz_check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

namespace {

std::string_view as_text(Input in) { return {reinterpret_cast<const char*>(in.data()), in.size()}; }

// ---- blocks and transactions ----

void block(Input in) {
  using namespace norla_chain::block;
  auto seq = block_from_bytes(in);
  // The slice reader takes the parallel path; it must agree with the sequential one.
  norla_chain::SliceReader r(in);
  auto fast = read_block_from_slice(r);
  if (seq.ok()) {
    fuzz_check(fast.ok(), "a block the sequential reader takes is refused by the slice reader");
    const auto bytes = block_to_bytes(seq.value());
    fuzz_check(block_to_bytes(fast.value()) == bytes, "the two block readers read different blocks");
    auto again = block_from_bytes(bytes);
    fuzz_check(again.ok() && block_to_bytes(again.value()) == bytes, "a written block does not read back");
  }
}

void transaction(Input in) {
  if (in.empty()) return;
  // First byte: the branch the pre-V5 versions are read under; the rest is the transaction.
  const auto branch_index = static_cast<std::uint8_t>(in[0] % 12);
  const Input body = in.subspan(1);
  norla_chain::SliceReader r(body);
  auto node = norla_chain::transaction::read_transaction(r, static_cast<norla_chain::parameters::BranchId>(branch_index));
  (void)norla_chain::transaction::read_chain_transaction(body);
  if (node.ok()) (void)norla_script::legacy_sigop_count(node.value());
  // Differential: the wallet-side library checks more (curve points, proofs' encodings) than the node's
  // format layer, so a transaction it reads, the node reads too, to the same bytes.
  const Input used = node.ok() ? body.first(r.position()) : body;
  auto lib = dravo_primitives::read_transaction(used, static_cast<dravo_primitives::BranchId>(branch_index));
  if (!lib.ok()) return;
  fuzz_check(node.ok(), "dravo_primitives reads a transaction that norla-chain refuses");
  auto lib_bytes = dravo_primitives::transaction_to_bytes(lib.value().data());
  const auto node_bytes = norla_chain::transaction::transaction_to_bytes(node.value()).bytes();
  fuzz_check(lib_bytes.ok() && lib_bytes.value() == node_bytes,
             "norla-chain and dravo_primitives write the same transaction differently");
}

// The wallet-side reader alone: whatever it takes, it writes back and reads again.
void transaction_lib(Input in) {
  if (in.empty()) return;
  const auto branch = static_cast<dravo_primitives::BranchId>(in[0] % 12);
  auto tx = dravo_primitives::read_transaction(in.subspan(1), branch);
  if (!tx.ok()) return;
  auto bytes = dravo_primitives::transaction_to_bytes(tx.value().data());
  fuzz_check(bytes.ok(), "a transaction dravo_primitives read cannot be written");
  auto again = dravo_primitives::read_transaction(bytes.value(), branch);
  fuzz_check(again.ok(), "a transaction dravo_primitives wrote does not read back");
}

// A PCDT from another party. What parses is written again; that form must read back, and the bytes are
// stable from the second write on (the writes may normalise zero anchors and the container version: below
// transaction version 6 a zero Harvenel anchor makes the first write version 2 and the second version 1).
void pcdt(Input in) {
  auto p = pcdt::parse(in);
  if (!p.ok()) {
    (void)p.error().to_string();
    return;
  }
  auto bytes = pcdt::serialize(std::move(p).value());
  fuzz_check(bytes.ok(), "a parsed PCDT cannot be written");
  auto again = pcdt::parse(bytes.value());
  fuzz_check(again.ok(), "a written PCDT does not parse");
  auto twice = pcdt::serialize(std::move(again).value());
  fuzz_check(twice.ok(), "a written PCDT cannot be written again");
  auto back = pcdt::parse(twice.value());
  fuzz_check(back.ok(), "a twice written PCDT does not parse");
  auto thrice = pcdt::serialize(std::move(back).value());
  fuzz_check(thrice.ok() && thrice.value() == twice.value(), "a twice written PCDT writes different bytes");
}

// The wallet's own entries of a PCDT handed back by an RPC caller: the first byte picks the reader. A
// proposal payload that reads writes back to a payload that reads the same.
void pcdt_wallet_metadata(Input in) {
  namespace da = dravo_client_backend::data_api;
  if (in.empty()) return;
  const Input body = in.subspan(1);
  switch (in[0] % 5) {
    case 0: {
      auto r = da::read_proposal_info(body);
      if (!r.ok()) {
        (void)r.error().text();
        return;
      }
      std::vector<std::uint8_t> out;
      da::write_proposal_info(r.value(), out);
      fuzz_check(out.size() >= 17 && out.size() <= 21, "a proposal payload of the wrong length");
      auto again = da::read_proposal_info(out);
      fuzz_check(again.ok() && again.value() == r.value(), "a written proposal payload reads differently");
      break;
    }
    case 1:
      (void)da::read_u32_entry(da::kScopeKey, body);
      break;
    case 2:
      (void)da::read_seed_fingerprint(body);
      break;
    case 3:
      if (auto p = da::read_privacy_policy(body); p.ok()) {
        const auto name = da::privacy_policy_text(p.value());
        fuzz_check(std::equal(name.begin(), name.end(), body.begin(), body.end()), "a policy name read differently");
      }
      break;
    default:
      (void)pcdt::decode_output_recipient_info(body);
  }
}

// A stored shard or cap blob from a wallet file, read with both pools' node hashes. What decodes is
// written again; that form must decode to the same tree and write the same bytes.
template <class H>
void shard_blob_as(Input in) {
  namespace ct = dravo_client_sqlite::wallet::commitment_tree;
  auto tree = ct::decode_shard<H>(in);
  if (!tree.ok()) return;
  (void)ct::find_invalid_node<H>(incrementalmerkletree::Address(incrementalmerkletree::Level(16), 0), tree.value());
  auto bytes = ct::encode_shard<H>(tree.value());
  auto again = ct::decode_shard<H>(bytes);
  fuzz_check(again.ok() && again.value() == tree.value(), "a written shard blob does not decode to its tree");
  fuzz_check(ct::encode_shard<H>(again.value()) == bytes, "a written shard blob writes different bytes");
}

void shard_blob(Input in) {
  shard_blob_as<dravo_client_sqlite::wallet::commitment_tree::VelmontNodeHash>(in);
  shard_blob_as<dravo_client_sqlite::wallet::commitment_tree::MerkleHashTesmara>(in);
}

// A legacy Velmont tree blob from an old wallet file: a tree that decodes holds at most 31 parents and
// counts no more leaves than a depth-32 tree has.
void legacy_tree(Input in) {
  auto tree = dravo_client_sqlite::wallet::decode_legacy_commitment_tree(in);
  if (!tree.ok()) {
    fuzz_check(!tree.error().message.empty(), "a legacy tree error has no message");
    return;
  }
  fuzz_check(tree.value().parents.size() <= 31, "a decoded legacy tree has more than 31 parents");
  fuzz_check(tree.value().size() <= (std::uint64_t{1} << 32), "a decoded legacy tree counts too many leaves");
}

// A transparent address text under both networks' prefixes, and the same bytes as a pay-to-public-key
// script's pushed key: a match carries an address that encodes back to a text matching the same way,
// and a key address is a P2PKH address of the network.
void transparent_key_utils(Input in) {
  namespace t = dravo_client_sqlite::wallet::transparent;
  const t::TransparentPrefix prefixes[][2] = {{{0x1C, 0xB8}, {0x1C, 0xBD}}, {{0x1D, 0x25}, {0x1C, 0xBA}}};
  const dravo_keys::WalletNetwork nets[] = {dravo_keys::WalletNetwork::main(), dravo_keys::WalletNetwork::test()};
  for (int i = 0; i < 2; ++i) {
    const t::PrefixMatch m = t::match_transparent_prefixes(prefixes[i][0], prefixes[i][1], as_text(in));
    if (auto a = m.address()) {
      const std::string again = dravo_transparent::encode_transparent_address(*a, nets[i]);
      fuzz_check(t::match_transparent_prefixes(prefixes[i][0], prefixes[i][1], again) == m,
                 "a matched transparent address does not match again");
    }
    if (auto text = t::p2pk_script_key_address(in, in.size(), nets[i])) {
      auto back = dravo_transparent::decode_transparent_address(nets[i], *text);
      fuzz_check(back.ok() && back.value().kind == dravo_transparent::TransparentAddress::Kind::PublicKeyHash,
                 "a pay-to-public-key address is not a P2PKH address of the network");
    }
  }
}

// ---- peer messages ----

norla_network::Codec relay_codec() {
  norla_network::Codec c;
  c.set_compact_blocks(true);
  c.set_version(170190);
  return c;
}

void net_frame(Input in) {
  auto c = relay_codec();
  norla_network::InputBuffer buf;
  buf.append(in);
  // Every call takes a message, skips frames or reports an error; a bounded number of rounds.
  for (int i = 0; i < 64; ++i) {
    const std::size_t before = buf.size();
    auto m = c.decode(buf);
    if (!m.ok() || !m.value().has_value()) break;
    fuzz_check(buf.size() < before, "a decoded message consumed no bytes");
  }
}

void net_body(std::string_view command, Input in) {
  const auto c = relay_codec();
  std::array<std::uint8_t, 12> cmd{};
  std::memcpy(cmd.data(), command.data(), command.size());
  auto m = c.read_body(cmd, in);
  if (!m.ok() || !m.value().has_value()) return;
  // Written back as a whole frame: the codec picks the command (an addrv2 body reads as the one address
  // message, which is sent as "addr").
  auto sender = relay_codec();
  std::vector<std::uint8_t> frame;
  if (!sender.encode(*m.value(), frame).ok()) return;  // some read values exceed what may be sent
  // Read back under the frame's command, as the body reader alone (the frame decoder also applies the
  // connection's state, such as whether a compact block was sent).
  fuzz_check(frame.size() >= 24, "an encoded frame is shorter than its header");
  std::array<std::uint8_t, 12> sent_cmd{};
  std::memcpy(sent_cmd.data(), frame.data() + 4, sent_cmd.size());
  auto again = c.read_body(sent_cmd, Input(frame).subspan(24));
  fuzz_check(again.ok() && again.value().has_value(), "a message written from a read body does not read back");
}

#define BRELM_NET_BODY(name) \
  void net_body_##name(Input in) { net_body(#name, in); }
BRELM_NET_BODY(version)
BRELM_NET_BODY(verack)
BRELM_NET_BODY(ping)
BRELM_NET_BODY(pong)
BRELM_NET_BODY(reject)
BRELM_NET_BODY(getaddr)
BRELM_NET_BODY(addr)
BRELM_NET_BODY(addrv2)
BRELM_NET_BODY(getblocks)
BRELM_NET_BODY(inv)
BRELM_NET_BODY(getheaders)
BRELM_NET_BODY(headers)
BRELM_NET_BODY(getdata)
BRELM_NET_BODY(block)
BRELM_NET_BODY(pblhistory1)
BRELM_NET_BODY(sendcmpct)
BRELM_NET_BODY(cmpctblock)
BRELM_NET_BODY(getblocktxn)
BRELM_NET_BODY(blocktxn)
BRELM_NET_BODY(tx)
BRELM_NET_BODY(notfound)
BRELM_NET_BODY(mempool)
BRELM_NET_BODY(filterload)
BRELM_NET_BODY(filteradd)
BRELM_NET_BODY(filterclear)
#undef BRELM_NET_BODY

// ---- zAVI: Bitcoin transactions, service payloads, receivers ----

// A raw Bitcoin transaction: the id never depends on the witnesses, and the outpoint is the id reversed.
void zavi_bitcoin_transaction(Input in) {
  auto id = brelm_zavi::bitcoin_txid(in);
  auto outpoint = brelm_zavi::outpoint_from_raw_tx(in, 3);
  fuzz_check(id.ok() == outpoint.ok(), "the txid and outpoint readers disagree");
  if (!id.ok()) return;
  fuzz_check(std::equal(id->rbegin(), id->rend(), outpoint->txid.begin()) && outpoint->vout == 3,
             "the outpoint is not the display-order txid");
  if (in.size() > 6 && in[4] == 0 && in[5] == 1)
    fuzz_check(*id != platform::sha256d(in), "a witness-form transaction was named by its wtxid");
}

// A service payload or carrier script (the first byte chooses which): each answers a value or a message.
void zavi_service_payload(Input in) {
  if (in.empty()) return;
  const Input rest = in.subspan(1);
  if (in[0] & 1) {
    auto payload = brelm_zavi::parse_service_carrier_script(rest);
    if (payload.ok()) (void)brelm_zavi::summarize_service_payload(*payload);
  } else {
    (void)brelm_zavi::summarize_service_payload(rest);
  }
}

// A 43-byte receiver from outside: the Harvenel text form, and deposit-receiver recognition under a fixed
// wallet (a recognised index must derive the same receiver).
void zavi_receiver(Input in) {
  if (in.size() != 43) return;
  std::array<std::uint8_t, 43> r;
  std::copy(in.begin(), in.end(), r.begin());
  auto text = brelm_token_primitives::harvenel_receiver_codec(r);
  if (text.ok()) fuzz_check(text->rfind("brelm1", 0) == 0, "a receiver text without the brelm prefix");
  static const brelm_zavi::DepositRootKey root =
      brelm_zavi::derive_deposit_root_key(std::array<std::uint8_t, 64>{}, brelm_zavi::Hash32{});
  const brelm_zavi::Hash32 policy{};
  auto index = brelm_zavi::recognize_deposit_receiver(root, policy, r);
  fuzz_check(index.ok(), "recognition failed on a well-formed receiver");
  if (*index) fuzz_check(brelm_zavi::deposit_receiver_at(root, policy, **index).value() == r,
                         "a recognised receiver does not derive again");
}

// A BTC spend from outside: the readers agree with each other, and a bundle that reads writes back to the
// same bytes (the encoding is canonical). Proofs are not checked here: only the reading is outside input.
void btc_spend(Input in) {
  namespace btp = brelm_token_primitives;
  auto effects = btp::read_btc_spend_effects(in);
  auto contents = btp::read_private_pool_payload(in);
  fuzz_check(effects.ok() == contents.ok(), "the spend and private-pool readers disagree");
  if (!effects.ok()) {
    fuzz_check(effects.error().debug() == contents.error().debug(), "the spend and private-pool readers refuse differently");
    return;
  }
  auto rights = btp::read_btc_spend_rights(in);
  fuzz_check(rights.ok() && rights->rights.size() == effects->rights.size(), "the rights reader disagrees");
  auto bundle = btp::read_token_bundle(rights->rest);
  fuzz_check(bundle.ok(), "a readable spend has an unreadable bundle");
  fuzz_check(rights->rest.size() == btp::token_bundle_size(bundle->actions().size()), "a token bundle of another size");
  std::vector<std::uint8_t> back;
  fuzz_check(tesmara::tesmara_bundle_write_v6_to_vec(&*bundle, back).ok() &&
                 std::equal(back.begin(), back.end(), rights->rest.begin(), rights->rest.end()),
             "a token bundle does not write back to its bytes");
  fuzz_check(contents->nullifiers == effects->nullifiers && contents->deposit_rights.size() == effects->rights.size(),
             "the private-pool reader reports other keys");
}

// The deposit-right verifying key, shared by every proof these targets verify.
void prepare_deposit_right_key() {
  (void)brelm_token_primitives::deposit_right_params();
  (void)brelm_token_primitives::deposit_right_verifying_key();
}

// A deposit-right proof from a spend: 32 binding bytes, the 96 public bytes, then the proof. The public
// values decode only when canonical, and only a proof of the exact size can verify.
void deposit_right_proof(Input in) {
  if (in.size() < 128) return;
  brelm_token_primitives::Bytes32 binding{};
  std::copy(in.begin(), in.begin() + 32, binding.begin());
  const auto pub = brelm_token_primitives::DepositRightPublic::from_bytes(in.subspan<32, 96>());
  const Input proof = in.subspan(128);
  const auto instance = brelm_token_primitives::deposit_right_instance(pub);
  if (instance.ok())
    fuzz_check(instance->root.to_bytes() == pub.root && instance->nullifier.to_bytes() == pub.nullifier,
               "deposit-right public values decoded from noncanonical bytes");
  const auto st = brelm_token_primitives::verify_deposit_right(pub, binding, proof);
  if (st.ok()) fuzz_check(proof.size() == brelm_token_primitives::kDepositRightProofSize, "a proof of the wrong size verified");
}

// ---- compact header ----

void compact_header(Input in) {
  using namespace brelm_compact_header;
  if (auto full = compact_header_decode(in)) {
    fuzz_check(full->size() == kFullHeaderBytes, "a decoded compact header is not 1,487 bytes");
    auto compact = compact_header_encode(*full);
    fuzz_check(compact.has_value(), "a header restored from a compact form cannot be compacted");
    auto back = compact_header_decode(*compact);
    fuzz_check(back.has_value() && *back == *full, "a compact header does not restore the same header");
  }
  if (auto compact = compact_header_encode(in)) {
    auto back = compact_header_decode(*compact);
    fuzz_check(back.has_value() && std::equal(back->begin(), back->end(), in.begin(), in.end()),
               "a compacted header does not restore to itself");
  }
}

// ---- session engine light mode ----

// A fixed clock keeps the header checks hermetic.
const platform::ManualClock& light_fixed_clock() {
  static const platform::ManualClock clock({}, platform::Clock::wall_time(std::chrono::seconds(1'800'000'000)));
  return clock;
}

void light_request(Input in) {
  const std::string_view line(reinterpret_cast<const char*>(in.data()), in.size());
  auto parsed = zavi_engine::light::parse_light_request(line);
  auto answer = zavi_engine::light::handle_light_request(line, light_fixed_clock());
  // The handler reads the request first: a line the reader refuses is refused with the same text.
  if (!parsed) fuzz_check(!answer.ok() && answer.error().message() == parsed.error().message(), "the light handler disagrees with its reader");
  if (answer) {
    platform::json::JsonWriter w;
    w.sorted_value(answer.value());
    fuzz_check(platform::json::parse_json(w.str()).ok(), "a light answer is not valid JSON");
  }
}

// ---- JSON-RPC and config ----

void rpc_request(Input in) {
  // One method, "echo", answering its parameters' raw text (or null) the way a method's writer does.
  const norla_rpc::CallHandler handler = [](const norla_rpc::Call& call,
                                            std::size_t max_response_size) -> std::optional<std::string> {
    if (call.method != "echo") return std::nullopt;
    const std::optional<std::string> params = call.params;
    const norla_rpc::ResultWriter writer = [params](norla_rpc::JsonWriter& w) -> norla_rpc::ResultWriteStatus {
      if (params) w.raw(*params); else w.null();
      return {};
    };
    return norla_rpc::write_response(call.id, norla_rpc::MethodOutcome{writer}, max_response_size);
  };
  norla_rpc::EnvelopeLimits limits;
  limits.max_request_size = 1 << 16;
  limits.max_response_size = 1 << 16;
  auto response = norla_rpc::handle_body(as_text(in), handler, limits);
  if (response) fuzz_check(norla_rpc::parse_json(*response).ok(), "a JSON-RPC response is not valid JSON");
}

void json(Input in) {
  auto v = norla_rpc::parse_json(as_text(in));
  (void)v;
}

void config_toml(Input in) {
  using norlad::config::NorladConfig;
  auto cfg = NorladConfig::from_toml(as_text(in), "fuzz.toml", "NORLA", {});
  if (!cfg.ok()) return;
  auto text = cfg.value().to_toml();
  if (!text.ok()) return;
  auto again = NorladConfig::from_toml(text.value(), "fuzz.toml", "NORLA", {});
  fuzz_check(again.ok() && again.value() == cfg.value(), "a written config does not read back to itself");
}

// The wallet's command line (arguments separated by NUL bytes): it parses to one command or ends with
// status 0 (help, version) or 2, always with something to print.
void kirrow_command_line(Input in) {
  std::vector<std::string> args{"kirrow"};
  std::string_view rest = as_text(in);
  while (!rest.empty()) {
    const std::size_t nul = std::min(rest.find('\0'), rest.size());
    args.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(std::min(nul + 1, rest.size()));
  }
  auto parsed = kirrow_core::application::parse_entry_point(args);
  if (parsed.ok()) return;
  const auto& e = parsed.error();
  fuzz_check(e.status == 0 || e.status == 2, "a refused command line ended with another status");
  fuzz_check(!e.text.empty(), "a refused command line printed nothing");
  fuzz_check(e.to_stdout == (e.status == 0), "help went to the wrong stream");
}

// The wallet's configuration file: a refusal always renders its position header; a read configuration
// keeps the reader's invariants.
void kirrow_config_toml(Input in) {
  namespace kc = kirrow_core::config;
  auto cfg = kc::parse_kirrow_config(as_text(in));
  if (!cfg.ok()) {
    const std::string shown = cfg.error().to_string();
    fuzz_check(shown.rfind("TOML parse error at line ", 0) == 0, "a refusal lost its position header");
    return;
  }
  const kc::KirrowConfig& c = cfg.value();
  fuzz_check(!c.datadir && !c.loaded_from_file, "the file set a field only the command line may set");
  fuzz_check(c.sync.recover_batch_size != 0u && c.note_management.target_note_count != 0u,
             "a count that may not be 0 read as 0");
  if (c.consensus.network == kc::NetworkType::Regtest && !c.consensus.brelm_pow)
    for (std::size_t u = 0; u < dravo_protocol::kNetworkUpgradeCount; ++u) {
      const auto b = dravo_protocol::upgrade_branch(static_cast<dravo_protocol::NetworkUpgrade>(u));
      bool listed = false;
      for (const auto& p : c.consensus.regtest_nuparams) listed = listed || p.upgrade == b;
      fuzz_check(listed, "a regtest configuration without every upgrade was read");
    }
}

// A block message of the node's indexer service as the wallet takes it: the first byte sets the hash
// length (0 to 40), the bytes after it are the hash and the rest the block. An accepted message's block
// reproduces the hash it came with.
void indexer_block_message(Input in) {
  if (in.empty()) return;
  const std::size_t n = std::min<std::size_t>(in[0] % 41, in.size() - 1);
  norla_rpc::indexer_client::BlockAndHash m;
  m.hash.assign(in.begin() + 1, in.begin() + 1 + static_cast<std::ptrdiff_t>(n));
  m.data.assign(in.begin() + 1 + static_cast<std::ptrdiff_t>(n), in.end());
  const auto taken = norla_rpc::indexer_client::convert_block_message(m);
  if (!taken) return;
  const auto shown = norla_rpc::indexer_client::reversed(taken->second.bytes);
  fuzz_check(taken->first->hash() == taken->second && std::equal(shown.begin(), shown.end(), m.hash.begin()),
             "an accepted block message carries a hash its header does not reproduce");
}

// A whole authorised request body through the wallet endpoint's service (no transport, no time limit, so
// nothing runs on another thread): the dialects, the framework checks, batches and the binding of every
// declared method. The answer is well formed whatever the body: a known status and, for JSON answers, a
// body that parses.
void kirrow_rpc_body(Input in) {
  namespace jr = kirrow_core::json_rpc;
  static const auto service = [] {
    auto methods = std::make_shared<jr::MethodSet>();
    for (auto group : {jr::wallet_rpc_methods(), jr::base_rpc_methods()})
      for (const auto& m : group) {
        if (m.name == "rpc.discover" || m.name == "help" || m.name.starts_with("z_getoperation") ||
            m.name == "z_listoperationids")
          continue;
        // Each stand-in answers what it was given, so the bound values are written out again.
        (void)methods->add(m, [](jr::BoundParams& p) {
          return jr::OperationResult(platform::json::json_uint(p.values.size()));
        });
      }
    (void)jr::add_discovery_method(*methods);
    (void)jr::add_help_method(*methods, true);
    static auto queue = std::make_shared<jr::OperationQueue>(4, 1);
    (void)jr::add_operation_methods(*methods, queue);
    return jr::make_wallet_rpc_service(
        jr::build_credentials({}, jr::hash_password("fuzz")).value(), std::move(methods), 0);
  }();
  static const std::string authorization = "Basic " + platform::base64_encode("__cookie__:fuzz");
  if (in.empty()) return;
  platform::jsonrpc::HttpRequest request;
  request.method = "POST";
  request.target = "/";
  request.authorization = authorization;
  // The first byte picks the content type the client declared.
  static const char* const types[] = {"application/json", "text/plain", "application/json-rpc", "text/html"};
  if (in[0] % 5 < 4) request.content_type = types[in[0] % 5];
  fuzz_check(!service->admit(request), "an authorised head refused");
  request.body = std::string(as_text(in.subspan(1)));
  const auto answer = service->handle(request);
  fuzz_check(answer.status == 200 || answer.status == 400 || answer.status == 404 || answer.status == 415 ||
                 answer.status == 500,
             "an unexpected status");
  if (answer.content_type == platform::jsonrpc::kJsonContentType && !answer.body.empty())
    fuzz_check(platform::json::parse_json(answer.body).ok(), "a JSON answer that does not parse");
}

// The one change a write may make to a PCDT: the anchor of a pool without spends passes between absent and
// 32 zero bytes (version 1 writes zeros for an absent anchor and reads the Velmont zeros back as present;
// version 2 leaves out a section whose only content is a zero anchor). Such anchors count as absent here.
pcdt::Pcdt without_spendless_zero_anchors(pcdt::Pcdt p) {
  const auto clear = [](std::optional<pcdt::Bytes32>& anchor, bool spendless) {
    if (spendless && anchor == pcdt::Bytes32{}) anchor.reset();
  };
  clear(p.velmont.anchor, p.velmont.spends.empty());
  clear(p.tesmara.anchor, p.tesmara.actions.empty());
  clear(p.harvenel.anchor, p.harvenel.actions.empty());
  return p;
}

// A `pcdt` parameter of the wallet's PCDT methods: the first byte picks the text as given (0) or the Base64
// of the remaining bytes (1, so that binary PCDTs reach the inspection). A decoded PCDT is described,
// checked against every policy, and re-encoded: that reads back as itself but for the zero anchors a write
// may normalise, and the text is stable from the second write on.
void kirrow_pcdt_param(Input in) {
  namespace pm = kirrow_core::json_rpc::pcdt_methods;
  if (in.empty()) return;
  const std::string text = in[0] % 2 == 0 ? std::string(as_text(in.subspan(1))) : platform::base64_encode(in.subspan(1));
  auto p = pm::pcdt_from_base64(text);
  if (!p.ok()) {
    fuzz_check(p.error().code == -8 || p.error().code == -22, "a refused parameter with another code");
    return;
  }
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (auto& x : h) x = 1;
  const auto described = pm::inspect_result(dravo_protocol::WalletNetwork::regtest(h), p.value());
  fuzz_check(described.find("tx_version") && described.find("fee_drib"), "a description without its members");
  (void)pm::read_signing_hints(p.value().global.proprietary);
  const bool none = pm::check_recorded_policy(p.value(), dravo_client_backend::PrivacyPolicy::NoPrivacy).ok();
  for (int i = 0; i <= 6; ++i) {
    const bool passes = pm::check_recorded_policy(p.value(), static_cast<dravo_client_backend::PrivacyPolicy>(i)).ok();
    fuzz_check(!passes || none, "a policy passes that NoPrivacy does not");
  }
  auto encoded = pm::pcdt_to_base64(p.value());
  fuzz_check(encoded.ok(), "a decoded PCDT does not encode");
  auto again = pm::pcdt_from_base64(encoded.value());
  fuzz_check(again.ok(), "a re-encoded PCDT does not decode");
  fuzz_check(without_spendless_zero_anchors(again.value()) == without_spendless_zero_anchors(p.value()),
             "a re-encoded PCDT decodes to another");
  // Below transaction version 6 a zero Harvenel anchor forces the first write to container version 2; the
  // second may then be version 1. From there the text stays.
  auto twice = pm::pcdt_to_base64(again.value());
  fuzz_check(twice.ok(), "a re-encoded PCDT does not encode again");
  auto back = pm::pcdt_from_base64(twice.value());
  fuzz_check(back.ok() && without_spendless_zero_anchors(back.value()) == without_spendless_zero_anchors(p.value()),
             "a twice re-encoded PCDT decodes to another");
  auto thrice = pm::pcdt_to_base64(back.value());
  fuzz_check(thrice.ok() && thrice.value() == twice.value(), "a twice re-encoded PCDT encodes differently");
}

// What the wallet's RPC endpoint reads from its callers: the first byte picks an HTTP body for the dialect
// layer (0), an Authorization header value (1) or a method's `params` text (2, the next byte picks the method).
void kirrow_rpc_request(Input in) {
  namespace jr = kirrow_core::json_rpc;
  if (in.empty()) return;
  const std::string_view rest = as_text(in.subspan(1));
  switch (in[0] % 3) {
    case 0: {
      const auto up = jr::upgrade_request(rest);
      fuzz_check(up.body.has_value() == (up.dialect != jr::RequestDialect::Untouched), "a dialect without its body");
      if (up.body) {
        auto again = platform::json::parse_json(*up.body);
        fuzz_check(again.ok(), "an upgraded request is not JSON");
        fuzz_check(up.body->rfind("{\"jsonrpc\":\"2.0\",\"method\":", 0) == 0, "an upgraded request lost its head");
      }
      for (auto d : {jr::RequestDialect::NoVersion, jr::RequestDialect::Version1, jr::RequestDialect::Version2,
                     jr::RequestDialect::Untouched}) {
        const auto a = jr::adapt_response(rest, d);
        fuzz_check(!a.status || *a.status == 400 || *a.status == 404 || *a.status == 500, "an unexpected legacy status");
      }
      break;
    }
    case 1: {
      static const auto table = [] {
        std::vector<kirrow_core::config::RpcAuthSection> auth;
        auth.push_back({"user", platform::SecretString("pass"), std::nullopt});
        return jr::build_credentials(auth, std::nullopt).value();
      }();
      const auto d = jr::authorize_request(table, rest);
      fuzz_check(d != jr::AuthDecision::RefuseNow, "a presented header refused as if absent");
      break;
    }
    default: {
      if (rest.empty()) return;
      const auto wallet = jr::wallet_rpc_methods();
      const auto base = jr::base_rpc_methods();
      const std::size_t pick = static_cast<unsigned char>(rest[0]) % (wallet.size() + base.size());
      const auto& m = pick < wallet.size() ? wallet[pick] : base[pick - wallet.size()];
      auto bound = jr::bind_params(m, rest.substr(1));
      if (bound.ok()) fuzz_check(bound.value().values.size() == m.params.size(), "a binding of the wrong arity");
      break;
    }
  }
}

// What the wallet's chain backend reads from its node: the first byte picks the cookie file's content
// (0), a JSON-RPC result (1) or a block's leading header bytes (2).
void kirrow_chain_node_answers(Input in) {
  if (in.empty()) return;
  const Input rest = in.subspan(1);
  switch (in[0] % 3) {
    case 0: {
      const std::string credential = kirrow_chain::cookie_credential(as_text(rest));
      const auto decoded = platform::base64_decode(credential);
      fuzz_check(decoded.has_value(), "a cookie credential is not Base64");
      const std::string_view prefix = "__cookie__:";
      fuzz_check(decoded->size() >= prefix.size() &&
                     std::string_view(reinterpret_cast<const char*>(decoded->data()), prefix.size()) == prefix,
                 "a cookie credential lost its user name");
      break;
    }
    case 1: {
      auto v = norla_rpc::parse_json(as_text(rest));
      if (!v.ok()) return;
      (void)kirrow_chain::decode_validator_tip(v.value());
      (void)kirrow_chain::decode_blockchain_info(v.value());
      auto ids = kirrow_chain::decode_raw_mempool(v.value());
      if (ids.ok()) fuzz_check(ids.value().size() == v.value().array.size(), "mempool ids were lost or made up");
      break;
    }
    default: {
      auto header = kirrow_chain::read_block_header(rest);
      if (header.ok()) fuzz_check(rest.size() >= 140 + header.value().solution.size(), "a header read past its input");
      break;
    }
  }
}

// ---- the key store's text inputs ----

// A phrase typed at import-mnemonic: a parsed phrase renders to single-spaced words that parse again to
// the same entropy.
void bip39_phrase(Input in) {
  using kirrow_core::keystore::Mnemonic;
  auto m = Mnemonic::parse(as_text(in));
  if (!m.ok()) {
    fuzz_check(!m.error().to_string().empty(), "a refused phrase without a reason");
    return;
  }
  fuzz_check(m->word_count() >= 12 && m->word_count() <= 24 && m->word_count() % 3 == 0, "a phrase of a bad length");
  const auto text = m->phrase();
  auto again = Mnemonic::parse(text.view());
  fuzz_check(again.ok(), "a rendered phrase does not parse");
  fuzz_check(again->entropy().size() == m->entropy().size() &&
                 std::equal(again->entropy().begin(), again->entropy().end(), m->entropy().begin()),
             "a rendered phrase parses to other entropy");
}

// A memo parameter of z_sendmany or z_shieldcoinbase: accepted texts decode to a memo whose leading bytes
// are the digits' bytes and whose rest is zero; refused ones are -8.
void memo_parameter(Input in) {
  const auto text = as_text(in);
  auto m = kirrow_core::database::ops::parse_memo_parameter(text);
  if (!m.ok()) {
    fuzz_check(m.error().code == -8 && !m.error().message.empty(), "a refused memo without its -8 error");
    return;
  }
  fuzz_check(text.size() % 2 == 0 && text.size() <= 1024, "a memo of a bad length accepted");
  for (std::size_t i = text.size() / 2; i < m->bytes.size(); ++i) fuzz_check(m->bytes[i] == 0, "memo padding not zero");
  const std::string digits = platform::hex_encode(std::span<const std::uint8_t>(m->bytes.data(), text.size() / 2));
  for (std::size_t i = 0; i < text.size() / 2; ++i) {
    fuzz_check(std::tolower(static_cast<unsigned char>(text[2 * i])) == digits[2 * i] &&
                   std::tolower(static_cast<unsigned char>(text[2 * i + 1])) == digits[2 * i + 1],
               "memo bytes differ from the digits");
  }
}

// verifymessage's three texts (address, Base64 signature, message), split at the first two line feeds, on
// the test network (regtest shares its prefixes):
// an answer is true or false, or one of the method's -3 and -5 refusals.
void signed_message(Input in) {
  const std::string_view text = as_text(in);
  const auto a = text.find('\n');
  const auto b = a == std::string_view::npos ? a : text.find('\n', a + 1);
  if (b == std::string_view::npos) return;
  const auto r = kirrow_core::json_rpc::verify_message_signature(
      dravo_protocol::WalletNetwork::test(), text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1));
  if (r.ok()) return;
  fuzz_check(r.error().code == -3 || r.error().code == -5, "a verification refused with another code");
  fuzz_check(!r.error().data, "a refusal with data");
}

// The `amounts` array of z_sendmany as a JSON text: an accepted array gives one payment per entry, each
// with an amount within the money range and together within it; refusals are -3 or -8 with a message.
void send_amounts(Input in) {
  auto v = platform::json::parse_json(as_text(in));
  if (!v.ok() || v->kind != platform::json::JsonValue::Kind::Array) return;
  for (const auto& entry : v->array) {
    if (const auto* amount = entry.find("amount")) {
      auto a = kirrow_core::json_rpc::send::parse_amount_value(*amount);
      fuzz_check(a.ok() ? a.value() <= kirrow_core::json_rpc::send::kMaxMoneyDribs
                        : (a.error().code == -3 || a.error().code == -8) && !a.error().message.empty(),
                 "an amount out of range accepted, or refused without its error");
    }
  }
  auto r = kirrow_core::json_rpc::send::parse_payment_amounts(v->array);
  if (!r.ok()) {
    fuzz_check((r.error().code == -3 || r.error().code == -8) && !r.error().message.empty(),
               "a refused amounts array without its -3 or -8 error");
    return;
  }
  fuzz_check(r->size() == v->array.size(), "an accepted array lost or gained payments");
  std::uint64_t total = 0;
  for (const auto& [index, payment] : *r) {
    fuzz_check(payment.amount.has_value(), "a payment without its amount");
    total += payment.amount->value();
    fuzz_check(total <= kirrow_core::json_rpc::send::kMaxMoneyDribs, "payments past the money range accepted");
  }
}

// The recipient text of init-wallet-encryption: entries are trimmed, non-empty, never comments or
// indirections.
void keystore_recipients(Input in) {
  auto r = kirrow_core::keystore::recipient_entries(as_text(in));
  if (!r.ok()) return;
  fuzz_check(!r->empty(), "an empty recipient list was accepted");
  for (const auto& e : *r) {
    fuzz_check(!e.empty() && e.front() != '#' && e.front() != '@', "a skipped or refused line became an entry");
    fuzz_check(e.find('\n') == std::string::npos, "an entry spans lines");
    fuzz_check(e.front() != ' ' && e.back() != ' ' && e.back() != '\r', "an entry was not trimmed");
  }
}

// ---- non-finalized state backup ----

void state_backup(Input in) {
  namespace backup = norla_state::service::non_finalized_state::backup;
  (void)backup::decode_backup_block(in);
  // The same bytes as a whole segment file, read through a descriptor.
  const int fd = memfd_create("brelm-fuzz-segment", 0);
  if (fd < 0) return;
  std::size_t off = 0;
  while (off < in.size()) {
    const ssize_t n = ::write(fd, in.data() + off, in.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  (void)backup::brelm::read_backup_segment(fd, norla_chain::block::Hash{});
  ::close(fd);
}

// ---- addresses, keys and scripts ----

void address_string(Input in) {
  const std::string_view text = as_text(in);
  if (auto parsed = dravo_address::parse_encoded_address(text); parsed.ok()) {
    const auto again = dravo_address::encode_parsed_address(parsed.value());
    fuzz_check(dravo_address::parse_encoded_address(again).ok(), "an encoded address does not parse back");
  }
  for (const auto& net : {dravo_keys::WalletNetwork::main(), dravo_keys::WalletNetwork::test()}) {
    (void)dravo_keys::decode_address_for_network(net, text);
    (void)dravo_keys::parse_ufvk_for_network(net, text);
    (void)dravo_keys::parse_uivk_for_network(net, text);
  }
  (void)dravo_address::decode_unified_container(text);
  (void)drp321::transaction_request_from_uri(text);
}

// The wallet's output information read back from a PCDT's proprietary entry.
void output_info(Input in) {
  if (auto info = dravo_client_backend::decode_output_info(in); info.ok()) {
    const auto again = dravo_client_backend::encode_output_info(info.value());
    fuzz_check(dravo_client_backend::decode_output_info(again).value() == info.value(),
               "output information does not read back as written");
  }
}

void key_string(Input in) {
  const std::string_view text = as_text(in);
  (void)dravo_keys::decode_key_string<velmont_crypto::ExtendedSpendingKey>(
      "secret-extended-key-test", text, dravo_keys::read_extended_spending_key);
  (void)dravo_keys::decode_key_string<velmont_crypto::ExtendedSpendingKey>(
      "secret-extended-key-main", text, dravo_keys::read_extended_spending_key);
}

void key_bytes(Input in) {
  (void)dravo_transparent::multisig_fvk_from_bytes(in);
  (void)dravo_transparent::multisig_ivk_from_bytes(in);
  (void)dravo_address::parse_wallet_policy_container(in, !in.empty() && (in[0] & 1));
  (void)dravo_keys::read_extended_spending_key(in);
  (void)dravo_keys::read_extended_full_viewing_key(in);
  for (std::uint64_t t : {0ull, 1ull, 2ull, 3ull, 0xE0ull, 0xE1ull, 0xC5ull, 0xFDull}) {
    (void)dravo_address::parse_fvk_item(dravo_address::Revision::R2, t, in);
    (void)dravo_address::parse_ivk_item(dravo_address::Revision::R2, t, in);
    (void)dravo_address::parse_receiver_item(dravo_address::Revision::R0, t, in);
  }
}

// Accepts every signature and lock time, so the steps after a successful check run too.
class AcceptingChecker final : public dravo_script::SignatureChecker {
 public:
  bool check_sig(const dravo_script::DecodedSignature&, dravo_script::ByteView, dravo_script::ByteView) const override {
    return true;
  }
  bool check_lock_time(std::int64_t) const override { return true; }
};

// The parse-level properties of one script: opcodes serialize back to the same bytes, the push-only and
// pay-to-script-hash predicates agree with the parsed opcodes, and the accurate count never exceeds the legacy one.
void script_parse_properties(Input s) {
  namespace ds = dravo_script;
  fuzz_check(ds::sig_op_count(s, true) <= ds::sig_op_count(s, false), "an accurate count above the legacy count");
  auto ops = ds::parse_script(s);
  if (!ops.ok()) {
    fuzz_check(!ds::is_pay_to_script_hash(s), "an unparsable script taken for pay-to-script-hash");
    if (ops.error().kind != ds::OpcodeError::Kind::PushSize)
      fuzz_check(!ds::is_push_only(s), "a script with a parse error taken as push-only");
    return;
  }
  ds::Bytes again;
  bool pushes = true;
  for (const auto& o : ops.value()) {
    ds::serialize_opcode(o, again);
    if (!o.is_push() && !(o.cls == ds::OpClass::Reserved && o.byte == ds::op::OP_RESERVED)) pushes = false;
  }
  fuzz_check(std::equal(again.begin(), again.end(), s.begin(), s.end()), "parsed opcodes serialize to other bytes");
  fuzz_check(ds::is_push_only(s) == pushes, "the push-only predicate disagrees with the parsed opcodes");
  const auto solved = ds::solve(ops.value());
  if (ds::is_pay_to_script_hash(s))
    fuzz_check(solved && solved->kind == ds::LockScriptTemplate::Kind::ScriptHash,
               "a pay-to-script-hash script not solved as a script hash");
}

// Signatures, script numbers and minimal pushes read from the same bytes.
void script_value_properties(Input s) {
  namespace ds = dravo_script;
  for (bool low_s : {false, true})
    for (bool strict : {false, true}) {
      auto d = ds::decode_signature(s, low_s, strict);
      if (!d.ok()) {
        fuzz_check(!d.error().message().empty(), "a signature error without a message");
      } else if (d.value() && strict) {
        const std::uint8_t ht = s.back();
        fuzz_check((ht & 0x7c) == 0 && (ht & 0x03) != 0, "a strict decoding took an undefined hash type");
      }
    }
  const Input num = s.first(std::min<std::size_t>(s.size(), 9));
  for (std::size_t limit : {ds::kDefaultNumSize, std::size_t{5}, std::size_t{9}}) {
    auto v = ds::decode_script_num(num, true, limit);
    if (v.ok()) {
      const ds::Bytes enc = ds::encode_script_num(v.value());
      fuzz_check(std::equal(enc.begin(), enc.end(), num.begin(), num.end()),
                 "a minimal script number encodes to other bytes");
    }
  }
  if (auto p = ds::push_value_from_slice(s)) {
    const ds::Bytes ser = ds::serialize_opcode(*p);
    ds::ByteView rest = ser;
    auto back = ds::parse_opcode(rest);
    const ds::Bytes pushed = ds::push_value_bytes(*p);
    fuzz_check(std::equal(s.begin(), s.end(), pushed.begin(), pushed.end()) && back && back->ok() && rest.empty() &&
                   ds::push_value_bytes(back->value()) == pushed,
               "a minimal push does not parse back to its bytes");
  }
}

void script(Input in) {
  if (in.size() < 2) return;
  // First two bytes: where the unlocking script ends, and the verification flags.
  const std::size_t split = in[0] % (in.size() - 1);
  // CLEANSTACK is only defined together with P2SH (a caller's precondition, checked by a panic).
  std::uint32_t bits = static_cast<std::uint32_t>(in[1]) * 3u;
  if (bits & dravo_script::Flags::CLEANSTACK) bits |= dravo_script::Flags::P2SH;
  const dravo_script::Flags flags{bits};
  const Input rest = in.subspan(2);
  const Input sig = rest.first(std::min(split, rest.size())), pubkey = rest.subspan(sig.size());
  dravo_script::NullSignatureChecker checker;
  (void)dravo_script::verify_script(sig, pubkey, flags, checker);
  const AcceptingChecker accepting;
  (void)dravo_script::verify_script(sig, pubkey, flags, accepting);
  (void)dravo_script::eval_script(rest, {}, flags, accepting);
  script_parse_properties(rest);
  script_value_properties(rest);
  (void)dravo_script::script_to_assembly(rest, true);
  (void)dravo_script::sig_op_count(rest, true);
  if (auto ops = dravo_script::parse_script(rest); ops.ok()) (void)dravo_script::solve(ops.value());
  (void)dravo_transparent::script_items_with_reserved(rest);
  (void)dravo_transparent::address_from_script(rest);
  // The wallet's classification of transparent outputs it scans.
  (void)dravo_client_backend::data_api::ll::wallet::script_kind(dravo_transparent::Script{std::vector<std::uint8_t>(rest.begin(), rest.end())});
}

// ---- note decryption ----
//
// Byte 0 chooses the pool (bits 0-1: Velmont, Tesmara, Harvenel; for Velmont bits 2-3 the enforcement) and
// bits 4-5 the form of the rest:
//   0: a whole output as carried (cv, commitment, epk, note and out ciphertexts, nullifier), zero-padded;
//   1: a note plaintext (564) and an out plaintext (64) sealed to the fixed wallet, so the plaintext rules
//      see fuzzer bytes; then the commitment (32) and the nullifier (32);
//   2: a note (value 8, seed 32, memo) encrypted to the fixed wallet, which must open to the same note.
// Every entry point runs on the result, and the batch must agree with one-by-one decryption.

namespace ne = dravo_note_encryption;

constexpr std::size_t kRawOutput = 32 + 32 + 32 + 580 + 80 + 32;

struct FixedWallets {
  velmont_crypto::DiversifiableFullViewingKey vdfvk;
  velmont_crypto::PaymentAddress vaddr;
  std::vector<ne::VelmontPreparedIvk> vivks;  // the wallet's, then a stranger's
  ne::Bytes32 vovk;
  tesmara::FullViewingKey tfvk;
  tesmara::TesmaraAddress taddr;
  std::vector<ne::TesmaraPreparedIvk> tivks;
  tesmara::OutgoingViewingKey tovk;
};

class CountingRandom final : public reddsa::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>((n_ = n_ * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  }

 private:
  std::uint64_t n_ = 7;
};

velmont_crypto::DiversifiableFullViewingKey velmont_key(std::uint8_t tag) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(tag);
  return velmont_crypto::velmont_full_viewing_key(*velmont_crypto::velmont_extsk_master(seed));
}

const FixedWallets& wallets() {
  static const FixedWallets w = [] {
    CountingRandom rng;
    const auto v = velmont_key(1), v2 = velmont_key(2);
    const auto t = tesmara::FullViewingKey::from_spending_key(tesmara::tesmara_spending_key_random(rng));
    const auto t2 = tesmara::FullViewingKey::from_spending_key(tesmara::tesmara_spending_key_random(rng));
    using velmont_crypto::Scope;
    using tesmara::TesmaraKeyScope;
    return FixedWallets{
        v,
        velmont_crypto::velmont_dfvk_default_address(v).second,
        {velmont_crypto::velmont_prepare_ivk(velmont_crypto::velmont_dfvk_scoped_ivk(v2, Scope::External)),
         velmont_crypto::velmont_prepare_ivk(velmont_crypto::velmont_dfvk_scoped_ivk(v, Scope::External))},
        velmont_crypto::velmont_dfvk_scoped_ovk(v, Scope::External),
        t,
        t.address_at(tesmara::DiversifierIndex{}, TesmaraKeyScope::External),
        {ne::TesmaraPreparedIvk(t2.scoped_ivk(TesmaraKeyScope::External)),
         ne::TesmaraPreparedIvk(t.scoped_ivk(TesmaraKeyScope::External))},
        t.ovk(TesmaraKeyScope::External)};
  }();
  return w;
}

template <class Item, class Ivk>
void check_batch_agrees(const std::vector<Ivk>& ivks, const Item& item) {
  const auto batch = ne::batch::trial_decrypt_batch(ivks, std::span<const Item>(&item, 1));
  fuzz_check(batch.size() == 1, "a batch of one output has one entry");
  std::optional<std::size_t> single;
  for (std::size_t j = 0; j < ivks.size() && !single; ++j) {
    if (ne::trial_decrypt_full_output(item.domain, ivks[j], item.output)) single = j;
  }
  fuzz_check(batch[0].has_value() == single.has_value(), "batched and single trial decryption disagree");
  if (single) fuzz_check(batch[0]->key_index == *single, "batched decryption names another key");
}

struct RawOutput {
  std::array<std::uint8_t, kRawOutput> b{};
  std::span<const std::uint8_t, 32> at32(std::size_t off) const { return std::span<const std::uint8_t, 32>(b.data() + off, 32); }
  ne::Bytes32 bytes32(std::size_t off) const {
    ne::Bytes32 x;
    std::copy(b.begin() + off, b.begin() + off + 32, x.begin());
    return x;
  }
  std::span<const std::uint8_t, 580> enc() const { return std::span<const std::uint8_t, 580>(b.data() + 96, 580); }
  std::span<std::uint8_t, 580> enc_mut() { return std::span<std::uint8_t, 580>(b.data() + 96, 580); }
  std::span<const std::uint8_t, 80> out() const { return std::span<const std::uint8_t, 80>(b.data() + 676, 80); }
  std::span<std::uint8_t, 80> out_mut() { return std::span<std::uint8_t, 80>(b.data() + 676, 80); }
  // cv 0, commitment 32, epk 64, enc 96, out 676, nf 756
};

void run_velmont(const RawOutput& o, ne::VelmontDomain d) {
  const FixedWallets& w = wallets();
  const ne::VelmontOutput view{o.at32(0), o.at32(32), o.at32(64), o.enc(), o.out()};
  (void)ne::recover_output_with_ovk(d, w.vovk, view);
  check_batch_agrees<ne::batch::VelmontBatchItem>(w.vivks, ne::batch::VelmontBatchItem{d, view});
}

void run_tesmara(const RawOutput& o, tesmara::NoteVersion kind) {
  const FixedWallets& w = wallets();
  const tesmara::ActionOutputView view{o.bytes32(756), o.bytes32(32), o.bytes32(64), o.enc(), o.out(), o.bytes32(0)};
  const auto d = ne::action_domain(view, kind);
  if (!d) return;
  (void)ne::recover_output_with_ovk(*d, w.tovk, view);
  check_batch_agrees<ne::batch::TesmaraBatchItem>(w.tivks, ne::batch::TesmaraBatchItem{*d, view});
}

constexpr std::array<std::uint8_t, 12> kZeroNonce{};

// Seals fuzzer plaintexts with the keys the fixed wallet derives for the fixed ephemeral secret.
void seal_velmont(RawOutput& o, Input pt, Input op) {
  const FixedWallets& w = wallets();
  const auto esk = ternak::ternak_scalar_from_u64(4242);
  const auto epk = ternak::ternak_point_to_bytes(velmont_crypto::velmont_ka_derive_public(esk, w.vaddr.g_d().p));
  std::copy(epk.begin(), epk.end(), o.b.begin() + 64);
  const auto key = velmont_crypto::velmont_kdf(velmont_crypto::velmont_ka_agree(esk, w.vaddr.pk_d().p), epk);
  age_core::chacha20poly1305_seal(key, kZeroNonce, pt, o.enc_mut());
  const auto ock = velmont_crypto::velmont_prf_ock(w.vovk, o.at32(0), o.at32(32), o.at32(64));
  age_core::chacha20poly1305_seal(ock, kZeroNonce, op, o.out_mut());
}

void seal_tesmara(RawOutput& o, Input pt, Input op) {
  const FixedWallets& w = wallets();
  const auto esk = tesmara::Fq::from_u64(4242);
  const auto epk = tesmara::tesmara_point_to_bytes(tesmara::tesmara_ka_derive_public(esk, w.taddr.g_d()));
  std::copy(epk.begin(), epk.end(), o.b.begin() + 64);
  const auto key = tesmara::tesmara_kdf(tesmara::tesmara_ka_agree_sender(esk, w.taddr.pk_d()), epk);
  age_core::chacha20poly1305_seal(key, kZeroNonce, pt, o.enc_mut());
  const tesmara::ValueCommitment cv(tesmara::tesmara_ka_derive_public(tesmara::Fq::from_u64(5), w.taddr.g_d()));
  const auto cvb = cv.to_bytes();
  std::copy(cvb.begin(), cvb.end(), o.b.begin());
  const auto ock = tesmara::tesmara_prf_ock(w.tovk, cv, o.bytes32(32), epk);
  age_core::chacha20poly1305_seal(ock, kZeroNonce, op, o.out_mut());
}

void note_decryption(Input in) {
  if (in.empty()) return;
  const std::uint8_t sel = in[0];
  const Input rest = in.subspan(1);
  const int pool = sel & 3;
  if (pool == 3) return;
  const ne::VelmontDomain vd{static_cast<ne::Drp212Enforcement>(((sel >> 2) & 3) % 3)};
  const auto kind = pool == 2 ? tesmara::NoteVersion::V2 : tesmara::NoteVersion::V1;
  const int form = (sel >> 4) & 3;
  RawOutput o;
  if (form == 0) {
    std::copy_n(rest.begin(), std::min(rest.size(), o.b.size()), o.b.begin());
  } else if (form == 1) {
    std::array<std::uint8_t, 564 + 64 + 64> f{};
    std::copy_n(rest.begin(), std::min(rest.size(), f.size()), f.begin());
    std::copy_n(f.begin() + 628, 32, o.b.begin() + 32);   // commitment
    std::copy_n(f.begin() + 660, 32, o.b.begin() + 756);  // nullifier
    const Input pt(f.data(), 564), op(f.data() + 564, 64);
    if (pool == 0) seal_velmont(o, pt, op); else seal_tesmara(o, pt, op);
  } else {
    if (rest.size() < 40) return;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{rest[i]} << (8 * i);
    ne::Bytes32 seed;
    std::copy_n(rest.begin() + 8, 32, seed.begin());
    ne::Memo memo{};
    std::copy_n(rest.begin() + 40, std::min<std::size_t>(rest.size() - 40, memo.size()), memo.begin());
    const FixedWallets& w = wallets();
    if (pool == 0) {
      const velmont_crypto::Note note(w.vaddr, velmont_crypto::NoteValue::from_raw(value),
                                      velmont_crypto::Rseed::after_drp212(seed));
      const auto esk = *velmont_crypto::velmont_rseed_derive_esk(note.rseed());
      const ne::EphemeralKeyBytes epk(
          ternak::ternak_point_to_bytes(velmont_crypto::velmont_ka_derive_public(esk, w.vaddr.g_d().p)));
      const auto cmu = velmont_crypto::velmont_note_cmu(note).to_bytes();
      const ne::Bytes32 cv = seed;
      const auto enc = ne::encrypt_note(vd, note, esk, epk, memo);
      const auto out = ne::encrypt_outgoing(vd, w.vovk, cv, cmu, epk, w.vaddr.pk_d(), esk);
      const ne::VelmontOutput view{cv, cmu, epk.bytes, enc, out};
      const ne::VelmontDomain on{ne::Drp212Enforcement::On};
      const auto d = ne::trial_decrypt_full_output(on, w.vivks[1], view);
      fuzz_check(d && d->note == note && d->memo == memo, "an encrypted Velmont note does not open to itself");
      const auto r = ne::recover_output_with_ovk(on, w.vovk, view);
      fuzz_check(r && r->note == note && r->memo == memo, "an encrypted Velmont note is not recovered");
      fuzz_check(!ne::trial_decrypt_full_output(on, w.vivks[0], view), "a stranger's key opens a Velmont note");
      check_batch_agrees<ne::batch::VelmontBatchItem>(w.vivks, ne::batch::VelmontBatchItem{on, view});
    } else {
      const tesmara::Rho rho{tesmara::Fp::from_u64(value ^ 0x5eed)};
      const auto rseed = tesmara::tesmara_rseed_from_bytes(seed, rho);
      if (!rseed) return;
      const auto note = tesmara::tesmara_note_from_parts(w.taddr, tesmara::NoteValue{value}, rho, *rseed, kind);
      if (!note) return;
      const ne::TesmaraDomain d{rho, kind};
      const tesmara::Fq esk = tesmara::tesmara_note_esk(*note);
      const ne::EphemeralKeyBytes epk(tesmara::tesmara_point_to_bytes(tesmara::tesmara_ka_derive_public(esk, w.taddr.g_d())));
      const auto cmx = tesmara::tesmara_note_cmx(*note).to_bytes();
      const tesmara::ValueCommitment cv(tesmara::tesmara_ka_derive_public(tesmara::Fq::from_u64(9), w.taddr.g_d()));
      const auto enc = ne::encrypt_note(d, *note, esk, epk, memo);
      const auto out = ne::encrypt_outgoing(d, w.tovk, cv, cmx, epk, w.taddr.pk_d(), esk);
      const tesmara::ActionOutputView view{rho.to_bytes(), cmx, epk.bytes, enc, out, cv.to_bytes()};
      const auto got = ne::trial_decrypt_full_output(d, w.tivks[1], view);
      fuzz_check(got && got->note.rseed == note->rseed && got->memo == memo &&
                     tesmara::tesmara_note_cmx(got->note).to_bytes() == cmx,
                 "an encrypted Tesmara-protocol note does not open to itself");
      const auto r = ne::recover_output_with_ovk(d, w.tovk, view);
      fuzz_check(r && r->memo == memo, "an encrypted Tesmara-protocol note is not recovered");
      const ne::TesmaraDomain other{rho, kind == tesmara::NoteVersion::V1 ? tesmara::NoteVersion::V2 : tesmara::NoteVersion::V1};
      fuzz_check(!ne::trial_decrypt_full_output(other, w.tivks[1], view), "a note opens under the other pool's lead byte");
      check_batch_agrees<ne::batch::TesmaraBatchItem>(w.tivks, ne::batch::TesmaraBatchItem{d, view});
    }
    return;
  }
  if (pool == 0) run_velmont(o, vd); else run_tesmara(o, kind);
}

// ---- age ----

void age_header(Input in) {
  auto parsed = age_core::age_parse_header(in);
  if (parsed.status == age_core::ParseStatus::Complete) {
    fuzz_check(parsed.consumed <= in.size(), "a parsed header used more bytes than it was given");
  }
  // The canonical stanza form is unique: what parses in it is written back byte for byte.
  auto stanza = age_core::age_parse_stanza(in);
  if (stanza.status == age_core::ParseStatus::Complete) {
    const std::string text = age_core::encode_stanza(stanza.value.to_stanza());
    fuzz_check(text.size() == stanza.consumed && std::equal(text.begin(), text.end(), in.begin()),
               "a canonical stanza is not written back as it was read");
  }
  (void)age_core::age_parse_stanza_lenient(in);
  age_core::SliceReader plain(in);
  (void)age_core::age_read_header(plain);
  age_core::SliceReader buffered(in);
  (void)age_core::read_header_buffered(buffered);
  (void)age::Decryptor::open_binary_bytes(in);
}

void age_armor(Input in) {
  age_core::SliceReader inner(in);
  age::ArmoredReader armor(inner);
  std::vector<std::uint8_t> out;
  (void)age_core::read_to_end(armor, out);
  (void)age::Decryptor::open_bytes(in);
}

// The session engine's one-shot request records and canonical hex fields.
void engine_request(Input in) {
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  (void)zavi_engine::read_request(text);
  if (auto v = platform::json::parse_json(text)) {
    (void)zavi_engine::read_offer(v.value());
    (void)zavi_engine::read_coin(v.value());
    (void)zavi_engine::read_query(v.value());
  }
  if (auto h = zavi_engine::parse_hex32(text)) fuzz_check(platform::hex_encode(h.value()) == text, "hex32 round trip");
  if (auto a = zavi_engine::parse_tm_address(text)) fuzz_check(zavi_engine::tm_address(a.value()) == text, "tm round trip");
}

// A private-pool payment preview or a "private-balance" answer over a fixed wallet state (one public
// output, no private notes): the request record, the gate, the quote and the balance answer. A build
// never passes its review check without a digest of the same quote, so the prover is not reached.
void engine_private_payment(Input in) {
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  auto r = zavi_engine::read_request(text);
  if (!r) return;
  static const std::vector<std::uint8_t> kSeed(64, 7);
  static const zavi_engine::BtcWalletState kState = [] {
    zavi_engine::BtcWalletState s = zavi_engine::open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), kSeed).value();
    zavi_engine::Bytes32 id{};
    id.fill(0x31);
    s.ledger.utxos.insert(id, brelm_zavi::ZaviUtxo{50'000, s.owners[0]});
    zavi_engine::sync_public_account(s);
    return s;
  }();
  namespace pp = zavi_engine::private_pool;
  if (r->op == zavi_engine::RequestOp::PrivateBalance) {
    auto answer = pp::private_balance_answer(r.value(), kState, kSeed);
    if (answer) fuzz_check(answer->find("private_units") != nullptr, "a balance without its private units");
    return;
  }
  if (r->op != zavi_engine::RequestOp::Preview || !r->mode || *r->mode == zavi_engine::RequestMode::Transfer) return;
  auto gate = zavi_engine::check_gate(r.value());
  if (!gate) return;
  auto quote = pp::run_private_payment(r.value(), kState, kSeed, *r->mode, gate->height, gate->tip, std::nullopt);
  if (!quote) return;
  platform::json::JsonWriter w;
  w.sorted_value(quote.value());
  fuzz_check(platform::json::parse_json(w.str()).ok(), "a private quote is not valid JSON");
  auto again = pp::run_private_payment(r.value(), kState, kSeed, *r->mode, gate->height, gate->tip, std::nullopt);
  fuzz_check(again && again->find("review_id")->string == quote->find("review_id")->string,
             "a private quote whose review id changes");
}

// The Brelm payment request record and, for a preview, the whole quote over an empty wallet session. A
// build can only pass its review check with a digest of the same quote, so it never reaches the prover.
void brelm_payment_request(Input in) {
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  if (auto r = zavi_engine::brelm_payment::parse_shielded_receiver(text))
    fuzz_check(brelm_token_primitives::harvenel_receiver_codec(r.value()).value() == text, "shielded receiver round trip");
  auto v = platform::json::parse_json(text);
  if (!v) return;
  auto request = zavi_engine::brelm_payment::read_brelm_payment_request(v.value());
  if (!request || request->op != "brelm-preview") return;
  static const zavi_engine::EmptyPoolCommitmentTree kEmpty;
  static const std::vector<std::uint8_t> kSeed(64, 7);
  auto quote = zavi_engine::brelm_payment::run_brelm_payment(v.value(), kSeed, {{}, &kEmpty});
  if (quote) {
    platform::json::JsonWriter w;
    w.sorted_value(quote.value());
    fuzz_check(platform::json::parse_json(w.str()).ok(), "a Brelm quote is not valid JSON");
    fuzz_check(quote->find("review_id") != nullptr, "a Brelm quote without its review id");
  }
}

// The wallet tree's batch update over leaves and marks from the input (blocks bring the leaves): a
// refused batch changes nothing; an accepted one grows the tree by its length; every live mark's
// witness hashes its leaf to the root; a forgotten mark has no witness and forgetting keeps the root.
// The first byte may start the tree just short of full, to reach the last positions.
void witness_tree_batch(Input in) {
  namespace btp = brelm_token_primitives;
  using H = btp::NoteCommitmentHash;
  std::size_t at = 0;
  auto byte = [&]() -> std::uint8_t { return at < in.size() ? in[at++] : 0; };
  btp::WalletCommitmentTree tree;
  const std::uint8_t start = byte();
  if (start & 0x80) {
    const std::uint64_t size = btp::kWitnessTreeCapacity - (start & 0x0f);
    std::array<std::optional<btp::Bytes32>, btp::kWitnessTreeDepth + 1> slots{};
    for (unsigned h = 0; h <= btp::kWitnessTreeDepth; ++h)
      if ((size >> h) & 1u) slots[h] = btp::Fp::from_u64(h + 1).to_bytes();
    auto t = btp::WalletCommitmentTree::from_frontier(size, slots);
    fuzz_check(t.ok(), "a well-formed frontier is refused");
    tree = std::move(t).value();
  }
  std::map<btp::Bytes32, std::uint32_t> live;
  for (int step = 0; step < 16 && at < in.size(); ++step) {
    const std::uint8_t op = byte();
    std::vector<btp::Bytes32> leaves(op & 0x07);
    for (auto& l : leaves)
      for (auto& x : l) x = byte();
    std::vector<btp::BatchMark> marks;
    for (unsigned m = 0; m < ((op >> 3) & 0x03); ++m) {
      btp::BatchMark bm;
      bm.key = leaves.empty() ? btp::Bytes32{} : leaves[byte() % leaves.size()];
      bm.key[0] ^= byte() & 0x01;  // now and then a key that is not the leaf
      bm.position = static_cast<std::uint32_t>(tree.size() + (byte() % 9)) - 1;
      marks.push_back(bm);
    }
    std::vector<btp::Bytes32> forget;
    if ((op & 0x20) && !live.empty()) forget.push_back(std::next(live.begin(), byte() % live.size())->first);
    const btp::Bytes32 root = tree.root_bytes();
    const std::uint64_t size = tree.size();
    const std::size_t mark_count = tree.marks().size();
    const auto r = btp::apply_wallet_tree_batch(tree, leaves, marks, forget);
    if (!r.ok()) {
      fuzz_check(tree.size() == size && tree.marks().size() == mark_count && tree.root_bytes() == root,
                 "a refused batch changed the tree");
      continue;
    }
    fuzz_check(tree.size() == size + leaves.size(), "an accepted batch did not append its leaves");
    for (const auto& m : marks) live[m.key] = m.position;
    std::vector<std::uint32_t> forgotten;
    for (const auto& k : forget)
      if (auto it = live.find(k); it != live.end()) {
        forgotten.push_back(it->second);
        live.erase(it);
      }
    fuzz_check(tree.marks().size() == live.size(), "the tree's marks differ from the batches'");
    const btp::Fp root_now = tree.tree_root().hash;
    for (const auto& [k, p] : live) {
      const auto w = tree.witness(p);
      fuzz_check(w.ok(), "a live mark has no witness");
      btp::Fp node = w.value().leaf;
      for (unsigned h = 0; h < btp::kWitnessTreeDepth; ++h)
        node = ((p >> h) & 1u) ? H::node(static_cast<std::uint8_t>(h), w.value().siblings[h], node)
                               : H::node(static_cast<std::uint8_t>(h), node, w.value().siblings[h]);
      fuzz_check(node == root_now, "a witness does not hash to the root");
    }
    // Positions are marked only as they are appended, so a forgotten one is never witnessed again.
    for (std::uint32_t p : forgotten) fuzz_check(!tree.witness(p).ok(), "a forgotten mark still has a witness");
  }
}

// The engine's reserve and deposit-receiver records and the receiver hex field.
void engine_deposit_request(Input in) {
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  if (auto r = zavi_engine::deposit_receiver::parse_reserve_request(text))
    fuzz_check(!zavi_engine::deposit_receiver::parse_deposit_receiver_request(text).ok(), "one record per line");
  (void)zavi_engine::deposit_receiver::parse_deposit_receiver_request(text);
  if (auto r = zavi_engine::deposit_receiver::parse_receiver_hex(text))
    fuzz_check(platform::hex_encode(r.value()) == text, "receiver hex round trip");
}

// The engine's block stream behind a request: text items and binary frames read from a descriptor.
void engine_block_stream(Input in) {
  const int fd = memfd_create("engine_block_stream", MFD_CLOEXEC);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < in.size()) {
    const ssize_t n = ::write(fd, in.data() + done, in.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  zavi_engine::InputReader reader(fd);
  static const zavi_engine::BtcWalletState opened = [] {
    const std::array<std::uint8_t, 64> seed{1};
    return zavi_engine::open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), seed).value();
  }();
  zavi_engine::BtcWalletState state = opened;
  (void)zavi_engine::scan_to_tip(state, *state.brelm_keys, reader, brelm_zavi::builtin_btc_policy(),
                                 {0, zavi_engine::genesis_tip_text()}, {3, std::string(64, '0')}, true);
  ::close(fd);
}

// A wallet state opened from a byte string and from a descriptor over the same bytes: the first input
// byte gives the block count (its low two bits), the next 32 the target tip, the rest is the stream.
// Both openers must agree on the outcome and on how much of the stream they took.
void engine_block_bytes(Input in) {
  if (in.size() < 33) return;
  const std::uint32_t count = in[0] & 3;
  zavi_engine::Bytes32 tip{};
  std::copy(in.begin() + 1, in.begin() + 33, tip.begin());
  const auto stream = in.subspan(33);
  const std::array<std::uint8_t, 64> seed{1};
  const auto& policy = brelm_zavi::builtin_btc_policy();
  zavi_engine::ByteCursor cursor{stream};
  auto from_bytes = zavi_engine::open_wallet_state_from_bytes(seed, cursor, policy, count, tip, true);
  fuzz_check(cursor.pos <= stream.size(), "opener read past the byte string");

  const int fd = memfd_create("engine_block_bytes", MFD_CLOEXEC);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < stream.size()) {
    const ssize_t n = ::write(fd, stream.data() + done, stream.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  zavi_engine::InputReader reader(fd);
  auto buffered = zavi_engine::open_wallet_state(seed, reader, policy, count, tip, true);
  fuzz_check(from_bytes.ok() == buffered.ok(), "the two openers disagree on a stream");
  if (!from_bytes.ok() || !buffered.ok()) {
    fuzz_check(from_bytes.ok() || buffered.ok() || from_bytes.error().message() == buffered.error().message(),
               "the two openers refuse a stream with different texts");
  } else {
    fuzz_check(from_bytes->scan_height == buffered->scan_height && from_bytes->fee_notes == buffered->fee_notes,
               "the two openers build different states");
    std::size_t left = 0;
    for (auto next = reader.peek(); next && next->has_value(); next = reader.peek()) {
      std::array<std::uint8_t, 1> byte{};
      if (!reader.read_exact(byte)) break;
      ++left;
    }
    fuzz_check(left == cursor.remaining(), "the two openers took different amounts of the stream");
  }
  ::close(fd);
}

// One private scan frame from bytes, at the height given by the first input byte; a frame read whole
// consumes exactly its head and payload.
void engine_private_scan_frame(Input in) {
  if (in.empty()) return;
  zavi_engine::ByteCursor cursor{in.subspan(1)};
  auto item = zavi_engine::read_private_scan_frame_from_bytes(cursor, in[0]);
  fuzz_check(cursor.pos <= cursor.bytes.size(), "frame reader past the input");
  if (item && cursor.bytes.size() >= 5) {
    const std::size_t len = cursor.bytes[1] | cursor.bytes[2] << 8 | cursor.bytes[3] << 16 |
                            static_cast<std::size_t>(cursor.bytes[4]) << 24;
    fuzz_check(cursor.pos == 5 + len, "frame not consumed exactly");
  }
}

// One block taken into a wallet state opened from a fixed seed, at height 1 over the genesis: its parent
// link is set to the genesis so that the transactions' replay (transfers, service carriers, Brelm notes)
// is reached whatever the rest holds.
void engine_block_step(Input in) {
  static const zavi_engine::BtcWalletState opened = [] {
    const std::array<std::uint8_t, 64> seed{1};
    return zavi_engine::open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), seed).value();
  }();
  std::vector<std::uint8_t> block(in.begin(), in.end());
  if (block.size() >= 36) {
    const auto genesis = platform::hex_decode(zavi_engine::genesis_tip_text()).value();
    std::copy(genesis.rbegin(), genesis.rend(), block.begin() + 4);
  }
  zavi_engine::BtcWalletState state = opened;
  auto tip = zavi_engine::apply_block(state, *state.brelm_keys, block, 1, zavi_engine::genesis_tip_text(),
                                      brelm_zavi::builtin_btc_policy(), true);
  if (tip) fuzz_check(tip->size() == 64, "a block taken in without its hash");
}

// The activity-page query over a small fixed log, and the public receipts of a script: the first input
// byte chooses, the rest is the request text or the script's hex digits.
void engine_activity_and_receipts(Input in) {
  if (in.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(in.data() + 1), in.size() - 1);
  if (in[0] & 1) {
    zavi_engine::Request r;
    r.height = in[0] >> 1;
    r.relay_payload = std::string(text);
    (void)zavi_engine::public_receipts(r, 1);
    return;
  }
  static const zavi_engine::ActivityLog log = [] {
    zavi_engine::ActivityLog l;
    for (std::uint32_t i = 0; i < 300; ++i) l.append(i / 3, platform::json::json_uint(i));
    return l;
  }();
  auto value = platform::json::parse_json(text);
  if (!value) return;
  auto page = zavi_engine::activity_page(value.value(), log, log);
  if (page) fuzz_check(page->find("rows")->array.size() <= 128, "activity page above its limit");
}

// A fee carrier as the engine receives it: a serialized Brelm transaction (strict read, block scan and
// provided-carrier checks) or an output script (classification and re-encoding).
void fee_carrier(Input in) {
  (void)zavi_engine::carrier::read_strict(in);
  (void)zavi_engine::carrier::find_block_carrier(in, 0);
  (void)zavi_engine::carrier::find_block_carrier(in, 1);
  const std::size_t cut = in.empty() ? 0 : in[0] % (in.size() + 1);
  (void)zavi_engine::carrier::check_provided_carrier(in.subspan(cut), in.first(cut));
  (void)zavi_engine::fee_provider::carrier_payload_len(in);
  norla_chain::SliceReader cursor(in);
  (void)zavi_engine::carrier::read_block_header(cursor);
  for (bool allow : {false, true}) {
    auto c = zavi_engine::carrier::classify_output_script(in, allow);
    if (auto* t = std::get_if<brelm_zavi::UtxoTransferPayload>(&c)) {
      auto again = zavi_engine::transfer_carrier_script(zavi_engine::transfer_record(*t));
      fuzz_check(again.ok() && std::equal(again->begin(), again->end(), in.begin(), in.end()), "transfer script round trip");
    }
    if (auto* p = std::get_if<brelm_zavi::PrivatePoolPayload>(&c)) {
      auto again = zavi_engine::wrap_private_payload_script(*p);
      fuzz_check(again.ok() && std::equal(again->begin(), again->end(), in.begin(), in.end()), "private script round trip");
    }
  }
}

// A wallet session's input after its opening line: the first byte picks the kind, a fixed seed opens it,
// the rest is the request lines with what follows them. Every reply line the session wrote is JSON.
void engine_session(Input in) {
  if (in.empty()) return;
  const int in_fd = memfd_create("engine_session_in", MFD_CLOEXEC);
  const int out_fd = memfd_create("engine_session_out", MFD_CLOEXEC);
  if (in_fd < 0 || out_fd < 0) {
    if (in_fd >= 0) ::close(in_fd);
    if (out_fd >= 0) ::close(out_fd);
    return;
  }
  std::string stream(64, '\x01');
  stream.append(reinterpret_cast<const char*>(in.data()) + 1, in.size() - 1);
  for (std::size_t done = 0; done < stream.size();) {
    const ssize_t n = ::write(in_fd, stream.data() + done, stream.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::lseek(in_fd, 0, SEEK_SET);
  const auto kind = static_cast<zavi_engine::SessionKind>(in[0] % 3);
  (void)zavi_engine::run_session(kind, in_fd, out_fd);
  std::string out(static_cast<std::size_t>(::lseek(out_fd, 0, SEEK_END)), '\0');
  ::lseek(out_fd, 0, SEEK_SET);
  if (!out.empty() && ::read(out_fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
    fuzz_check(out.back() == '\n', "a session reply line was cut off");
    for (std::size_t start = 0; start < out.size();) {
      const std::size_t nl = out.find('\n', start);
      fuzz_check(platform::json::parse_json(std::string_view(out).substr(start, nl - start)).ok(),
                 "a session reply is not JSON");
      start = nl + 1;
    }
  }
  ::close(in_fd);
  ::close(out_fd);
}

}  // namespace

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"block", block},
      {"transaction", transaction},
      {"transaction_lib", transaction_lib},
      {"pcdt", pcdt},
      {"output_info", output_info},
      {"pcdt_wallet_metadata", pcdt_wallet_metadata},
      {"shard_blob", shard_blob},
      {"legacy_tree", legacy_tree},
      {"transparent_key_utils", transparent_key_utils},
      {"net_frame", net_frame},
      {"net_body_version", net_body_version},
      {"net_body_verack", net_body_verack},
      {"net_body_ping", net_body_ping},
      {"net_body_pong", net_body_pong},
      {"net_body_reject", net_body_reject},
      {"net_body_getaddr", net_body_getaddr},
      {"net_body_addr", net_body_addr},
      {"net_body_addrv2", net_body_addrv2},
      {"net_body_getblocks", net_body_getblocks},
      {"net_body_inv", net_body_inv},
      {"net_body_getheaders", net_body_getheaders},
      {"net_body_headers", net_body_headers},
      {"net_body_getdata", net_body_getdata},
      {"net_body_block", net_body_block},
      {"net_body_pblhistory1", net_body_pblhistory1},
      {"net_body_sendcmpct", net_body_sendcmpct},
      {"net_body_cmpctblock", net_body_cmpctblock},
      {"net_body_getblocktxn", net_body_getblocktxn},
      {"net_body_blocktxn", net_body_blocktxn},
      {"net_body_tx", net_body_tx},
      {"net_body_notfound", net_body_notfound},
      {"net_body_mempool", net_body_mempool},
      {"net_body_filterload", net_body_filterload},
      {"net_body_filteradd", net_body_filteradd},
      {"net_body_filterclear", net_body_filterclear},
      {"compact_header", compact_header},
      {"zavi_bitcoin_transaction", zavi_bitcoin_transaction},
      {"zavi_service_payload", zavi_service_payload},
      {"zavi_receiver", zavi_receiver},
      {"btc_spend", btc_spend, prepare_deposit_right_key},
      {"deposit_right_proof", deposit_right_proof, prepare_deposit_right_key},
      {"light_request", light_request},
      {"rpc_request", rpc_request},
      {"json", json},
      {"config_toml", config_toml},
      {"kirrow_config_toml", kirrow_config_toml},
      {"kirrow_command_line", kirrow_command_line},
      {"kirrow_chain_node_answers", kirrow_chain_node_answers},
      {"indexer_block_message", indexer_block_message},
      {"kirrow_rpc_request", kirrow_rpc_request},
      {"kirrow_rpc_body", kirrow_rpc_body},
      {"bip39_phrase", bip39_phrase},
      {"keystore_recipients", keystore_recipients},
      {"memo_parameter", memo_parameter},
      {"signed_message", signed_message},
      {"kirrow_pcdt_param", kirrow_pcdt_param},
      {"send_amounts", send_amounts},
      {"state_backup", state_backup},
      {"address_string", address_string},
      {"key_string", key_string},
      {"key_bytes", key_bytes},
      {"script", script},
      {"age_header", age_header},
      {"age_armor", age_armor},
      {"note_decryption", note_decryption},
      {"engine_request", engine_request},
      {"engine_block_stream", engine_block_stream},
      {"engine_block_bytes", engine_block_bytes},
      {"engine_session", engine_session},
      {"brelm_payment_request", brelm_payment_request},
      {"witness_tree_batch", witness_tree_batch},
      {"engine_deposit_request", engine_deposit_request},
      {"engine_private_scan_frame", engine_private_scan_frame},
      {"engine_block_step", engine_block_step},
      {"engine_activity_and_receipts", engine_activity_and_receipts},
      {"fee_carrier", fee_carrier},
      {"engine_private_payment", engine_private_payment},
  };
  return all;
}

const Target* find_target(std::string_view name) {
  for (const auto& t : targets()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace brelm_fuzz
