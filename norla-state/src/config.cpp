#include "norla_state/config.hpp"

#include "norla_chain/common/atomic_write.hpp"

namespace norla_state {

Config Config::with_default_cache_dir() {
  Config c;
  c.cache_dir = norla_chain::common::default_cache_dir();
  return c;
}

}  // namespace norla_state
