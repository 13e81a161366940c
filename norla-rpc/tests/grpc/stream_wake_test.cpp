// The stream writer alone, behind a one-method server: it sends its channel's items in order, ends with the
// channel's end or status, and a call that ends while it waits (the client leaving, its deadline, the server
// shutting down) finishes the writer and releases the producer without any item or time slice to wake it.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "indexer/grpc_support.hpp"
#include "proto/indexer.grpc.pb.h"

namespace {

namespace gs = norla_rpc::indexer::grpc_support;
namespace idx = norla_rpc::indexer;
namespace rpc = norla::indexer::rpc;
using Channel = idx::StreamChannel<std::uint32_t>;
using Stream = gs::ChannelStream<rpc::BlockHashAndHeight, std::uint32_t>;

// How the method begins its one call.
enum class Begin { Head, NoHead, Fail };

class TipService final : public rpc::Indexer::WithCallbackMethod_ChainTipChange<rpc::Indexer::Service> {
 public:
  TipService(std::shared_ptr<Channel> channel, Begin begin) : channel_(std::move(channel)), begin_(begin) {}

  grpc::ServerWriteReactor<rpc::BlockHashAndHeight>* ChainTipChange(grpc::CallbackServerContext*,
                                                                   const rpc::Empty*) override {
    auto* stream = Stream::create(
        channel_,
        [](std::uint32_t height) {
          rpc::BlockHashAndHeight m;
          m.set_height(height);
          return m;
        },
        [this] { done_.set_value(); });
    if (begin_ == Begin::Fail) {
      stream->fail(gs::no_task_status());
    } else {
      stream->start(begin_ == Begin::Head);
    }
    return stream;
  }
  std::future<void> done() { return done_.get_future(); }

 private:
  std::shared_ptr<Channel> channel_;
  Begin begin_;
  std::promise<void> done_;
};

struct Served {
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  TipService service;
  std::future<void> done = service.done();
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<rpc::Indexer::Stub> stub;

  explicit Served(Begin begin = Begin::Head) : service(channel, begin) {
    auto built = gs::build_server(norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0), {&service}, "test endpoint");
    if (!built.ok()) throw std::runtime_error(built.error().message);
    server = std::move(built.value().server);
    stub = rpc::Indexer::NewStub(
        grpc::CreateChannel(built.value().local_addr.to_string(), grpc::InsecureChannelCredentials()));
  }
  ~Served() { server->Shutdown(std::chrono::system_clock::now()); }
};

// Waits, as the stream tasks do, until the channel's receiver is closed; the bound only keeps a broken
// writer from hanging the suite.
bool producer_released(Channel& channel) {
  auto wake = std::make_shared<platform::channel::Notifier>();
  channel.notify_receiver_closed(wake);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto seen = wake->generation();
    if (channel.receiver_closed()) return true;
    if (!wake->wait_until(seen, give_up)) return channel.receiver_closed();
  }
}

bool finished(std::future<void>& done) { return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }

TEST(GrpcStreamWake, ACallEndingWhileTheWriterWaitsReleasesTheProducerAndFinishesTheCall) {
  enum class End { ClientCancels, DeadlinePasses, ServerShutsDown };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {
      {"client cancels", End::ClientCancels},
      {"deadline passes", End::DeadlinePasses},
      {"server shuts down", End::ServerShutsDown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served s;
    grpc::ClientContext ctx;
    const auto limit = c.end == End::DeadlinePasses ? std::chrono::seconds(1) : std::chrono::seconds(60);
    ctx.set_deadline(std::chrono::system_clock::now() + limit);
    auto reader = s.stub->ChainTipChange(&ctx, rpc::Empty{});
    if (c.end != End::DeadlinePasses) {
      // The head is out before any item: the writer is set up and now waits for its channel.
      reader->WaitForInitialMetadata();
      ASSERT_EQ(s.channel->send_message(7, std::chrono::seconds(5)), idx::SendResult::Sent);
      rpc::BlockHashAndHeight m;
      ASSERT_TRUE(reader->Read(&m));
      EXPECT_EQ(m.height(), 7u);
    }
    std::thread shutdown;
    if (c.end == End::ClientCancels) ctx.TryCancel();
    if (c.end == End::ServerShutsDown) shutdown = std::thread([&] { s.server->Shutdown(std::chrono::system_clock::now()); });

    ASSERT_TRUE(producer_released(*s.channel));
    EXPECT_EQ(s.channel->send_message(8, std::chrono::seconds(5)), idx::SendResult::Closed);
    EXPECT_TRUE(finished(s.done));
    const auto status = reader->Finish();
    if (shutdown.joinable()) shutdown.join();
    switch (c.end) {
      case End::ClientCancels: EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED); break;
      case End::DeadlinePasses: EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED); break;
      case End::ServerShutsDown: EXPECT_FALSE(status.ok()); break;
    }
  }
}

TEST(GrpcStreamWake, ItemsGoOutInOrderAndTheCallEndsWithItsSource) {
  struct Case {
    const char* name;
    Begin begin;
    std::vector<std::uint32_t> items;
    std::optional<idx::CallStatus> last;  // none: the sender closes
    grpc::StatusCode code;
    std::string message;
  };
  const Case cases[] = {
      {"source ends", Begin::Head, {1, 2, 3}, std::nullopt, grpc::StatusCode::OK, ""},
      {"source fails", Begin::Head, {4, 5}, idx::CallStatus::not_found("block not found"), grpc::StatusCode::NOT_FOUND,
       "block not found"},
      {"refused before any item, no head", Begin::NoHead, {}, idx::CallStatus::invalid_argument("bad range"),
       grpc::StatusCode::INVALID_ARGUMENT, "bad range"},
      {"items without a head first", Begin::NoHead, {9}, std::nullopt, grpc::StatusCode::OK, ""},
      {"no task for the stream", Begin::Fail, {}, std::nullopt, grpc::StatusCode::RESOURCE_EXHAUSTED,
       "no thread left for the stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served s(c.begin);
    // Queued before the call: the writer takes what is there when it starts.
    for (const auto h : c.items) ASSERT_EQ(s.channel->send_message(h, std::chrono::seconds(5)), idx::SendResult::Sent);
    if (c.last) {
      ASSERT_EQ(s.channel->send_status(*c.last), idx::SendResult::Sent);
    }
    s.channel->close_sender();
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    auto reader = s.stub->ChainTipChange(&ctx, rpc::Empty{});
    std::vector<std::uint32_t> got;
    rpc::BlockHashAndHeight m;
    while (reader->Read(&m)) got.push_back(m.height());
    const auto status = reader->Finish();
    EXPECT_EQ(got, c.begin == Begin::Fail ? std::vector<std::uint32_t>{} : c.items);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    EXPECT_TRUE(finished(s.done));
    EXPECT_TRUE(s.channel->receiver_closed());
  }
}

TEST(GrpcStreamWake, EachItemSentToAWaitingWriterGoesOutAsItComes) {
  Served s;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  auto reader = s.stub->ChainTipChange(&ctx, rpc::Empty{});
  reader->WaitForInitialMetadata();
  // Each item is read before the next is sent, so the writer is idle whenever one arrives.
  for (std::uint32_t h = 1; h <= 20; ++h) {
    ASSERT_EQ(s.channel->send_message(h, std::chrono::seconds(5)), idx::SendResult::Sent);
    rpc::BlockHashAndHeight m;
    ASSERT_TRUE(reader->Read(&m));
    EXPECT_EQ(m.height(), h);
  }
  // A producer on another thread, racing the writer's own wake-ups.
  std::thread producer([&] {
    for (std::uint32_t h = 21; h <= 400; ++h)
      if (s.channel->send_message(h, std::chrono::seconds(30)) != idx::SendResult::Sent) return;
    s.channel->close_sender();
  });
  std::uint32_t next = 21;
  rpc::BlockHashAndHeight m;
  while (reader->Read(&m)) {
    EXPECT_EQ(m.height(), next);
    ++next;
  }
  producer.join();
  EXPECT_EQ(next, 401u);
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_TRUE(finished(s.done));
}

}  // namespace
