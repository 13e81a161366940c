#pragma once
// The hexadecimal memo parameter of the sending and shielding methods.
#include <string_view>

#include "dravo_protocol/memo.hpp"
#include "kirrow_core/database/tx_view.hpp"

namespace kirrow_core::database::ops {

// At most 1024 hex digits (either case), an even count; the bytes zero-padded to 512. Errors are -8.
platform::Result<dravo_protocol::MemoBytes, RpcError> parse_memo_parameter(std::string_view hex);

}  // namespace kirrow_core::database::ops
