/*
 * Builds the view of private deposits: the policy fields, plus one page of receiver assignments
 * when asked. The page is gathered from the directory first, then each entry's address is derived
 * from the reserve descriptor. Any bad entry fails the whole call, so no partial page is returned.
 */
#include "norla_state/zavi/private_deposits_view.hpp"

#include <algorithm>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/bitcoin_reserve.hpp"

namespace norla_state::zavi {

platform::Result<std::optional<PrivateDeposits>, brelm_zavi::BtcSpvError> private_deposits_view(
    const ZaviGenesisContext& context, const brelm_zavi::ZaviState& s, const std::optional<AssignmentPage>& page) {
  namespace bz = brelm_zavi;
  using K = bz::BtcSpvError::Kind;
  using R = platform::Result<std::optional<PrivateDeposits>, bz::BtcSpvError>;
  const auto fail = [](K k) { return platform::err(bz::BtcSpvError::of(k)); };
  // Status 2 is a success with no view, distinct from an error.
  if (context.deposit_right_status == 2) return R(std::optional<PrivateDeposits>{});
  PrivateDeposits view;
  view.policy_id = context.deposit_right_id;
  view.activation_height = context.activation_height;
  view.activation_by_deposit = context.deposit_right_status == 1;
  // Without a page the directory is not consulted, so the policy fields are available even when it
  // is absent.
  if (!page) return R(std::optional<PrivateDeposits>(std::move(view)));
  if (page->limit < 1 || page->limit > 32) return fail(K::Registration);
  if (!s.directory) return fail(K::Inactive);

  // Walk the index map upwards from the cursor; one entry past the page tells whether more follow.
  // Every taken index must name a stored receiver before any entry is turned into its view.
  struct Taken {
    std::uint32_t index;
    std::array<std::uint8_t, 43> receiver;
    // Points into the state's directory, so the state must stay unchanged until the page is built.
    const bz::ReceiverAssignment* assignment;
  };
  std::vector<Taken> taken;
  bool more = false;
  for (const auto& [index, receiver] : s.directory->indexes) {
    if (page->after && index <= *page->after) continue;
    // With limit 2 and indexes 3, 5 and 9, the page takes 3 and 5, and meeting 9 sets the flag.
    // The cursor becomes 5, and the next call resumes at 9.
    if (taken.size() == page->limit) {
      more = true;
      break;
    }
    const bz::ReceiverAssignment* a = s.directory->receivers.find(receiver);
    if (!a) return fail(K::Registration);
    taken.push_back({index, receiver, a});
  }
  for (const auto& [index, receiver, a] : taken) {
    // Tested per entry, so an empty page succeeds without an installed right or a reserve.
    if (!s.deposit_right.installed) return fail(K::Inactive);
    Hash32 field;
    // The field is the last 32 of the receiver's 43 bytes, from offset 11 on.
    std::copy(receiver.end() - 32, receiver.end(), field.begin());
    if (!bz::deposit_right_field_from_bytes(field).ok()) return fail(K::Registration);
    if (!s.reserve) return fail(K::Inactive);
    auto address = bz::deposit_address_for_receiver(s.reserve->descriptor, s.first.policy.chain_genesis_hash, receiver);
    // The length is fixed at 34 before the script is copied into the output array below.
    if (!address.ok() || address->script_pub_key.size() != 34) return fail(K::Derivation);
    PrivateAssignment out;
    out.receiver = receiver;
    out.index = index;
    out.address = address->address;
    std::copy(address->script_pub_key.begin(), address->script_pub_key.end(), out.script_pub_key.begin());
    out.status = a->status;
    view.assignments.push_back(std::move(out));
  }
  if (more && !taken.empty()) view.next_after = taken.back().index;
  return R(std::optional<PrivateDeposits>(std::move(view)));
}

}  // namespace norla_state::zavi
