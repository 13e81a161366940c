/*
 * Measures a transparent bundle by writing it into a counting sink.
 */
#include "tesmara/codecs.hpp"

namespace tesmara {

IoResult<std::size_t> transparent_bundle_encoded_size(const TransparentBundle* t) {
  CountingSink c;
  BRELM_TRY_VOID(write_transparent_bundle(t, c));
  return c.count;
}

}  // namespace tesmara
