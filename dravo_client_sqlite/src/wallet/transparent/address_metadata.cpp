/*
 * Turns a row of address data into metadata that says how an address was derived, when to check it
 * next and where it lies relative to the gap of its key scope. It also draws random check times
 * whose delays follow an exponential distribution, sampled by the ziggurat method from the
 * caller's random source. The layer tables are shared and read-only once built.
 */
#include "dravo_client_sqlite/wallet/transparent/address_metadata.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "dravo_client_sqlite/wallet/notes/locks.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"
#include "wallet/transparent/gap_limits.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

template <class T>
sql::SqlResult<T> get_required(const sql::Row& row, std::string_view name) {
  BRELM_TRY(i, required_column(row, name));
  return row.get<T>(i);
}

// The layers of the exponential ziggurat (256 layers, tail start R), built once.
struct ExpZiggurat {
  static constexpr double kR = 7.69711747013105972;
  static constexpr double kV = 0.0039496598225815571993;
  std::array<double, 257> x{};
  std::array<double, 257> f{};
  ExpZiggurat() {
    // The base layer also stands for the tail, so its width is stretched to R + 1, about 8.697, to
    // give it the same area as the others.
    x[0] = kV / std::exp(-kR);
    x[1] = kR;
    // Solves for the next edge so that each layer has area kV. The last edge comes out only near 0
    // through rounding, hence the exact value set afterwards.
    for (int i = 1; i < 256; ++i) x[i + 1] = -std::log(kV / x[i] + std::exp(-x[i]));
    x[256] = 0.0;
    for (int i = 0; i < 257; ++i) f[i] = std::exp(-x[i]);
  }
};

const ExpZiggurat& ziggurat() {
  static const ExpZiggurat z;
  return z;
}

std::uint64_t random_u64(const RandomFill& random) {
  std::array<std::uint8_t, 8> b{};
  random(b);
  std::uint64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

// Uniform in [0, 1) from the top 53 bits.
double unit(std::uint64_t bits) { return static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0); }

// One draw of the exponential distribution with rate 1.
double exp1(const RandomFill& random) {
  const ExpZiggurat& z = ziggurat();
  for (;;) {
    // One word serves twice: the low 8 bits pick the layer and the top 53 the position, so the two
    // do not overlap.
    const std::uint64_t bits = random_u64(random);
    const std::size_t i = bits & 0xFF;
    const double x = unit(bits) * z.x[i];
    // Left of the next layer's edge the point is surely under the curve, so no exponential is
    // needed.
    if (x < z.x[i + 1]) return x;
    if (i == 0) {
      // The tail beyond R: R plus a fresh draw, by inversion over (0, 1].
      const double u = 1.0 - unit(random_u64(random));
      return ExpZiggurat::kR - std::log(u);
    }
    // In the wedge a random height between the layer's two bounds decides; a rejected point starts
    // over with fresh bits.
    if (z.f[i + 1] + (z.f[i] - z.f[i + 1]) * unit(random_u64(random)) < std::exp(-x)) return x;
  }
}

}  // namespace

// With a gap starting at 20, exposed child 23 has gap position 3 and child 19 lies before the gap.
// Without a gap start, every exposed address counts as before it.
AddressExposure exposure_for(std::optional<std::uint32_t> height, NonHardenedChildIndex child_index,
                             std::optional<NonHardenedChildIndex> gap_start, std::uint32_t gap_limit) {
  if (!height) return NotExposed{};
  if (gap_start && child_index >= *gap_start)
    return ExposedInGap{*height, child_index.value() - gap_start->value(), gap_limit};
  return ExposedBeforeGap{*height, gap_limit};
}

sql::SqlResult<std::optional<SystemTime>> next_check_time_from_seconds(std::optional<std::int64_t> s, int column) {
  if (!s) return std::optional<SystemTime>{};
  auto t = system_time_from_seconds(*s);
  if (!t) {
    sql::SqlError e = sql::SqlError::of_kind(sql::SqlError::Kind::IntegralValueOutOfRange);
    e.column = column;
    e.value = *s;
    return platform::err(std::move(e));
  }
  return std::optional<SystemTime>(*t);
}

StoreResult<TransparentAddressMetadata> read_address_metadata_row(const sql::Row& row,
                                                                const TransparentGapLimits& limits,
                                                                sql::Connection& conn) {
  BRELM_TRY(account_id, get_required<std::int64_t>(row, "account_id"));
  BRELM_TRY(scope_code, get_required<std::int64_t>(row, "key_scope"));
  BRELM_TRY(check_col, required_column(row, "transparent_receiver_next_check_time"));
  BRELM_TRY(check_seconds, row.get<std::optional<std::int64_t>>(check_col));
  BRELM_TRY(next_check, next_check_time_from_seconds(check_seconds, check_col));
  BRELM_TRY(scope, key_scope_from_code(scope_code));
  BRELM_TRY(index_be, get_required<std::optional<sql::Blob>>(row, "diversifier_index_be"));
  BRELM_TRY(child_index, transparent_child_index_from_be(index_be));
  BRELM_TRY(exposed, get_required<std::optional<std::uint32_t>>(row, "exposed_at_height"));

  // Only a row with both a transparent scope and a child index is a derived address; all others
  // fall through to the imported checks, which end in an error either way.
  const auto t_scope = transparent_key_scope(scope);
  if (t_scope && child_index) {
    TransparentAddressMetadata m;
    m.scope = *t_scope;
    m.child_index = *child_index;
    m.next_check_time = next_check;
    if (exposed) {
      const std::uint32_t g = *gap_limit_for_scope(limits, t_scope->value());
      BRELM_TRY(start, find_gap_start(conn, account_id, t_scope->value(), g));
      m.exposure = exposure_for(exposed, *child_index, start, g);
    } else {
      m.exposure = NotExposed{};
    }
    return m;
  }
  BRELM_TRY(pubkey, get_required<std::optional<sql::Blob>>(row, "imported_transparent_receiver_pubkey"));
  BRELM_TRY(script, get_required<std::optional<sql::Blob>>(row, "imported_transparent_receiver_script"));
  if (!pubkey && !script)
    return platform::err(WalletStoreError::corrupted_data(
        "imported_transparent_receiver_pubkey or imported_transparent_receiver_script must be set for \"standalone\" "
        "transparent addresses"));
  return platform::err(WalletStoreError::corrupted_data(
      "standalone imported transparent addresses are not supported by this build of `dravo_client_sqlite`"));
}

// A draw of 0.5 with a mean of 600 gives a check 300 seconds after base.
SystemTime sample_next_check_time(const RandomFill& random, SystemTime base, std::uint64_t mean_seconds) {
  const double x = std::round(exp1(random) * static_cast<double>(mean_seconds));
  // Caps the delay before the cast, since converting a double beyond the int64 range is undefined.
  const double max = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
  const auto seconds = static_cast<std::int64_t>(std::min(std::max(x, 0.0), max));
  return base + std::chrono::seconds(seconds);
}

}  // namespace dravo_client_sqlite::wallet
