/*
 * Drives the Fluent loader from text held in memory: a reader callback maps resource paths to
 * strings, and a log callback collects messages in a vector owned by the test. The tests format
 * messages with and without isolation marks, walk the language order down to the en-US fallback,
 * and check how numbers are printed. The loader logs through a pointer, so the vector must outlive
 * it, and it is cleared before a lookup whose messages are counted.
 */
#include "platform/fluent.hpp"

#include <gtest/gtest.h>

using namespace platform;

namespace {
const char* kFtl = R"(# Comment at the top
## Group comment

-brand = Brelm
-tool = { "quoted" }
plain = Just text
with-term = Welcome to { -brand }.
with-var = Hello, { $name }!
only-var = { $name }
with-number = Takes { $n } seconds.
with-ref = See: { plain }
literal = Open { "{" } and close.
multi =
    First line
    second line
    .attr = ignored
missing-var = Value { $absent } here
bad = { $unclosed
dup = one
dup = two
)";

// A null log discards the messages. Returning nullopt for a path stands for a missing file, which
// is how loading "de" fails below.
FluentLoader make_loader(std::vector<std::string>* log) {
  FluentLoader l("app", "en-US", [](std::string_view path) -> std::optional<std::string> {
    if (path == "en-US/app.ftl") return std::string(kFtl);
    if (path == "fr/app.ftl") return std::string("with-var = Bonjour { $name }\n");
    return std::nullopt;
  }, [log](std::string_view m) { if (log) log->emplace_back(m); });
  return l;
}
const std::string FSI = "\xE2\x81\xA8", PDI = "\xE2\x81\xA9";
}  // namespace

TEST(Fluent, MessagesTermsVariablesAndIsolation) {
  std::vector<std::string> log;
  auto l = make_loader(&log);
  ASSERT_TRUE(l.load_languages({"en-US"}));
  FluentArgs args{{"name", "Ann"}, {"n", 16}};
  struct Case { const char* id; std::string want; };
  const Case cases[] = {
      {"plain", "Just text"},
      {"with-term", "Welcome to Brelm."},                 // terms are not isolated
      {"with-var", "Hello, " + FSI + "Ann" + PDI + "!"},  // variables are
      {"only-var", "Ann"},                                // a lone placeable is not
      {"with-number", "Takes " + FSI + "16" + PDI + " seconds."},
      {"with-ref", "See: Just text"},
      {"literal", "Open { and close."},
      {"multi", "First line\nsecond line"},
      {"dup", "one"},
  };
  for (const auto& c : cases) EXPECT_EQ(l.get_args(c.id, &args), c.want) << c.id;
  EXPECT_TRUE(log.size() >= 2u);  // the bad entry and the duplicate were reported while loading
  log.clear();
  // An unresolved variable keeps its source form inside the isolation marks and costs one log
  // message.
  EXPECT_EQ(l.get_args("missing-var", &args), "Value " + FSI + "{$absent}" + PDI + " here");
  EXPECT_EQ(log.size(), 1u);
  l.set_use_isolating(false);
  EXPECT_EQ(l.get_args("with-var", &args), "Hello, Ann!");
}

TEST(Fluent, FallbackAndMissingId) {
  std::vector<std::string> log;
  auto l = make_loader(&log);
  // The French resource holds with-var alone, so "plain" can come only from the fallback named in
  // the constructor.
  EXPECT_TRUE(l.load_languages({"fr"}));
  FluentArgs args{{"name", "Ann"}};
  l.set_use_isolating(false);
  EXPECT_EQ(l.get_args("with-var", &args), "Bonjour Ann");  // first language wins
  EXPECT_EQ(l.get("plain"), "Just text");                   // then the fallback
  log.clear();
  EXPECT_EQ(l.get("no-such-id"), "No localization for id: \"no-such-id\"");
  EXPECT_EQ(log.size(), 1u);
  EXPECT_FALSE(l.load_languages({"de"}));  // missing file: the fallback alone
  // The failed load also drops "fr", which was loaded before.
  EXPECT_EQ(l.current_languages(), std::vector<std::string>{"en-US"});
}

TEST(Fluent, NumberFormatting) {
  EXPECT_EQ(fluent_format_number(16), "16");
  EXPECT_EQ(fluent_format_number(-3), "-3");
  EXPECT_EQ(fluent_format_number(2.5), "2.5");
}
