// Delivery's parts on their own: the [[sink]] config and its refusals, the
// secret file's checks, log types, the employees CSV, punch ids and times,
// and the back-off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <sstream>

#include "config_file.h"
#include "delivery_commands.h"
#include "punch_payload.h"
#include "sim_fleet.h"
#include "sink_delivery.h"

namespace pq640collect {
namespace {

// gate-1 has a time zone and an in_out map, while door has only a fixed log_type. The tests rely
// on this difference.
constexpr const char* kBase =
    "[store]\nurl = \"sqlite:att.db\"\n"
    "[[terminal]]\nname = \"gate-1\"\ntcp = \"127.0.0.1\"\ntime_zone = \"Europe/Berlin\"\n"
    "in_out = { 0 = \"IN\", 1 = \"OUT\" }\n"
    "[[terminal]]\nname = \"door\"\ntcp = \"127.0.0.2\"\nlog_type = \"IN\"\n";

// Returns the error text, or "(accepted)" when parsing succeeds, so a failed expectation shows
// which happened. The config path fixes the message prefix and the directory used for relative
// paths.
std::string ErrorOf(const std::string& text) {
  try {
    ParseConfig(text, "/etc/pq640/fleet.toml");
  } catch (const ConfigError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(SinkConfig, ReadsSinksWithTheirDefaultsAndPathsBesideTheConfig) {
  const auto config = ParseConfig(std::string(kBase) +
                                      "[[sink]]\nname = \"hr\"\nkind = \"webhook\"\nurl = \"http://127.0.0.1:8080/p\"\n"
                                      "secret_file = \"hr.secret\"\nterminals = [\"door\"]\nbatch = 50\n"
                                      "[[sink]]\nname = \"erp\"\nkind = \"erpnext\"\nurl = \"https://erp.example\"\n"
                                      "secret_file = \"/etc/erp.key\"\nunmapped = \"park\"\ntime_zone = \"Asia/Kolkata\"\n"
                                      "terminals = [\"gate-1\"]\n",
                                  "/etc/pq640/fleet.toml");
  ASSERT_EQ(config.sinks.size(), 2u);
  const auto& hr = config.sinks[0];
  // A relative secret path is resolved beside the config file. An absolute path would be kept as
  // it is.
  EXPECT_EQ(hr.secret_file, "/etc/pq640/hr.secret");
  EXPECT_EQ(hr.terminals, std::vector<std::string>{"door"});
  EXPECT_EQ(hr.batch, 50u);
  EXPECT_FALSE(hr.park_unmapped);
  EXPECT_EQ(hr.max_delivery_lag.count(), 900);
  EXPECT_EQ(hr.retry.count(), 2);
  const auto& erp = config.sinks[1];
  EXPECT_EQ(erp.kind, SinkKind::kErpnext);
  EXPECT_EQ(erp.method, kErpnextMethod);
  // unmapped = "park" turns parking on. The hr sink left it out and kept the default of off.
  EXPECT_TRUE(erp.park_unmapped);
  EXPECT_EQ(config.terminals[0].in_out.at(1), "OUT");
  EXPECT_EQ(*config.terminals[1].log_type, "IN");

  const auto all = ParseConfig(std::string(kBase) + "[[sink]]\nname = \"hr\"\nkind = \"webhook\"\n"
                                                    "url = \"http://127.0.0.1/\"\nsecret_file = \"s\"\n",
                               "/etc/pq640/fleet.toml");
  // Without a terminals list, a sink takes every configured terminal in config order.
  EXPECT_EQ(all.sinks[0].terminals, (std::vector<std::string>{"gate-1", "door"}));
}

TEST(SinkConfig, RefusalsNameTheSinkAndKey) {
  const std::string sink = std::string(kBase) + "[[sink]]\nname = \"hr\"\nkind = \"webhook\"\nsecret_file = \"s\"\n";
  // Each refusal gives the config path and position, then the sink or terminal name and the key at
  // fault.
  EXPECT_EQ(ErrorOf(sink + "url = \"ftp://x\"\n"),
            "/etc/pq640/fleet.toml:12: sink \"hr\".url: must be an http:// or https:// URL");
  EXPECT_EQ(ErrorOf(sink + "url = \"http://127.0.0.1/\"\nterminals = [\"gate-9\"]\n"),
            "/etc/pq640/fleet.toml:17: sink \"hr\".terminals: names a terminal that is not configured");
  EXPECT_EQ(ErrorOf(sink + "url = \"http://127.0.0.1/\"\nverify = false\n"),
            "/etc/pq640/fleet.toml:17: sink \"hr\".verify: unknown key");
  EXPECT_EQ(ErrorOf(std::string(kBase) + "[[sink]]\nname = \"erp\"\nkind = \"erpnext\"\nurl = \"http://127.0.0.1\"\n"
                                         "secret_file = \"s\"\ntime_zone = \"Europe/Berlin\"\n"),
            "/etc/pq640/fleet.toml:17: sink \"erp\".time_zone: terminal \"door\" has no time_zone; this sink sends "
            "times in Europe/Berlin and needs each of its terminals' zones");
  EXPECT_EQ(ErrorOf(std::string(kBase) + "[[sink]]\nname = \"erp\"\nkind = \"erpnext\"\nurl = \"http://127.0.0.1\"\n"
                                         "secret_file = \"s\"\nbatch = 10\n"),
            "/etc/pq640/fleet.toml:17: sink \"erp\".batch: an erpnext sink takes one punch per request");
  EXPECT_EQ(ErrorOf("[store]\nurl = \"sqlite:a.db\"\n[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n"
                    "in_out = { 0 = \"ENTRY\" }\n"),
            "/etc/pq640/fleet.toml:6: terminal \"a\".in_out.0: must be \"IN\" or \"OUT\"");
  EXPECT_EQ(ErrorOf("[store]\nurl = \"sqlite:a.db\"\n[[terminal]]\nname = \"a\"\ntcp = \"127.0.0.1\"\n"
                    "log_type = \"IN\"\nin_out = { 0 = \"IN\" }\n"),
            "/etc/pq640/fleet.toml:7: terminal \"a\".in_out: give in_out or log_type, not both");
}

TEST(SinkConfig, ASecretOpenToOthersIsRefusedAndNeverPrinted) {
  testing::ScratchDirectory dir;
  SinkConfig sink;
  sink.name = "hr";
  sink.secret_file = dir.Write("hr.secret", "very-secret-key\n");
  // Mode 0644 lets others read the file, so ReadSecret must refuse it. The message may name the
  // mode but must not contain the secret.
  chmod(sink.secret_file.c_str(), 0644);
  try {
    ReadSecret(sink);
    FAIL() << "a secret readable by others was accepted";
  } catch (const ConfigError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("can be read by others (mode 0644)"), std::string::npos) << message;
    EXPECT_EQ(message.find("very-secret"), std::string::npos) << message;
  }
  chmod(sink.secret_file.c_str(), 0600);
  // The trailing newline is dropped from the secret.
  EXPECT_EQ(ReadSecret(sink), "very-secret-key");
  sink.kind = SinkKind::kErpnext;
  try {
    // An erpnext secret needs the key:secret form. The refusal also must not echo the file's
    // contents.
    ReadSecret(sink);
    FAIL() << "an erpnext secret without key:secret was accepted";
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()).find("very-secret"), std::string::npos);
  }
  sink.secret_file = dir.path() + "/missing";
  EXPECT_THROW(ReadSecret(sink), ConfigError);
}

TEST(SinkPayload, IdsTimesAndLogTypesAreStable) {
  Punch punch;
  punch.terminal = "gate-1";
  punch.terminal_uid = "00aa11bb22cc33dd";
  punch.local_time = "2026-03-29 03:30:00";
  punch.utc_time = "2026-03-29 01:30:00";
  punch.fields.user_id = 42;
  punch.fields.in_out = 1;
  punch.raw[0] = 0x1a;
  punch.twin = 2;
  punch.seq = 7;
  // The id is the terminal uid, the raw bytes in hex (16 bytes, hence 32 digits), and twin. seq
  // does not appear in it.
  EXPECT_EQ(PunchId(punch), "00aa11bb22cc33dd-1a000000000000000000000000000000-2");
  // The offset is local minus UTC: 03:30 minus 01:30 gives +02:00, and below, 07:00 minus 12:30
  // gives -05:30. With no UTC time, no offset is written.
  EXPECT_EQ(IsoLocalTime(punch), "2026-03-29T03:30:00+02:00");
  EXPECT_EQ(*IsoUtcTime(punch), "2026-03-29T01:30:00Z");
  punch.local_time = "2026-01-10 07:00:00";
  punch.utc_time = "2026-01-10 12:30:00";
  EXPECT_EQ(IsoLocalTime(punch), "2026-01-10T07:00:00-05:30");
  punch.utc_time.reset();
  EXPECT_EQ(IsoLocalTime(punch), "2026-01-10T07:00:00");
  // With no employee set, the user id is used in decimal.
  EXPECT_EQ(EmployeeOf(punch), "42");
  punch.employee = "HR-EMP-0042";
  EXPECT_EQ(EmployeeOf(punch), "HR-EMP-0042");

  TerminalConfig terminal;
  EXPECT_FALSE(LogType(&terminal, punch).has_value());
  terminal.in_out = {{0, "IN"}, {1, "OUT"}};
  // in_out 1 maps to "OUT" here. Once the map is cleared, the terminal's fixed log_type applies.
  EXPECT_EQ(*LogType(&terminal, punch), "OUT");
  terminal.in_out.clear();
  terminal.log_type = "IN";
  EXPECT_EQ(*LogType(&terminal, punch), "IN");
  EXPECT_EQ(UtcToZone("2026-07-01 10:00:00", "Asia/Kolkata"), "2026-07-01 15:30:00");
  punch.utc_time = "2026-07-01 10:00:00";
  EXPECT_EQ(ErpnextForm(punch, &terminal, std::string("Asia/Kolkata")),
            "employee_field_value=HR-EMP-0042&timestamp=2026-07-01%2015%3A30%3A00&device_id=gate-1&log_type=IN");
}

TEST(SinkDelivery, BackOffDoublesWithJitterHonoursRetryAfterAndStopsAtTenMinutes) {
  std::mt19937_64 random(7);
  // Repeats fifty times so that many jitter draws are checked against the bounds.
  for (int i = 0; i < 50; ++i) {
    const auto first = RetryDelaySeconds(2, 1, std::nullopt, random);
    EXPECT_TRUE(first >= 1 && first <= 2) << first;
    const auto fourth = RetryDelaySeconds(2, 4, std::nullopt, random);
    // Attempt n falls between 2^(n-1) and 2^n, so attempt 4 gives 8 to 16. Attempt 40 is held
    // between 300 and 600.
    EXPECT_TRUE(fourth >= 8 && fourth <= 16) << fourth;
    EXPECT_LE(RetryDelaySeconds(2, 40, std::nullopt, random), 600);
    EXPECT_GE(RetryDelaySeconds(2, 40, std::nullopt, random), 300);
    EXPECT_EQ(RetryDelaySeconds(0, 3, 30, random), 30);
    // A given retry-after value is used as is, but never beyond 600. So 86400 becomes 600.
    EXPECT_EQ(RetryDelaySeconds(2, 1, 86400, random), 600);
  }
}

TEST(EmployeesCsv, ReadsQuotedNamesAndRefusesBadRowsByLine) {
  // Covers a UTF-8 byte-order mark, CRLF endings, a trailing blank line, and a quoted field with a
  // comma and doubled quotes.
  std::istringstream good("\xEF\xBB\xBFuser_id,employee\r\n7,HR-EMP-0007\r\n8,\"Doe, \"\"Jo\"\"\"\n\n");
  const auto rows = ReadEmployeesCsv(good);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].first, 8u);
  EXPECT_EQ(rows[1].second, "Doe, \"Jo\"");
  const auto error = [](const std::string& text) {
    std::istringstream in(text);
    try {
      ReadEmployeesCsv(in);
    } catch (const std::runtime_error& failure) {
      return std::string(failure.what());
    }
    return std::string("(accepted)");
  };
  // Error lines count from 1, header included. A user_id must fit in 32 bits, so 4294967296 is
  // refused.
  EXPECT_EQ(error("id,name\n"), "line 1: the header must be user_id,employee");
  EXPECT_EQ(error("user_id,employee\n1,a\n4294967296,b\n"), "line 3: user_id must be a number from 0 to 4294967295");
  EXPECT_EQ(error("user_id,employee\n1,\n"), "line 2: the employee is empty");
  EXPECT_EQ(error("user_id,employee\n1,a,b\n"), "line 2: wants two fields, user_id and employee");
}

}  // namespace
}  // namespace pq640collect
