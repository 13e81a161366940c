#include "norla_state/response.hpp"

#include <string>

#include "platform/panic.hpp"

namespace norla_state::response {

const char* response_conversion_error_message(ResponseConversionError e) noexcept {
  switch (e) {
    case ResponseConversionError::PendingUtxos:
      return "ReadService does not track pending UTXOs. Manually unwrap the response, and handle pending UTXOs.";
    case ResponseConversionError::NoCorrespondingResponse:
      return "there is no corresponding Response for this ReadResponse";
  }
  return "";
}

platform::Result<Response, ResponseConversionError> response_from_read_response(ReadResponse response) {
  return std::visit(
      [](auto&& r) -> platform::Result<Response, ResponseConversionError> {
        using T = std::remove_cvref_t<decltype(r)>;
        if constexpr (request::detail::is_alternative_v<T, Response::Variant>) {
          return Response(std::move(r));
        } else if constexpr (std::is_same_v<T, ReadResponse::AnyChainUtxo>) {
          return platform::err(ResponseConversionError::PendingUtxos);
        } else {
          return platform::err(ResponseConversionError::NoCorrespondingResponse);
        }
      },
      std::move(response).variant());
}

Response expect_response(ReadResponse response) {
  auto converted = response_from_read_response(std::move(response));
  if (!converted.ok()) {
    platform::panic(std::string("Response conversion should not fail: ") +
                    response_conversion_error_message(converted.error()));
  }
  return std::move(converted).value();
}

}  // namespace norla_state::response
