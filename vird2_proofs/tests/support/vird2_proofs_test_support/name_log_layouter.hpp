#pragma once
// A layouter that wraps a real one and reads every cell name a region body hands over, so tests can
// check the names and kinds a region assigns (the planners themselves never call a name). Region
// bodies run through the wrapped layouter unchanged; only the region object seen by the body is a
// forwarding one that records.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vird2_proofs/circuit/layouter.hpp"

namespace vird2_test {

class NameLogLayouter final : public vird2_proofs::Layouter {
 public:
  enum class Kind { New, Copy, Constant, Fixed, Instance };
  struct Entry {
    std::string name;
    Kind kind;
    vird2_proofs::Value<vird2_proofs::Assigned> value;  // what the producer gave (the constant for Constant)
    vird2_proofs::Cell cell;
  };
  struct RegionLog {
    std::vector<Entry> cells;
    std::vector<std::string> selector_names;  // one per selector turned on
    std::vector<std::pair<vird2_proofs::Cell, vird2_proofs::Cell>> equalities;  // as the body asked for them
  };

  explicit NameLogLayouter(vird2_proofs::Layouter& inner) : inner_(inner) {}

  // One log per region pass (a two-pass planner runs each body twice).
  std::vector<RegionLog> regions;
  // The instance rows bound, in the order the synthesis bound them.
  std::vector<std::size_t> instance_rows;

  // The region's cells with repeats dropped: each (name, kind) where the region first assigns it.
  static std::vector<std::pair<std::string, Kind>> first_assignments(const RegionLog& r) {
    std::vector<std::pair<std::string, Kind>> out;
    for (const Entry& e : r.cells) {
      std::pair<std::string, Kind> k{e.name, e.kind};
      bool seen = false;
      for (const auto& o : out) seen = seen || o == k;
      if (!seen) out.push_back(std::move(k));
    }
    return out;
  }

  [[nodiscard]] vird2_proofs::PlonkStatus bind_instance(const vird2_proofs::Cell& cell,
                                                        const vird2_proofs::Column& instance,
                                                        std::size_t row) override {
    instance_rows.push_back(row);
    return inner_.bind_instance(cell, instance, row);
  }

 protected:
  [[nodiscard]] vird2_proofs::PlonkStatus region_pass(
      vird2_proofs::FnRef<vird2_proofs::PlonkStatus(vird2_proofs::Region&)> body) override {
    return inner_.lay_out_region("", [&](vird2_proofs::RegionHandle& h) -> vird2_proofs::PlonkStatus {
      regions.emplace_back();
      Recording rec(h.region(), regions.back());
      return body(rec);
    });
  }
  [[nodiscard]] vird2_proofs::PlonkStatus table_pass(
      vird2_proofs::FnRef<vird2_proofs::PlonkStatus(vird2_proofs::TableAssigner&)> body) override {
    return inner_.lay_out_table("", [&](vird2_proofs::TableAssigner& t) { return body(t); });
  }

 private:
  class Recording final : public vird2_proofs::Region {
   public:
    Recording(vird2_proofs::Region& inner, RegionLog& log) : inner_(inner), log_(log) {}

    std::string debug() const override { return inner_.debug(); }
    vird2_proofs::PlonkStatus mark_selector(NameRef name, const vird2_proofs::Selector& s,
                                            std::size_t offset) override {
      log_.selector_names.push_back(name());
      return inner_.mark_selector(name, s, offset);
    }
    vird2_proofs::PlonkResult<vird2_proofs::Cell> put_advice(NameRef name, const vird2_proofs::Column& column,
                                                             std::size_t offset, ValueRef value) override {
      return note(name, Kind::New, value(), inner_.put_advice(name, column, offset, value));
    }
    vird2_proofs::PlonkResult<vird2_proofs::Cell> put_advice_constant(NameRef name, const vird2_proofs::Column& column,
                                                                      std::size_t offset,
                                                                      const vird2_proofs::Assigned& constant) override {
      return note(name, Kind::Constant, vird2_proofs::Value<vird2_proofs::Assigned>::known(constant),
                  inner_.put_advice_constant(name, column, offset, constant));
    }
    vird2_proofs::PlonkResult<std::pair<vird2_proofs::Cell, vird2_proofs::Value<vird2_proofs::Fp>>>
    put_advice_from_instance(NameRef name, const vird2_proofs::Column& instance, std::size_t row,
                             const vird2_proofs::Column& advice, std::size_t offset) override {
      auto r = inner_.put_advice_from_instance(name, instance, row, advice, offset);
      if (r.ok())
        log_.cells.push_back({name(), Kind::Instance, vird2_proofs::to_assigned(r.value().second), r.value().first});
      return r;
    }
    vird2_proofs::PlonkResult<vird2_proofs::Value<vird2_proofs::Fp>> instance_cell_value(
        const vird2_proofs::Column& instance, std::size_t row) override {
      return inner_.instance_cell_value(instance, row);
    }
    vird2_proofs::PlonkResult<vird2_proofs::Cell> put_fixed(NameRef name, const vird2_proofs::Column& column,
                                                            std::size_t offset, ValueRef value) override {
      return note(name, Kind::Fixed, value(), inner_.put_fixed(name, column, offset, value));
    }
    vird2_proofs::PlonkStatus bind_constant(const vird2_proofs::Cell& cell,
                                            const vird2_proofs::Assigned& constant) override {
      return inner_.bind_constant(cell, constant);
    }
    // A copy is a new advice cell tied at once to its source, the new cell first.
    vird2_proofs::PlonkStatus bind_equal(const vird2_proofs::Cell& left, const vird2_proofs::Cell& right) override {
      if (last_new_ && *last_new_ == left && !log_.cells.empty() && log_.cells.back().kind == Kind::New)
        log_.cells.back().kind = Kind::Copy;
      last_new_.reset();
      log_.equalities.emplace_back(left, right);
      return inner_.bind_equal(left, right);
    }

   private:
    vird2_proofs::PlonkResult<vird2_proofs::Cell> note(NameRef name, Kind kind,
                                                       vird2_proofs::Value<vird2_proofs::Assigned> value,
                                                       vird2_proofs::PlonkResult<vird2_proofs::Cell> cell) {
      last_new_.reset();
      if (!cell.ok()) return cell;
      log_.cells.push_back({name(), kind, std::move(value), cell.value()});
      if (kind == Kind::New) last_new_ = cell.value();
      return cell;
    }

    vird2_proofs::Region& inner_;
    RegionLog& log_;
    std::optional<vird2_proofs::Cell> last_new_;
  };

  vird2_proofs::Layouter& inner_;
};

}  // namespace vird2_test
