// What the program says when a user gets something wrong: the exit status,
// the "pq640-collect: " prefix on every line, and the words that say what to
// do (the option, the rule and its range, the nearest valid name, the OS's
// reason).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "collector_process.h"
#include "sim_fleet.h"
#include "store.h"

namespace pq640collect {
namespace {

using namespace testing;

// A config naming two terminals (never contacted) and an empty store.
class CollectorMessages : public ::testing::Test {
 protected:
  // The store is created and migrated here, so the commands below get past the "there is no
  // database" refusal to the checks under test. The terminals are never contacted.
  void SetUp() override {
    config_ = dir_.Write("c.toml", "[store]\nurl = \"sqlite:att.db\"\n"
                                   "[[terminal]]\nname = \"gate-1\"\ntcp = \"127.55.200.1\"\n"
                                   "[[terminal]]\nname = \"gate-2\"\ntcp = \"127.55.200.2\"\n");
    OpenStore("sqlite:" + dir_.path() + "/att.db", StoreAccess::kCreate)->Migrate();
  }

  // Runs the program and checks the status and that every line is its own.
  std::string Expect(int status, std::vector<std::string> arguments) {
    // Each run is bounded at 30 seconds, so a command that hangs fails the test instead of
    // stopping it.
    const Finished run = RunCollector(arguments, dir_.path(), std::chrono::seconds(30));
    EXPECT_EQ(run.status, status) << run.output;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      // rfind with position 0 only matches at the start, so this is a starts-with test on every
      // line, including the last one without a newline.
      EXPECT_EQ(line.rfind("pq640-collect: ", 0), 0u) << "a line without the prefix: " << line;
    }
    // Without this check, empty output would pass the loop above, which then checks no lines.
    EXPECT_FALSE(run.output.empty());
    return run.output;
  }

  ScratchDirectory dir_;
  std::string config_;
};

// The checked words give the option, what its values are and the rejected text. A run of twenty
// digits, such as a 64-bit limit written out, must not appear.
TEST_F(CollectorMessages, InvalidNumbersNameTheOptionAndTheRangeInWords) {
  std::string out = Expect(2, {"export", "--after", "abc", "--config", config_});
  EXPECT_NE(out.find("--after"), std::string::npos) << out;
  EXPECT_NE(out.find("sequence numbers"), std::string::npos) << out;
  EXPECT_NE(out.find("whole numbers from 0 up, got \"abc\""), std::string::npos) << out;
  EXPECT_FALSE(std::regex_search(out, std::regex("[0-9]{20}"))) << "a range in digits: " << out;
  // A negative number also exits 2; only the status and the prefix are checked here.
  Expect(2, {"export", "--after", "-1", "--config", config_});

  // Zero workers is just below the 1..1024 range the message states.
  out = Expect(2, {"run", "--once", "--workers", "0", "--config", config_});
  EXPECT_NE(out.find("--workers"), std::string::npos) << out;
  EXPECT_NE(out.find("worker counts are 1..1024, got 0"), std::string::npos) << out;
}

// A name far from every known one gets the list of known names. The near miss "gate9" gets a
// suggestion instead.
TEST_F(CollectorMessages, AnUnknownTerminalIsAnErrorNamingTheKnownOnes) {
  std::string out = Expect(2, {"export", "--terminal", "gate-9", "--config", config_});
  EXPECT_NE(out.find("no terminal \"gate-9\""), std::string::npos) << out;
  EXPECT_NE(out.find("the known terminals are: gate-1, gate-2"), std::string::npos) << out;

  out = Expect(2, {"resync", "--terminal", "gate9", "--from", "2026-01-01", "--config", config_});
  EXPECT_NE(out.find("did you mean \"gate-1\"?"), std::string::npos) << out;

  // A known terminal with an empty store is not an error: export succeeds with status 0.
  const Finished known = RunCollector({"export", "--terminal", "gate-2", "--config", config_}, dir_.path());
  EXPECT_EQ(known.status, 0) << known.output;
}

// A well-formed date that cannot exist gets the specific rule it breaks and never the "wants" form
// message. February has 28 days in 2026 but 29 in 2024, and hour 24 and the year 2100 fall outside
// their ranges.
TEST_F(CollectorMessages, AnImpossibleDateIsNotAWrongForm) {
  std::string out = Expect(2, {"export", "--since", "2026-02-30", "--config", config_});
  EXPECT_NE(out.find("--since: \"2026-02-30\" is an impossible date: February 2026 has 28 days"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("wants"), std::string::npos) << out;
  out = Expect(2, {"export", "--until", "2026-01-01 24:00:00", "--config", config_});
  EXPECT_NE(out.find("impossible date: hours are 00..23"), std::string::npos) << out;
  out = Expect(2, {"export", "--since", "2100-01-01", "--config", config_});
  EXPECT_NE(out.find("the years 2000..2099"), std::string::npos) << out;

  // Only a text that does not have the form gets the message giving the two accepted forms.
  out = Expect(2, {"export", "--since", "26-2-3", "--config", config_});
  EXPECT_NE(out.find("--since: wants \"YYYY-MM-DD\" or \"YYYY-MM-DD hh:mm:ss\", got \"26-2-3\""), std::string::npos)
      << out;
  out = Expect(2, {"resync", "--terminal", "gate-1", "--from", "2024-02-30", "--config", config_});
  EXPECT_NE(out.find("--from: \"2024-02-30\" is an impossible date: February 2024 has 29 days"), std::string::npos)
      << out;
}

TEST_F(CollectorMessages, AConfigThatCannotBeReadGivesTheSystemsReason) {
  std::string out = Expect(2, {"status", "--config", dir_.path() + "/missing.toml"});
  // The OS's own wording for a missing file follows the path.
  EXPECT_NE(out.find("missing.toml: cannot be read: No such file or directory"), std::string::npos) << out;
}

// Both a misspelt command and a misspelt config key get the nearest valid name, and the command
// error also lists every command.
TEST_F(CollectorMessages, MisspeltCommandsAndKeysGetTheNearestOne) {
  std::string out = Expect(2, {"expor", "--config", config_});
  EXPECT_NE(out.find("unknown command \"expor\"; did you mean \"export\"?"), std::string::npos) << out;
  EXPECT_NE(out.find("the commands are: "), std::string::npos) << out;

  const std::string typo = dir_.Write("typo.toml", "[store]\nurl = \"sqlite:att.db\"\n"
                                                   "[[terminal]]\nname = \"gate-1\"\ntcp = \"127.55.200.1\"\n"
                                                   "evry = \"5m\"\n");
  out = Expect(2, {"status", "--config", typo});
  EXPECT_NE(out.find("evry: unknown key; did you mean \"every\"?"), std::string::npos) << out;
}

}  // namespace
}  // namespace pq640collect
