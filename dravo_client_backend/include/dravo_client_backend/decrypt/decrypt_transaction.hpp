#pragma once
// Trial decryption of one whole transaction for the wallet's accounts: every shielded output an account
// received (incoming viewing keys, external then internal) or sent (outgoing viewing keys), with its memo.
// Used for mempool transactions and transactions fetched on request; pure, and it never fails.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "dravo_client_backend/scanning/scanned_block.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_note_encryption/note_encryption.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/memo.hpp"
#include "dravo_protocol/network.hpp"
#include "platform/panic.hpp"
#include "platform/secret.hpp"

namespace dravo_client_backend::decrypt {

using scanning::BlockHeight;
using scanning::BundleKind;
using scanning::Scope;

class TransferType {
 public:
  enum class Kind : std::uint8_t { Incoming, WalletInternal, Outgoing };
  static TransferType incoming(Scope scope) { return TransferType(Kind::Incoming, scope); }
  static TransferType wallet_internal() { return TransferType(Kind::WalletInternal, Scope::External); }
  static TransferType outgoing() { return TransferType(Kind::Outgoing, Scope::External); }
  Kind kind() const { return kind_; }
  // The scope of the incoming key; meaningful for Incoming only.
  Scope key_scope() const { return scope_; }
  friend bool operator==(const TransferType& a, const TransferType& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Incoming || a.scope_ == b.scope_);
  }

 private:
  TransferType(Kind k, Scope s) : kind_(k), scope_(s) {}
  Kind kind_;
  Scope scope_;
};
// For consumers of shielded records: WalletInternal exists for transparent outputs only.
inline void assert_shielded_transfer_type(const TransferType& t) {
  if (t.kind() == TransferType::Kind::WalletInternal)
    platform::panic("TransferType::WalletInternal is only produced for transparent outputs");
}

template <class Note, class AccountId>
struct DecryptedShieldedOutput {
  std::size_t index = 0;  // output (Velmont) or action index in its bundle
  Note note;
  AccountId account;
  dravo_protocol::MemoBytes memo;
  TransferType transfer_type = TransferType::outgoing();
  std::optional<BundleKind> bundle_kind;  // Tesmara and Harvenel records only
};

template <class AccountId>
struct DecryptedTx {
  const dravo_primitives::Transaction* transaction = nullptr;  // borrowed
  std::optional<BlockHeight> mined_height;
  std::vector<DecryptedShieldedOutput<velmont_crypto::Note, AccountId>> velmont_outputs;
  std::vector<DecryptedShieldedOutput<tesmara::Note, AccountId>> tesmara_outputs;
  std::vector<DecryptedShieldedOutput<tesmara::Note, AccountId>> harvenel_outputs;
};

// The height whose DRP 212 rule applies: the mined height, else the tip + 1, else the Velmont activation.
BlockHeight effective_decryption_height(const dravo_protocol::WalletNetwork& network,
                                        std::optional<BlockHeight> mined_height,
                                        std::optional<BlockHeight> chain_tip_height);

// Per account, the keys one pool's outputs are tried with: incoming (when the account has the pool's key)
// and the outgoing keys of the whole unified key (Tesmara, Velmont, then transparent; external first).
struct AccountPoolKeys {
  std::optional<dravo_note_encryption::VelmontPreparedIvk> velmont_external, velmont_internal;
  std::optional<dravo_note_encryption::TesmaraPreparedIvk> tesmara_external, tesmara_internal;
  std::vector<platform::SecretBytes<32>> ovks;
};
AccountPoolKeys account_pool_keys(const dravo_keys::UnifiedFullViewingKey& ufvk);
std::vector<platform::SecretBytes<32>> account_outgoing_viewing_keys(const dravo_keys::UnifiedFullViewingKey& ufvk);

// One pool's bundle against one account's keys: (index, note, memo, transfer type), in output order.
template <class Note>
struct PoolHit {
  std::size_t index;
  Note note;
  dravo_note_encryption::Memo memo;
  TransferType transfer_type;
};
std::vector<PoolHit<velmont_crypto::Note>> decrypt_velmont_bundle(const dravo_primitives::VelmontBundle& bundle,
                                                                   const dravo_note_encryption::VelmontDomain& domain,
                                                                   const AccountPoolKeys& keys);
std::vector<PoolHit<tesmara::Note>> decrypt_action_bundle(const dravo_primitives::ActionBundle& bundle,
                                                          tesmara::NoteVersion kind, const AccountPoolKeys& keys);

inline dravo_protocol::MemoBytes memo_bytes(const dravo_note_encryption::Memo& m) {
  dravo_protocol::MemoBytes b;
  b.bytes = m;
  return b;
}

// Accounts are visited in the map's order; several accounts may each yield a record for one output.
template <class AccountId>
DecryptedTx<AccountId> trial_decrypt_transaction(const dravo_protocol::WalletNetwork& network,
                                                 std::optional<BlockHeight> mined_height,
                                                 std::optional<BlockHeight> chain_tip_height,
                                                 const dravo_primitives::Transaction& transaction,
                                                 const std::map<AccountId, dravo_keys::UnifiedFullViewingKey>& keys) {
  DecryptedTx<AccountId> out;
  out.transaction = &transaction;
  out.mined_height = mined_height;
  const auto& tx = transaction.data();
  if (!tx.velmont_bundle && !tx.tesmara_bundle && !tx.harvenel_bundle) return out;
  const BlockHeight height = effective_decryption_height(network, mined_height, chain_tip_height);
  const dravo_note_encryption::VelmontDomain domain = dravo_note_encryption::velmont_domain_at(network, height);
  std::vector<std::pair<const AccountId*, AccountPoolKeys>> prepared;
  prepared.reserve(keys.size());
  for (const auto& [account, ufvk] : keys) prepared.emplace_back(&account, account_pool_keys(ufvk));
  if (tx.velmont_bundle)
    for (const auto& [account, k] : prepared)
      for (auto& h : decrypt_velmont_bundle(*tx.velmont_bundle, domain, k))
        out.velmont_outputs.push_back({h.index, std::move(h.note), *account, memo_bytes(h.memo), h.transfer_type,
                                       std::nullopt});
  if (tx.tesmara_bundle)
    for (const auto& [account, k] : prepared)
      for (auto& h : decrypt_action_bundle(*tx.tesmara_bundle, tesmara::NoteVersion::V1, k))
        out.tesmara_outputs.push_back({h.index, std::move(h.note), *account, memo_bytes(h.memo), h.transfer_type,
                                       BundleKind::Tesmara});
  if (tx.harvenel_bundle)
    for (const auto& [account, k] : prepared)
      for (auto& h : decrypt_action_bundle(*tx.harvenel_bundle, tesmara::NoteVersion::V2, k))
        out.harvenel_outputs.push_back({h.index, std::move(h.note), *account, memo_bytes(h.memo), h.transfer_type,
                                        BundleKind::Harvenel});
  return out;
}

}  // namespace dravo_client_backend::decrypt
