#include "dravo_primitives/transaction.hpp"


#include <array>

#include "freeze.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace dravo_primitives {

TxVersion TxVersion::mulvec(std::uint32_t n) {
  if (n == 0 || (n & kOverwinterFlag) != 0) platform::panic("Mulvec versions are 1 to 0x7FFFFFFF");
  return TxVersion(Kind::Mulvec, n);
}

std::optional<TxVersion> TxVersion::from_header(std::uint32_t header, std::uint32_t version_group_id) {
  const std::uint32_t n = header & ~kOverwinterFlag;
  if ((header & kOverwinterFlag) == 0) {
    if (n == 0) return std::nullopt;
    return TxVersion(Kind::Mulvec, n);
  }
  if (n == 3 && version_group_id == kV3VersionGroupId) return v3();
  if (n == 4 && version_group_id == kV4VersionGroupId) return v4();
  if (n == 5 && version_group_id == kV5VersionGroupId) return v5();
  if (n == 6 && version_group_id == kV6VersionGroupId) return v6();
  return std::nullopt;
}

std::uint32_t TxVersion::version_group_id() const noexcept {
  switch (kind_) {
    case Kind::Mulvec:
      return 0;
    case Kind::V3:
      return kV3VersionGroupId;
    case Kind::V4:
      return kV4VersionGroupId;
    case Kind::V5:
      return kV5VersionGroupId;
    case Kind::V6:
      return kV6VersionGroupId;
  }
  return 0;
}

std::string TxVersion::debug() const {
  switch (kind_) {
    case Kind::Mulvec:
      return "Mulvec(" + std::to_string(n_) + ")";
    case Kind::V3:
      return "V3";
    case Kind::V4:
      return "V4";
    case Kind::V5:
      return "V5";
    case Kind::V6:
      return "V6";
  }
  return {};
}

namespace {
std::string byte_list(std::span<const std::uint8_t> b) {
  std::string s = "[";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(b[i]);
  }
  return s + "]";
}

template <std::size_t N>
std::string byte_lists(const std::array<std::array<std::uint8_t, N>, 2>& a) {
  std::string s = "[";
  s += byte_list(a[0]);
  s += ", ";
  s += byte_list(a[1]);
  s += "]";
  return s;
}

std::string balance_debug(dravo_protocol::DribBalance b) { return "DribBalance(" + std::to_string(b.value()) + ")"; }
}  // namespace

std::string TxId::to_string() const {
  return platform::hex_encode_reversed(bytes);
}

bool is_null_outpoint(const OutPoint& o) noexcept { return o.index == 0xFFFFFFFFu && o.txid == Bytes32{}; }

bool TransparentBundle::is_coinbase() const noexcept { return vin.size() == 1 && is_null_outpoint(vin[0].prevout); }

std::string JSDescription::debug() const {
  const std::string sep = ",\n                ";
  return "JSDescription(\n                vpub_old = " + balance_debug(vpub_old) + ", vpub_new = " +
         balance_debug(vpub_new) + sep + "anchor = " + byte_list(anchor) + sep + "nullifiers = " +
         byte_lists(nullifiers) + sep + "commitments = " + byte_lists(commitments) + sep +
         "ephemeral_key = " + byte_list(ephemeral_key) + sep + "random_seed = " + byte_list(random_seed) + sep +
         "macs = " + byte_lists(macs) + ")";
}

std::string MulvecBundle::debug() const {
  std::string s = "Bundle { joinsplits: [";
  for (std::size_t i = 0; i < joinsplits.size(); ++i) {
    if (i) s += ", ";
    s += joinsplits[i].debug();
  }
  return s + "], joinsplit_pubkey: " + byte_list(joinsplit_pubkey) + ", joinsplit_sig: " + byte_list(joinsplit_sig) +
         " }";
}

std::optional<dravo_protocol::DribBalance> joinsplit_value_balance(const MulvecBundle& bundle) {
  std::int64_t sum = 0;
  const auto max = static_cast<std::int64_t>(dravo_protocol::kMaxMoney);
  for (const auto& js : bundle.joinsplits) {
    const std::int64_t net = js.vpub_new.value() - js.vpub_old.value();
    if (net < -max || net > max) platform::panic("difference is in range [-MAX_MONEY..=MAX_MONEY]");
    sum += net;  // both terms are within the money range: no overflow
    if (sum < -max || sum > max) return std::nullopt;
  }
  auto r = dravo_protocol::drib_balance_from_i64(sum);
  return r.value();
}

Transaction freeze_transaction(TxId id, TransactionData data) { return Transaction(id, std::move(data)); }

}  // namespace dravo_primitives
