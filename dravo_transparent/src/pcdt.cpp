/*
 * Turns a transparent builder's inputs and outputs into the bundle form of a PCDT, and reads
 * per-output information back out of such a bundle. On the way in, raw script bytes become parsed
 * items, and a script that fails to parse there is a panic because the builder is expected to have
 * refused it. On the way out, bad data is returned as an error value instead. The output
 * information is a varint tag, followed by a 16-byte payload when the tag is not zero.
 */
#include "dravo_transparent/pcdt.hpp"

#include <algorithm>

namespace dravo_transparent {

using platform::err;

std::optional<PcdtTransparentBundle> build_transparent_pcdt_bundle(const TransparentBuilder& builder) {
  if (builder.inputs.empty() && builder.outputs.empty()) return std::nullopt;
  PcdtTransparentBundle b;
  for (const auto& in : builder.inputs) {
    PcdtTransparentInput p;
    p.prevout_txid = in.outpoint().txid;
    p.prevout_index = in.outpoint().index;
    p.value = in.coin().value;
    // A coin's script may hold reserved opcodes, so they are kept as items; the outputs below use
    // the stricter script_items, which refuses them.
    auto items = script_items_with_reserved(in.coin().script_pubkey.bytes);
    if (!items.ok()) platform::panic("checked by builder when input was added");
    p.script_pubkey = std::move(items).value();
    if (const auto* rs = std::get_if<RedeemScriptSpend>(&in.spend())) p.redeem_script = rs->redeem_script;
    p.sighash_type = kSighashAll;
    b.inputs.push_back(std::move(p));
  }
  for (const auto& out : builder.outputs) {
    PcdtTransparentOutput p;
    p.value = out.value;
    auto items = script_items(out.script_pubkey.bytes);
    if (!items.ok()) platform::panic("builder doesn't produce output scripts with unknown opcodes");
    p.script_pubkey = std::move(items).value();
    b.outputs.push_back(std::move(p));
  }
  return b;
}

platform::Result<OutputInfo, OutputInfoDecodeError> decode_output_info(std::span<const std::uint8_t> bytes) {
  namespace de = output_info_decode_error;
  std::uint32_t tag = 0;
  std::size_t i = 0;
  for (;; ++i) {
    if (i >= bytes.size()) return err(OutputInfoDecodeError(de::EndOfInput{}));
    // Four bytes supply 28 bits, so the fifth may add just 4 more, hence the limit of 15. For
    // example, AC 02 gives 0x2C | 2 << 7 = 300, which then fails as an unknown variant.
    if (i == 4 && bytes[i] > 15) return err(OutputInfoDecodeError(de::VarintOverflow{}));
    tag |= std::uint32_t{bytes[i] & 0x7Fu} << (7 * i);
    if (!(bytes[i] & 0x80)) break;
    if (i == 4) return err(OutputInfoDecodeError(de::VarintOverflow{}));
  }
  ++i;
  if (tag > 3) return err(OutputInfoDecodeError(de::UnknownVariant{tag}));
  OutputInfo info{tag, std::nullopt};
  if (tag != 0) {
    if (bytes.size() - i < 16) return err(OutputInfoDecodeError(de::EndOfInput{}));
    std::array<std::uint8_t, 16> p;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), 16, p.begin());
    info.payload = p;
  }
  return info;
}

Bytes encode_output_info(const OutputInfo& info) {
  Bytes out;
  std::uint32_t t = info.tag;
  // The body runs before the test so that tag 0 still yields its one byte.
  do {
    out.push_back(static_cast<std::uint8_t>((t & 0x7F) | (t > 0x7F ? 0x80 : 0)));
    t >>= 7;
  } while (t);
  if (info.payload) out.insert(out.end(), info.payload->begin(), info.payload->end());
  return out;
}

platform::Result<std::vector<OutputInfoEntry>, OutputInfoReadError> read_output_info(
    const PcdtTransparentBundle& bundle) {
  namespace re = output_info_read_error;
  std::vector<OutputInfoEntry> out;
  for (const auto& o : bundle.outputs) {
    OutputInfoEntry e;
    if (o.user_address) {
      auto a = dravo_address::parse_encoded_address(*o.user_address);
      if (!a.ok()) return err(OutputInfoReadError(re::InvalidUserAddress{a.error().message()}));
      e.user_address = std::move(a).value();
    }
    if (auto it = o.proprietary.find(kOutputInfoKey); it != o.proprietary.end()) {
      auto info = decode_output_info(it->second);
      if (!info.ok()) return err(OutputInfoReadError(re::UndecodableOutputInfo{info.error()}));
      e.info = info.value();
    }
    // An output with neither field still gets an entry, which keeps entry indexes equal to output
    // indexes.
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace dravo_transparent
