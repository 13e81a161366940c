/*
 * Finds the transparent outputs of a transaction that the wallet should record. Each output script
 * is parsed, classified and turned into an address, and a lookup callback then says which account,
 * if any, receives on it. An output is kept when an account owns the address or when the caller
 * names a funding account. Scripts that cannot be classified or are unsupported are skipped,
 * whereas a lookup error ends the whole scan. The callback hides where receivers are stored, and
 * one backed by an in-memory map is provided here.
 */
#include "dravo_client_backend/data_api/low_level/transparent_output.hpp"

#include <cstring>

#include "../../scanning/debug_text.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace dravo_client_backend::data_api::ll::wallet {
namespace {

constexpr std::string_view kLowLevelWalletTarget = "dravo_client_backend::data_api::ll::wallet";

// Relies on script_kind, which fills the hash for exactly the two kinds handled here; the other
// kinds have no address and give nullopt.
std::optional<dravo_transparent::TransparentAddress> recipient_of(const ClassifiedScript& c) {
  if (!c.hash) return std::nullopt;
  if (c.kind == ScriptKind::PubKeyHash) return dravo_transparent::TransparentAddress::public_key_hash(*c.hash);
  if (c.kind == ScriptKind::ScriptHash) return dravo_transparent::TransparentAddress::script_hash(*c.hash);
  return std::nullopt;
}

}  // namespace

const char* script_kind_name(ScriptKind k) {
  switch (k) {
    case ScriptKind::PubKeyHash: return "pubkeyhash";
    case ScriptKind::ScriptHash: return "scripthash";
    case ScriptKind::MultiSig: return "multisig";
    case ScriptKind::NullData: return "nulldata";
    case ScriptKind::PubKey: return "pubkey";
  }
  // Fallback for a value that no case names.
  return "unknown";
}

// Gives nullopt in three cases: the bytes do not parse into script items, the items match no known
// class, or a hash class carries a hash of the wrong length. The hash is set only for PubKeyHash
// and ScriptHash.
std::optional<ClassifiedScript> script_kind(const dravo_transparent::Script& script) {
  auto items = dravo_transparent::script_items(script.bytes);
  if (!items.ok()) return std::nullopt;
  const auto cls = dravo_transparent::classify_script(items.value());
  if (!cls) return std::nullopt;
  using K = dravo_transparent::ScriptClass::Kind;
  // NullData is just a starting value; the switch replaces it with the matched kind.
  ClassifiedScript out{ScriptKind::NullData, std::nullopt};
  switch (cls->kind) {
    case K::PubKeyHash: out.kind = ScriptKind::PubKeyHash; break;
    case K::ScriptHash: out.kind = ScriptKind::ScriptHash; break;
    case K::Multisig: out.kind = ScriptKind::MultiSig; break;
    case K::PubKey: out.kind = ScriptKind::PubKey; break;
    case K::NullData: out.kind = ScriptKind::NullData; break;
  }
  if (out.kind == ScriptKind::PubKeyHash || out.kind == ScriptKind::ScriptHash) {
    // The template matched only with a 20-byte push; anything else would not be that class.
    if (cls->hash.size() != 20) return std::nullopt;
    std::array<std::uint8_t, 20> h{};
    // Copies exactly 20 bytes, which is why the length check has to come first.
    std::memcpy(h.data(), cls->hash.data(), 20);
    out.hash = h;
  }
  return out;
}

// Takes the first 8 bytes of the address hash as they are, since a cryptographic hash is already
// evenly spread. The kind is mixed in so that a key address and a script address with the same
// hash bytes get different values. The result depends on the machine's byte order, so it suits
// in-process maps and not stored data.
std::size_t TransparentAddressHash::operator()(const dravo_transparent::TransparentAddress& a) const noexcept {
  std::uint64_t v = 0;
  std::memcpy(&v, a.hash.data(), sizeof v);
  return static_cast<std::size_t>(v ^ static_cast<std::uint64_t>(a.kind));
}

std::optional<ReceivingAccount> lookup_transparent_receiver(const TransparentReceivers& receivers,
                                                            const dravo_transparent::TransparentAddress& address) {
  const auto it = receivers.find(address);
  if (it == receivers.end()) return std::nullopt;
  return it->second;
}

ReceiverLookup in_memory_receiver_lookup(const TransparentReceivers& receivers) {
  // The map is captured by reference, so it must outlive the returned callable, and later changes
  // to it are seen by lookups. An unknown address is a successful result holding nullopt, not an
  // error.
  return [&receivers](const dravo_transparent::TransparentAddress& a)
             -> platform::Result<std::optional<ReceivingAccount>, StoreError> {
    return lookup_transparent_receiver(receivers, a);
  };
}

// Records follow the order of the outputs, and mined_height and funding_account are copied
// unchanged into each one. A transaction with no transparent bundle gives an empty list.
platform::Result<std::vector<DetectedTransparentOutput>, StoreError> collect_transparent_outputs(
    const dravo_protocol::WalletNetwork& network, const dravo_primitives::TxId& txid,
    const dravo_primitives::TransactionData& tx, std::optional<BlockHeight> mined_height,
    std::optional<AccountUuid> funding_account, const ReceiverLookup& lookup) {
  std::vector<DetectedTransparentOutput> found;
  if (!tx.transparent_bundle) return found;
  const auto& vout = tx.transparent_bundle->vout;
  const std::string txid_text = txid.to_string();
  const std::string txid_debug = scanning::detail::txid_debug(txid);
  for (std::size_t n = 0; n < vout.size(); ++n) {
    // An outpoint stores its index in 32 bits; this check keeps the cast further down lossless.
    if (n > 0xFFFFFFFFu) platform::panic("transparent output index cannot exceed a u32");
    const auto& out = vout[n];
    const auto kind = script_kind(out.script_pubkey);
    if (!kind) {
      platform::log::warn(kLowLevelWalletTarget,
                          "Unable to determine recipient address for tx " + txid_text + " output " + std::to_string(n));
      continue;
    }
    // Data-carrying outputs pay nobody, so they are passed over without a warning, unlike the
    // unsupported kinds below.
    if (kind->kind == ScriptKind::NullData) continue;
    if (kind->kind == ScriptKind::MultiSig || kind->kind == ScriptKind::PubKey) {
      platform::log::warn(kLowLevelWalletTarget, std::string("Ignoring unsupported script kind '") +
                                                     script_kind_name(kind->kind) + "' for tx " + txid_text +
                                                     " output " + std::to_string(n));
      continue;
    }
    const auto recipient = recipient_of(*kind);
    // Only PubKeyHash and ScriptHash get this far, and script_kind sets a hash for both. A missing
    // recipient would mean a broken invariant in this code rather than bad input, hence the panic.
    if (!recipient) platform::panic("txout.recipient_address extraction previously checked");
    const std::string address_text = dravo_transparent::encode_transparent_address(*recipient, network);
    platform::log::debug(kLowLevelWalletTarget,
                         txid_debug + " output " + std::to_string(n) + " has recipient " + address_text);

    auto owner = lookup(*recipient);
    // The outputs found so far are discarded, so a caller never receives a partial list.
    if (!owner.ok()) return platform::err(std::move(owner).error());
    const std::optional<ReceivingAccount> receiving = std::move(owner).value();
    if (receiving) {
      platform::log::debug(kLowLevelWalletTarget, txid_debug + " output " + std::to_string(n) + " belongs to account " +
                                                      scanning::detail::account_debug(receiving->account));
    } else {
      platform::log::debug(kLowLevelWalletTarget,
                           "Address " + address_text + " is not recognized as belonging to any of our accounts.");
      // With a funding account, an output to a foreign address is still recorded, with no
      // receiving account. If a transaction pays a foreign address in output 0 and one of ours in
      // output 1, both are kept when it is funded by us, and only output 1 otherwise.
      if (!funding_account) continue;
    }
    // Derived again for the record; both derivations read the same template.
    const auto again = recipient_of(*kind);
    if (!again || !(*again == *recipient)) platform::panic("txout.recipient_address extraction previously checked");
    found.push_back(DetectedTransparentOutput{
        dravo_transparent::OutPoint{txid.bytes, static_cast<std::uint32_t>(n)}, out, *again, mined_height,
        receiving, funding_account});
  }
  return found;
}

}  // namespace dravo_client_backend::data_api::ll::wallet
