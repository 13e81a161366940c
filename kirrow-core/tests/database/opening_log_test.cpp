// What the opening logs: a new file is created, an existing one checked and migrated.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/log.hpp"
#include "support.hpp"

namespace kirrow_core::database {
namespace opening_log_test {

// Collects the messages logged under the database component's target while a test opens the same
// wallet file twice. Taking the messages also empties the list, so each batch belongs to one
// opening. A mutex guards the list between the logging side and the test.
class Capture final : public platform::log::Subscriber {
 public:
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    if (e.target != "kirrow_core::components::database") return;
    std::lock_guard l(m_);
    messages_.emplace_back(e.message);
  }
  std::vector<std::string> take() {
    std::lock_guard l(m_);
    return std::exchange(messages_, {});
  }

 private:
  std::mutex m_;
  std::vector<std::string> messages_;
};

TEST(WalletDatabaseOpening, LogsCreationThenMigrationOfAnExistingFile) {
  auto capture = std::make_shared<Capture>();
  platform::log::set_subscriber(capture);
  testing::TempDir dir;
  const auto s = testing::settings_for(testing::Profile::Regtest, dir.path());
  const bool first = open_wallet_database(s).ok();
  const auto created = capture->take();
  const bool second = open_wallet_database(s).ok();
  const auto reopened = capture->take();
  // The subscriber is global, so it is removed before the assertions: a failed ASSERT returns at
  // once and would leave the capture installed for later tests.
  platform::log::set_subscriber(nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(created, std::vector<std::string>{"Creating empty database"});
  EXPECT_EQ(reopened, std::vector<std::string>{"Applying latest database migrations"});
}

}  // namespace opening_log_test
}  // namespace kirrow_core::database
