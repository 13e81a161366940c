#pragma once
// The block write task answers each commit, invalidate and reconsider request on a platform one-shot
// channel.
#include "platform/channel/oneshot.hpp"

namespace norla_state::service {

using platform::channel::oneshot;
using platform::channel::OneshotClosed;
template <class T>
using OneshotSender = platform::channel::OneshotSender<T>;
template <class T>
using OneshotReceiver = platform::channel::OneshotReceiver<T>;

}  // namespace norla_state::service
