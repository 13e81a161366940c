/*
 * Ties a data directory to the wallet it already holds. The record sits at the path that
 * recipients_record_path derives, and refuse_lost_database looks only at whether it exists, never
 * at its content. That test must run before the database is opened. check_identity_belongs needs
 * the opened database and key store: it compares identities with the recipients stored in the
 * database, not with the record, then writes a missing record through write_recipients_record so
 * that the next start is covered.
 */
#include "wallet_evidence.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "age/x25519.hpp"
#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/database/keystore.hpp"
#include "platform/log.hpp"
#include "platform/publish.hpp"

namespace kirrow_core::commands {

namespace {

constexpr std::string_view kLogTarget = "kirrow_core::commands::start";

}  // namespace

std::filesystem::path recipients_record_path(const Config& config) {
  // Appends to the file name itself, so `d/w.db` gives `d/w.db.recipients`; the `/` operator would
  // name a child of the database file instead.
  std::filesystem::path p = config::wallet_db_path(config);
  p += ".recipients";
  return p;
}

platform::Result<platform::Unit, RecipientsRecordError> write_recipients_record(
    const Config& config, const std::vector<std::string>& recipients) {
  const std::filesystem::path path = recipients_record_path(config);
  std::string text;
  // An empty list still gives an (empty) file, and that counts as a record for
  // refuse_lost_database.
  for (const auto& r : recipients) text += r + "\n";
  // A fixed twin, which the failures name; one left by an interrupted run is cleared first.
  const auto twin = platform::files::TwinMode::replace_stale(".tmp");
  auto written = platform::files::replace_bytes(
      path, twin,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (written.ok()) return platform::Unit{};
  const platform::files::PublishError& e = written.error();
  using Kind = platform::files::PublishError::Kind;
  // Create and Write failures name the twin, the file being worked on; the later stages name the
  // record's final path.
  switch (e.kind) {
    case Kind::Create:
    case Kind::Write:
      return platform::err(
          RecipientsRecordError{recipients_record_error::WriteFailed{platform::files::twin_path(path, twin), e.error.value()}});
    case Kind::Exists:
    case Kind::Publish:
    case Kind::PostPublication: break;
  }
  return platform::err(RecipientsRecordError{recipients_record_error::PublishFailed{path, e.error.value()}});
}

platform::Result<platform::Unit, WalletError> refuse_lost_database(const Config& config) {
  const std::filesystem::path record = recipients_record_path(config);
  struct stat st {};
  if (::stat(record.c_str(), &st) != 0) return platform::Unit{};
  const std::filesystem::path db = config::wallet_db_path(config);
  std::string state;
  // Reuses `st`, so from here on its size is the database's and no longer the record's.
  if (::stat(db.c_str(), &st) != 0) {
    if (errno != ENOENT) return platform::Unit{};  // the opening reports what is wrong with it
    state = "missing";
  } else if (st.st_size == 0) {
    state = "empty";
  } else {
    return platform::Unit{};
  }
  return platform::err(WalletError::localised(
      ErrorKind::Init, "err-init-db-lost",
      {{"db_path", db.string()}, {"state", state}, {"record", record.string()}}));
}

platform::Result<platform::Unit, WalletError> check_identity_belongs(const Config& config, keystore::KeyStore& store) {
  auto conn = database::get_connection(store.database());
  if (!conn.ok()) return platform::err(std::move(conn).error());
  auto stored = database::query_age_recipients(**conn);
  if (!stored.ok()) return platform::err(std::move(stored).error());
  if (stored->empty()) return platform::Unit{};
  // A sealed identity is judged when it is unlocked (a foreign one then fails to decrypt); a plugin
  // identity's recipient is not known here.
  if (!store.has_passphrase_identity()) {
    const keystore::HeldIdentities held = store.hold_identities();
    // Refusal needs certainty: at least one identity held, all of them X25519, and none stored.
    // With stored {C}, identities A and B are refused; A beside a plugin identity passes, since
    // the plugin's recipient might be C. With stored {B}, A and B pass, as one match is enough.
    bool comparable = !held.empty();
    bool matches = false;
    for (age::Identity* identity : held.identities()) {
      const auto* x25519 = dynamic_cast<const age::X25519Identity*>(identity);
      if (x25519 == nullptr) {
        comparable = false;
        break;
      }
      matches = matches || std::find(stored->begin(), stored->end(), x25519->to_public().to_string()) != stored->end();
    }
    if (comparable && !matches) {
      return platform::err(WalletError::localised(
          ErrorKind::Init, "err-init-identity-not-this-wallet",
          {{"path", config::encryption_identity_path(config).string()},
           {"db_path", config::wallet_db_path(config).string()}}));
    }
  }
  const std::filesystem::path record = recipients_record_path(config);
  struct stat st {};
  // Only a missing record is written; an existing one is left as it is. A failed write is just
  // logged, so the wallet still starts and the next start tries again.
  if (::stat(record.c_str(), &st) != 0 && errno == ENOENT) {
    if (auto written = write_recipients_record(config, *stored); !written.ok())
      platform::log::warn(kLogTarget, "Could not record the wallet's recipients", {{"error", written.error().message()}});
  }
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
