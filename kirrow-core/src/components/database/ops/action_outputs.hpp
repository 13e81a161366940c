#pragma once
// The outputs of an action bundle (Tesmara or Harvenel) that the transaction view can read: those the
// wallet's incoming viewing keys open and those its outgoing viewing keys recover, keyed by action index.
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "kirrow_core/database/tx_view.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/bundle.hpp"

namespace kirrow_core::database::ops {

// Scope 0 is the external scope, any other value the internal one.
struct IncomingKeyEntry {
  tesmara::IncomingViewingKey ivk;
  std::uint8_t scope = 0;
};
struct OutgoingKeyEntry {
  tesmara::OutgoingViewingKey ovk;
  std::string account_uuid;  // hyphenated
  std::uint8_t scope = 0;
};

struct ActionMatch {
  std::uint16_t index = 0;
  bool external = false;
  DecryptedActionOutput output;
  std::size_t key = 0;  // position of the matching entry in the key list
};

namespace detail {
// The recipient is kept only for an external-scope match: an internal address is the wallet's own change.
inline DecryptedActionOutput decrypted_output(const tesmara::DecryptedOutput& d, bool external) {
  DecryptedActionOutput out;
  if (external) out.recipient = d.recipient.to_raw_bytes();
  out.value = d.note.value.inner();
  out.memo = d.memo;
  return out;
}

template <class A, class Key, class Open>
std::vector<ActionMatch> scan(std::span<const tesmara::Action<A>> actions, std::span<const Key> keys, Open open) {
  std::vector<ActionMatch> out;
  // An action index is 16 bits wide; no valid bundle comes near that many actions.
  for (std::size_t i = 0; i < actions.size() && i <= 0xffff; ++i) {
    const auto view = tesmara::action_output_view(actions[i]);
    // The first key that opens the action wins; the others are not tried on it.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const auto& key = keys[k];
      if (auto d = open(key, view)) {
        const bool external = key.scope == 0;
        ActionMatch m{static_cast<std::uint16_t>(i), external, decrypted_output(*d, external), k};
        if constexpr (std::is_same_v<Key, OutgoingKeyEntry>) m.output.account_uuid = key.account_uuid;
        out.push_back(std::move(m));
        break;
      }
    }
  }
  return out;
}
}  // namespace detail

template <class A>
std::vector<ActionMatch> decrypt_action_outputs(tesmara::NoteVersion version,
                                                std::span<const tesmara::Action<A>> actions,
                                                std::span<const IncomingKeyEntry> keys) {
  return detail::scan(actions, keys, [&](const IncomingKeyEntry& k, const tesmara::ActionOutputView& v) {
    return tesmara::try_note_decryption(version, k.ivk, v);
  });
}

template <class A>
std::vector<ActionMatch> recover_action_outputs(tesmara::NoteVersion version,
                                                std::span<const tesmara::Action<A>> actions,
                                                std::span<const OutgoingKeyEntry> keys) {
  return detail::scan(actions, keys, [&](const OutgoingKeyEntry& k, const tesmara::ActionOutputView& v) {
    return tesmara::try_output_recovery_with_ovk(version, k.ovk, v);
  });
}

// Ordered by action index; each index at most once (the scans' first-match rule). The match keeps its
// key position, so the caller can find what it knows about the key (its account, for one).
inline std::map<std::uint16_t, ActionMatch> outputs_by_index(std::vector<ActionMatch> matches) {
  std::stable_sort(matches.begin(), matches.end(),
                   [](const ActionMatch& a, const ActionMatch& b) { return a.index < b.index; });
  std::map<std::uint16_t, ActionMatch> out;
  for (auto& m : matches) out.emplace(m.index, std::move(m));
  return out;
}

}  // namespace kirrow_core::database::ops
