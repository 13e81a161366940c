// The wallet's PCDT metadata: the proposal payload, the per-output recipient records, the key
// derivations of spends and transparent inputs, and the "kirrow.v1" entries a later signer reads.
#include "dravo_client_backend/data_api/wallet/pcdt/metadata.hpp"

#include <algorithm>
#include <utility>

#include "data_api/wallet/pcdt/branch_ids.hpp"
#include "pcdt/effects.hpp"
#include "platform/panic.hpp"

namespace dravo_client_backend::data_api {

namespace {

// Low byte first, so 300 (0x12C) becomes 2C 01 00 00. read_u32_entry reads the same layout back,
// so the two have to change together.
std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// The path stops at the account level and hardens all three components: coin type 1 and account 0
// give 32'/1'/0'. The Velmont, Tesmara and Harvenel spends annotated below share this path.
pcdt::PcdtDerivation spend_derivation(const AccountDerivation& d, std::uint32_t coin_type) {
  return {d.seed_fingerprint, {hardened(32), hardened(coin_type), hardened(d.account_index)}};
}

// The map and the address field arrive separately because action outputs and plain outputs keep
// them in different structs. An entry without an address leaves the existing user address as it
// was, while the recipient info is replaced on every call.
void set_output_info(pcdt::ProprietaryMap& map, std::optional<std::string>& user_address,
                     const OutputMetadataEntry& entry) {
  if (entry.address) user_address = *entry.address;
  map[std::string(kOutputInfoKey)] = pcdt::encode_output_recipient_info(entry.recipient);
}

PcdtUpdateError update_error(PcdtUpdateError::Kind kind, std::string detail = {}) {
  return PcdtUpdateError{kind, std::move(detail)};
}

bool contains(const std::vector<std::size_t>& v, std::size_t i) { return std::find(v.begin(), v.end(), i) != v.end(); }

}  // namespace

std::string PayloadDecodeError::text() const {
  return kind == Kind::EndOfInput ? "Hit the end of buffer, expected more data"
                                  : "Varint did not terminate after 5 bytes";
}

void write_proposal_info(const ProposalInfoPayload& payload, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), payload.account.begin(), payload.account.end());
  // The height is written as a varint, seven bits per byte from the low end, with the top bit set
  // on every byte but the last. 300 is at least 0x80, so AC goes out and 300 >> 7 leaves 2, which
  // ends the loop and is written as 02. Zero takes a single 00 byte.
  std::uint32_t v = payload.target_height;
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

platform::Result<ProposalInfoPayload, PayloadDecodeError> read_proposal_info(std::span<const std::uint8_t> bytes) {
  using K = PayloadDecodeError::Kind;
  ProposalInfoPayload p;
  // The account is a fixed-size prefix with no length of its own, so the size is checked before
  // the copy reads that many bytes.
  if (bytes.size() < p.account.size()) return platform::err(PayloadDecodeError{K::EndOfInput});
  std::copy_n(bytes.begin(), p.account.size(), p.account.begin());
  std::uint32_t value = 0;
  // The loop has no bound of its own. It ends on a byte without the top bit, on the end of the
  // buffer, or at the fifth byte, where the check below refuses any value that still has the
  // continuation bit set.
  for (std::size_t i = 0;; ++i) {
    const std::size_t at = p.account.size() + i;
    if (at >= bytes.size()) return platform::err(PayloadDecodeError{K::EndOfInput});
    const std::uint8_t b = bytes[at];
    // The fifth byte holds the top four bits; anything larger does not fit 32 bits.
    if (i == 4 && b >= 0x10) return platform::err(PayloadDecodeError{K::VarintOverlong});
    // The index stays at 4 or below, so the shift is at most 28 and remains defined for 32 bits.
    // AC 02 gives 0x2C, then 2 << 7 = 256, together 300.
    value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) break;
  }
  p.target_height = value;
  return p;
}

platform::Result<std::uint32_t, MetadataEntryError> read_u32_entry(std::string_view key,
                                                                   std::span<const std::uint8_t> value) {
  // The length must be exactly four: shorter values would be read past their end, and longer ones
  // are refused instead of being cut. The error carries the key so a caller can tell which entry
  // was malformed.
  if (value.size() != 4)
    return platform::err(MetadataEntryError(metadata_entry_error::WrongLength{std::string(key), 4, value.size()}));
  // Each byte is widened to 32 unsigned bits before its shift; a plain uint8_t would promote to
  // int, where a shift by 24 can reach the sign bit.
  return static_cast<std::uint32_t>(value[0]) | static_cast<std::uint32_t>(value[1]) << 8 |
         static_cast<std::uint32_t>(value[2]) << 16 | static_cast<std::uint32_t>(value[3]) << 24;
}

platform::Result<std::array<std::uint8_t, 32>, MetadataEntryError> read_seed_fingerprint(
    std::span<const std::uint8_t> value) {
  if (value.size() != 32)
    return platform::err(
        MetadataEntryError(metadata_entry_error::WrongLength{std::string(kSeedFingerprintKey), 32, value.size()}));
  std::array<std::uint8_t, 32> fp{};
  std::copy_n(value.begin(), 32, fp.begin());
  return fp;
}

// These strings are the stored form of the policy: add_wallet_pcdt_metadata writes them and
// read_privacy_policy matches against them. Changing one makes entries written with the old text
// unreadable.
std::string_view privacy_policy_text(PrivacyPolicy p) {
  switch (p) {
    case PrivacyPolicy::FullPrivacy:
      return "FullPrivacy";
    case PrivacyPolicy::AllowRevealedAmounts:
      return "AllowRevealedAmounts";
    case PrivacyPolicy::AllowRevealedRecipients:
      return "AllowRevealedRecipients";
    case PrivacyPolicy::AllowRevealedSenders:
      return "AllowRevealedSenders";
    case PrivacyPolicy::AllowFullyTransparent:
      return "AllowFullyTransparent";
    case PrivacyPolicy::AllowLinkingAccountAddresses:
      return "AllowLinkingAccountAddresses";
    case PrivacyPolicy::NoPrivacy:
      return "NoPrivacy";
  }
  platform::panic("unknown privacy policy");
}

platform::Result<PrivacyPolicy, MetadataEntryError> read_privacy_policy(std::span<const std::uint8_t> value) {
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  // The reverse lookup walks the enumerators from zero up to NoPrivacy and compares texts exactly,
  // including case. This needs the values to be contiguous with NoPrivacy last: a gap would panic
  // in privacy_policy_text, and a policy placed after NoPrivacy would not be recognised.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(PrivacyPolicy::NoPrivacy); ++i) {
    const auto p = static_cast<PrivacyPolicy>(i);
    if (privacy_policy_text(p) == text) return p;
  }
  return platform::err(MetadataEntryError(metadata_entry_error::UnknownPolicy{std::string(kPrivacyPolicyKey)}));
}

std::string PcdtUpdateError::debug() const {
  switch (kind) {
    case Kind::Parser:
      return "Parser(" + detail + ")";
    case Kind::UnsupportedConsensusBranchId:
      return "UnsupportedConsensusBranchId";
    case Kind::Updater:
      return "Updater(" + detail + ")";
  }
  return "Parser";
}

// The code is handed to the section parser for Tesmara. A branch missing from this table yields
// nullopt, which annotate_action_section reports as UnsupportedConsensusBranchId, so a new branch
// has to be added here before its sections can be annotated.
std::optional<std::uint8_t> action_bundle_version_code(std::uint32_t id) {
  if (id == kNu5 || id == kNu6 || id == kNu6_1) return 0;
  if (id == kNu6_2) return 1;
  if (id == kNu6_3 || id == kNu7) return 2;
  return std::nullopt;
}

pcdt::Pcdt set_proposal_info(pcdt::Pcdt pcdt, const AccountUuid& account, const Proposal& proposal) {
  std::vector<std::uint8_t> payload;
  write_proposal_info({account, proposal.minimum_target_height()}, payload);
  pcdt.global.proprietary[std::string(kProposalInfoKey)] = std::move(payload);
  return pcdt;
}

// Works on its own copy of the PCDT and returns it only on success, so a caller never receives a
// half-annotated one. Real spends get the account's derivation, and listed outputs get their
// recipient info.
platform::Result<pcdt::Pcdt, PcdtUpdateError> annotate_action_section(pcdt::Pcdt pcdt, ShieldedProtocol pool,
                                                                      const std::optional<AccountDerivation>& derivation,
                                                                      const std::vector<std::size_t>& real_spends,
                                                                      const OutputMetadataMap& outputs) {
  const bool harvenel = pool == ShieldedProtocol::Harvenel;
  // Harvenel has this fixed version, whereas Tesmara takes its version from the consensus branch.
  // That lookup comes before the empty-section return, so an unknown branch fails even when there
  // are no Tesmara actions.
  std::uint8_t version = 2;
  if (!harvenel) {
    auto code = action_bundle_version_code(pcdt.global.consensus_branch_id);
    if (!code) return platform::err(update_error(PcdtUpdateError::Kind::UnsupportedConsensusBranchId));
    version = *code;
  }
  auto& section = harvenel ? pcdt.harvenel : pcdt.tesmara;
  // Both must be empty to stop here. Output metadata for a section without actions goes on to the
  // index check and fails there as InvalidIndex.
  if (section.actions.empty() && outputs.empty()) return pcdt;
  // The parsed form serves as a validity check and its error text; the edits below go into the
  // serialized section itself.
  auto parsed = pcdt::parse_action_section(section, harvenel ? 1 : 0, version, pcdt.global.tx_version != 6);
  if (!parsed.ok()) return platform::err(update_error(PcdtUpdateError::Kind::Parser, parsed.error().debug()));
  for (const auto& [index, entry] : outputs)
    if (index >= section.actions.size())
      return platform::err(update_error(PcdtUpdateError::Kind::Updater, "InvalidIndex"));
  for (std::size_t i = 0; i < section.actions.size(); ++i) {
    auto& action = section.actions[i];
    // Only actions listed as real spends are given a derivation, so the other actions do not claim
    // a key of this account.
    if (derivation && contains(real_spends, i))
      action.spend.derivation = spend_derivation(*derivation, pcdt.global.coin_type);
    if (auto it = outputs.find(i); it != outputs.end())
      set_output_info(action.output.proprietary, action.output.user_address, it->second);
  }
  return pcdt;
}

platform::Result<pcdt::Pcdt, PcdtUpdateError> annotate_velmont_section(pcdt::Pcdt pcdt,
                                                                       const std::optional<AccountDerivation>& derivation,
                                                                       const std::vector<std::size_t>& real_spends,
                                                                       const OutputMetadataMap& outputs) {
  auto& section = pcdt.velmont;
  // Unlike an action, Velmont spends and outputs are separate lists of possibly different lengths.
  // Output indices are therefore checked against the outputs and real spend indices are matched
  // against the spends.
  if (section.spends.empty() && section.outputs.empty() && outputs.empty()) return pcdt;
  auto parsed = pcdt::parse_velmont_section(section, pcdt.global.tx_version != 6);
  if (!parsed.ok()) return platform::err(update_error(PcdtUpdateError::Kind::Parser, parsed.error().debug()));
  for (const auto& [index, entry] : outputs)
    if (index >= section.outputs.size())
      return platform::err(update_error(PcdtUpdateError::Kind::Updater, "InvalidIndex"));
  if (derivation) {
    for (std::size_t i = 0; i < section.spends.size(); ++i)
      if (contains(real_spends, i)) section.spends[i].derivation = spend_derivation(*derivation, pcdt.global.coin_type);
  }
  for (const auto& [index, entry] : outputs)
    set_output_info(section.outputs[index].proprietary, section.outputs[index].user_address, entry);
  return pcdt;
}

// Returns nullopt when the address is not in the account's metadata, which the caller treats as an
// input to skip. A script that yields no address at all is a broken precondition and panics.
std::optional<std::pair<std::size_t, TransparentAddressRef>> lookup_transparent_input_metadata(
    std::size_t index, std::span<const std::uint8_t> script_pubkey,
    const std::map<dravo_transparent::TransparentAddress, TransparentAddressRef>& address_metadata) {
  auto address = dravo_transparent::address_from_script(script_pubkey);
  if (!address) platform::panic("we created this with a supported transparent address");
  auto it = address_metadata.find(*address);
  if (it == address_metadata.end()) return std::nullopt;
  return std::pair{index, it->second};
}

platform::Result<pcdt::Pcdt, PcdtUpdateError> annotate_transparent_section(
    pcdt::Pcdt pcdt, const dravo_transparent::TransparentAccountPubKey* account_key,
    const std::optional<AccountDerivation>& derivation,
    const std::map<dravo_transparent::TransparentAddress, TransparentAddressRef>& address_metadata,
    const std::vector<OutputMetadataEntry>& outputs) {
  auto& section = pcdt.transparent;
  if (auto s = pcdt::parse_transparent_section(section); !s.ok())
    return platform::err(update_error(PcdtUpdateError::Kind::Parser, pcdt::to_string(s.error())));
  // Without a derivation the inputs stay untouched, but the outputs below are annotated all the
  // same.
  if (derivation) {
    for (std::size_t i = 0; i < section.inputs.size(); ++i) {
      auto& input = section.inputs[i];
      auto found = lookup_transparent_input_metadata(i, input.script_pubkey, address_metadata);
      if (!found) continue;
      // The key is demanded only once an input has matched the metadata, so a null account_key is
      // acceptable when no input belongs to the account.
      if (!account_key) platform::panic("we derived this successfully in build_proposed_transaction");
      // The scope doubles as the fourth path component: 0 for external, 1 for internal, 2 for
      // anything else.
      const std::uint32_t scope = found->second.scope == KeyScope::External   ? 0
                                  : found->second.scope == KeyScope::Internal ? 1
                                                                              : 2;
      auto index = drp32::NonHardenedChildIndex::try_from_u32(found->second.index);
      if (!index) platform::panic("spending key derivation should not fail");
      auto pk = dravo_transparent::derive_address_pubkey(*account_key, *dravo_transparent::TransparentKeyScope::custom(scope),
                                                         *index);
      if (!pk.ok()) platform::panic("spending key derivation should not fail");
      // The entry is keyed by the public key, so a signer can look up the path for a key it
      // recognises. For account 0, external scope and index 5 the path is 44'/coin type'/0'/0/5.
      // The last two components stay unhardened, which is what lets the public key be derived from
      // the account's public key.
      input.key_derivations[pk.value()] = pcdt::PcdtDerivation{
          derivation->seed_fingerprint,
          {hardened(44), hardened(pcdt.global.coin_type), hardened(derivation->account_index), scope,
           found->second.index}};
    }
  }
  // Entries are matched to outputs by position rather than by an index map, so the counts have to
  // agree before the loop indexes both lists.
  BRELM_ASSERT(outputs.size() == section.outputs.size(), "one metadata entry per transparent output");
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto entry = outputs[i];
    // Only external recipients keep their address. For the others it is dropped from the local
    // copy, so set_output_info leaves user_address alone while still recording the recipient info.
    if (entry.recipient.kind != OutputRecipientPayload::Kind::External) entry.address.reset();
    set_output_info(section.outputs[i].proprietary, section.outputs[i].user_address, entry);
  }
  return pcdt;
}

pcdt::Pcdt add_wallet_pcdt_metadata(pcdt::Pcdt pcdt, PrivacyPolicy policy,
                                    const std::optional<AccountDerivation>& derivation) {
  const auto name = privacy_policy_text(policy);
  auto& g = pcdt.global.proprietary;
  g[std::string(kPrivacyPolicyKey)] = std::vector<std::uint8_t>(name.begin(), name.end());
  // Fingerprint and account index are written as a pair or not at all; read_seed_fingerprint and
  // read_u32_entry are the matching readers.
  if (derivation) {
    g[std::string(kSeedFingerprintKey)] =
        std::vector<std::uint8_t>(derivation->seed_fingerprint.begin(), derivation->seed_fingerprint.end());
    g[std::string(kAccountIndexKey)] = le32(derivation->account_index);
  }
  return pcdt;
}

platform::Result<pcdt::Pcdt, PcdtUpdateError> add_transparent_input_scopes(pcdt::Pcdt pcdt,
                                                                           std::span<const InputScope> scopes) {
  if (auto s = pcdt::parse_transparent_section(pcdt.transparent); !s.ok())
    return platform::err(update_error(PcdtUpdateError::Kind::Parser, pcdt::to_string(s.error())));
  // Indices are checked as the loop goes, yet an error discards the local copy with whatever was
  // already written. If two scopes name the same input, the later one wins.
  for (const auto& s : scopes) {
    if (s.input_index >= pcdt.transparent.inputs.size())
      return platform::err(update_error(PcdtUpdateError::Kind::Updater, "InvalidIndex"));
    auto& map = pcdt.transparent.inputs[s.input_index].proprietary;
    map[std::string(kScopeKey)] = le32(s.scope);
    map[std::string(kAddressIndexKey)] = le32(s.address_index);
  }
  return pcdt;
}

}  // namespace dravo_client_backend::data_api
