#pragma once
// Reporting what a peer's inv and notfound messages say it has or lacks, for the peer set's routing.
#include "norla_network/peer/connected_addr.hpp"
#include "norla_network/peer/inbound.hpp"

namespace norla_network {

// The report a message gives, if any: a single-block inv as Available; otherwise an inv's transaction
// entries as Available; a notfound's transaction and block entries as Missing; at most 1,000 hashes.
std::optional<InventoryChange> inventory_status_of(const Message& m, const PeerSocketAddr& addr);
// One item of a peer's inbound message stream: a decoded message, or the decode error that ends the stream.
using InboundStreamItem = Result<Message, SerializationError>;

// The inbound stream's inventory stage: sends the report of a message item (none for a decode error or on an
// isolated connection; a send without receivers is ignored) and passes the item on unchanged.
InboundStreamItem register_inventory_status(InboundStreamItem item, const ConnectedAddr& addr,
                                            const InventorySender& collector);

}  // namespace norla_network
