// README.md and docs/ROUTES.md against the code: the routes, the local topics and their
// keys, the terminal actions of terminals.cmd and the paths they name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/testsupport.h"
#include "vodaderav/events/local_topic.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/work/localmsg/localmsg.h"

namespace vdr {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

std::string Read(const std::string& rel) {
  std::ifstream in(testkit::SourceDir() + "/" + rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text of a "## <title>" section, up to the next one.
std::string Section(const std::string& doc, const std::string& title) {
  const auto at = doc.find("\n## " + title + "\n");
  if (at == std::string::npos) return "";
  const auto end = doc.find("\n## ", at + 1);
  return doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Every match of the regex's first group.
Names Matches(const std::string& text, const std::string& pattern) {
  Names out;
  const std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.insert((*it)[1].str());
  return out;
}

std::string Rows(const routers::Engine& e) {
  std::string out;
  for (const auto& row : e.Rows()) out += "| `" + row.method + "` | `" + row.pattern + "` |\n";
  return out;
}

// docs/ROUTES.md lists exactly the REST port's routes; its test-mode table exactly the
// document's routes.
TEST(Docs, RoutesListEveryRouteOfTheRestPort) {
  const std::string doc = Read("docs/ROUTES.md");
  const auto listed = [&](const std::string& title) {
    return Matches(Section(doc, title), R"(\n\| `([A-Z]+` \| `[^`]+)` \|)");
  };
  (void)routers::InitRouter(false);
  Names served;
  for (const auto& row : routers::Api().Rows()) served.insert(row.method + "` | `" + row.pattern);
  EXPECT_EQ(listed("Routes"), served) << "the table as the router has it:\n" << Rows(routers::Api());
  routers::Engine docs;
  routers::RegisterDocs(docs);
  Names test_mode;
  for (const auto& row : docs.Rows()) test_mode.insert(row.method + "` | `" + row.pattern);
  EXPECT_EQ(listed("In test mode"), test_mode) << Rows(docs);
  EXPECT_NE(Read("README.md").find("`docs/ROUTES.md`"), std::string::npos);
}

// The topics README names are the ones the service publishes on, with the keys its
// messages carry, and the web console subscribes to its own.
TEST(Docs, ReadmeNamesTheLocalTopicsWithTheirKeys) {
  const std::string section = Section(Read("README.md"), "REST routes and local topics");
  ASSERT_FALSE(section.empty());
  const Names topics = Matches(section, R"(\n\| `([a-z]+/[a-z/]+)` \|)");
  EXPECT_EQ(topics, (Names{events::kUsbCanMsgTopic, localmsg::kQelServiceTopic}));
  const auto keys_of = [](const std::string& json) {
    const auto parsed = nlohmann::ordered_json::parse(json);
    std::string out = "{";
    for (auto it = parsed.begin(); it != parsed.end(); ++it) out += (out.size() > 1 ? ",\"" : "\"") + it.key() + "\"";
    return out + "}";
  };
  EXPECT_NE(section.find("`" + keys_of(events::UsbCanMsgText(0, "x")) + "`"), std::string::npos) << keys_of(events::UsbCanMsgText(0, "x"));
  EXPECT_NE(section.find("`" + keys_of(localmsg::QelServiceMsgJSON({})) + "`"), std::string::npos)
      << keys_of(localmsg::QelServiceMsgJSON({}));
  EXPECT_NE(Read("vodaderav/web/console.js").find(std::string("'") + events::kUsbCanMsgTopic + "'"), std::string::npos);
}

// The actions README lists for terminals.cmd are the ones the gateway simulator reads.
TEST(Docs, ReadmeListsTheTerminalActionsTheSimulatorReads) {
  const std::string readme = Read("README.md");
  const auto from = readme.find("Each line of terminals.cmd is one action");
  ASSERT_NE(from, std::string::npos);
  const std::string block = readme.substr(from, readme.find("\nRun the tests", from) - from);
  const Names listed = Matches(block, R"(\n    ([a-z]+) )");
  const Names read = Matches(Read("tools/gatewaysim/main.cpp"), R"#(cmd == "([a-z]+)")#");
  EXPECT_EQ(listed, read);
}

// The paths README names exist: the built programs in this build, the rest in the source
// tree; the Layout names every top-level folder and every tool.
TEST(Docs, ReadmePathsExistAndTheLayoutIsComplete) {
  const std::string readme = Read("README.md");
  const std::string what = Section(readme, "What you get");
  ASSERT_FALSE(what.empty());
  Names built = Matches(what, R"((?:^|[\s`])build/([a-z/]+[a-z]))");
  EXPECT_TRUE(built.count("vodaderav/vodaderav"));
  for (const auto& rel : built) EXPECT_TRUE(fs::is_regular_file(testkit::BinaryDir() + "/" + rel)) << "build/" << rel;
  for (const auto& rel : Matches(what, R"((?:^|[\s`])((?:packaging|vodaderav|tools|scripts|docs)/[A-Za-z_./-]+[a-z]))"))
    EXPECT_TRUE(fs::exists(testkit::SourceDir() + "/" + rel)) << rel;
  for (const std::string rel : {"docs/ROUTES.md", "packaging/vodaderav.service", "packaging/restart.sh"})
    EXPECT_NE(readme.find("`" + rel + "`"), std::string::npos) << rel;

  const std::string layout = Section(readme, "Layout");
  ASSERT_FALSE(layout.empty());
  const Names top = Matches(layout, R"(\n    ([a-z]+)/ )");
  Names folders;
  for (const auto& e : fs::directory_iterator(testkit::SourceDir())) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name[0] != '.' && !name.starts_with("build")) folders.insert(name);
  }
  EXPECT_EQ(top, folders);
  const Names tools = Matches(layout, R"(\n      ([a-z]+)/ )");
  Names tool_folders;
  for (const auto& e : fs::directory_iterator(testkit::SourceDir() + "/tools"))
    if (e.is_directory()) tool_folders.insert(e.path().filename().string());
  EXPECT_EQ(tools, tool_folders);
  for (const auto& rel : Matches(layout, R"((?:^|\s)((?:qellib|vodaderav|tests|tools)/[a-z0-9]+))"))
    EXPECT_TRUE(fs::exists(testkit::SourceDir() + "/" + rel)) << rel;
}

}  // namespace
}  // namespace vdr
