#pragma once
// The key store's statements on its tables of the wallet database. Reads run through
// `with_connection_read`, writes through `with_connection_write`; every failure is a Generic
// `WalletError` carrying the SQLite layer's error.
#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kirrow_core/database/database.hpp"

namespace kirrow_core::database {

using SeedFingerprint = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;
template <class T>
using KsResult = platform::Result<T, WalletError>;

// The recipient strings in row order; parsing them is the key store's.
KsResult<std::vector<std::string>> query_age_recipients(DbConnection& conn);
// No row is an error.
KsResult<Bytes> query_encrypted_mnemonic(DbConnection& conn, const SeedFingerprint& fp);
KsResult<Bytes> query_encrypted_legacy_seed(DbConnection& conn, const SeedFingerprint& fp);
// No row reads as not confirmed.
KsResult<bool> query_backup_confirmed(DbConnection& conn, const SeedFingerprint& fp);
KsResult<std::set<SeedFingerprint>> query_mnemonic_fingerprints(DbConnection& conn);
KsResult<std::set<SeedFingerprint>> query_legacy_seed_fingerprints(DbConnection& conn);
// (viewing-key bytes, encrypted spending-key bytes) in row order.
KsResult<std::vector<std::pair<Bytes, Bytes>>> query_standalone_velmont_keys(DbConnection& conn);

// The rows changed (0: no mnemonic stored under the fingerprint).
KsResult<std::size_t> confirm_keystore_mnemonic_backup(DbConnection& conn, const SeedFingerprint& fp);
// Once only: a table that already holds a recipient fails with "err-keystore-already-initialized" and
// nothing is written. Every row of one call carries the same `added` text.
KsResult<platform::Unit> init_keystore_age_recipients(DbConnection& conn, const std::vector<std::string>& recipients,
                                                      std::chrono::system_clock::time_point added);
// An imported mnemonic is stored confirmed, a freshly generated one not; a stored row keeps its
// ciphertext and only ever gains the confirmation.
KsResult<platform::Unit> store_keystore_mnemonic(DbConnection& conn, const SeedFingerprint& fp,
                                                 const Bytes& encrypted_mnemonic, bool freshly_generated);

}  // namespace kirrow_core::database
