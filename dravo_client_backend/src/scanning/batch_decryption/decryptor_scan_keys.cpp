// The scanning keys the batch decryptor builds from the accounts' unified full viewing keys.
#include "dravo_client_backend/scanning/batch_decryption/decryptor.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/note.hpp"

namespace dravo_client_backend::sync::decryptor {
namespace {

using scanning::AccountScanKey;
using scanning::KeyTag;
using scanning::Scope;
using scanning::TesmaraProtocol;
using scanning::VelmontProtocol;

// Scans for one account in one scope. The viewing key is reduced to that scope's ivk and nk at
// construction, so the two always belong together and the full key is not kept.
class VelmontScanKey final : public AccountScanKey<VelmontProtocol> {
 public:
  VelmontScanKey(const AccountUuid& account, Scope scope, const velmont_crypto::DiversifiableFullViewingKey& dfvk)
      : account_(account),
        scope_(scope),
        ivk_(velmont_crypto::velmont_dfvk_scoped_ivk(dfvk, velmont_scope(scope))),
        nk_(velmont_crypto::velmont_dfvk_scoped_nk(dfvk, velmont_scope(scope))) {}

  VelmontProtocol::PreparedIvk prepare() const override { return velmont_crypto::velmont_prepare_ivk(ivk_); }
  AccountUuid account_id() const override { return account_; }
  std::optional<Scope> key_scope() const override { return scope_; }
  // The nullifier depends on the note's position as well as the note, so the caller has to pass
  // the right position. The result is always set here; the optional comes from the shared
  // interface.
  std::optional<velmont_crypto::Nullifier> nullifier(const velmont_crypto::Note& note,
                                                     std::uint64_t position) const override {
    return velmont_crypto::velmont_note_nullifier(note, nk_, position);
  }

 private:
  // Whatever is not External maps to Internal, so a further scope added to the scanning enum would
  // land there silently.
  static velmont_crypto::Scope velmont_scope(Scope s) {
    return s == Scope::External ? velmont_crypto::Scope::External : velmont_crypto::Scope::Internal;
  }
  AccountUuid account_;
  Scope scope_;
  velmont_crypto::IncomingViewingKey ivk_;
  velmont_crypto::SubgroupPoint nk_;
};

// Serves both Tesmara and Harvenel entries. The full viewing key is kept beside the scoped ivk
// because nullifiers are derived from it, and that derivation does not look at the scope.
class TesmaraScanKey final : public AccountScanKey<TesmaraProtocol> {
 public:
  TesmaraScanKey(const AccountUuid& account, Scope scope, const tesmara::FullViewingKey& fvk)
      : account_(account),
        scope_(scope),
        fvk_(fvk),
        ivk_(fvk.scoped_ivk(scope == Scope::External ? tesmara::TesmaraKeyScope::External
                                                     : tesmara::TesmaraKeyScope::Internal)) {}

  TesmaraProtocol::PreparedIvk prepare() const override { return TesmaraProtocol::PreparedIvk(ivk_); }
  AccountUuid account_id() const override { return account_; }
  std::optional<Scope> key_scope() const override { return scope_; }
  // The position plays no part in a Tesmara-protocol nullifier.
  std::optional<tesmara::Nullifier> nullifier(const tesmara::Note& note, std::uint64_t) const override {
    return fvk_.nullifier(note);
  }

 private:
  AccountUuid account_;
  Scope scope_;
  tesmara::FullViewingKey fvk_;
  tesmara::IncomingViewingKey ivk_;
};

}  // namespace

// Adds two entries, External and Internal, for each pool an account can scan. An account with both
// viewing keys yields two Velmont, two Tesmara and two Harvenel entries; one with only a Velmont
// key yields two in total, and an empty input gives empty sets.
std::shared_ptr<const AccountScanKeys> build_account_scan_keys(const ViewingKeys& keys) {
  auto out = std::make_shared<AccountScanKeys>();
  for (const auto& [account, ufvk] : keys) {
    for (const Scope scope : {Scope::External, Scope::Internal}) {
      if (ufvk.velmont)
        out->velmont.emplace(KeyTag{account, scope}, std::make_shared<VelmontScanKey>(account, scope, *ufvk.velmont));
    }
    if (ufvk.tesmara) {
      for (const Scope scope : {Scope::External, Scope::Internal})
        out->tesmara.emplace(KeyTag{account, scope}, std::make_shared<TesmaraScanKey>(account, scope, *ufvk.tesmara));
      // Harvenel outputs are scanned with the accounts' Tesmara viewing keys.
      for (const Scope scope : {Scope::External, Scope::Internal})
        out->harvenel.emplace(KeyTag{account, scope}, std::make_shared<TesmaraScanKey>(account, scope, *ufvk.tesmara));
    }
  }
  // The set becomes const on return. A key refresh builds a new one, so blocks already in flight
  // keep the keys they were queued under through their shared pointer.
  return out;
}

}  // namespace dravo_client_backend::sync::decryptor
