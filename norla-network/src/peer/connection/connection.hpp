#pragma once
// The connection task: one per live peer, owning both directions of its stream. Private to the package.
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "norla_network/address_book_updater.hpp"
#include "norla_network/constants.hpp"
#include "norla_network/peer/client.hpp"
#include "norla_network/peer/framed.hpp"
#include "norla_network/peer/handshake.hpp"
#include "norla_network/peer/inbound.hpp"

namespace norla_network::peer_detail {

struct ConnectionParts {
  SharedConnectionInfo info;
  RequestReceiver client_receiver;
  std::shared_ptr<AdvertQueue> adverts;
  ErrorSlot error_slot;
  SharedPeerStream stream;
  std::shared_ptr<SharedCodec> codec;
  // The handshake's reader: bytes it has already buffered past the verack belong to the connection.
  std::shared_ptr<FramedReader> reader;
  SharedInboundService inbound;
  MinimumVersionTracker minimum_peer_version;
  std::optional<BanListReceiver> ban_list;
  std::vector<MetaAddr> cached_addrs;
  ConnectionTrackerPtr connection_tracker;
  std::shared_ptr<CompactRelayState> compact_relay_state;
  // Every connection reports inventory from its stream; compact-relay connections also report announcements.
  InventorySender inv_collector;
  bool relay_inventory = false;
  ChangeSender address_book;
  std::shared_ptr<const platform::Clock> clock;
  norla_chain::parameters::Network network;
};

// The whole body of the connection task; returns once the connection has failed.
void run_connection(ConnectionParts parts, const std::atomic<bool>& aborted, SharedWakeup wake);

}  // namespace norla_network::peer_detail
