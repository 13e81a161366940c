// The example configuration: its bytes, its shape, and that it reads back under the strict rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/build_paths/build_paths.hpp"
#include "kirrow_core/config/example_config.hpp"
#include "kirrow_core/config/kirrow_config.hpp"

namespace kirrow_core::config {
namespace example_config_test {

// Splits on line feeds and drops them. Blank lines are kept as empty strings, and the line feed
// that ends the text adds no extra entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(ExampleConfig, BytesMatchTheCommittedExample) {
  // Binary mode prevents any newline translation, so the comparison covers the exact bytes. A
  // deliberate change to a default or to a documentation text has to be made in the committed file
  // as well.
  std::ifstream in(platform::build_paths::source_dir() / "kirrow-core/tests/config/data/example-config.toml", std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream want;
  want << in.rdbuf();
  const std::string got = write_example_config();
  EXPECT_EQ(got, want.str());
  // A second call must give the same text, so the output may not depend on the time, the
  // environment or an unstable order.
  EXPECT_EQ(got, write_example_config());
}

TEST(ExampleConfig, StartsWithTheFixedHeader) {
  const std::string text = write_example_config();
  const std::string header =
      "# Default configuration for Kirrow.\n#\n# This file is generated as an example using Kirrow's current "
      "defaults. It can\n# be used as a skeleton for custom configs.\n#\n# Fields that are required to be set are "
      "uncommented, and set to an example\n# value. Every other field is commented out, and set to the current "
      "default\n# value that Kirrow will use for it (or `UNSET` if the field has no default).\n#\n# Leaving a field "
      "commented out means that Kirrow will always use the latest\n# default value, even if it changes in future. "
      "Uncommenting a field but keeping\n# it set to the current default value means that Kirrow will treat it as "
      "a\n# user-configured value going forward.\n\n";
  // Guards the number used below: if the header text changes, its new length has to replace 667 in
  // each place, or the later offsets point into the wrong text.
  ASSERT_EQ(header.size(), 667u);
  EXPECT_EQ(text.substr(0, 667), header);
  // The backend block follows at once, with no table header before it.
  EXPECT_EQ(text.substr(667, 50), "# The chain backend this wallet installation uses.");
  // In TOML a key after a table header belongs to that table, so top-level keys such as backend
  // have to come before [builder]. If the backend line were missing, find() would return npos and
  // the comparison would fail too.
  EXPECT_LT(text.find("#backend = \"norla\"\n"), text.find("\n[builder]\n"));
}

TEST(ExampleConfig, ReadsBackAsTheDefaults) {
  // Commented lines have no effect on parsing, so only the two live values are read and each other
  // field must come out as its default. Fields shown as UNSET come back empty.
  auto r = parse_kirrow_config(write_example_config());
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const KirrowConfig& c = r.value();
  EXPECT_EQ(c.consensus.network, NetworkType::Main);
  EXPECT_EQ(c.features.as_of_version, kBuildVersion);
  EXPECT_FALSE(c.backend);
  EXPECT_FALSE(c.indexer.read_state_service);
  EXPECT_TRUE(c.rpc.auth.empty());
  EXPECT_FALSE(c.builder.trusted_confirmations);
}

// The documented regtest list, uncommented into the example, makes a regtest configuration that reads.
TEST(ExampleConfig, DocumentedRegtestListReads) {
  std::string text = write_example_config();
  const auto begin = text.find("# regtest_nuparams = [\n");
  ASSERT_NE(begin, std::string::npos);
  const auto end = text.find("# ]\n", begin);
  ASSERT_NE(end, std::string::npos);
  std::string list;
  // The 4 is the length of "# ]\n", so the cut includes the closing bracket line and its line
  // feed.
  std::istringstream in(text.substr(begin, end + 4 - begin));
  // Removes the "# " in front of each line to turn the documentation into live TOML. Every line of
  // the list needs at least two characters: on a bare "#", substr(2) would throw.
  for (std::string l; std::getline(in, l);) list += l.substr(2) + "\n";
  const std::string live = "network = \"main\"\n";
  // The list goes directly after the network line, which keeps it inside the [consensus] table.
  // The network has to become regtest in the same step.
  text.replace(text.find(live), live.size(), "network = \"regtest\"\n" + list);
  auto r = parse_kirrow_config(text);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r.value().consensus.regtest_nuparams.size(), 11u);
  // With require_backup left commented out, the regtest default applies, which is false.
  EXPECT_FALSE(r.value().require_backup());
}

TEST(ExampleConfig, LineShapes) {
  const auto lines = lines_of(write_example_config());
  // Collects the uncommented lines only, so that the two full lists below catch any field or table
  // that becomes live by mistake.
  std::vector<std::string> live_values, headers;
  for (const auto& l : lines) {
    if (l.empty()) continue;
    if (l == "#") continue;
    // No documentation line carries a trailing space, and an empty one is a bare "#".
    EXPECT_NE(l.back(), ' ') << l;
    if (l[0] == '[') {
      headers.push_back(l);
    } else if (l[0] != '#') {
      live_values.push_back(l);
    } else if (l.size() > 1 && l[1] != ' ') {
      // Commented value lines and headers: "#" directly followed by the key.
      EXPECT_TRUE(l.find(" = ") != std::string::npos || l[1] == '[') << l;
    }
  }
  // These are the two required fields. The version is spelled out, so it has to be updated
  // together with the build version.
  EXPECT_EQ(live_values, (std::vector<std::string>{"network = \"main\"", "as_of_version = \"0.1.0-beta.4\""}));
  // Table headers stay live even when all their keys are commented out, and they appear in
  // alphabetical order with each parent before its subtables.
  EXPECT_EQ(headers, (std::vector<std::string>{"[builder]", "[builder.limits]", "[consensus]", "[database]",
                                               "[external]", "[features]", "[features.deprecated]",
                                               "[features.experimental]", "[indexer]", "[keystore]",
                                               "[note_management]", "[rpc]", "[sync]"}));
  const std::string text = write_example_config();
  // These names must not reach the user's file in any form, not even in a comment, since the whole
  // text is searched.
  for (std::string_view never : {"db_path", "datadir =", "loaded_from_file", "other ="})
    EXPECT_EQ(text.find(never), std::string::npos) << never;
  // These two headers are commented out, unlike the ones listed above. A live [[rpc.auth]] would
  // add an entry, while the default is an empty list.
  EXPECT_NE(text.find("\n#[indexer.read_state_service]\n"), std::string::npos);
  EXPECT_NE(text.find("\n#[[rpc.auth]]\n"), std::string::npos);
  // Samples one line of each value form: no default, a boolean, numbers and an empty list. The
  // line feed in each pattern makes sure that nothing follows the value.
  for (std::string_view v : {"#user = UNSET\n", "#password = UNSET\n", "#pwhash = UNSET\n", "#require_backup = true\n",
                             "#timeout = 30\n", "#regtest_nuparams = []\n", "#min_note_value = 1000000\n"})
    EXPECT_NE(text.find(v), std::string::npos) << v;
  // Key texts lose exactly one leading space: the nested list lines keep two of their three.
  EXPECT_NE(text.find("\n# Enable \"legacy `dravod` pool of funds\""), std::string::npos);
  EXPECT_NE(text.find("\n#   spendable funds in the wallet"), std::string::npos);
  // The last field is 21 characters long and is followed by two line feeds, so the text ends with
  // one blank line. That makes the 23 characters compared here.
  EXPECT_EQ(text.substr(text.size() - 23), "#lock_threshold = 100\n\n");
}

}  // namespace example_config_test
}  // namespace kirrow_core::config
