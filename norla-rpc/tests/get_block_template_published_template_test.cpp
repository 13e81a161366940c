/*
 * Checks the channel that hands a finished block template to waiting receivers, and the rule that
 * decides when a pending template goes into it. Each receiver holds its own seen mark, so a
 * publication counts as a change until that receiver marks it. Waits are raced against writer and
 * stopper threads, and the outcome must not depend on which side runs first.
 */
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "norla_rpc/methods/types/get_block_template/published_template.hpp"

namespace {

using namespace norla_rpc;

Hash32 h(std::uint8_t b) {
  Hash32 x;
  x.fill(b);
  return x;
}

BlockTemplate on(std::uint8_t parent, std::uint32_t height) {
  BlockTemplate t;
  t.previous_block_hash = h(parent);
  t.height = height;
  return t;
}

TEST(GetBlockTemplatePublishedTemplate, ChannelSeenMarks) {
  auto channel = std::make_shared<PublishedTemplate>();
  channel->publish(on(1, 10));
  PublishedTemplate::Receiver r(channel);
  EXPECT_FALSE(r.has_changed());  // the value at subscription counts as seen
  EXPECT_TRUE(channel->is_for_parent(h(1)));
  EXPECT_FALSE(channel->is_for_parent(h(2)));

  channel->publish(on(2, 11));
  EXPECT_TRUE(r.has_changed());
  EXPECT_TRUE(r.wait_changed_for(std::chrono::milliseconds(0)));  // completes at once after a change
  EXPECT_EQ(r.borrow_and_mark_seen()->height, 11u);
  EXPECT_FALSE(r.has_changed());

  // The publication may land before the wait begins or during it. An unmarked change satisfies the
  // wait both ways, so no sleep is needed.
  std::thread writer([&] { channel->publish(on(3, 12)); });
  EXPECT_TRUE(r.wait_changed_for(std::chrono::seconds(30)));
  writer.join();
  EXPECT_EQ(r.borrow_and_mark_seen()->height, 12u);

  channel->close();
  EXPECT_FALSE(r.wait_changed_for(std::chrono::seconds(30)));  // sender gone: no change, no hang
  EXPECT_FALSE(PublishedTemplate().is_for_parent(Hash32{}));
}

// A notifier added through a receiver hears each publication and the close, once however often it was added.
TEST(GetBlockTemplatePublishedTemplate, NotifiersHearPublicationsAndTheClose) {
  auto channel = std::make_shared<PublishedTemplate>();
  PublishedTemplate::Receiver r(channel);
  auto n = std::make_shared<platform::channel::Notifier>();
  r.add_notifier(n);
  r.add_notifier(n);
  channel->publish(on(1, 10));
  // One publication moves the generation by one although the notifier was added twice; a second
  // registration would give 2 here.
  EXPECT_EQ(n->generation(), 1u);
  EXPECT_TRUE(r.has_changed());
  channel->close();
  EXPECT_EQ(n->generation(), 2u);
}

// Given an hour, only a wake ends these waits: the stop, or a publication that the stop does not hide.
TEST(GetBlockTemplatePublishedTemplate, AStopEndsTheWaitAndAPublicationStillWakesIt) {
  constexpr auto kForever = std::chrono::hours(1);
  auto channel = std::make_shared<PublishedTemplate>();
  PublishedTemplate::Receiver r(channel);
  // The stop can come before the wait or in the middle of it, and repeating the race gives both
  // orders a chance. A missed wake would block for the full hour.
  for (int i = 0; i < 100; ++i) {
    std::stop_source source;
    std::thread stopper([&] { source.request_stop(); });
    EXPECT_FALSE(r.wait_changed_for(kForever, source.get_token()));
    stopper.join();
  }
  std::stop_source never;
  std::thread writer([&] { channel->publish(on(4, 13)); });
  EXPECT_TRUE(r.wait_changed_for(kForever, never.get_token()));
  writer.join();
  std::stop_source stopped;
  stopped.request_stop();
  // The earlier wait returned true without marking height 13 as seen, so that change is still
  // pending and wins over a token that is already stopped.
  EXPECT_TRUE(r.wait_changed_for(kForever, stopped.get_token()));  // not yet marked seen
}

TEST(GetBlockTemplatePublishedTemplate, PendingTemplateFollowsTheTip) {
  struct Case {
    const char* name;
    std::optional<Hash32> expected;
    std::optional<Hash32> tip;
    bool already_published;
    bool published;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"tip reached candidate", h(1), h(9), false, true, false},
      {"tip reached, already out", h(1), h(9), true, false, false},
      {"tip unchanged", h(1), h(1), false, false, true},
      {"tip moved elsewhere", h(1), h(2), false, false, false},
      {"no tip, none expected", std::nullopt, std::nullopt, false, false, true},
      {"no tip, one expected", h(1), std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishedTemplate channel;
    if (c.already_published) channel.publish(on(9, 1));
    // The pending template builds on parent 9 and expects the tip in c.expected. Tip 9 empties the
    // slot and publishes height 77, unless a template for parent 9 is already out; tip 1, as
    // expected, keeps it waiting; tip 2 drops it unpublished.
    std::optional<PendingTemplate> slot = PendingTemplate{on(9, 77), c.expected};
    publish_pending_template(slot, c.tip, channel);
    const auto cur = channel.current();
    EXPECT_EQ(cur && cur->height == 77, c.published);
    EXPECT_EQ(slot.has_value(), c.kept);
  }
  std::optional<PendingTemplate> empty;
  PublishedTemplate channel;
  publish_pending_template(empty, h(1), channel);
  EXPECT_EQ(channel.current(), nullptr);
}

}  // namespace
