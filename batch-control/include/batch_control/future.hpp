#pragma once
// A one-value promise and its shareable future: the platform ones. Readers block on `get`, or register a
// continuation with `then` that runs once, on the thread that publishes the value. A promise dropped without
// a value publishes its drop value, so no reader waits forever.
#include "platform/channel/shared_future.hpp"

namespace batch_control {

template <class T>
using Future = platform::channel::Future<T>;
template <class T>
using Promise = platform::channel::Promise<T>;

}  // namespace batch_control
