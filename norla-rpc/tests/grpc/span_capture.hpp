#pragma once
// A log subscriber for tests: keeps the text line of every event and every closed span ("name{fields}"),
// installed for the life of the value.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.hpp"

namespace grpc_test {

class SpanCapture {
 public:
  SpanCapture() : sub_(std::make_shared<Sub>()) {
    (void)platform::log::set_filter("info");
    platform::log::set_subscriber(sub_);
  }
  ~SpanCapture() { platform::log::set_subscriber(nullptr); }
  SpanCapture(const SpanCapture&) = delete;
  SpanCapture& operator=(const SpanCapture&) = delete;

  // "span{k=v}:span: target: message" of each event.
  std::vector<std::string> events() const {
    std::lock_guard l(sub_->mu);
    return sub_->events;
  }
  // Waits until an event's line contains `text`; the bound only keeps a missing event from hanging a suite.
  bool wait_for_event(const std::string& text) const {
    std::unique_lock l(sub_->mu);
    return sub_->changed.wait_for(l, std::chrono::seconds(60), [&] {
      for (const auto& e : sub_->events)
        if (e.find(text) != std::string::npos) return true;
      return false;
    });
  }
  std::vector<std::string> closed() const {
    std::lock_guard l(sub_->mu);
    return sub_->closed;
  }

 private:
  struct Sub : platform::log::Subscriber {
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::vector<std::string> events, closed;
    void span_fields(std::string& stored, const platform::log::Field* f, std::size_t n) const override {
      for (std::size_t i = 0; i < n; ++i) {
        if (!stored.empty()) stored += ' ';
        stored += f[i].key;
        stored += '=';
        stored += f[i].value;
      }
    }
    static std::string span_text(const platform::log::SpanContext& s) {
      std::string out(s.name);
      if (!s.fields.empty()) {
        out += '{';
        out += s.fields;
        out += '}';
      }
      return out;
    }
    void on_event(const platform::log::EventRecord& e) override {
      std::string line;
      for (std::size_t i = 0; i < e.span_count; ++i) line += span_text(e.spans[i]) + ":";
      line += " ";
      line += e.target;
      line += ": ";
      line += e.message;
      {
        std::lock_guard l(mu);
        events.push_back(std::move(line));
      }
      changed.notify_all();
    }
    bool wants_span_close() const override { return true; }
    void on_span_closed(const platform::log::SpanContext& s) override {
      std::lock_guard l(mu);
      closed.push_back(span_text(s));
    }
  };
  std::shared_ptr<Sub> sub_;
};

}  // namespace grpc_test
