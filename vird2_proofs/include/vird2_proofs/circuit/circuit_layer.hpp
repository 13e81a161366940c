#pragma once
// Everything a chip or circuit needs to lay itself out: values, cells, regions, tables, the
// layouter interface and both floor planners.
#include "vird2_proofs/circuit/floor_planner/single_pass.hpp"
#include "vird2_proofs/circuit/floor_planner/v1.hpp"
#include "vird2_proofs/circuit/layouter.hpp"
#include "vird2_proofs/circuit/region_shape.hpp"
#include "vird2_proofs/circuit/table_layouter.hpp"
#include "vird2_proofs/circuit/value.hpp"
