/*
 * Assigns the fixed columns of lookup tables and closes each table. TableAssigner writes cells and
 * keeps a record per column of its row-0 value and assigned rows. finish_table then has
 * table_length check that the columns are gapless and equally long, marks them as used and has the
 * backend fill them on from that length with the row-0 value. The list of used columns outlives a
 * single table and stops a later one from writing to the same columns.
 */
#include "vird2_proofs/circuit/table_layouter.hpp"

#include <algorithm>

namespace vird2_proofs {

namespace {
// Debug form of a text inside a tuple: quoted, with quotes and backslashes escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

TableError TableError::uneven(std::pair<TableColumn, std::size_t> a, std::pair<TableColumn, std::size_t> b) {
  // Orders the two by column index, then length, so the error reads the same whichever came first.
  // Column 5 against column 2 is reported with column 2 in front.
  auto key = [](const std::pair<TableColumn, std::size_t>& p) { return std::make_pair(p.first.inner.index, p.second); };
  if (key(b) < key(a)) std::swap(a, b);
  return {Kind::UnevenColumnLengths, a.first, a.second, b.first, b.second, {}, {}};
}

std::string debug(const TableColumn& c) { return "TableColumn { inner: " + debug(c.inner) + " }"; }

std::string debug(const TableError& e) {
  switch (e.kind) {
    case TableError::Kind::ColumnNotAssigned:
      return "ColumnNotAssigned(" + debug(e.column) + ")";
    case TableError::Kind::UnevenColumnLengths:
      return "UnevenColumnLengths((" + debug(e.column) + ", " + std::to_string(e.length) + "), (" + debug(e.other) +
             ", " + std::to_string(e.other_length) + "))";
    case TableError::Kind::UsedColumn:
      return "UsedColumn(" + debug(e.column) + ")";
    case TableError::Kind::OverwriteDefault:
      break;
  }
  return "OverwriteDefault(" + debug(e.column) + ", " + quoted(e.old_text) + ", " + quoted(e.new_text) + ")";
}

std::string to_string(const TableError& e) {
  switch (e.kind) {
    case TableError::Kind::ColumnNotAssigned:
      return debug(e.column) + " not fully assigned. Help: assign a value at offset 0.";
    case TableError::Kind::UnevenColumnLengths:
      return debug(e.column) + " has length " + std::to_string(e.length) + " while " + debug(e.other) +
             " has length " + std::to_string(e.other_length);
    case TableError::Kind::UsedColumn:
      return debug(e.column) + " has already been used";
    case TableError::Kind::OverwriteDefault:
      break;
  }
  return "Attempted to overwrite default value " + e.old_text + " with " + e.new_text + " in " + debug(e.column);
}

PlonkError to_plonk_error(const TableError& e) {
  // The debug form goes into the error itself and the readable form becomes its message.
  PlonkError p = PlonkError::table_error(debug(e));
  p.message_text = to_string(e);
  return p;
}

platform::Status<PlonkError> TableAssigner::assign_table_cell(FnRef<std::string()>, const TableColumn& column,
                                                              std::size_t offset, FnRef<Value<Assigned>()> value) {
  // The list grows only in finish_table, so a table can write many cells to its own column while
  // columns of finished tables are refused.
  for (const TableColumn& u : used_table_columns_)
    if (u.inner.index == column.inner.index) return platform::err(to_plonk_error(TableError::used_column(column)));
  TableColumnRecord& rec = column_records_[column];

  // Catches the value as the backend pulls it. If the backend never calls the closure, this stays
  // unknown.
  Value<Assigned> recorded;
  BRELM_TRY_VOID(backend_.record_fixed(column.inner, offset, [&]() -> std::optional<Assigned> {
    recorded = value();
    return recorded.inner;
  }));

  if (offset == 0) {
    // A second assignment at offset 0 is an error even when both values are equal.
    if (rec.default_value)
      return platform::err(
          to_plonk_error(TableError::overwrite_default(column, debug(*rec.default_value), debug(recorded))));
    // Being set means that row 0 was assigned, even if the value inside is unknown. That keeps the
    // completeness check working without known values.
    rec.default_value = recorded;
  }
  // Cells may arrive in any order. Offset 3 as the first one gives false, false, false, true, and
  // the gaps must be filled before the table ends.
  if (offset >= rec.assigned_rows.size()) rec.assigned_rows.resize(offset + 1, false);
  rec.assigned_rows[offset] = true;
  return {};
}

platform::Result<std::size_t, PlonkError> table_length(const TableRecords& records) {
  std::vector<std::pair<TableColumn, std::size_t>> lengths;
  lengths.reserve(records.size());
  for (const auto& [column, rec] : records) {
    // A column needs its row-0 value and no gap: rows 0, 1 and 3 without 2 are refused, and the
    // error names that column.
    const bool complete = rec.default_value && !rec.assigned_rows.empty() &&
                          std::all_of(rec.assigned_rows.begin(), rec.assigned_rows.end(), [](bool b) { return b; });
    if (!complete) return platform::err(to_plonk_error(TableError::column_not_assigned(column)));
    lengths.emplace_back(column, rec.assigned_rows.size());
  }
  std::optional<std::pair<TableColumn, std::size_t>> reference;
  for (const auto& p : lengths) {
    // Each length is compared with the one before it, so the first mismatch is reported. With no
    // columns at all the length is 0.
    if (!reference || p.second == reference->second) {
      reference = p;
      continue;
    }
    return platform::err(to_plonk_error(TableError::uneven(*reference, p)));
  }
  return reference ? reference->second : std::size_t{0};
}

platform::Status<PlonkError> finish_table(Assignment& backend, std::vector<TableColumn>& used,
                                          const TableRecords& records) {
  auto len = table_length(records);
  if (!len.ok()) return platform::err(std::move(len).error());
  // Happens only once the whole table has passed the length check, so a rejected table marks no
  // column as used.
  for (const auto& [column, rec] : records) used.push_back(column);
  for (const auto& [column, rec] : records) {
    BRELM_ASSERT(rec.default_value.has_value(), "a complete table column has its row-0 value");
    BRELM_TRY_VOID(backend.fill_fixed_from_row(column.inner, len.value(), rec.default_value->inner));
  }
  return {};
}

}  // namespace vird2_proofs
