/*
 * Encodes and decodes a small record of whom an output is for, and reads such records back from
 * the proprietary fields of a list of actions. Where a record is found, the reader also rebuilds
 * the note that the output creates, using the nullifier of the spend in the same action.
 */
#include "pcdt/output_info.hpp"

#include "compact.hpp"
#include "tesmara/address.hpp"

namespace pcdt {

platform::Result<OutputRecipientInfo, DecodeFailure> decode_output_recipient_info(std::span<const std::uint8_t> bytes) {
  compact::Reader r(bytes);
  const std::uint32_t index = r.variant();
  // The failure is stored in the reader, so the account read is skipped and one exit reports it.
  // Index 0 stands alone, index 2 is followed by 16 account bytes, and 4 is refused before the
  // cast.
  if (r.ok() && index > 3) {
    r.fail(DecodeFailure::Kind::Custom, "invalid value: output info variant index " + std::to_string(index) +
                                            ", expected at most 3");
  }
  OutputRecipientInfo info;
  if (r.ok()) {
    info.kind = static_cast<OutputRecipientInfo::Kind>(index);
    if (index != 0) info.account = r.array<16>();
  }
  if (!r.ok()) return platform::err(*r.failure());
  return info;
}

Bytes encode_output_recipient_info(const OutputRecipientInfo& info) {
  Bytes out;
  compact::Writer w(out);
  w.varint(static_cast<std::uint32_t>(info.kind));
  // A missing account is written as 16 zero bytes, because the decoder expects that many after a
  // non-zero index.
  if (info.kind != OutputRecipientInfo::Kind::External) w.raw(info.account.value_or(std::array<std::uint8_t, 16>{}));
  return out;
}

platform::Result<std::vector<std::optional<ActionOutputInfo>>, ActionOutputInfoError> read_action_output_infos(
    const std::vector<PcdtAction>& actions, std::uint8_t note_version) {
  namespace oe = action_output_info_error;
  std::vector<std::optional<ActionOutputInfo>> out;
  out.reserve(actions.size());
  for (const auto& a : actions) {
    // Adding the empty slot first keeps result i in step with action i when the action is skipped.
    // A malformed address or record fails the whole call, while absent or unusable note data
    // leaves the slot empty.
    out.emplace_back();
    const auto& o = a.output;
    std::optional<dravo_address::ParsedAddress> user_address;
    if (o.user_address) {
      auto parsed = dravo_address::parse_encoded_address(*o.user_address);
      if (!parsed.ok()) return platform::err(ActionOutputInfoError(oe::InvalidUserAddress{parsed.error().message()}));
      user_address = std::move(parsed).value();
    }
    std::optional<OutputRecipientInfo> info;
    if (const auto it = o.proprietary.find(kOutputInfoKey); it != o.proprietary.end()) {
      auto decoded = decode_output_recipient_info(it->second);
      if (!decoded.ok()) {
        return platform::err(ActionOutputInfoError(oe::UndecodableRecipientInfo{decoded.error().text}));
      }
      info = decoded.value();
    }
    // The note the action creates; an output that cannot give it gets no record.
    if (!info || !o.recipient || !o.value || !o.rseed || !a.spend.nullifier) continue;
    const auto recipient = tesmara::TesmaraAddress::from_raw_bytes(*o.recipient);
    const auto nf = tesmara::Nullifier::from_bytes(*a.spend.nullifier);
    if (!recipient || !nf.has_value_vartime()) continue;
    // The new note's rho comes from the nullifier spent in this action, so without a valid
    // nullifier there is no note to rebuild.
    const auto rho = tesmara::Rho::from_nullifier(nf.value);
    const auto rseed = tesmara::tesmara_rseed_from_bytes(*o.rseed, rho);
    if (!rseed) continue;
    auto note = tesmara::tesmara_note_from_parts(*recipient, tesmara::NoteValue::from_raw(*o.value), rho, *rseed,
                                                 note_version == 1 ? tesmara::NoteVersion::V2 : tesmara::NoteVersion::V1);
    if (!note) continue;
    out.back() = ActionOutputInfo{*info, std::move(user_address), *note};
  }
  return out;
}

}  // namespace pcdt
