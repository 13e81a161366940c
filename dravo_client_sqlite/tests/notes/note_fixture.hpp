/*
 * Supplies tests with accounts whose keys are really derived and with notes paid to those
 * accounts' own addresses. store_account derives the keys, inserts the row and returns both, and
 * the note builders then work from the returned keys. The builders do not touch the database, so
 * storing a note is left to the caller. Nothing random goes in, so a test varies the seed byte to
 * get distinct notes.
 */
#pragma once
// Accounts with real keys and notes paid to their addresses, on a database of the final schema.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../wallet/account_fixture.hpp"
#include "migration_fixture.hpp"
#include "tesmara/note.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/note.hpp"

namespace dravo_client_sqlite::testing {

// A derived account of the seed at the index, stored with the given uuid; its keys.
struct StoredAccount {
  TestKeys keys;
  std::int64_t id = 0;
  wallet::AccountUuid uuid{};
};
inline StoredAccount store_account(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                   std::uint8_t seed_fill, std::uint32_t index, std::uint8_t uuid_n) {
  StoredAccount a{derive_keys(network, test_seed(seed_fill), index), 0, test_uuid(uuid_n)};
  // The same index goes into the key derivation and the row, so that the stored account describes
  // the keys returned with it.
  a.id = insert_account(conn, derived_row(a.keys, index, uuid_n));
  return a;
}

inline velmont_crypto::Note velmont_note(const TestKeys& keys, bool internal, std::uint64_t value, std::uint8_t seed) {
  const auto& dfvk = *keys.ufvk.velmont;
  const auto addr = internal ? velmont_crypto::velmont_dfvk_change_address(dfvk).second
                             : velmont_crypto::velmont_dfvk_default_address(dfvk).second;
  std::array<std::uint8_t, 32> s{};
  s.fill(seed);
  return velmont_crypto::Note(addr, velmont_crypto::NoteValue::from_raw(value), velmont_crypto::Rseed::after_drp212(s));
}

inline tesmara::Note tesmara_note(const TestKeys& keys, bool internal, std::uint64_t value, std::uint8_t seed,
                                  std::uint32_t diversifier_index = 0,
                                  tesmara::NoteVersion version = tesmara::NoteVersion::V2) {
  const auto addr = keys.ufvk.tesmara->address_at(
      tesmara::DiversifierIndex::from_u64(diversifier_index),
      internal ? tesmara::TesmaraKeyScope::Internal : tesmara::TesmaraKeyScope::External);
  std::array<std::uint8_t, 32> rb{};
  // Rho must be a canonical field element. Setting just the first byte keeps the number small
  // enough, so the result is used without a check.
  rb[0] = seed;
  const tesmara::Rho rho = tesmara::Rho::from_bytes(rb).value;
  // Not every rseed gives a valid note for a given rho, so the last byte counts up from 0 until
  // both checks pass. Success is the only way out of the loop.
  for (std::uint8_t k = 0;; ++k) {
    std::array<std::uint8_t, 32> sb{};
    sb.fill(seed);
    sb[31] = k;
    auto rseed = tesmara::tesmara_rseed_from_bytes(sb, rho);
    if (!rseed) continue;
    auto note = tesmara::tesmara_note_from_parts(addr, tesmara::NoteValue::from_raw(value), rho, *rseed, version);
    if (note) return *note;
  }
}

}  // namespace dravo_client_sqlite::testing
