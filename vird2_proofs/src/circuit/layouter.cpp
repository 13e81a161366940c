/*
 * Gives layout columns, which are either real columns or selectors, their order, hash and debug
 * text. The order decides in which sequence a region's columns are searched during packing.
 */
#include "vird2_proofs/circuit/layouter.hpp"

namespace vird2_proofs {

namespace {
// Instance < Advice < Fixed.
int type_rank(ColumnType t) noexcept {
  switch (t) {
    case ColumnType::Instance:
      return 0;
    case ColumnType::Advice:
      return 1;
    case ColumnType::Fixed:
      break;
  }
  return 2;
}
}  // namespace

bool layout_column_less(const LayoutColumn& a, const LayoutColumn& b) noexcept {
  if (a.kind != b.kind) return a.kind == LayoutColumn::Kind::Column;
  // The simple flag is left out here, so two selectors of one index can tie in this order and
  // still hash differently.
  if (a.kind == LayoutColumn::Kind::Selector) return a.selector.index < b.selector.index;
  const int ra = type_rank(a.column.column_type), rb = type_rank(b.column.column_type);
  if (ra != rb) return ra < rb;
  return a.column.index < b.column.index;
}

std::size_t LayoutColumnHash::operator()(const LayoutColumn& c) const noexcept {
  // The index moves up three bits to make room for the column type or the selector flags. Simple
  // selector 2 gives 16 | 4 | 1 = 21.
  std::uint64_t h = c.kind == LayoutColumn::Kind::Column
                        ? (static_cast<std::uint64_t>(c.column.index) << 3) | static_cast<std::uint64_t>(c.column.column_type)
                        : (static_cast<std::uint64_t>(c.selector.index) << 3) | 4u | (c.selector.simple ? 1u : 0u);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

std::string debug(const LayoutColumn& c) {
  if (c.kind == LayoutColumn::Kind::Column) return "Column(" + debug(c.column) + ")";
  return "Selector(" + debug(c.selector) + ")";
}

}  // namespace vird2_proofs
