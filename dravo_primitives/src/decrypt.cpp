/*
 * Finds the shielded outputs of a transaction that a set of viewing keys can open. Keys are first
 * expanded into flat lists, one entry per account and scope, and then tried against the outputs in
 * list order until one opens. Velmont outputs are tried with incoming keys and then with outgoing
 * keys, while Tesmara and Harvenel actions are tried with incoming keys alone. An output yields at
 * most one record, and records within a pool follow output order.
 */
#include "dravo_primitives/decrypt.hpp"

#include <array>

#include "dravo_primitives/serialize.hpp"
#include "velmont_crypto/drp32.hpp"

namespace dravo_primitives {

namespace {

constexpr DecryptedScope kScopes[] = {DecryptedScope::External, DecryptedScope::Internal};

// The scalar is prepared once per key here, because the same key is tried against output after
// output.
struct VelmontIvk {
  std::uint32_t account;
  DecryptedScope scope;
  velmont_crypto::PreparedScalar ivk;
};
struct VelmontOvk {
  std::uint32_t account;
  DecryptedScope scope;
  std::array<std::uint8_t, 32> ovk;
};
struct ActionIvk {
  std::uint32_t account;
  DecryptedScope scope;
  tesmara::IncomingViewingKey ivk;
};

void decrypt_actions(const ActionBundle& bundle, tesmara::NoteVersion version, const std::vector<ActionIvk>& keys,
                     std::vector<DecryptedActionOutput>& out) {
  const auto& actions = bundle.actions();
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto view = tesmara::action_output_view(actions[i]);
    for (const auto& k : keys) {
      auto d = tesmara::try_note_decryption(version, k.ivk, view);
      if (!d) continue;
      out.push_back(DecryptedActionOutput{i, k.account, k.scope, std::move(*d)});
      // The first key that opens the action claims it. Keys come in ascending account order,
      // External before Internal, so that order decides which account is reported if several could
      // match.
      break;
    }
  }
}

}  // namespace

DecryptedOutputs decrypt_with_viewing_keys(const dravo_protocol::WalletNetwork& network, std::uint32_t height,
                                           const Transaction& tx,
                                           const std::map<std::uint32_t, dravo_keys::UnifiedFullViewingKey>& ufvks) {
  DecryptedOutputs out;
  const TransactionData& d = tx.data();
  if (d.velmont_bundle && !d.velmont_bundle->outputs.empty()) {
    std::vector<VelmontIvk> keys;
    std::vector<VelmontOvk> ovks;
    for (const auto& [account, ufvk] : ufvks) {
      if (!ufvk.velmont) continue;
      for (auto scope : kScopes) {
        const auto s = scope == DecryptedScope::External ? velmont_crypto::Scope::External : velmont_crypto::Scope::Internal;
        const auto ivk = velmont_crypto::velmont_dfvk_scoped_ivk(*ufvk.velmont, s);
        keys.push_back(VelmontIvk{account, scope, velmont_crypto::velmont_prepare_ivk(ivk)});
        ovks.push_back(VelmontOvk{account, scope, velmont_crypto::velmont_dfvk_scoped_ovk(*ufvk.velmont, s)});
      }
    }
    // Both lists are filled in the same loop, so an empty keys also means an empty ovks, and the
    // batch encoding of commitments can be skipped.
    if (!keys.empty()) {
      const auto rule = drp212_enforcement(network, height);
      const auto& b = *d.velmont_bundle;
      // The cv encodings of the spends come first.
      const std::vector<Bytes32> cvs = velmont_cv_encodings(b);
      for (std::size_t i = 0; i < b.outputs.size(); ++i) {
        const auto& o = b.outputs[i];
        const Bytes32 cmu = ternak::ternak_base_to_bytes(o.cmu);
        // Output i sits behind the spends in cvs: with 2 spends, output 0 uses cvs[2].
        const velmont_crypto::OutputView view{cvs[b.spends.size() + i], cmu, o.ephemeral_key, o.enc_ciphertext,
                                              o.out_ciphertext};
        bool opened = false;
        for (const auto& k : keys) {
          auto n = velmont_crypto::velmont_trial_decrypt(rule, k.ivk, view);
          if (!n) continue;
          out.velmont.push_back(DecryptedVelmontOutput{i, k.account, k.scope, std::move(*n), false});
          opened = true;
          break;
        }
        // Outgoing keys come second, so a note sent between the wallet's own accounts is reported
        // as received, with the last field false. That field is true for a note recovered through
        // an outgoing key.
        if (opened) continue;
        for (const auto& k : ovks) {
          auto n = velmont_crypto::velmont_try_output_recovery(rule, k.ovk, view);
          if (!n) continue;
          out.velmont.push_back(DecryptedVelmontOutput{i, k.account, k.scope, std::move(*n), true});
          break;
        }
      }
    }
  }
  if (d.tesmara_bundle || d.harvenel_bundle) {
    // One key list serves both action bundles; only the note version differs. If no account has a
    // Tesmara key the list stays empty and nothing is reported.
    std::vector<ActionIvk> keys;
    for (const auto& [account, ufvk] : ufvks) {
      if (!ufvk.tesmara) continue;
      for (auto scope : kScopes)
        keys.push_back(ActionIvk{account, scope,
                                 ufvk.tesmara->scoped_ivk(scope == DecryptedScope::External ? tesmara::TesmaraKeyScope::External
                                                                                            : tesmara::TesmaraKeyScope::Internal)});
    }
    // Harvenel notes carry the later note version.
    if (d.tesmara_bundle) decrypt_actions(*d.tesmara_bundle, tesmara::NoteVersion::V1, keys, out.tesmara);
    if (d.harvenel_bundle) decrypt_actions(*d.harvenel_bundle, tesmara::NoteVersion::V2, keys, out.harvenel);
  }
  return out;
}

}  // namespace dravo_primitives
