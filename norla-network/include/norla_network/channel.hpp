#pragma once
// The address book's task channels are the platform ones: a bounded multi-producer queue with back-pressure
// and a watch cell holding the latest value. A queue closes when every sender or the receiver is gone.
#include "platform/channel/mpsc.hpp"
#include "platform/channel/watch.hpp"

namespace norla_network {

template <class T>
using BoundedSender = platform::channel::Sender<T>;
template <class T>
using BoundedReceiver = platform::channel::Receiver<T>;
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity) {
  return platform::channel::channel<T>(capacity);
}

template <class T>
using WatchSender = platform::channel::WatchSender<T>;
template <class T>
using WatchReceiver = platform::channel::WatchReceiver<T>;

}  // namespace norla_network
