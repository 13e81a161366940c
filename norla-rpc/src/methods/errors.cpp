/*
 * Builds error objects whose last field stays empty, among them the fixed internal-error answer
 * for an unbuilt method.
 */
#include "norla_rpc/methods/errors.hpp"

namespace norla_rpc {

ErrorObject error_object(std::int32_t code, std::string message) { return ErrorObject{code, std::move(message), std::nullopt}; }

ErrorObject method_not_built() { return error_object(error_code::kInternalError, std::string(kMethodNotBuilt)); }

}  // namespace norla_rpc
