/*
 * Turns parts of wire messages into names and text, and reject codes from the wire into enum
 * values. A command name is found by the message's position in the variant, a service name by
 * testing flag bits. The only shared data are constant tables, so calls may come in any order.
 */
#include "norla_network/protocol/external/message.hpp"

#include <cstdio>

namespace norla_network {

// The cast happens only for listed codes, so 0x13 gives nullopt instead of an enum value with no
// name. A new reason must be added here and in reject_reason_name.
std::optional<RejectReason> reject_reason_from_code(std::uint8_t code) noexcept {
  switch (code) {
    case 0x01: case 0x10: case 0x11: case 0x12: case 0x40: case 0x41: case 0x42: case 0x43: case 0x50:
      return static_cast<RejectReason>(code);
    default:
      return std::nullopt;
  }
}

const char* reject_reason_name(RejectReason r) noexcept {
  switch (r) {
    case RejectReason::Malformed: return "Malformed";
    case RejectReason::Invalid: return "Invalid";
    case RejectReason::Obsolete: return "Obsolete";
    case RejectReason::Duplicate: return "Duplicate";
    case RejectReason::Nonstandard: return "Nonstandard";
    case RejectReason::Dust: return "Dust";
    case RejectReason::InsufficientFee: return "InsufficientFee";
    case RejectReason::Checkpoint: return "Checkpoint";
    case RejectReason::Other: return "Other";
  }
  return "Other";
}

std::string_view command(const Message& m) noexcept {
  // The order must follow the alternatives of Message, because index() selects the entry. The
  // assertion below compares counts only, so two swapped names would still compile.
  static constexpr std::string_view names[] = {
      "version", "verack",   "ping",       "pong",        "reject",   "getaddr", "addr",
      "getblocks", "inv",    "getheaders", "headers",     "getdata",  "block",   "sendcmpct",
      "cmpctblock", "getblocktxn", "blocktxn", "tx",      "notfound", "mempool", "filterload",
      "filteradd", "filterclear"};
  static_assert(std::size(names) == std::variant_size_v<Message>);
  return names[m.index()];
}

std::string services_text(PeerServices s) {
  static const std::pair<std::uint64_t, const char*> names[] = {{PeerServices::NODE_NETWORK, "NODE_NETWORK"},
                                                                {PeerServices::BRELM_HISTORY_V1, "BRELM_HISTORY_V1"},
                                                                {PeerServices::NODE_PRUNED, "NODE_PRUNED"},
                                                                {PeerServices::NODE_COMPACT_BLOCKS, "NODE_COMPACT_BLOCKS"}};
  std::string out;
  // Holds the bits no name has claimed yet, printed last as one hex number: if 0x30 were unnamed,
  // it could give "NODE_NETWORK | 0x30". With no bits set the text is empty.
  std::uint64_t rest = s.bits();
  for (auto [flag, name] : names) {
    if (!(s.bits() & flag)) continue;
    if (!out.empty()) out += " | ";
    out += name;
    rest &= ~flag;
  }
  if (rest != 0) {
    // Fits the longest case: "0x", 16 digits and the terminator need 19 bytes.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(rest));
    if (!out.empty()) out += " | ";
    out += buf;
  }
  return out;
}

std::string services_debug(PeerServices s) { return "PeerServices(" + services_text(s) + ")"; }

}  // namespace norla_network
