#pragma once
// Values and helpers that several migrations use alike.
#include <cstdint>
#include <string>

#include "dravo_client_sqlite/wallet/init/migration.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

// The key scope of internal (change) addresses as the migrations store it.
inline constexpr std::int64_t kInternalScope = 1;

// The pool code of the Velmont pool in the tables that span every pool.
inline constexpr std::int64_t kPoolVelmont = 2;

inline MigrationError undecodable(const std::string& text) {
  return MigrationError::corrupted_data("Could not decode " + text + " as a valid Dravo address.");
}

// A random (version 4, variant 1) UUID in its 16-byte textual order.
inline Uuid random_uuid(RandomSource& random) {
  Uuid u{};
  random.fill(u);
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
  return u;
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
