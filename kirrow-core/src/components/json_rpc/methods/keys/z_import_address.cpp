// z_importaddress: registered under its legacy name and parameters; this build imports no transparent
// keys or scripts.
#include "components/json_rpc/methods/keys/import_key_methods.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc {

OperationResult z_importaddress() {
  return platform::err(legacy_rpc_error(LegacyCode::General, "z_importaddress requires the transparent-key-import feature"));
}

}  // namespace kirrow_core::json_rpc
