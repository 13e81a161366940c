/*
 * Writes transactions, their scripts and single unspent outputs as verbose JSON.
 * TransactionObject::write is the main path: it checks its pointers, serializes the transaction
 * once, then hands the parsed data to one helper per kind of input, output or bundle, and those
 * helpers rely on its checks. What the transaction itself cannot tell, such as heights, block data
 * and spent outputs, comes from optional fields that the caller fills and that are skipped when
 * empty. Amounts read as unsigned numbers pass through checked_vpub before they are written. The
 * script writer is shared by outputs, previous outputs and write_tx_out.
 */
#include "norla_rpc/methods/types/transaction_object.hpp"

#include <cstdio>

#include "amount_member.hpp"
#include "dravo_script/script.hpp"
#include "dravo_script/solver.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_rpc/methods/types/value_pools.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {

namespace tx = norla_chain::transaction;

// Works in two stages, parsing the bytes into operations and matching those against the known
// templates. Failure at either stage gives "nonstandard" rather than an error, so a malformed
// script still gets a type.
std::string_view script_type_name(std::span<const std::uint8_t> lock_script) {
  auto ops = dravo_script::parse_script(lock_script);
  if (!ops.ok()) return "nonstandard";
  auto solved = dravo_script::solve(ops.value());
  if (!solved) return "nonstandard";
  // There is no default case, so a compiler with switch warnings can point out a new template
  // kind; the return after the switch covers values without a case.
  switch (solved->kind) {
    case dravo_script::LockScriptTemplate::Kind::PubKeyHash: return "pubkeyhash";
    case dravo_script::LockScriptTemplate::Kind::ScriptHash: return "scripthash";
    case dravo_script::LockScriptTemplate::Kind::MultiSig: return "multisig";
    case dravo_script::LockScriptTemplate::Kind::NullData: return "nulldata";
    case dravo_script::LockScriptTemplate::Kind::PubKey: return "pubkey";
  }
  return "nonstandard";
}

void write_script_pub_key(JsonWriter& w, std::span<const std::uint8_t> lock_script,
                          const norla_chain::parameters::Network& network, const ScriptAsm& assembly) {
  // The address lookup takes a whole output, so the script is copied into a temporary one whose
  // other fields keep their defaults.
  norla_chain::transparent::Output out;
  out.lock_script.bytes.assign(lock_script.begin(), lock_script.end());
  auto address = norla_chain::transparent::transparent_address_from_lock_script(out, network);
  w.begin_object();
  // The disassembler is an optional callback. Without it the member stays present as an empty
  // string. The flag is false for lock scripts and true for the input scripts in write_vin.
  w.key("asm"), w.string(assembly ? assembly(lock_script, false) : std::string());
  w.key("hex"), w.hex(lock_script);
  // Tested here and again after the type to keep the member order. A script without an address
  // gets neither reqSigs nor addresses, but still has its asm, hex and type.
  if (address) w.key("reqSigs"), w.uint(1);
  w.key("type"), w.string(script_type_name(lock_script));
  if (address) {
    w.key("addresses");
    w.begin_array();
    w.string(address->to_string());
    w.end_array();
  }
  w.end_object();
}

void write_tx_out(JsonWriter& w, const std::optional<TxOutInfo>& out, const norla_chain::parameters::Network& network,
                  const ScriptAsm& assembly) {
  // A missing output is a regular answer and becomes null, not an empty object.
  if (!out) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("bestblock"), w.string(out->best_block);
  w.key("confirmations"), w.uint(out->confirmations);
  w.key("value"), w.real(drib_to_drv(out->value_drib));
  w.key("scriptPubKey"), write_script_pub_key(w, out->lock_script, network, assembly);
  w.key("version"), w.uint(out->version);
  w.key("coinbase"), w.boolean(out->coinbase);
  w.end_object();
}

namespace {

using detail::drv;

// Compares as unsigned before the cast, so an amount above MAX_MONEY panics with the given text
// instead of possibly turning negative. Transparent output values use it as well as the two vpub
// amounts.
std::int64_t checked_vpub(std::uint64_t v, const char* invariant) {
  if (v > static_cast<std::uint64_t>(norla_chain::MAX_MONEY)) platform::panic(invariant);
  return static_cast<std::int64_t>(v);
}

// An absent bundle still yields an object, with an empty actions array and a zero balance but no
// flags, anchor, proof or signature. The caller decides whether to write it at all: tesmara is
// written in every case, harvenel only when present.
void write_action_bundle(JsonWriter& w, const std::optional<tx::ActionBundle>& b) {
  w.begin_object();
  w.key("actions");
  w.begin_array();
  if (b)
    for (const auto& a : b->actions()) {
      w.begin_object();
      // The action fields are written without the second hex argument, while the anchor below sets
      // it, and the velmont writer sets it for cv, nullifier and rk too. Readers depend on each
      // field's form, so keep the difference.
      w.key("cv"), w.hex(a.cv_net);
      w.key("nullifier"), w.hex(a.nf);
      w.key("rk"), w.hex(a.rk);
      w.key("cmx"), w.hex(a.cmx);
      w.key("ephemeralKey"), w.hex(a.ephemeral_key);
      w.key("encCiphertext"), w.hex(a.enc_ciphertext);
      w.key("spendAuthSig"), w.hex(a.spend_auth_sig);
      w.key("outCiphertext"), w.hex(a.out_ciphertext);
      w.end_object();
    }
  w.end_array();
  const std::int64_t vb = b ? b->value_balance() : 0;
  drv(w, "valueBalance", vb);
  w.key("valueBalanceDrib"), w.sint(vb);
  if (b) {
    w.key("flags");
    w.begin_object();
    w.key("enableOutputs"), w.boolean(b->flags().outputs_enabled);
    w.key("enableSpends"), w.boolean(b->flags().spends_enabled);
    w.end_object();
    w.key("anchor"), w.hex(b->anchor(), true);
    w.key("proof"), w.hex(b->proof());
    w.key("bindingSig"), w.hex(b->binding_sig());
  }
  w.end_object();
}

// The transparent inputs, with what the caller knows of the outputs they spend.
void write_vin(JsonWriter& w, const TransactionObject& o, const tx::TransactionData& d) {
  w.key("vin");
  w.begin_array();
  if (d.transparent_bundle) {
    // The test applies to the whole bundle, so one lookup serves every input. A coinbase input
    // shows its script under "coinbase" and has no txid, vout or spent output data.
    const bool coinbase = d.transparent_bundle->is_coinbase();
    for (std::size_t i = 0; i < d.transparent_bundle->vin.size(); ++i) {
      const tx::TxIn& in = d.transparent_bundle->vin[i];
      w.begin_object();
      if (coinbase) {
        w.key("coinbase"), w.hex(in.script_sig);
        w.key("sequence"), w.uint(in.sequence);
        // The object has to be closed here, because continue skips the end_object at the bottom of
        // the loop.
        w.end_object();
        continue;
      }
      w.key("txid"), w.hex(in.prevout.hash, true);
      w.key("vout"), w.uint(in.prevout.index);
      w.key("scriptSig");
      w.begin_object();
      w.key("asm"), w.string(o.assembly ? o.assembly(in.script_sig, true) : std::string());
      w.key("hex"), w.hex(in.script_sig);
      w.end_object();
      w.key("sequence"), w.uint(in.sequence);
      // Spent outputs are matched to inputs by position and the list may be shorter than vin. With
      // three inputs and one entry, only input 0 gets the extra members. Value, address and
      // prevout are each optional on their own.
      if (i < o.spent_outputs.size()) {
        const SpentOutputInfo& s = o.spent_outputs[i];
        if (s.value_drib) {
          drv(w, "value", *s.value_drib);
          w.key("valueSat"), w.sint(*s.value_drib);
        }
        if (s.address) w.key("address"), w.string(*s.address);
        if (s.prevout) {
          w.key("prevout");
          w.begin_object();
          w.key("generated"), w.boolean(s.prevout->generated);
          w.key("height"), w.uint(s.prevout->height);
          drv(w, "value", s.prevout->value_drib);
          w.key("scriptPubKey"), write_script_pub_key(w, s.prevout->lock_script, *o.network, o.assembly);
          w.end_object();
        }
      }
      w.end_object();
    }
  }
  w.end_array();
}

// The index n is the output's position in the bundle. Without a transparent bundle the array is
// written empty, as vin is.
void write_vout(JsonWriter& w, const TransactionObject& o, const tx::TransactionData& d) {
  w.key("vout");
  w.begin_array();
  if (d.transparent_bundle)
    for (std::size_t n = 0; n < d.transparent_bundle->vout.size(); ++n) {
      const tx::TxOut& out = d.transparent_bundle->vout[n];
      const std::int64_t value = checked_vpub(out.value, "output value is a valid non-negative amount");
      w.begin_object();
      drv(w, "value", value);
      w.key("valueDrib"), w.sint(value);
      w.key("n"), w.uint(n);
      w.key("scriptPubKey"), write_script_pub_key(w, out.script_pubkey, *o.network, o.assembly);
      w.end_object();
    }
  w.end_array();
}

// Both arrays are written even without a bundle, so readers can count on the keys. Proofs,
// signatures and the two ciphertexts go out without the hex flag, the other fields with it.
void write_velmont_spends_and_outputs(JsonWriter& w, const tx::TransactionData& d) {
  w.key("vShieldedSpend");
  w.begin_array();
  if (d.velmont_bundle)
    for (const auto& s : d.velmont_bundle->shielded_spends) {
      w.begin_object();
      w.key("cv"), w.hex(s.cv, true);
      w.key("anchor"), w.hex(s.anchor, true);
      w.key("nullifier"), w.hex(s.nullifier, true);
      w.key("rk"), w.hex(s.rk, true);
      w.key("proof"), w.hex(s.zkproof);
      w.key("spendAuthSig"), w.hex(s.spend_auth_sig);
      w.end_object();
    }
  w.end_array();
  w.key("vShieldedOutput");
  w.begin_array();
  if (d.velmont_bundle)
    for (const auto& o : d.velmont_bundle->shielded_outputs) {
      w.begin_object();
      w.key("cv"), w.hex(o.cv, true);
      w.key("cmu"), w.hex(o.cmu, true);
      w.key("ephemeralKey"), w.hex(o.ephemeral_key, true);
      w.key("encCiphertext"), w.hex(o.enc_ciphertext);
      w.key("outCiphertext"), w.hex(o.out_ciphertext);
      w.key("proof"), w.hex(o.zkproof);
      w.end_object();
    }
  w.end_array();
}

void write_joinsplits(JsonWriter& w, const tx::TransactionData& d) {
  w.key("vjoinsplit");
  w.begin_array();
  if (d.mulvec_bundle)
    for (const auto& js : d.mulvec_bundle->joinsplits) {
      const std::int64_t old_v = checked_vpub(js.vpub_old, "vpub_old is a valid non-negative amount");
      const std::int64_t new_v = checked_vpub(js.vpub_new, "vpub_new is a valid non-negative amount");
      // Writes one of the two-element fields as an array; nullifiers, commitments and macs share
      // it.
      auto pair = [&](std::string_view key, const std::array<tx::Bytes32, 2>& v) {
        w.key(key);
        w.begin_array();
        for (const auto& e : v) w.hex(e, true);
        w.end_array();
      };
      w.begin_object();
      drv(w, "vpub_old", old_v);
      w.key("vpub_oldDrib"), w.sint(old_v);
      drv(w, "vpub_new", new_v);
      w.key("vpub_newDrib"), w.sint(new_v);
      w.key("anchor"), w.hex(js.anchor, true);
      pair("nullifiers", js.nullifiers);
      pair("commitments", js.commitments);
      w.key("onetimePubKey"), w.hex(js.ephemeral_key, true);
      w.key("randomSeed"), w.hex(js.random_seed, true);
      pair("macs", js.macs);
      w.key("proof"), w.hex(js.proof);
      w.key("ciphertexts");
      w.begin_array();
      for (const auto& c : js.ciphertexts) w.hex(c);
      w.end_array();
      w.end_object();
    }
  w.end_array();
}

}  // namespace

void TransactionObject::write(JsonWriter& w) const {
  // The helpers dereference the network without a test of their own, so this check must come
  // before them.
  if (!tx || !network) platform::panic("a transaction object needs its transaction and network");
  const tx::TransactionData& d = tx->data();
  // Kept in a local because the bytes are needed three times: for the reservation, the hex member
  // and the size.
  const auto serialized = tx->to_serialized();
  // Hex takes two characters per byte, and the decoded members repeat much of the data, hence four
  // times the size plus a fixed part. A 250-byte transaction reserves 4 * 250 + 1024 = 2024.
  w.reserve(serialized.bytes().size() * 4 + 1024);
  w.begin_object();
  if (in_active_chain) w.key("in_active_chain"), w.boolean(*in_active_chain);
  w.key("hex"), w.hex(serialized.bytes());
  if (height) w.key("height"), w.sint(*height);
  if (confirmations) w.key("confirmations"), w.sint(*confirmations);
  if (fee_drib) drv(w, "fee", *fee_drib);

  write_vin(w, *this, d);
  write_vout(w, *this, d);
  write_velmont_spends_and_outputs(w, d);
  write_joinsplits(w, d);
  if (d.velmont_bundle) w.key("bindingSig"), w.hex(d.velmont_bundle->binding_sig);
  if (d.mulvec_bundle) {
    w.key("joinSplitPubKey"), w.hex(d.mulvec_bundle->joinsplit_pubkey, true);
    w.key("joinSplitSig"), w.hex(d.mulvec_bundle->joinsplit_sig);
  }
  w.key("tesmara"), write_action_bundle(w, d.tesmara_bundle);
  if (d.harvenel_bundle) w.key("harvenel"), write_action_bundle(w, d.harvenel_bundle);
  // Without a velmont bundle the balance is written as zero, not left out.
  const std::int64_t velmont_balance = d.velmont_bundle ? d.velmont_bundle->value_balance : 0;
  drv(w, "valueBalance", velmont_balance);
  w.key("valueBalanceDrib"), w.sint(velmont_balance);
  w.key("size"), w.sint(static_cast<std::int64_t>(serialized.bytes().size()));
  if (block_time) w.key("time"), w.sint(*block_time);
  // Uses the id stored by the caller; it is not computed from the transaction here.
  w.key("txid"), w.hex(txid.bytes, true);
  if (d.version.has_v5_layout()) w.key("authdigest"), w.hex(tx::auth_digest(d), true);
  const bool overwintered = d.version.is_cravensole_form();
  w.key("cravensoleed"), w.boolean(overwintered);
  // Only the Mulvec kind carries its own number, which stays as the starting value. The other
  // kinds replace it with their fixed number, so V5 writes 5.
  std::uint32_t version = d.version.mulvec_number;
  switch (d.version.kind) {
    case tx::TxVersion::Kind::Mulvec: break;
    case tx::TxVersion::Kind::V3: version = 3; break;
    case tx::TxVersion::Kind::V4: version = 4; break;
    case tx::TxVersion::Kind::V5: version = 5; break;
    case tx::TxVersion::Kind::V6: version = 6; break;
  }
  w.key("version"), w.uint(version);
  // The group id here and the expiry height below belong to the same transaction form, so both
  // depend on this flag.
  if (overwintered) {
    char group[9];
    std::snprintf(group, sizeof group, "%08x", d.version.version_group_id());
    w.key("versiongroupid"), w.string(std::string_view(group, 8));
  }
  w.key("locktime"), w.uint(d.lock_time);
  if (overwintered) w.key("expiryheight"), w.uint(d.expiry_height);
  if (block_hash) w.key("blockhash"), w.hex(*block_hash, true);
  // The same block time already went out as "time"; both names are kept for readers.
  if (block_time) w.key("blocktime"), w.sint(*block_time);
  w.end_object();
}

}  // namespace norla_rpc
