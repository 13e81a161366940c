#pragma once
// A bounded first-in-first-out channel with one sender and one receiver: the platform channel. A full
// channel makes the sender wait, which is how a slow reader slows its producer instead of growing a queue.
// Dropping either side wakes the other: a send then fails (`send_or_return` gives the value back), and a
// receive drains what is queued and then reports the end.
#include <cstddef>

#include "platform/channel/mpsc.hpp"

namespace norla_state::service {

template <class T>
using BoundedSender = platform::channel::Sender<T>;
template <class T>
using BoundedReceiver = platform::channel::Receiver<T>;

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity) {
  return platform::channel::channel<T>(capacity);
}

}  // namespace norla_state::service
