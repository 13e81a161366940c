#pragma once
// Scan ranges and their spanning tree live with the scanner; the store's scan queue names them here too.
#include "dravo_client_backend/scanning/data_api/scan_range.hpp"

namespace dravo_client_sqlite::wallet {
using dravo_client_backend::data_api::scanning::BlockRange;
using dravo_client_backend::data_api::scanning::block_range_debug;
using dravo_client_backend::data_api::scanning::Dominance;
using dravo_client_backend::data_api::scanning::dominance;
using dravo_client_backend::data_api::scanning::join_nonoverlapping;
using dravo_client_backend::data_api::scanning::ScanPriority;
using dravo_client_backend::data_api::scanning::scan_priority_name;
using dravo_client_backend::data_api::scanning::ScanRange;
using dravo_client_backend::data_api::scanning::SpanningTree;
}  // namespace dravo_client_sqlite::wallet
