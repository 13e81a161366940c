/*
 * Converts the short record kept with an output, a kind and for some kinds a 16-byte account, to
 * bytes and back. velmont_output_infos looks that record up among each output's proprietary
 * entries, decodes it, and joins it with the parsed user address and a note rebuilt from the
 * output's fields. An address or record that does not parse stops the whole read, while missing
 * note fields leave an empty entry.
 */
#include "dravo_client_backend/output_info.hpp"

#include <algorithm>

#include "velmont_crypto/address.hpp"

namespace dravo_client_backend {

std::vector<std::uint8_t> encode_output_info(const OutputInfo& info) {
  // Kinds are below 128, so the varint is one byte.
  const bool has_account = info.kind != OutputInfo::Kind::ExternalRecipient;
  // One kind byte plus 16 account bytes; an external recipient is the kind byte alone.
  std::vector<std::uint8_t> out(has_account ? 17 : 1);
  out[0] = static_cast<std::uint8_t>(info.kind);
  if (has_account) {
    const auto account = info.account.value_or(std::array<std::uint8_t, 16>{});
    std::copy(account.begin(), account.end(), out.begin() + 1);
  }
  return out;
}

platform::Result<OutputInfo, OutputInfoDecodeError> decode_output_info(std::span<const std::uint8_t> bytes) {
  namespace de = output_info_decode_error;
  using E = OutputInfoDecodeError;
  std::uint64_t kind = 0;
  std::size_t pos = 0;
  // Seven bits per byte, lowest group first, with the high bit announcing another byte: 0x81 0x01
  // reads as 1 + (1 << 7) = 129, which the range check below refuses.
  for (;; ++pos) {
    if (pos == bytes.size()) return platform::err(E(de::EndOfInput{}));
    // Four bytes give 28 bits, so the fifth may add only four more to stay within 32.
    if (pos == 4 && bytes[pos] > 15) return platform::err(E(de::VarintOverlong{}));
    kind |= static_cast<std::uint64_t>(bytes[pos] & 0x7f) << (7 * pos);
    if ((bytes[pos] & 0x80) == 0) break;
    if (pos == 4) return platform::err(E(de::VarintOverlong{}));
  }
  ++pos;
  if (kind > 3) return platform::err(E(de::KindOutOfRange{kind}));
  OutputInfo info;
  info.kind = static_cast<OutputInfo::Kind>(kind);
  if (info.kind != OutputInfo::Kind::ExternalRecipient) {
    // pos never exceeds the size here, so the subtraction cannot wrap.
    if (bytes.size() - pos < 16) return platform::err(E(de::EndOfInput{}));
    std::array<std::uint8_t, 16> account{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), 16, account.begin());
    info.account = account;
  }
  return info;
}

platform::Result<std::vector<std::optional<VelmontOutputInfo>>, OutputInfoReadError> velmont_output_infos(
    const std::vector<PcdtVelmontOutputView>& outputs) {
  std::vector<std::optional<VelmontOutputInfo>> entries;
  entries.reserve(outputs.size());
  for (const auto& out : outputs) {
    std::optional<dravo_address::ParsedAddress> user_address;
    if (out.user_address) {
      auto parsed = dravo_address::parse_encoded_address(*out.user_address);
      if (!parsed.ok())
        return platform::err(OutputInfoReadError(output_info_read_error::InvalidUserAddress{parsed.error().message()}));
      user_address = std::move(parsed).value();
    }
    std::optional<OutputInfo> info;
    if (auto it = out.proprietary.find(kOutputInfoKey); it != out.proprietary.end()) {
      auto decoded = decode_output_info(it->second);
      if (!decoded.ok())
        return platform::err(OutputInfoReadError(output_info_read_error::UndecodableOutputInfo{decoded.error()}));
      info = decoded.value();
    }
    std::optional<velmont_crypto::PaymentAddress> recipient;
    if (out.recipient) recipient = velmont_crypto::velmont_payment_address_from_bytes(*out.recipient);
    // An incomplete output still takes a slot, which keeps entries aligned with outputs by index.
    if (!info || !recipient || !out.value || !out.rseed) {
      entries.emplace_back(std::nullopt);
      continue;
    }
    entries.push_back(VelmontOutputInfo{
        *info, std::move(user_address),
        velmont_crypto::Note(*recipient, velmont_crypto::NoteValue::from_raw(*out.value),
                             velmont_crypto::Rseed::after_drp212(*out.rseed))});
  }
  return entries;
}

}  // namespace dravo_client_backend
