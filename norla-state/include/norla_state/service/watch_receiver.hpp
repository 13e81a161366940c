#pragma once
// The state's single-value watch channels are the platform ones.
#include "platform/channel/watch.hpp"

namespace norla_state::service {

using platform::channel::ChannelClosed;
using platform::channel::watch_channel;
template <class T>
using WatchSender = platform::channel::WatchSender<T>;
template <class T>
using WatchReceiver = platform::channel::WatchReceiver<T>;

}  // namespace norla_state::service
