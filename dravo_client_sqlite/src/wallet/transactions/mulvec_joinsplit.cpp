#include "wallet/transactions/mulvec_joinsplit.hpp"

#include <utility>

#include "dravo_primitives/serialize.hpp"

namespace dravo_client_sqlite::wallet {

// One description at a time through the transaction format's own description reader, so a stored
// transaction is read here exactly as the transaction parser reads it.
dravo_primitives::IoResult<std::optional<dravo_primitives::JSDescription>> JoinSplitReader::next_joinsplit() {
  using R = std::optional<dravo_primitives::JSDescription>;
  if (index_ >= count_) return R{};
  ++index_;
  auto js = dravo_primitives::JSDescription::read(stream_, version_.uses_groth_joinsplits());
  if (!js) return platform::err(std::move(js).error());
  return R(std::move(js).value());
}

}  // namespace dravo_client_sqlite::wallet
