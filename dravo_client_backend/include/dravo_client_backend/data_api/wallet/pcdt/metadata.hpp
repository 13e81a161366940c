#pragma once
// What the wallet writes into a PCDT it creates so that the signer, the prover and the wallet itself at
// extraction know who pays, for which target height, which key signs each input and who receives each
// output: derivation and user-address fields, and proprietary entries under the wallet's keys.
//
// The readers here take PCDT bytes from outside (RPC callers hand PCDTs back): every malformed value is
// an error, never a stop.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_client_backend/data_api/wallet/pcdt/pcdt_errors.hpp"
#include "dravo_client_backend/data_api/wallet_write.hpp"
#include "dravo_client_backend/privacy_policy.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "pcdt/output_info.hpp"
#include "pcdt/pcdt.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend::data_api {

inline constexpr std::string_view kProposalInfoKey = "dravo_client_backend:proposal_info";
inline constexpr std::string_view kOutputInfoKey = "dravo_client_backend:output_info";
inline constexpr std::string_view kPrivacyPolicyKey = "kirrow.v1.privacy_policy";
inline constexpr std::string_view kSeedFingerprintKey = "kirrow.v1.seed_fingerprint";
inline constexpr std::string_view kAccountIndexKey = "kirrow.v1.account_index";
inline constexpr std::string_view kScopeKey = "kirrow.v1.scope";
inline constexpr std::string_view kAddressIndexKey = "kirrow.v1.address_index";

// The paying account and the proposal's minimum target height: 16 raw UUID bytes, then the height as
// an unsigned LEB128 varint (1 to 5 bytes). No version byte; a reader ignores anything after the varint.
struct ProposalInfoPayload {
  AccountUuid account{};
  std::uint32_t target_height = 0;
  friend bool operator==(const ProposalInfoPayload&, const ProposalInfoPayload&) = default;
};

struct PayloadDecodeError {
  enum class Kind : std::uint8_t { EndOfInput, VarintOverlong };
  Kind kind = Kind::EndOfInput;
  // "Hit the end of buffer, expected more data" / "Varint did not terminate after 5 bytes"
  std::string text() const;
  friend bool operator==(const PayloadDecodeError&, const PayloadDecodeError&) = default;
};

void write_proposal_info(const ProposalInfoPayload& payload, std::vector<std::uint8_t>& out);
[[nodiscard]] platform::Result<ProposalInfoPayload, PayloadDecodeError> read_proposal_info(
    std::span<const std::uint8_t> bytes);

// Whom an output pays; tag 0 External, 1 EphemeralTransparent, 2 AccountInternal (the pcdt library's
// InternalShielded), 3 InternalTransparent, each but External followed by the receiving account.
using OutputRecipientPayload = pcdt::OutputRecipientInfo;

// Readers of the "kirrow.v1.*" values: a 4-byte little-endian index, a 32-byte fingerprint, a policy
// name. Any other length or an unknown name is refused with a text naming the key.
[[nodiscard]] platform::Result<std::uint32_t, MetadataEntryError> read_u32_entry(std::string_view key,
                                                                                 std::span<const std::uint8_t> value);
[[nodiscard]] platform::Result<std::array<std::uint8_t, 32>, MetadataEntryError> read_seed_fingerprint(
    std::span<const std::uint8_t> value);
[[nodiscard]] platform::Result<PrivacyPolicy, MetadataEntryError> read_privacy_policy(
    std::span<const std::uint8_t> value);
std::string_view privacy_policy_text(PrivacyPolicy p);

// The seed fingerprint and account index of an account derived from a seed.
struct AccountDerivation {
  std::array<std::uint8_t, 32> seed_fingerprint{};
  std::uint32_t account_index = 0;
  friend bool operator==(const AccountDerivation&, const AccountDerivation&) = default;
};

// One output's recipient record and, for an external payment, the address the user gave.
struct OutputMetadataEntry {
  OutputRecipientPayload recipient;
  std::optional<std::string> address;
};
using OutputMetadataMap = std::map<std::size_t, OutputMetadataEntry>;

struct PcdtUpdateError {
  enum class Kind : std::uint8_t { Parser, UnsupportedConsensusBranchId, Updater };
  Kind kind = Kind::Parser;
  std::string detail;  // the parse or update error's own debug text
  std::string debug() const;  // "Parser(...)", "UnsupportedConsensusBranchId", "Updater(...)"
};

// The action-bundle version a branch's Tesmara section is parsed with: 0 for Nu5, Nu6 and Nu6_1, 1 for
// Nu6_2, 2 for Nu6_3 and Nu7; none for any other branch.
std::optional<std::uint8_t> action_bundle_version_code(std::uint32_t consensus_branch_id);

// Hardened child index.
constexpr std::uint32_t hardened(std::uint32_t i) { return i | 0x8000'0000u; }

pcdt::Pcdt set_proposal_info(pcdt::Pcdt pcdt, const AccountUuid& account, const Proposal& proposal);

// `real_spends`: the indexes of the actions (or Velmont spends) whose spend is the wallet's note, not a
// dummy the builder added.
[[nodiscard]] platform::Result<pcdt::Pcdt, PcdtUpdateError> annotate_action_section(
    pcdt::Pcdt pcdt, ShieldedProtocol pool, const std::optional<AccountDerivation>& derivation,
    const std::vector<std::size_t>& real_spends, const OutputMetadataMap& outputs);
[[nodiscard]] platform::Result<pcdt::Pcdt, PcdtUpdateError> annotate_velmont_section(
    pcdt::Pcdt pcdt, const std::optional<AccountDerivation>& derivation, const std::vector<std::size_t>& real_spends,
    const OutputMetadataMap& outputs);
// Each input whose spent script pays an address of `address_metadata` gets the BIP 32 derivation of its
// key; `outputs` holds one entry per transparent output, in order.
[[nodiscard]] platform::Result<pcdt::Pcdt, PcdtUpdateError> annotate_transparent_section(
    pcdt::Pcdt pcdt, const dravo_transparent::TransparentAccountPubKey* account_key,
    const std::optional<AccountDerivation>& derivation,
    const std::map<dravo_transparent::TransparentAddress, TransparentAddressRef>& address_metadata,
    const std::vector<OutputMetadataEntry>& outputs);

// The wallet group: the policy's name, and with a derivation the fingerprint and the account index.
pcdt::Pcdt add_wallet_pcdt_metadata(pcdt::Pcdt pcdt, PrivacyPolicy policy,
                                    const std::optional<AccountDerivation>& derivation);
struct InputScope {
  std::size_t input_index = 0;
  std::uint32_t scope = 0;  // the key scope's child index: external 0, internal 1, ephemeral 2
  std::uint32_t address_index = 0;
};
[[nodiscard]] platform::Result<pcdt::Pcdt, PcdtUpdateError> add_transparent_input_scopes(
    pcdt::Pcdt pcdt, std::span<const InputScope> scopes);

// The index and key-tree place of each transparent input whose spent script pays a known address.
std::optional<std::pair<std::size_t, TransparentAddressRef>> lookup_transparent_input_metadata(
    std::size_t index, std::span<const std::uint8_t> script_pubkey,
    const std::map<dravo_transparent::TransparentAddress, TransparentAddressRef>& address_metadata);

}  // namespace dravo_client_backend::data_api
