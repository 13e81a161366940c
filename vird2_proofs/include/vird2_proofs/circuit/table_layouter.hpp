#pragma once
// Lookup-table assignment: one TableAssigner per table body. It writes every cell to the assignment
// back end and keeps, per column, the row-0 value and which rows were assigned, so that the
// layouter can check that the columns are complete and even and then pad them with their row-0
// value.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "vird2_proofs/circuit/function_ref.hpp"
#include "vird2_proofs/circuit/value.hpp"
#include "vird2_proofs/error.hpp"
#include "vird2_proofs/keygen.hpp"

namespace vird2_proofs {

struct TableError {
  enum class Kind : std::uint8_t { ColumnNotAssigned, UnevenColumnLengths, UsedColumn, OverwriteDefault };
  Kind kind = Kind::ColumnNotAssigned;
  TableColumn column{};      // every variant; UnevenColumnLengths: the first pair's column
  std::size_t length = 0;    // UnevenColumnLengths: the first pair's length
  TableColumn other{};       // UnevenColumnLengths: the second pair
  std::size_t other_length = 0;
  std::string old_text;      // OverwriteDefault: Debug text of the stored default
  std::string new_text;      // OverwriteDefault: Debug text of the new value

  static TableError column_not_assigned(const TableColumn& c) { return {Kind::ColumnNotAssigned, c, 0, {}, 0, {}, {}}; }
  static TableError used_column(const TableColumn& c) { return {Kind::UsedColumn, c, 0, {}, 0, {}, {}}; }
  static TableError overwrite_default(const TableColumn& c, std::string old_v, std::string new_v) {
    return {Kind::OverwriteDefault, c, 0, {}, 0, std::move(old_v), std::move(new_v)};
  }
  // The two pairs are put in ascending order (column index, then length).
  static TableError uneven(std::pair<TableColumn, std::size_t> a, std::pair<TableColumn, std::size_t> b);
};

std::string debug(const TableColumn& c);
std::string debug(const TableError& e);
// The text shown to callers.
std::string to_string(const TableError& e);
// The error as the proof system's error (kind TableError, Debug text in detail, text in message_text).
PlonkError to_plonk_error(const TableError& e);

namespace detail {
// The owned text of a name: a literal or string as it is, a callable's result otherwise.
template <class N>
std::string name_text(N& name) {
  if constexpr (std::is_invocable_v<N&>) {
    return std::string(name());
  } else {
    return std::string(name);
  }
}
}  // namespace detail

struct TableColumnRecord {
  std::optional<Value<Assigned>> default_value;  // set when row 0 is assigned
  std::vector<bool> assigned_rows;
};
// Table columns order by their fixed column's index.
struct TableColumnLess {
  bool operator()(const TableColumn& a, const TableColumn& b) const noexcept { return a.inner.index < b.inner.index; }
};
// Ordered by column index, so that checks visit columns in ascending order.
using TableRecords = std::map<TableColumn, TableColumnRecord, TableColumnLess>;

class TableAssigner {
 public:
  TableAssigner(Assignment& backend, const std::vector<TableColumn>& used_table_columns)
      : backend_(backend), used_table_columns_(used_table_columns) {}
  TableAssigner(const TableAssigner&) = delete;
  TableAssigner& operator=(const TableAssigner&) = delete;

  // Assigns row `offset` of the column (tables start at row 0 of their columns). The name is never
  // called.
  [[nodiscard]] platform::Status<PlonkError> assign_table_cell(FnRef<std::string()> name, const TableColumn& column,
                                                               std::size_t offset, FnRef<Value<Assigned>()> value);

  // Typed form: value_fn returns a Value of Fp, Assigned or u64.
  template <class N, class F>
  [[nodiscard]] platform::Status<PlonkError> assign_cell(N&& name, const TableColumn& column, std::size_t offset,
                                                         F&& value_fn) {
    auto name_cb = [&name]() -> std::string { return detail::name_text(name); };
    auto conv = [&]() -> Value<Assigned> { return to_assigned(value_fn()); };
    return assign_table_cell(name_cb, column, offset, conv);
  }

  const TableRecords& column_records() const noexcept { return column_records_; }

 private:
  Assignment& backend_;
  const std::vector<TableColumn>& used_table_columns_;
  TableRecords column_records_;
};

// The common length of the table's columns (0 for a table that assigned nothing).
[[nodiscard]] platform::Result<std::size_t, PlonkError> table_length(const TableRecords& records);

// What a layouter does after a successful table body: length check, the columns become taken, then
// every column is filled from the table's length on with its row-0 value.
[[nodiscard]] platform::Status<PlonkError> finish_table(Assignment& backend, std::vector<TableColumn>& used,
                                                        const TableRecords& records);

}  // namespace vird2_proofs
