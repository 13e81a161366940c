// Database sizes for the start-up log, gauges for the metrics exporter, and the disk-usage query.
#include <charconv>
#include <string>

#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "rocks.hpp"

namespace norla_state::service::finalized_state {

// Scales by powers of 1000, not 1024, and keeps one decimal unless it is zero: 1500000 takes two
// steps to the divisor 1000000 and reads "1.5 MB", while 2000 reads "2 KB". The unit is chosen
// before rounding, so 999999 reads "1000 KB". The largest 64-bit size stops at EB.
std::string human_bytes(std::uint64_t size) {
  static const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  if (size == 0) return "0 B";
  std::size_t k = 0;
  long double divisor = 1;
  // The loop only counts steps on a truncated copy. The printed value is divided from the full
  // size, so 1999 is formatted from 1.999 and reads "2 KB", not "1 KB".
  for (std::uint64_t rest = size; rest >= 1000 && k < 8; rest /= 1000) {
    ++k;
    divisor *= 1000;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1Lf", static_cast<long double>(size) / divisor);
  std::string s = buf;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s + " " + units[k];
}

namespace {

struct CfSizes {
  std::uint64_t live = 0, disk = 0, memory = 0;
};

// A property RocksDB does not answer counts as 0, so one family cannot stop a sum. A 0 can
// therefore mean "no answer" as well as "nothing stored".
std::uint64_t int_property(rocksdb::DB* db, rocksdb::ColumnFamilyHandle* cf, const std::string& name) {
  std::uint64_t v = 0;
  if (!db->GetIntProperty(cf, name, &v)) return 0;
  return v;
}

// Three separate queries: with writes or compactions running, the numbers need not describe the
// same moment.
CfSizes cf_sizes(rocksdb::DB* db, rocksdb::ColumnFamilyHandle* cf) {
  return {int_property(db, cf, "rocksdb.estimate-live-data-size"), int_property(db, cf, "rocksdb.total-sst-files-size"),
          int_property(db, cf, "rocksdb.size-all-mem-tables")};
}

// The names listed at the path, as the start-up report and the exporter see them (an error lists none). A
// secondary instance lists the primary's families.
std::vector<std::string> listed_names(const StateDatabase::Inner& inner) {
  return list_column_families(database_options(), inner.path);
}

}  // namespace

// The names come from the database at the path and the handles from the open instance, so the two
// must agree: a listed family without a handle panics. When listing fails there are no names, and
// the log shows totals of 0 B.
void StateDatabase::log_database_sizes() const {
  CfSizes total;
  for (const std::string& name : listed_names(*inner_)) {
    auto it = inner_->column_families.find(name);
    if (it == inner_->column_families.end()) platform::panic("Column family handle must exist");
    const CfSizes s = cf_sizes(inner_->db, it->second);
    total.live += s.live;
    total.disk += s.disk;
    total.memory += s.memory;
  }
  platform::log::info(kDiskDbTarget, "Total Database Disk Size: " + human_bytes(total.disk));
  platform::log::info(kDiskDbTarget, "Total Live Data Disk Size: " + human_bytes(total.live));
  platform::log::info(kDiskDbTarget, "Total Database Memory Size: " + human_bytes(total.memory));
}

// Sums the table files only; memtables and the write-ahead log are not in it. A listed family
// without a handle panics, as in the log report.
std::uint64_t StateDatabase::total_disk_size() const {
  std::uint64_t total = 0;
  for (const std::string& name : listed_names(*inner_)) {
    auto it = inner_->column_families.find(name);
    if (it == inner_->column_families.end()) platform::panic("Column family handle must exist");
    total += int_property(inner_->db, it->second, "rocksdb.total-sst-files-size");
  }
  return total;
}

void StateDatabase::publish_database_metrics() const {
  namespace m = platform::metrics;
  CfSizes total;
  for (const std::string& name : listed_names(*inner_)) {
    auto it = inner_->column_families.find(name);
    // Unlike the two queries above, the exporter skips a family it has no handle for, which then
    // is missing from the totals too.
    if (it == inner_->column_families.end()) continue;
    const CfSizes s = cf_sizes(inner_->db, it->second);
    total.live += s.live;
    total.disk += s.disk;
    total.memory += s.memory;
    m::set_gauge("norla.state.rocksdb.cf_disk_size_bytes", {{"cf", name}}, static_cast<double>(s.disk));
    m::set_gauge("norla.state.rocksdb.cf_memory_size_bytes", {{"cf", name}}, static_cast<double>(s.memory));
  }
  m::set_gauge("norla.state.rocksdb.total_disk_size_bytes", {}, static_cast<double>(total.disk));
  m::set_gauge("norla.state.rocksdb.live_data_size_bytes", {}, static_cast<double>(total.live));
  m::set_gauge("norla.state.rocksdb.total_memory_size_bytes", {}, static_cast<double>(total.memory));

  // The variable is reused, but each gauge is set only when its own query succeeds, so no gauge
  // gets another property's value. After a failed query the gauge is simply not updated.
  std::uint64_t v = 0;
  if (inner_->db->GetIntProperty("rocksdb.compaction-pending", &v))
    m::set_gauge("norla.state.rocksdb.compaction.pending_bytes", {}, static_cast<double>(v));
  if (inner_->db->GetIntProperty("rocksdb.num-running-compactions", &v))
    m::set_gauge("norla.state.rocksdb.compaction.running", {}, static_cast<double>(v));
  if (inner_->db->GetIntProperty("rocksdb.block-cache-usage", &v))
    m::set_gauge("norla.state.rocksdb.block_cache_usage_bytes", {}, static_cast<double>(v));

  for (int level = 0; level <= 6; ++level) {
    std::string text;
    if (!inner_->db->GetProperty("rocksdb.num-files-at-level" + std::to_string(level), &text)) continue;
    std::uint64_t files = 0;
    // The property comes back as text and must be a number to its last character: "12" is
    // published as 12, while empty text or "12x" skips the level.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), files);
    if (ec != std::errc() || end != text.data() + text.size()) continue;
    const std::string label = std::to_string(level);
    m::set_gauge("norla.state.rocksdb.num_files_at_level", {{"level", label}}, static_cast<double>(files));
  }
}

}  // namespace norla_state::service::finalized_state
