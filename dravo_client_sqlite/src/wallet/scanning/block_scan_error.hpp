#pragma once
// The scanner's error lives with the scanner; the store names it here too.
#include "dravo_client_backend/scanning/data_api/block_scan_error.hpp"

namespace dravo_client_sqlite::wallet {
using dravo_client_backend::data_api::scanning::BlockScanError;
}  // namespace dravo_client_sqlite::wallet
