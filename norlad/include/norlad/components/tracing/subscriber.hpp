#pragma once
// The node's subscriber of the log layer: each event that passes the filter becomes one line, the node's JSON
// record or a text line, inside its spans, handed to a line sink (the lossy writer); WARN and ERROR events
// also become the latest warning.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "norlad/components/tracing/config.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"

namespace norlad::components::tracing {

using LineSink = std::function<void(std::string line)>;

struct SubscriberOptions {
  LogFormat format = LogFormat::Text;
  bool colour = false;  // ANSI styling of text lines; JSON lines are never styled
};

// Each event is stamped with `clock`'s wall time.
std::shared_ptr<platform::log::Subscriber> make_subscriber(
    SubscriberOptions options, LineSink sink, std::shared_ptr<const platform::Clock> clock = platform::system_clock());

// The text line of an event and its newline: UTC timestamp, level, the spans root first with their fields,
// target, message and the remaining fields ("2026-12-10T06:06:27.000000Z  INFO sync:try_to_sync{tip=7}:
// norlad::components::sync: message k=v").
void format_text_event(std::string& out, const platform::log::EventRecord& event, bool colour,
                       std::chrono::system_clock::time_point now);

}  // namespace norlad::components::tracing
