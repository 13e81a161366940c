/*
 * Decodes single-row query results into typed values and renders a few values as text. Every
 * reader that takes a statement goes through single_row, which binds, steps once, decodes and
 * resets, so the caller can reuse its prepared statement after success or failure. A missing row
 * is an error, whereas NULL in an optional column is an ordinary empty result. The remaining
 * functions run no query: they spell network types and migration statuses for SQL and hex-encode
 * the fields of a Tesmara action.
 */
#include "wallet/row_readers.hpp"

#include "platform/hex.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/plan.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// Binds (by name, or checks that the statement takes none), steps once, reads the row, resets.
template <class T, class F>
sql::SqlResult<T> single_row(sql::Statement& st, std::optional<NamedParams> params, F&& read) {
  // The destructor runs on every return path, and only after the result has been built, so `read`
  // still sees a live row. What `read` returns must own its data, because SQLite's column pointers
  // do not survive the reset.
  struct Reset {
    sql::Statement& s;
    ~Reset() { s.reset(); }
  } reset{st};
  if (params) {
    if (auto b = st.bind_named(*params); !b) return platform::err(std::move(b).error());
  } else {
    if (auto b = st.bind_positional(std::span<const sql::Value>{}); !b) return platform::err(std::move(b).error());
  }
  // Later rows are never looked at, so a query that can match several must itself put the wanted
  // one first.
  auto more = st.step();
  if (!more) return platform::err(std::move(more).error());
  // An aggregate without GROUP BY, such as SELECT MIN(x), does not end here on an empty table: it
  // still yields one row, holding NULL.
  if (!*more) return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
  return read(st.row());
}

using OptU32 = std::optional<std::uint32_t>;

}  // namespace

sql::SqlResult<std::optional<std::string>> read_exposed_address_row(sql::Statement& st, NamedParams params) {
  return single_row<std::optional<std::string>>(st, params, [](const sql::Row& r) -> sql::SqlResult<std::optional<std::string>> {
    auto address = get_named<std::string>(r, "address");
    auto exposed = get_named<OptU32>(r, "exposed_at_height");
    // Both are read first: a bad column fails even when the other would decide.
    if (!address) return platform::err(std::move(address).error());
    if (!exposed) return platform::err(std::move(exposed).error());
    // A NULL height means an empty result even though the row has an address; no matching row at
    // all is the QueryReturnedNoRows error instead.
    if (!*exposed) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(address).value());
  });
}

sql::SqlResult<std::optional<std::pair<std::uint32_t, std::uint32_t>>> read_block_height_bounds_row(sql::Statement& st) {
  using R = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  return single_row<R>(st, std::nullopt, [](const sql::Row& r) -> sql::SqlResult<R> {
    auto lo = r.get<OptU32>(0);
    if (!lo) return platform::err(std::move(lo).error());
    auto hi = r.get<OptU32>(1);
    if (!hi) return platform::err(std::move(hi).error());
    // The bounds are useful only as a pair, so one NULL empties both.
    if (!*lo || !*hi) return R{};
    return R(std::pair(**lo, **hi));
  });
}

sql::SqlResult<std::optional<std::uint32_t>> read_min_birthday_row(sql::Statement& st) {
  return single_row<OptU32>(st, std::nullopt, [](const sql::Row& r) { return r.get<OptU32>(0); });
}

sql::SqlResult<std::pair<bool, std::uint32_t>> read_first_range_of_priority_row(sql::Statement& st,
                                                                                NamedParams params,
                                                                                std::uint32_t birthday_height) {
  using R = std::pair<bool, std::uint32_t>;
  return single_row<R>(st, params, [&](const sql::Row& r) -> sql::SqlResult<R> {
    auto start = r.get<std::uint32_t>(0);
    auto end = r.get<std::uint32_t>(1);
    if (!start) return platform::err(std::move(start).error());
    if (!end) return platform::err(std::move(end).error());
    // The end column is exclusive, hence the minus one; the zero test keeps the unsigned
    // subtraction from wrapping to 4294967295. With birthday 150, a range of 100 to 200 gives
    // (true, 199) and a range of 180 to 200 gives (false, 199).
    return R(*start <= birthday_height, *end == 0 ? 0 : *end - 1);
  });
}

sql::SqlResult<std::optional<std::uint32_t>> read_min_checkpoint_row(sql::Statement& st) {
  return single_row<OptU32>(st, std::nullopt, [](const sql::Row& r) { return r.get<OptU32>(0); });
}

sql::SqlResult<std::optional<std::uint32_t>> read_max_block_height_row(sql::Statement& st, NamedParams params) {
  return single_row<OptU32>(st, params, [](const sql::Row& r) { return r.get<OptU32>(0); });
}

// Reads by position, so a query must select the 32-bit number, the 16-bit number and the 32-byte
// value in that order. It neither steps nor resets, so it also fits a caller's own loop over many
// rows.
sql::SqlResult<SpendLocator> spend_locator_columns(const sql::Row& r) {
  auto h = r.get<std::uint32_t>(0);
  if (!h) return platform::err(std::move(h).error());
  auto i = r.get<std::uint16_t>(1);
  if (!i) return platform::err(std::move(i).error());
  auto t = r.get_array<32>(2);
  if (!t) return platform::err(std::move(t).error());
  return SpendLocator{*h, *i, *t};
}

sql::SqlResult<SpendLocator> read_spend_locator_row(sql::Statement& st, NamedParams params) {
  return single_row<SpendLocator>(st, params, spend_locator_columns);
}

// The query must return a row for "no" as well, as SELECT EXISTS(...) does; an empty result is an
// error here, not false.
sql::SqlResult<bool> read_exists_row(sql::Statement& st, NamedParams params) {
  return single_row<bool>(st, params, [](const sql::Row& r) { return r.get<bool>(0); });
}

// Here the row's presence is itself the answer and its columns are ignored. Absence arrives as
// QueryReturnedNoRows, which callers must tell apart from real failures.
sql::SqlResult<platform::Unit> read_table_exists_row(sql::Statement& st, NamedParams params) {
  return single_row<platform::Unit>(st, params,
                                    [](const sql::Row&) -> sql::SqlResult<platform::Unit> { return platform::Unit{}; });
}

std::string network_type_to_sql(dravo_protocol::NetworkType type) {
  switch (type) {
    case dravo_protocol::NetworkType::Main: return "main";
    case dravo_protocol::NetworkType::Test: return "test";
    case dravo_protocol::NetworkType::Regtest: return "regtest";
  }
  return "main";
}

// Returns the terminal statuses among `codes` as quoted SQL literals, keeping input order and
// duplicates; the list may be empty. Names are quoted without escaping, so to_text must not yield
// one containing a quote.
std::vector<std::string> terminal_migration_state_list(std::span<const std::uint8_t> codes) {
  std::vector<std::string> out;
  for (const std::uint8_t c : codes) {
    // Checked before the cast so that is_terminal and to_text see only values below the status
    // count; unknown codes are skipped silently.
    if (c >= pool_migration::kMigrationStatusCount) continue;
    const auto status = static_cast<pool_migration::MigrationStatus>(c);
    if (!pool_migration::is_terminal(status)) continue;
    // Built in place: GCC 12 misreads a "'" + string chain here as an overlapping copy.
    std::string quoted;
    const std::string_view name = pool_migration::to_text(status);
    quoted.reserve(name.size() + 2);
    quoted.push_back('\'');
    quoted.append(name);
    quoted.push_back('\'');
    out.push_back(std::move(quoted));
  }
  return out;
}

// Each field becomes hex at two characters per byte, so a 32-byte value takes 64. Bytes keep the
// order in which the action supplies them; nothing is reversed here for display.
RenderedAction render_tesmara_action(const tesmara::Action<tesmara::Signature>& a) {
  RenderedAction r;
  r.cv = platform::hex_encode(a.cv_net.to_bytes());
  r.nullifier = platform::hex_encode(a.nf.to_bytes());
  r.rk = platform::hex_encode(a.rk.bytes().bytes);
  r.cmx = platform::hex_encode(a.cmx.to_bytes());
  r.ephemeral_key = platform::hex_encode(a.encrypted_note.epk_bytes);
  r.enc_ciphertext = platform::hex_encode(a.encrypted_note.enc_ciphertext);
  r.out_ciphertext = platform::hex_encode(a.encrypted_note.out_ciphertext);
  r.spend_auth_sig = platform::hex_encode(a.authorization.to_bytes());
  return r;
}

}  // namespace dravo_client_sqlite::wallet
