#pragma once
// Reporting what a peer's inv and notfound messages say it has or lacks, for the peer set's routing.
#include "norla_network/peer/connected_addr.hpp"
#include "norla_network/peer/inbound.hpp"

namespace norla_network {

// The report a message gives, if any: a single-block inv as Available; otherwise an inv's transaction
// entries as Available; a notfound's transaction and block entries as Missing; at most 1,000 hashes.
std::optional<InventoryChange> inventory_status_of(const Message& m, const PeerSocketAddr& addr);
// Sends the report of `m` (none on an isolated connection); a send without receivers is ignored.
void register_inventory_status(const Message& m, const ConnectedAddr& addr, const InventorySender& collector);

}  // namespace norla_network
