// The config: what it accepts, and that every refusal names file, line and key.
#include <gtest/gtest.h>

#include "config_file.h"
#include "durations.h"

namespace pq640collect {
namespace {

// Parses under the name "fleet.toml" and returns the ConfigError text, or "(accepted)" if parsing
// succeeds, so each refusal can be compared as a whole string. Any other exception propagates and
// fails the test.
std::string ErrorOf(const std::string& text) {
  try {
    ParseConfig(text, "fleet.toml");
  } catch (const ConfigError& error) {
    return error.what();
  }
  return "(accepted)";
}

constexpr const char* kStore = "[store]\nurl = \"sqlite:/var/lib/att.db\"\n";

TEST(ConfigFile, ReadsTheIssueExampleWithItsDefaults) {
  const auto config = ParseConfig(std::string(kStore) +
                                      "[[terminal]]\nname = \"gate-1\"\ntcp = \"127.0.0.1\"\nid = 3\nevery = \"5m\"\n"
                                      "time_zone = \"Europe/Berlin\"\nkeep_on_terminal = \"30d\"\n"
                                      "[[terminal]]\nname = \"door\"\nserial = 3\nbaud_code = 4\n",
                                  "/etc/fleet.toml");
  ASSERT_EQ(config.terminals.size(), 2u);
  const auto& gate = config.terminals[0];
  EXPECT_EQ(*gate.tcp_address, "127.0.0.1");
  EXPECT_EQ(gate.terminal_id, 3);
  // "5m" becomes 300 s, and "30d" becomes 30 × 86400 = 2,592,000 s.
  EXPECT_EQ(gate.every.count(), 300);
  EXPECT_EQ(gate.keep_on_terminal->count(), 30 * 86400);
  EXPECT_EQ(*gate.time_zone, "Europe/Berlin");
  // Keys left out take their defaults: admin_log is on, set_clock is off, and the second terminal
  // has no keep_on_terminal.
  EXPECT_TRUE(gate.admin_log);
  EXPECT_FALSE(gate.set_clock);
  const auto& door = config.terminals[1];
  EXPECT_FALSE(door.tcp_address.has_value());
  EXPECT_EQ(*door.serial_port, 3);
  EXPECT_EQ(door.baud_code, 4);
  EXPECT_FALSE(door.keep_on_terminal.has_value());
  EXPECT_EQ(config.store_url, "sqlite:/var/lib/att.db");
}

TEST(ConfigFile, EnrolmentsAreOffUnlessManagedAndGroupsDefaultToAll) {
  const auto config = ParseConfig(std::string(kStore) +
                                      "[collector]\nenrolment_every = \"2m\"\n"
                                      "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n"
                                      "[[terminal]]\nname = \"b\"\ntcp = \"127.0.0.2\"\nenrolments = \"managed\"\n"
                                      "[[terminal]]\nname = \"c\"\ntcp = \"127.0.0.3\"\nenrolments = \"managed\"\n"
                                      "groups = [\"hq\", \"warehouse\"]\n",
                                  "/etc/fleet.toml");
  // "2m" gives 120 s. Without a [collector] table, the default is 600 s, as checked just below.
  EXPECT_EQ(config.enrolment_every.count(), 120);
  EXPECT_FALSE(config.terminals[0].enrolments_managed);
  EXPECT_TRUE(config.terminals[1].enrolments_managed);
  // A managed terminal that names no groups gets the single group "all".
  EXPECT_EQ(config.terminals[1].groups, std::vector<std::string>{"all"});
  EXPECT_EQ(config.terminals[2].groups, (std::vector<std::string>{"hq", "warehouse"}));
  EXPECT_EQ(ParseConfig(std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n", "f.toml")
                .enrolment_every.count(),
            600);

  const std::string terminal = std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n";
  EXPECT_EQ(ErrorOf(terminal + "enrolments = \"on\"\n"),
            "fleet.toml:6: terminal \"a\".enrolments: must be \"off\" or \"managed\"");
  EXPECT_EQ(ErrorOf(terminal + "enrolments = \"managed\"\ngroups = [\"hq\", 3]\n"),
            "fleet.toml:7: terminal \"a\".groups: must be a list of names such as [\"hq\", \"warehouse\"]");
  // An empty list is refused with the same message as a list holding a number.
  EXPECT_EQ(ErrorOf(terminal + "enrolments = \"managed\"\ngroups = []\n"),
            "fleet.toml:7: terminal \"a\".groups: must be a list of names such as [\"hq\", \"warehouse\"]");
  // groups is refused without enrolments = "managed", even when the list itself is valid.
  EXPECT_EQ(ErrorOf(terminal + "groups = [\"hq\"]\n"),
            "fleet.toml:6: terminal \"a\".groups: only means something with enrolments = \"managed\"");
  EXPECT_EQ(ErrorOf(terminal + "enrolment = \"managed\"\n"),
            "fleet.toml:6: terminal \"a\".enrolment: unknown key; did you mean \"enrolments\"?");
  // These names are refused on the name line, 4. The message points at terminal[0] by index, not
  // by name.
  for (const char* name : {"directory", "gate-1,gate-2"}) {
    EXPECT_EQ(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"" + name + "\"\ntcp = \"127.0.0.1\"\n"),
              "fleet.toml:4: terminal[0].name: must not be \"directory\" or contain a comma (the enrolment "
              "directory's records use both)");
  }
}

TEST(ConfigFile, RelativeDatabaseLivesBesideTheConfig) {
  const auto config = ParseConfig("[store]\nurl = \"sqlite:data/att.db\"\n[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n",
                                  "/etc/pq640/fleet.toml");
  // A relative sqlite path is resolved against the config file's directory: "data/att.db" beside
  // /etc/pq640/fleet.toml becomes /etc/pq640/data/att.db.
  EXPECT_EQ(config.store_url, "sqlite:/etc/pq640/data/att.db");
}

TEST(ConfigFile, RefusalsNameFileLineAndKey) {
  EXPECT_EQ(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\nevery = \"5 min\"\n"),
            "fleet.toml:6: terminal \"a\".every: must be a duration such as \"90s\", \"5m\", \"12h\" or \"30d\", "
            "above zero");
  EXPECT_EQ(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\nevry = \"5m\"\n"),
            "fleet.toml:6: terminal \"a\".evry: unknown key; did you mean \"every\"?");
  // The id must fit 0 to 255, so 256 is refused.
  EXPECT_EQ(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\nid = 256\n"),
            "fleet.toml:6: terminal \"a\".id: must be an integer from 0 to 255");
  EXPECT_EQ(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n"
                                          "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.2\"\n"),
            "fleet.toml:6: terminal \"a\".name: the name is used twice");
  EXPECT_EQ(ErrorOf("[store]\nurl = \"mysql://x\"\n[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n"),
            "fleet.toml:2: store.url: must be \"sqlite:FILE\" or \"postgresql://...\"");
  EXPECT_EQ(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\ntime_zone = \"Mars/Olympus\"\n"),
            "fleet.toml:6: terminal \"a\".time_zone: unknown time zone \"Mars/Olympus\"");
  // A TOML syntax error carries the parser's own line.
  EXPECT_EQ(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\nx").rfind("fleet.toml:4: ", 0), 0u);
}

TEST(ConfigFile, ATerminalNeedsAnExplicitLinkNeverTheLibraryDefault) {
  // A missing or doubled link is reported on the table's header line, 3, under the key tcp.
  EXPECT_EQ(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\"\nid = 1\n"),
            "fleet.toml:3: terminal \"a\".tcp: give exactly one of tcp = \"ADDRESS\" or serial = PORT");
  EXPECT_EQ(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\nserial = 1\n"),
            "fleet.toml:3: terminal \"a\".tcp: give exactly one of tcp = \"ADDRESS\" or serial = PORT");
  for (const char* bad : {"127.1", "localhost", "0.0.0.0", "127.0.0.256", " 127.0.0.1", "127.0.0.1.5"}) {
    EXPECT_NE(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"" + bad + "\"\n")
                  .find("must be an IPv4 address"),
              std::string::npos)
        << bad;
  }
  EXPECT_EQ(ErrorOf(std::string(kStore)), "fleet.toml:1: terminal: at least one [[terminal]] table is required");
}

TEST(ConfigFile, QueryTemplateForATerminalWithItsOwnLayout) {
  const auto config = ParseConfig(std::string(kStore) +
                                      "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n"
                                      "query_template = \"05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff\"\n"
                                      "query_from_offset = 2\nquery_to_offset = 8\n",
                                  "fleet.toml");
  const auto& query = *config.terminals[0].query_template;
  // The spaced hex text is read as bytes: the first, 05, is 5, and the last, ff, is 255.
  EXPECT_EQ(query.bytes[0], 5);
  EXPECT_EQ(query.bytes[17], 0xff);
  EXPECT_EQ(query.from_offset, 2u);
  EXPECT_EQ(query.to_offset, 8u);
  // "0500" is only 2 bytes, so it is refused for its length.
  EXPECT_NE(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n"
                                          "query_template = \"0500\"\n")
                .find("terminal \"a\".query_template: must be 18 bytes"),
            std::string::npos);
  // The 36 unspaced digits are expected to pass as 18 bytes and reach the offset check. From 1 and
  // to 4 then overlap, while 2 and 8 above are accepted.
  EXPECT_NE(ErrorOf(std::string(kStore) + "[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n"
                                          "query_template = \"000000000000000000000000000000000000\"\n"
                                          "query_from_offset = 1\nquery_to_offset = 4\n")
                .find("the two times must not overlap"),
            std::string::npos);
}

TEST(Durations, WholeNumberAndUnitOnly) {
  EXPECT_EQ(ParseDuration("90s")->count(), 90);
  EXPECT_EQ(ParseDuration("5m")->count(), 300);
  EXPECT_EQ(ParseDuration("12h")->count(), 43200);
  EXPECT_EQ(ParseDuration("30d")->count(), 2592000);
  // Zero is a valid duration here; it is the config's every that must be above zero.
  EXPECT_EQ(ParseDuration("0s")->count(), 0);
  // Refused inputs: empty, no unit, no number, a sign, a space, a fraction, an unknown unit, and
  // 99999d.
  for (const char* bad : {"", "5", "m", "-5m", "5 m", "1.5h", "5w", "99999d"}) {
    EXPECT_FALSE(ParseDuration(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace pq640collect
