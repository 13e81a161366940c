#pragma once
// The panic texts of a service that answers with a response of another request's type.
namespace norla_rpc::glimmerd {

inline constexpr const char* kUnexpectedState =
    "internal error: entered unreachable code: unexpected response type from ReadStateService";
inline constexpr const char* kUnexpectedMempool =
    "internal error: entered unreachable code: unexpected response type from mempool service";

}  // namespace norla_rpc::glimmerd
