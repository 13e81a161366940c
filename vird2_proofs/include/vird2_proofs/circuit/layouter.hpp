#pragma once
// The circuit layouter interfaces. A circuit's synthesis lays out regions (cells, selectors and
// copy constraints at rows relative to the region), lookup tables and ties to instance cells through
// a Layouter; a floor planner decides where each region starts and forwards every cell to the
// assignment back end (key generation's or the prover's).
//
// Region bodies are callables `(RegionHandle&) -> Result<T, PlonkError>` (or Status). A planner may
// call a body more than once (to measure it, then to assign it); the body must lay out the same cells
// every time and must not branch on witness values. Names of regions, tables and namespaces are
// accepted and dropped; cell names reach the region object as callbacks that no planner region or
// back end calls, so a name is only ever built for a diagnostic.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"
#include "vird2_proofs/circuit/function_ref.hpp"
#include "vird2_proofs/circuit/table_layouter.hpp"
#include "vird2_proofs/circuit/value.hpp"
#include "vird2_proofs/error.hpp"

namespace vird2_proofs {

// A column of the layout: a concrete column of any type, or the virtual column of a selector
// (selectors occupy rows of their own, apart from the fixed columns they are compressed into).
struct LayoutColumn {
  enum class Kind : std::uint8_t { Column, Selector };
  Kind kind = Kind::Column;
  Column column{};
  Selector selector{};

  static LayoutColumn of(const Column& c) { return {Kind::Column, c, {}}; }
  static LayoutColumn of(const Selector& s) { return {Kind::Selector, {}, s}; }
  friend bool operator==(const LayoutColumn& a, const LayoutColumn& b) noexcept {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::Column ? a.column == b.column : a.selector == b.selector;
  }
};
// Total order: columns before selectors; columns by type (Instance, Advice, Fixed) then index;
// selectors by index only.
bool layout_column_less(const LayoutColumn& a, const LayoutColumn& b) noexcept;
struct LayoutColumnHash {
  std::size_t operator()(const LayoutColumn& c) const noexcept;
};
std::string debug(const LayoutColumn& c);

using PlonkStatus = platform::Status<PlonkError>;
template <class T>
using PlonkResult = platform::Result<T, PlonkError>;

// The region interface, implemented by the measuring RegionShape and by the planners' region
// objects. Offsets are relative to the region's first row; instance rows are absolute. A region
// object calls a value callback at most once per operation and never calls a name callback.
class Region {
 public:
  using NameRef = FnRef<std::string()>;
  using ValueRef = FnRef<Value<Assigned>()>;
  virtual ~Region() = default;
  virtual std::string debug() const = 0;
  [[nodiscard]] virtual PlonkStatus mark_selector(NameRef name, const Selector& selector, std::size_t offset) = 0;
  [[nodiscard]] virtual PlonkResult<Cell> put_advice(NameRef name, const Column& column, std::size_t offset,
                                                     ValueRef value) = 0;
  [[nodiscard]] virtual PlonkResult<Cell> put_advice_constant(NameRef name, const Column& column, std::size_t offset,
                                                              const Assigned& constant) = 0;
  [[nodiscard]] virtual PlonkResult<std::pair<Cell, Value<Fp>>> put_advice_from_instance(
      NameRef name, const Column& instance, std::size_t row, const Column& advice, std::size_t offset) = 0;
  [[nodiscard]] virtual PlonkResult<Value<Fp>> instance_cell_value(const Column& instance, std::size_t row) = 0;
  [[nodiscard]] virtual PlonkResult<Cell> put_fixed(NameRef name, const Column& column, std::size_t offset,
                                                    ValueRef value) = 0;
  [[nodiscard]] virtual PlonkStatus bind_constant(const Cell& cell, const Assigned& constant) = 0;
  [[nodiscard]] virtual PlonkStatus bind_equal(const Cell& left, const Cell& right) = 0;
};

// The typed front of a region object that region bodies receive.
class RegionHandle {
 public:
  explicit RegionHandle(Region& region) noexcept : region_(region) {}
  RegionHandle(const RegionHandle&) = delete;
  RegionHandle& operator=(const RegionHandle&) = delete;

  Region& region() noexcept { return region_; }

  // value_fn: () -> Value<V>, V one of Fp, Assigned, std::uint64_t. The returned cell carries the
  // value only where the region object asked for it (unknown otherwise).
  template <class N, class F>
  [[nodiscard]] auto put_advice(N&& name, const Column& column, std::size_t offset, F&& value_fn)
      -> PlonkResult<AssignedCell<typename detail::IsValue<std::decay_t<std::invoke_result_t<F&>>>::inner_type>> {
    return typed_assign<false>(name, column, offset, value_fn);
  }
  template <class N, class F>
  [[nodiscard]] auto put_fixed(N&& name, const Column& column, std::size_t offset, F&& value_fn)
      -> PlonkResult<AssignedCell<typename detail::IsValue<std::decay_t<std::invoke_result_t<F&>>>::inner_type>> {
    return typed_assign<true>(name, column, offset, value_fn);
  }
  // The cell is assigned the constant and tied to it through the constants column.
  template <class N, class C>
  [[nodiscard]] PlonkResult<AssignedCell<C>> put_advice_constant(N&& name, const Column& column, std::size_t offset,
                                                                 const C& constant) {
    auto name_cb = [&name]() -> std::string { return detail::name_text(name); };
    PlonkResult<Cell> c = region_.put_advice_constant(name_cb, column, offset, to_assigned(constant));
    if (!c.ok()) return platform::err(std::move(c).error());
    return AssignedCell<C>{Value<C>::known(constant), c.value()};
  }
  template <class N>
  [[nodiscard]] PlonkResult<AssignedCell<Fp>> put_advice_from_instance(N&& name, const Column& instance,
                                                                       std::size_t row, const Column& advice,
                                                                       std::size_t offset) {
    auto name_cb = [&name]() -> std::string { return detail::name_text(name); };
    auto r = region_.put_advice_from_instance(name_cb, instance, row, advice, offset);
    if (!r.ok()) return platform::err(std::move(r).error());
    return AssignedCell<Fp>{r.value().second, r.value().first};
  }
  [[nodiscard]] PlonkResult<Value<Fp>> instance_value(const Column& instance, std::size_t row) {
    return region_.instance_cell_value(instance, row);
  }
  template <class C>
  [[nodiscard]] PlonkStatus bind_constant(const Cell& cell, const C& constant) {
    return region_.bind_constant(cell, to_assigned(constant));
  }
  [[nodiscard]] PlonkStatus bind_equal(const Cell& left, const Cell& right) { return region_.bind_equal(left, right); }
  // Turns a selector on at a row of this region.
  [[nodiscard]] PlonkStatus enable_selector(const Selector& selector, std::size_t offset) {
    auto no_name = []() -> std::string { return {}; };
    return region_.mark_selector(no_name, selector, offset);
  }

 private:
  template <bool Fixed, class N, class F>
  auto typed_assign(N& name, const Column& column, std::size_t offset, F& value_fn)
      -> PlonkResult<AssignedCell<typename detail::IsValue<std::decay_t<std::invoke_result_t<F&>>>::inner_type>> {
    using V = typename detail::IsValue<std::decay_t<std::invoke_result_t<F&>>>::inner_type;
    Value<V> recorded;
    auto callback = [&]() -> Value<Assigned> {
      recorded = value_fn();
      return to_assigned(recorded);
    };
    auto name_cb = [&name]() -> std::string { return detail::name_text(name); };
    PlonkResult<Cell> c = Fixed ? region_.put_fixed(name_cb, column, offset, callback)
                                : region_.put_advice(name_cb, column, offset, callback);
    if (!c.ok()) return platform::err(std::move(c).error());
    return AssignedCell<V>{std::move(recorded), c.value()};
  }

  Region& region_;
};

// Free form of the selector turn-on.
[[nodiscard]] inline PlonkStatus enable_selector(const Selector& selector, RegionHandle& region, std::size_t offset) {
  return region.enable_selector(selector, offset);
}

template <class V>
template <class N>
PlonkResult<AssignedCell<V>> AssignedCell<V>::copy_into_advice(N&& name, RegionHandle& region, const Column& column,
                                                               std::size_t offset) const {
  const Value<V> source = value;
  PlonkResult<AssignedCell<V>> copy = region.put_advice(std::forward<N>(name), column, offset, [&] { return source; });
  if (!copy.ok()) return copy;
  PlonkStatus eq = region.bind_equal(copy.value().cell, cell);
  if (!eq.ok()) return platform::err(std::move(eq).error());
  return copy;
}

class Layouter {
 public:
  virtual ~Layouter() = default;

  // body: (RegionHandle&) -> PlonkResult<T> or PlonkStatus. Returns the result of the body's last
  // run (the assigning run).
  template <class N, class F>
  [[nodiscard]] auto lay_out_region(N&&, F&& body) -> std::decay_t<std::invoke_result_t<F&, RegionHandle&>> {
    using R = std::decay_t<std::invoke_result_t<F&, RegionHandle&>>;
    if constexpr (std::is_same_v<R, PlonkStatus>) {
      auto run = [&](Region& r) -> PlonkStatus {
        RegionHandle h(r);
        return body(h);
      };
      return region_pass(run);
    } else {
      using T = typename R::value_type;
      std::optional<T> slot;
      auto run = [&](Region& r) -> PlonkStatus {
        RegionHandle h(r);
        R res = body(h);
        if (!res.ok()) return platform::err(std::move(res).error());
        slot.emplace(std::move(res).value());
        return {};
      };
      PlonkStatus st = region_pass(run);
      if (!st.ok()) return platform::err(std::move(st).error());
      BRELM_ASSERT(slot.has_value(), "a layouter runs a region body at least once");
      return R(std::move(*slot));
    }
  }

  // body: (TableAssigner&) -> PlonkStatus.
  template <class N, class F>
  [[nodiscard]] PlonkStatus lay_out_table(N&&, F&& body) {
    auto run = [&](TableAssigner& t) -> PlonkStatus { return body(t); };
    return table_pass(run);
  }

  // Constrains the cell equal to row `row` (absolute) of the instance column.
  [[nodiscard]] virtual PlonkStatus bind_instance(const Cell& cell, const Column& instance, std::size_t row) = 0;

  template <class N>
  void enter_namespace(N&&) {}
  void leave_namespace() {}

 protected:
  [[nodiscard]] virtual PlonkStatus region_pass(FnRef<PlonkStatus(Region&)> body) = 0;
  [[nodiscard]] virtual PlonkStatus table_pass(FnRef<PlonkStatus(TableAssigner&)> body) = 0;
};

}  // namespace vird2_proofs
