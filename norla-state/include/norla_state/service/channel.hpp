#pragma once
// An unbounded first-in-first-out channel with one receiver, between the state service and its block
// write thread: the platform channel. Dropping the sender closes the channel once its queue is drained;
// dropping the receiver makes later sends fail (`send_or_return` gives the value back to the sender).
#include "platform/channel/mpsc.hpp"

namespace norla_state::service {

template <class T>
using UnboundedSender = platform::channel::Sender<T>;
template <class T>
using UnboundedReceiver = platform::channel::Receiver<T>;
using platform::channel::TryRecv;
using platform::channel::unbounded_channel;

}  // namespace norla_state::service
