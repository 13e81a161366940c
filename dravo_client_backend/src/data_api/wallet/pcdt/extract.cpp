// Extraction and recording of a finished PCDT. The PCDT is outside input: malformed recipient records,
// counts that disagree with the extracted bundles, and outputs the wallet cannot open are errors.
#include "dravo_client_backend/data_api/wallet/pcdt/extract.hpp"

#include <chrono>
#include <utility>

#include "dravo_address/parse.hpp"
#include "dravo_client_backend/fee_paid.hpp"
#include "dravo_note_encryption/note_encryption.hpp"
#include "dravo_primitives/decrypt.hpp"
#include "dravo_primitives/serialize.hpp"
#include "groth16/params.hpp"
#include "pcdt/extractor.hpp"
#include "platform/bip32.hpp"
#include "platform/secret.hpp"
#include "vird2_gadgets/action/circuit.hpp"

namespace dravo_client_backend::data_api {

namespace {

using WK = WalletBackendError::Kind;
using RK = OutputRecipientPayload::Kind;

WalletBackendError pcdt_error(std::string text) { return WalletBackendError::of(WK::PcdtFailure, std::move(text)); }
WalletBackendError invalid_condition(const std::string& why) {
  return pcdt_error("PCDT parsing resulted in an invalid condition: " + why + ".");
}
WalletBackendError out_of_range(std::uint64_t) {
  return WalletBackendError::of(WK::AmountOutOfRange, "Overflow");
}

// One output's recorded information: absent when the output carries no recipient record.
struct CollectedOutput {
  OutputRecipientPayload recipient;
  std::optional<std::string> user_address;
  std::optional<std::uint64_t> value;
  // A shielded output's note recipient and seed: with them the sender opens its own ciphertext.
  std::optional<pcdt::Bytes43> note_recipient;
  std::optional<platform::SecretBytes<32>> rseed;
};

platform::Result<std::optional<CollectedOutput>, WalletBackendError> collect(
    const pcdt::ProprietaryMap& map, const std::optional<std::string>& address, const std::optional<std::uint64_t>& value,
    const std::optional<pcdt::Bytes43>* note_recipient, const std::optional<pcdt::Bytes32>* rseed) {
  auto it = map.find(std::string(kOutputInfoKey));
  if (it == map.end()) return std::optional<CollectedOutput>{};
  auto info = pcdt::decode_output_recipient_info(it->second);
  if (!info.ok()) return platform::err(invalid_condition("output info could not be decoded: " + info.error().text));
  CollectedOutput c{info.value(), address, value, {}, {}};
  if (note_recipient && *note_recipient && rseed && *rseed) {
    c.note_recipient = **note_recipient;
    c.rseed.emplace(**rseed);
  }
  return std::optional<CollectedOutput>(std::move(c));
}

template <class Outputs, class Get>
platform::Result<std::vector<std::optional<CollectedOutput>>, WalletBackendError> collect_all(const Outputs& outputs,
                                                                                             Get get) {
  std::vector<std::optional<CollectedOutput>> out;
  out.reserve(outputs.size());
  for (const auto& o : outputs) {
    const auto& [map, address, value, note_recipient, rseed] = get(o);
    auto c = collect(map, address, value, note_recipient, rseed);
    if (!c.ok()) return platform::err(c.error());
    out.push_back(std::move(c).value());
  }
  return out;
}

platform::Result<Dribs, WalletBackendError> dribs(std::optional<std::uint64_t> v) {
  if (!v) return platform::err(invalid_condition("an output with recipient information has no value"));
  auto d = dravo_protocol::dribs_from_u64(*v);
  if (!d.ok()) return platform::err(out_of_range(*v));
  return d.value();
}

// Regtest shares the test network's transparent encodings: such an address is the wallet's own network's.
platform::Result<dravo_address::ParsedAddress, WalletBackendError> on_network(dravo_address::ParsedAddress parsed,
                                                                          const dravo_protocol::WalletNetwork& network) {
  using dravo_address::ParsedAddressKind;
  using dravo_protocol::NetworkType;
  const bool legacy = parsed.kind == ParsedAddressKind::P2pkh || parsed.kind == ParsedAddressKind::P2sh ||
                      parsed.kind == ParsedAddressKind::Tex;
  if (network.network_type() == NetworkType::Regtest && parsed.network == NetworkType::Test && legacy)
    parsed.network = NetworkType::Regtest;
  if (parsed.network != network.network_type())
    return platform::err(invalid_condition("an output's user_address is for another network"));
  return parsed;
}

platform::Result<dravo_address::ParsedAddress, WalletBackendError> parse_user_address(
    const std::string& text, const dravo_protocol::WalletNetwork& network) {
  auto a = dravo_address::parse_encoded_address(text);
  if (!a.ok()) return platform::err(invalid_condition("an output's user_address is not an address"));
  return on_network(std::move(a).value(), network);
}

platform::Result<dravo_address::ParsedAddress, WalletBackendError> external_address(
    const CollectedOutput& c, const dravo_protocol::WalletNetwork& network) {
  if (!c.user_address) return platform::err(invalid_condition("external recipient needs to have its user_address field set"));
  return parse_user_address(*c.user_address, network);
}

// P2PKH script: OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG.
bool is_p2pkh(const pcdt::Bytes& s) {
  return s.size() == 25 && s[0] == 0x76 && s[1] == 0xA9 && s[2] == 0x14 && s[23] == 0x88 && s[24] == 0xAC;
}

// The recipient records of every output, per pool, one entry per action or output.
struct CollectedRecipients {
  std::vector<std::optional<pcdt::ActionOutputInfo>> tesmara, harvenel;
  std::vector<std::optional<CollectedOutput>> velmont, transparent;
};

platform::Result<std::vector<std::optional<pcdt::ActionOutputInfo>>, WalletBackendError> action_infos(
    const std::vector<pcdt::PcdtAction>& actions, std::uint8_t note_version) {
  auto infos = pcdt::read_action_output_infos(actions, note_version);
  if (!infos.ok()) return platform::err(invalid_condition(infos.error().message()));
  return std::move(infos).value();
}

platform::Result<CollectedRecipients, WalletBackendError> collect_recipients(const pcdt::Pcdt& p) {
  CollectedRecipients out;
  using Ref = std::tuple<const pcdt::ProprietaryMap&, const std::optional<std::string>&, const std::optional<std::uint64_t>&,
                         const std::optional<pcdt::Bytes43>*, const std::optional<pcdt::Bytes32>*>;
  BRELM_TRY(tesmara, action_infos(p.tesmara.actions, 0));
  out.tesmara = std::move(tesmara);
  BRELM_TRY(harvenel, action_infos(p.harvenel.actions, 1));
  out.harvenel = std::move(harvenel);
  auto velmont = collect_all(p.velmont.outputs, [](const pcdt::PcdtVelmontOutput& o) {
    return Ref{o.proprietary, o.user_address, o.value, &o.recipient, &o.rseed};
  });
  if (!velmont.ok()) return platform::err(velmont.error());
  out.velmont = std::move(velmont).value();
  auto transparent = collect_all(p.transparent.outputs, [](const pcdt::PcdtTransparentOutput& o) {
    static const std::optional<std::uint64_t> kFromTransaction;  // the value comes from the output itself
    return Ref{o.proprietary, o.user_address, kFromTransaction, nullptr, nullptr};
  });
  if (!transparent.ok()) return platform::err(transparent.error());
  out.transparent = std::move(transparent).value();
  return out;
}

// The extracted transaction and what its outputs are recorded against.
struct RecordContext {
  PcdtAccountSource& accounts;
  const dravo_protocol::WalletNetwork& network;
  const dravo_primitives::Transaction& tx;
  std::uint32_t target;
  std::map<AccountUuid, std::optional<dravo_primitives::DecryptedOutputs>> opened;

  // Wallet-internal outputs are opened with the receiving account's viewing keys, once per account.
  platform::Result<const dravo_primitives::DecryptedOutputs*, WalletBackendError> open(const AccountUuid& account) {
    auto& slot = opened[account];
    if (!slot) {
      auto a = accounts.get_account(account);
      if (!a.ok()) return platform::err(WalletBackendError::of(WK::StoreFailure, a.error().message()));
      if (!a.value() || !a.value()->ufvk) return platform::err(WalletBackendError::of(WK::UnknownAccount));
      std::map<std::uint32_t, dravo_keys::UnifiedFullViewingKey> k{{0, *a.value()->ufvk}};
      slot = dravo_primitives::decrypt_with_viewing_keys(network, target, tx, k);
    }
    return &*slot;
  }
};

// The memo of a Velmont output paid to someone else: its esk comes from the note's seed and, agreed with
// the recipient's pk_d, opens the note ciphertext. An output that does not open is recorded without a memo.
std::optional<dravo_protocol::MemoBytes> velmont_sender_memo(const RecordContext& ctx, const CollectedOutput& c,
                                                             std::size_t i) {
  const auto& data = ctx.tx.data();
  if (!c.note_recipient || !c.rseed) return std::nullopt;
  if (!data.velmont_bundle || i >= data.velmont_bundle->outputs.size()) return std::nullopt;
  auto to = velmont_crypto::velmont_payment_address_from_bytes(std::span<const std::uint8_t, 43>(*c.note_recipient));
  if (!to) return std::nullopt;
  const auto& seed_bytes = c.rseed->expose();
  std::array<std::uint8_t, 32> seed;
  std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
  const auto rseed = velmont_crypto::Rseed::after_drp212(seed);
  platform::secure_wipe(seed.data(), seed.size());
  const auto esk = velmont_crypto::velmont_note_esk(rseed);
  const auto& b = *data.velmont_bundle;
  const auto& o = b.outputs[i];
  // The view refers to its parts: they live here until the recovery is done.
  const std::vector<dravo_primitives::Bytes32> cvs = dravo_primitives::velmont_cv_encodings(b);
  const dravo_primitives::Bytes32 cmu = ternak::ternak_base_to_bytes(o.cmu);
  const velmont_crypto::OutputView view{cvs[b.spends.size() + i], cmu, o.ephemeral_key, o.enc_ciphertext,
                                        o.out_ciphertext};
  auto opened = dravo_note_encryption::recover_output_with_ock(
      dravo_note_encryption::velmont_domain_at(ctx.network, ctx.target), to->pk_d(), esk, view);
  if (!opened) return std::nullopt;
  return dravo_protocol::MemoBytes{opened->memo};
}

// An action's plaintext, opened the sender's way with the note's own address and the esk of its seed and
// rho; none when it does not open.
template <class A>
std::optional<tesmara::DecryptedOutput> open_action(const tesmara::Action<A>& action, const tesmara::Note& note,
                                                    ValuePool pool) {
  const auto view = tesmara::action_output_view(action);
  const auto kind = pool == ValuePool::tesmara() ? tesmara::NoteVersion::V1 : tesmara::NoteVersion::V2;
  auto domain = dravo_note_encryption::action_domain(view, kind);
  if (!domain) return std::nullopt;
  // A seed whose esk is zero opens nothing (creation never draws one).
  auto esk = tesmara::tesmara_rseed_esk(note.rseed, note.rho).to_optional();
  if (!esk) return std::nullopt;
  return dravo_note_encryption::recover_output_with_ock(*domain, note.recipient.pk_d(), *esk, view);
}

// The recipient of a shielded output by its recipient record. An external output is recorded to its user
// address; a wallet-internal one keeps a user address of the wallet's network when it has one.
platform::Status<WalletBackendError> shielded_recipient(RecordedOutput& r, RK kind,
                                                        const std::optional<dravo_address::ParsedAddress>& user_address,
                                                        const dravo_protocol::WalletNetwork& network) {
  switch (kind) {
    case RK::External: {
      if (!user_address)
        return platform::err(invalid_condition("external recipient needs to have its user_address field set"));
      BRELM_TRY(a, on_network(*user_address, network));
      r.external_address = std::move(a);
      return {};
    }
    case RK::InternalShielded:
      r.recipient = RecordedOutput::Recipient::InternalNote;
      if (user_address) {
        if (auto a = on_network(*user_address, network); a.ok()) r.external_address = a.value();
      }
      return {};
    case RK::EphemeralTransparent:
      return platform::err(invalid_condition("shielded output cannot be EphemeralTransparent"));
    case RK::InternalTransparent:
      return platform::err(invalid_condition("shielded output cannot be InternalTransparent"));
  }
  return {};
}

RecordedOutput record_at(ValuePool pool, std::size_t index) {
  RecordedOutput r;
  r.pool = pool;
  r.output_index = static_cast<std::uint32_t>(index);
  return r;
}

platform::Status<WalletBackendError> same_count(std::size_t collected, std::size_t bundle_count) {
  if (collected == bundle_count) return {};
  return platform::err(invalid_condition("the PCDT lists " + std::to_string(collected) + " outputs where the transaction has " +
                                         std::to_string(bundle_count)));
}

// The records of one action pool's outputs, when the transaction has that bundle. The note of a
// wallet-internal output is the one its ciphertext opens to.
template <class Bundle>
platform::Status<WalletBackendError> record_actions(const RecordContext& ctx,
                                                    const std::vector<std::optional<pcdt::ActionOutputInfo>>& infos,
                                                    const std::optional<Bundle>& bundle, ValuePool pool,
                                                    std::vector<RecordedOutput>& records) {
  if (!bundle) return {};
  const auto& actions = bundle->actions();
  BRELM_TRY_VOID(same_count(infos.size(), actions.size()));
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (!infos[i]) continue;
    const auto& info = *infos[i];
    auto r = record_at(pool, i);
    BRELM_TRY_VOID(shielded_recipient(r, info.recipient_info.kind, info.user_address, ctx.network));
    auto opened = open_action(actions[i], info.note, pool);
    if (opened) r.memo = dravo_protocol::MemoBytes{opened->memo};
    std::uint64_t value = info.note.value.inner();
    if (r.recipient == RecordedOutput::Recipient::InternalNote) {
      if (!opened) return platform::err(invalid_condition("a wallet-internal output cannot be opened"));
      r.note = opened->note;
      value = opened->note.value.inner();
    }
    BRELM_TRY(v, dribs(value));
    r.value = v;
    records.push_back(std::move(r));
  }
  return {};
}

// The records of the Velmont outputs, when the transaction has a Velmont bundle.
platform::Status<WalletBackendError> record_velmont(RecordContext& ctx,
                                                    const std::vector<std::optional<CollectedOutput>>& collected,
                                                    std::vector<RecordedOutput>& records) {
  const auto& bundle = ctx.tx.data().velmont_bundle;
  if (!bundle) return {};
  BRELM_TRY_VOID(same_count(collected.size(), bundle->outputs.size()));
  for (std::size_t i = 0; i < collected.size(); ++i) {
    if (!collected[i]) continue;
    const auto& c = *collected[i];
    auto r = record_at(ValuePool::velmont(), i);
    std::optional<dravo_address::ParsedAddress> user_address;
    if (c.user_address) {
      auto a = dravo_address::parse_encoded_address(*c.user_address);
      if (a.ok()) {
        user_address = std::move(a).value();
      } else if (c.recipient.kind == RK::External) {
        return platform::err(invalid_condition("an output's user_address is not an address"));
      }
    }
    BRELM_TRY_VOID(shielded_recipient(r, c.recipient.kind, user_address, ctx.network));
    std::optional<std::uint64_t> value = c.value;
    if (r.recipient == RecordedOutput::Recipient::InternalNote) {
      // Wallet-internal outputs are opened with the receiving account's viewing keys.
      auto d = ctx.open(*c.recipient.account);
      if (!d.ok()) return platform::err(d.error());
      bool found = false;
      for (const auto& o : d.value()->velmont)
        if (o.index == i && !o.outgoing) {
          r.note = o.output.note;
          r.memo = dravo_protocol::MemoBytes{o.output.memo};
          value = o.output.note.value().inner();
          found = true;
          break;
        }
      if (!found) return platform::err(invalid_condition("a wallet-internal output cannot be opened by its account"));
    } else {
      r.memo = velmont_sender_memo(ctx, c, i);
    }
    BRELM_TRY(v, dribs(value));
    r.value = v;
    records.push_back(std::move(r));
  }
  return {};
}

// The records of the transparent outputs.
platform::Status<WalletBackendError> record_transparent(const RecordContext& ctx,
                                                        const std::vector<std::optional<CollectedOutput>>& collected,
                                                        std::vector<RecordedOutput>& records) {
  const auto& data = ctx.tx.data();
  if (!data.transparent_bundle) return {};
  const auto& vout = data.transparent_bundle->vout;
  if (collected.size() != vout.size())
    return platform::err(invalid_condition("the PCDT's transparent outputs disagree with the transaction's"));
  for (std::size_t i = 0; i < vout.size(); ++i) {
    if (!collected[i]) continue;
    const auto& c = *collected[i];
    auto r = record_at(ValuePool::transparent(), i);
    auto address = dravo_transparent::address_from_script(vout[i].script_pubkey.bytes);
    switch (c.recipient.kind) {
      case RK::External: {
        auto a = external_address(c, ctx.network);
        if (!a.ok()) return platform::err(a.error());
        r.external_address = std::move(a).value();
        r.transparent_address = address;
        break;
      }
      case RK::EphemeralTransparent:
      case RK::InternalTransparent:
        if (!address)
          return platform::err(invalid_condition(c.recipient.kind == RK::EphemeralTransparent
                                                     ? "Ephemeral outputs cannot have a non-standard script_pubkey"
                                                     : "Transparent change outputs cannot have a non-standard script_pubkey"));
        r.recipient = c.recipient.kind == RK::EphemeralTransparent ? RecordedOutput::Recipient::EphemeralTransparent
                                                                    : RecordedOutput::Recipient::InternalTransparent;
        r.transparent_address = address;
        break;
      case RK::InternalShielded:
        return platform::err(invalid_condition("Transparent output cannot be InternalShielded"));
    }
    // The recipient checks come first; the value is read when the record is built.
    auto v = dravo_protocol::dribs_from_u64(vout[i].value);
    if (!v.ok()) return platform::err(out_of_range(vout[i].value));
    r.value = v.value();
    records.push_back(std::move(r));
  }
  return {};
}

}  // namespace

platform::Result<pcdt::Pcdt, FinalizeSpendsError> finalize_pcdt_spends(pcdt::Pcdt p) {
  namespace fe = finalize_spends_error;
  if (auto s = pcdt::parse_transparent_section(p.transparent); !s.ok())
    return platform::err(FinalizeSpendsError(fe::TransparentParse{pcdt::to_string(s.error())}));
  for (auto& in : p.transparent.inputs) {
    if (in.script_sig) continue;
    if (!is_p2pkh(in.script_pubkey)) return platform::err(FinalizeSpendsError(fe::UnsupportedScriptPubkey{}));
    const pcdt::Bytes* sig = nullptr;
    const pcdt::Bytes33* key = nullptr;
    for (const auto& [pk, s] : in.partial_signatures) {
      const auto h = platform::hash160(pk);
      if (std::equal(h.begin(), h.end(), in.script_pubkey.begin() + 3)) {
        sig = &s;
        key = &pk;
      }
    }
    if (!sig) return platform::err(FinalizeSpendsError(fe::MissingSignature{}));
    if (sig->empty() || sig->size() > 75) return platform::err(FinalizeSpendsError(fe::InvalidPartialSignature{}));
    pcdt::Bytes script_sig;
    script_sig.push_back(static_cast<std::uint8_t>(sig->size()));
    script_sig.insert(script_sig.end(), sig->begin(), sig->end());
    script_sig.push_back(33);
    script_sig.insert(script_sig.end(), key->begin(), key->end());
    in.script_sig = std::move(script_sig);
  }
  return p;
}

platform::Result<dravo_primitives::TxId, WalletBackendError> store_transaction_from_pcdt(
    WalletWrite& store, PcdtAccountSource& accounts, const dravo_protocol::WalletNetwork& network, pcdt::Pcdt pcdt,
    reddsa::RandomSource& rng, const ExtractionKeys& keys, bool broadcast_by_wallet) {
  // 1. Spends.
  auto finalized = finalize_pcdt_spends(std::move(pcdt));
  if (!finalized.ok())
    return platform::err(pcdt_error("Failed to finalize the PCDT spends: " + finalized.error().message() + "."));
  auto p = std::move(finalized).value();

  // 2. Who pays, for which target height; the account must be this wallet's.
  auto info_it = p.global.proprietary.find(std::string(kProposalInfoKey));
  if (info_it == p.global.proprietary.end()) return platform::err(invalid_condition("PCDT missing proprietary proposal info field"));
  auto info = read_proposal_info(info_it->second);
  if (!info.ok())
    return platform::err(
        invalid_condition("decoding the proprietary proposal information failed: " + info.error().text()));
  auto sender = accounts.get_account(info.value().account);
  if (!sender.ok()) return platform::err(WalletBackendError::of(WK::StoreFailure, sender.error().message()));
  if (!sender.value()) return platform::err(WalletBackendError::of(WK::UnknownAccount));

  // 3. The recipient records of every output.
  BRELM_TRY(collected, collect_recipients(p));

  // 4. The spent inputs' values.
  PrevoutValues spent;
  for (const auto& in : p.transparent.inputs) {
    auto d = dravo_protocol::dribs_from_u64(in.value);
    if (!d.ok()) return platform::err(out_of_range(in.value));
    spent.insert_or_assign(dravo_transparent::OutPoint{in.prevout_txid, in.prevout_index}, d.value());
  }

  // 5. The transaction.
  pcdt::PcdtExtractor extractor(std::move(p));
  if (keys.velmont_spend && keys.velmont_output) extractor.with_velmont_keys(*keys.velmont_spend, *keys.velmont_output);
  if (keys.action) extractor.with_action_key(*keys.action);
  auto extracted = std::move(extractor).extract_with_rng(rng);
  if (!extracted.ok())
    return platform::err(pcdt_error("Failed to extract the final transaction: " + extracted.error().debug() + "."));
  const auto& tx = extracted.value();
  const std::uint32_t target = info.value().target_height;

  // 6 and 7. Records, pool by pool.
  RecordContext ctx{accounts, network, tx, target, {}};
  const auto& data = tx.data();
  std::vector<RecordedOutput> records;
  BRELM_TRY_VOID(record_actions(ctx, collected.tesmara, data.tesmara_bundle, ValuePool::tesmara(), records));
  BRELM_TRY_VOID(record_actions(ctx, collected.harvenel, data.harvenel_bundle, ValuePool::harvenel(), records));
  BRELM_TRY_VOID(record_velmont(ctx, collected.velmont, records));
  BRELM_TRY_VOID(record_transparent(ctx, collected.transparent, records));

  // 8 and 9. Fee and spent outpoints.
  auto fee = fee_paid(data, spent);
  if (!fee.ok()) return platform::err(WalletBackendError::of(WK::AmountOutOfRange, "Overflow"));
  if (!fee.value()) return platform::err(invalid_condition("a transparent input's value is missing"));
  std::vector<dravo_transparent::OutPoint> outpoints;
  for (const auto& [o, v] : spent) outpoints.push_back(o);

  // 10 and 11. Recorded in one write.
  const OutgoingTransaction record{&tx, std::chrono::system_clock::now(), target, info.value().account,
                                   std::move(records), *fee.value(), std::move(outpoints), broadcast_by_wallet};
  if (auto s = store.store_sent_transactions(std::span<const OutgoingTransaction>(&record, 1)); !s.ok())
    return platform::err(WalletBackendError::of(WK::StoreFailure, s.error().message()));
  return tx.txid();
}

}  // namespace dravo_client_backend::data_api
