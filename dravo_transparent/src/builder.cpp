/*
 * Collects transparent inputs and outputs, estimates input sizes, and produces the scripts that
 * unlock the inputs. Each input is checked against the coin it spends when it is made, so signing
 * can rely on the key or redeem script matching that coin. Size estimation and signing branch on
 * the same two spend kinds and support only multisig among redeem scripts. Signing looks up
 * secrets by compressed public key in a separate signing set and works on a sighash that the
 * caller supplies. Coinbase inputs take their own path and need neither a coin nor a key.
 */
#include "dravo_transparent/builder.hpp"

#include <algorithm>

#include "dravo_encoding/compact_size.hpp"
#include "platform/bip32.hpp"
#include "platform/secure.hpp"

namespace dravo_transparent {

using platform::err;
using BK = TransparentBuildError::Kind;
using CK = CoinbaseInputError::Kind;

std::string TransparentBuildError::message() const {
  switch (kind) {
    case BK::UnsupportedScript: return "Script contains unsupported opcodes";
    case BK::InvalidAddress: return "Invalid address";
    case BK::InvalidAmount: return "Invalid amount";
    case BK::MissingSigningKey: return "Missing signing key";
    case BK::NullDataTooLong:
      return "Provided null data is longer than the maximum supported length (actual: " + std::to_string(actual) +
             ", limit: " + std::to_string(limit) + ")";
    case BK::InputCountMismatch: return "The number of inputs does not match the number of sighashes";
    case BK::InvalidExternalSignature:
      return "A provided external signature at index " + std::to_string(index) +
             " was not valid for any transparent input";
    case BK::DuplicateSignature: return "An external signature is valid for more than one transparent input.";
    case BK::MissingSignatures:
      return "A bundle could not be built because required signatures on transparent inputs were missing.";
  }
  return "";
}

std::string CoinbaseInputError::message() const {
  switch (kind) {
    case CK::ScriptTooLong:
      return "encoded coinbase script exceeds the limit of " + std::to_string(kMaxCoinbaseScriptLen) + " bytes";
    case CK::HeightTooLong:
      return "encoded block height exceeds the limit of " + std::to_string(kMaxCoinbaseHeightLen) + " bytes";
    case CK::Genesis: return "creating a coinbase input for the genesis block is not supported";
    case CK::NotOnlyDummyInput: return "coinbase transactions must contain only a dummy input";
  }
  return "";
}

// Each spend kind accepts only its own address form: a public key needs a P2PKH coin and a redeem
// script needs a P2SH coin. Any mismatch returns an error before an input object exists.
platform::Result<TransparentBuilderInput, TransparentBuildError> TransparentBuilderInput::make(OutPoint outpoint,
                                                                                              TxOut coin,
                                                                                              SpendKind spend) {
  auto items = script_items(coin.script_pubkey.bytes);
  if (const auto* pk = std::get_if<PublicKeySpend>(&spend)) {
    if (!items.ok()) return err(TransparentBuildError{BK::UnsupportedScript});
    const auto addr = script_pubkey_address(items.value());
    if (!addr || addr->kind != TransparentAddress::Kind::PublicKeyHash)
      return err(TransparentBuildError{BK::InvalidAddress});
    if (pubkey_to_p2pkh_hash(pk->public_key) != *addr) return err(TransparentBuildError{BK::InvalidAddress});
  } else {
    // Unlike the public-key kind, an unparseable script is reported as a wrong address here.
    if (!items.ok()) return err(TransparentBuildError{BK::InvalidAddress});
    const auto addr = script_pubkey_address(items.value());
    if (!addr || addr->kind != TransparentAddress::Kind::ScriptHash)
      return err(TransparentBuildError{BK::InvalidAddress});
    // The redeem script is serialized the same way as when signing, so the bytes hashed here are
    // the ones later revealed in the script signature.
    const auto redeem = serialize_items(std::get<RedeemScriptSpend>(spend).redeem_script);
    if (hash160(redeem) != addr->hash) return err(TransparentBuildError{BK::InvalidAddress});
  }
  return TransparentBuilderInput(outpoint, std::move(coin), std::move(spend));
}

// Gives the size with signatures at their maximum length, so a signed input may turn out slightly
// smaller. A redeem script that is not multisig gives nullopt, since its number of signatures is
// unknown.
std::optional<std::size_t> input_serialized_size(const TransparentBuilderInput& input) {
  constexpr std::size_t kDummySigPush = 74;  // push of 72 DER bytes and the hash type, plus a length byte
  std::size_t script_len;
  if (std::holds_alternative<PublicKeySpend>(input.spend())) {
    // The 34 bytes are a length byte and the 33-byte key. The script is then 74 + 34 = 108 bytes,
    // its length takes one byte, and the input totals 40 + 1 + 108 = 149.
    script_len = kDummySigPush + 34;
  } else {
    const auto& redeem = std::get<RedeemScriptSpend>(input.spend()).redeem_script;
    const auto cls = classify_script(redeem);
    if (!cls || cls->kind != ScriptClass::Kind::Multisig) return std::nullopt;
    const auto push = push_value_from_bytes(serialize_items(redeem));
    if (!push) return std::nullopt;
    // The leading 1 is the OP_0 that signing puts first. For 2-of-3 with compressed keys the
    // redeem script is 1 + 3 * 34 + 2 = 105 bytes, or 107 with a two-byte push header, so the
    // script is 1 + 148 + 107 = 256 bytes. Its length then needs three bytes and the input totals
    // 299.
    script_len = 1 + cls->required * kDummySigPush + push->serialized_size();
  }
  // The 40 fixed bytes are the 36-byte outpoint and the 4-byte sequence, which surround the
  // length-prefixed script.
  return 40 + dravo_encoding::compact_size_len(script_len) + script_len;
}

platform::Status<TransparentBuildError> TransparentBuilder::add_input(const std::array<std::uint8_t, 33>& public_key,
                                                                      const OutPoint& outpoint, const TxOut& coin) {
  auto in = TransparentBuilderInput::make(outpoint, coin, PublicKeySpend{public_key});
  // A rejected input leaves the builder unchanged, so the caller may go on with other inputs.
  if (!in.ok()) return err(in.error());
  inputs.push_back(std::move(in).value());
  return {};
}

void TransparentBuilder::add_output(const TransparentAddress& to, std::uint64_t value) {
  outputs.push_back(TxOut{value, transparent_address_script_bytes(to)});
}

// Returns inputs minus outputs, which is negative when the outputs are larger: 50 in and 70 out
// gives -20. Empty lists count as zero.
platform::Result<std::int64_t, dravo_protocol::AmountRangeError> TransparentBuilder::value_balance() const {
  using AK = dravo_protocol::AmountRangeError::Kind;
  std::uint64_t in = 0, out = 0;
  for (const auto& i : inputs) {
    // Comparing against the remaining room avoids an addition that could wrap. Since the running
    // sum never exceeds kMaxMoney, the subtraction cannot go below zero either, and both totals
    // can be cast to signed values for the final difference.
    if (i.coin().value > dravo_protocol::kMaxMoney - in)
      return err(dravo_protocol::AmountRangeError{AK::Overflow});
    in += i.coin().value;
  }
  for (const auto& o : outputs) {
    if (o.value > dravo_protocol::kMaxMoney - out) return err(dravo_protocol::AmountRangeError{AK::Overflow});
    out += o.value;
  }
  return static_cast<std::int64_t>(in) - static_cast<std::int64_t>(out);
}

// Only the secret half of each pair is overwritten; the public keys are left as they are.
TransparentSigningSet::~TransparentSigningSet() {
  for (auto& k : keys_) platform::secure_wipe(k.first.data(), k.first.size());
}

// Stores the secret beside its compressed public key, which is the lookup key for find. A secret
// with no valid public key gives nullopt and adds nothing.
std::optional<std::array<std::uint8_t, 33>> TransparentSigningSet::add_key(std::span<const std::uint8_t, 32> secret) {
  auto pk = platform::secp256k1_public_key(secret);
  if (!pk.ok()) return std::nullopt;
  std::array<std::uint8_t, 32> s;
  std::copy(secret.begin(), secret.end(), s.begin());
  keys_.emplace_back(s, pk.value());
  platform::secure_wipe(s.data(), s.size());
  return pk.value();
}

// The pointer refers to the set's own storage, so use it only while the set is alive and
// unchanged. A key that is not 33 bytes long, such as an uncompressed one, is never found.
const std::array<std::uint8_t, 32>* TransparentSigningSet::find(std::span<const std::uint8_t> public_key) const {
  for (const auto& k : keys_)
    if (public_key.size() == 33 && std::equal(public_key.begin(), public_key.end(), k.second.begin())) return &k.first;
  return nullptr;
}

std::vector<Opcode> p2pkh_script_sig(std::span<const std::uint8_t> der, std::span<const std::uint8_t, 33> public_key) {
  std::vector<std::uint8_t> sig(der.begin(), der.end());
  // The hash type byte follows the DER bytes inside the same push, which gives at most 72 + 1 = 73
  // bytes. The signature is pushed before the key because the P2PKH script expects the key on top
  // of the stack.
  sig.push_back(kSighashAll);
  auto a = push_value_from_bytes(sig), b = push_value_from_bytes(public_key);
  if (!a || !b) platform::panic("short enough");
  return {Opcode::push_value(*a), Opcode::push_value(*b)};
}

namespace {
platform::Result<std::vector<std::uint8_t>, TransparentBuildError> sign_der(const std::array<std::uint8_t, 32>& secret,
                                                                           std::span<const std::uint8_t, 32> sighash) {
  auto der = platform::secp256k1_sign_der(secret, sighash);
  // A failure of the signing call itself is also reported as a missing signing key, so that error
  // does not prove that the key was absent from the set.
  if (!der.ok()) return err(TransparentBuildError{BK::MissingSigningKey});
  // The size estimate counts on this 72-byte limit; a longer signature would make the real input
  // larger than the estimate.
  if (der.value().size() > kMaxDerSignatureLen) platform::panic("DER signatures are at most 72 bytes");
  return std::move(der).value();
}

platform::Result<Opcode, TransparentBuildError> signature_push(const std::array<std::uint8_t, 32>& secret,
                                                              std::span<const std::uint8_t, 32> sighash) {
  auto der = sign_der(secret, sighash);
  if (!der.ok()) return err(der.error());
  der.value().push_back(kSighashAll);
  auto p = push_value_from_bytes(der.value());
  if (!p) platform::panic("short enough");
  return Opcode::push_value(*p);
}
}  // namespace

platform::Result<Script, TransparentBuildError> sign_transparent_input(const TransparentBuilderInput& input,
                                                                      std::span<const std::uint8_t, 32> sighash,
                                                                      const TransparentSigningSet& keys) {
  if (const auto* pk = std::get_if<PublicKeySpend>(&input.spend())) {
    const auto* secret = keys.find(pk->public_key);
    if (!secret) return err(TransparentBuildError{BK::MissingSigningKey});
    auto der = sign_der(*secret, sighash);
    if (!der.ok()) return err(der.error());
    return Script{serialize_items(p2pkh_script_sig(der.value(), pk->public_key))};
  }
  const auto& redeem = std::get<RedeemScriptSpend>(input.spend()).redeem_script;
  const auto cls = classify_script(redeem);
  if (!cls || cls->kind != ScriptClass::Kind::Multisig) return err(TransparentBuildError{BK::UnsupportedScript});
  // OP_CHECKMULTISIG takes one more stack element than it uses, so the script has to begin with
  // this OP_0.
  std::vector<Opcode> items{Opcode::push_value(PushValue::small_value(op::OP_0))};
  std::size_t made = 0;
  // Signatures must appear in the same order as their keys in the redeem script, so the loop walks
  // the script's keys and not the signing set. For 2-of-3 with the first and third secrets
  // present, the result is OP_0, signature 1, signature 3, redeem script.
  for (const auto& key : cls->keys) {
    // Stopping at the threshold matters because surplus signatures would shift the stack that
    // OP_CHECKMULTISIG reads. Keys after this point are not examined, not even for their length.
    if (made == cls->required) break;
    if (key.size() != 33) return err(TransparentBuildError{BK::UnsupportedScript});
    if (const auto* secret = keys.find(key)) {
      auto sig = signature_push(*secret, sighash);
      if (!sig.ok()) return err(sig.error());
      items.push_back(std::move(sig).value());
      ++made;
    }
  }
  // Partial signing is not supported: with fewer secrets than the threshold, the signatures
  // already made are dropped and an error is returned.
  if (made < cls->required) return err(TransparentBuildError{BK::MissingSigningKey});
  auto rs = push_value_from_bytes(serialize_items(redeem));
  if (!rs) return err(TransparentBuildError{BK::UnsupportedScript});
  // The redeem script goes last because P2SH takes the top stack element as the script to hash and
  // run.
  items.push_back(Opcode::push_value(*rs));
  return Script{serialize_items(items)};
}

// Builds the single input of a coinbase transaction, whose script starts with the block height and
// may continue with data chosen by the miner.
platform::Result<TxIn, CoinbaseInputError> coinbase_input(std::uint32_t height,
                                                          const std::optional<PushValue>& miner_data) {
  if (height == 0) return err(CoinbaseInputError{CK::Genesis});
  const PushValue h = push_script_number(height);
  if (h.serialized_size() > kMaxCoinbaseHeightLen) return err(CoinbaseInputError{CK::HeightTooLong});
  std::vector<Opcode> items{Opcode::push_value(h)};
  // A small height is a one-byte push, too short for a coinbase script by itself. Without miner
  // data an OP_0 is added, so height 5 gives two bytes; longer heights need no padding.
  if (miner_data)
    items.push_back(Opcode::push_value(*miner_data));
  else if (h.form == PushValue::Form::SmallValue)
    items.push_back(Opcode::push_value(PushValue::small_value(op::OP_0)));
  const std::size_t s = serialized_size(items);
  // The padding above should already guarantee the minimum, so falling short is an internal error
  // and panics. Exceeding the maximum depends on the caller's miner data and is returned as an
  // ordinary error.
  if (s < kMinCoinbaseScriptLen) platform::panic("assertion failed: s_len >= coinbase::MIN_COINBASE_SCRIPT_LEN");
  if (s > kMaxCoinbaseScriptLen) return err(CoinbaseInputError{CK::ScriptTooLong});
  TxIn in;
  // An output index of 0xFFFFFFFF is how a coinbase input shows that it spends no earlier output.
  in.prevout.index = 0xFFFFFFFF;
  in.script_sig = Script{serialize_items(items)};
  in.sequence = 0xFFFFFFFF;
  return in;
}

}  // namespace dravo_transparent
