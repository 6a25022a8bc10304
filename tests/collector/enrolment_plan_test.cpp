// The enrolment sync's decisions on their own: who is taken into the
// directory, written to the terminal, deleted there, or left alone as a
// conflict; and the wire form the directory keeps.
#include <gtest/gtest.h>

#include <cstring>

#include "enrolment_plan.h"
#include "enrolment_record.h"

namespace pq640collect {
namespace {

const PersonKey kAnn{PersonKind::kUser, 7};

Held On(const PersonKey& key, const std::string& hash) { return {key, "hex-" + hash, hash}; }

Person InDirectory(const PersonKey& key, const std::string& hash, std::vector<std::string> groups = {"all"}) {
  Person person;
  person.key = key;
  person.record_hex = "hex-" + hash;
  person.hash = hash;
  person.groups = std::move(groups);
  return person;
}

std::vector<PersonKey> Keys(const std::vector<Held>& held) {
  std::vector<PersonKey> keys;
  for (const Held& entry : held) keys.push_back(entry.key);
  return keys;
}

const std::vector<std::string> kAll{"all"};

TEST(EnrolmentPlan, NewOnTheTerminalIsTakenAndAbsentFromItIsAdded) {
  const PersonKey bob{PersonKind::kAdmin, 7};  // same ID, other kind: another person
  const auto plan = PlanEnrolments(kAll, {On(kAnn, "a")}, {{bob, InDirectory(bob, "b")}}, {});
  EXPECT_EQ(Keys(plan.take_new), std::vector<PersonKey>{kAnn});
  ASSERT_EQ(plan.writes.size(), 1u);
  EXPECT_EQ(plan.writes[0].key, bob);
  EXPECT_EQ(plan.writes[0].record_hex, "hex-b");
  EXPECT_FALSE(plan.writes[0].was_hash.has_value());
  EXPECT_FALSE(plan.writes[0].again) << "never seen there: a plain add";
}

TEST(EnrolmentPlan, ChangedOnOneSideSpreadsChangedOnBothIsAConflict) {
  const std::map<PersonKey, Person> directory{{kAnn, InDirectory(kAnn, "x")}};
  // Re-enrolled here, the directory still as last seen: the terminal's wins.
  auto plan = PlanEnrolments(kAll, {On(kAnn, "a")}, directory, {{kAnn, "x"}});
  EXPECT_EQ(Keys(plan.take_changed), std::vector<PersonKey>{kAnn});
  EXPECT_TRUE(plan.writes.empty());
  // The terminal as last seen, the directory changed elsewhere: written over.
  plan = PlanEnrolments(kAll, {On(kAnn, "old")}, directory, {{kAnn, "old"}});
  ASSERT_EQ(plan.writes.size(), 1u);
  EXPECT_EQ(*plan.writes[0].was_hash, "old");
  EXPECT_EQ(plan.writes[0].hash, "x");
  // Both changed, or never in step here: nothing moves.
  for (const auto& seen : {std::map<PersonKey, std::string>{{kAnn, "old"}}, std::map<PersonKey, std::string>{}}) {
    plan = PlanEnrolments(kAll, {On(kAnn, "b")}, directory, seen);
    EXPECT_EQ(Keys(plan.conflicts), std::vector<PersonKey>{kAnn});
    EXPECT_TRUE(plan.writes.empty() && plan.take_changed.empty() && plan.deletes.empty());
  }
  // In step: only the seen hash is recorded.
  plan = PlanEnrolments(kAll, {On(kAnn, "x")}, directory, {});
  EXPECT_TRUE(plan.Empty());
  EXPECT_EQ(Keys(plan.in_step), std::vector<PersonKey>{kAnn});
}

TEST(EnrolmentPlan, AConflictMovesNothingUntilResolvedThenTheDirectoryOverwrites) {
  Person ann = InDirectory(kAnn, "x");
  ann.conflict_with = "gate-1,gate-2";
  auto plan = PlanEnrolments(kAll, {On(kAnn, "b")}, {{kAnn, ann}}, {{kAnn, "x"}});
  EXPECT_TRUE(plan.Empty()) << "not even the terminal's re-enrolment is taken";
  plan = PlanEnrolments(kAll, {}, {{kAnn, ann}}, {{kAnn, "x"}});
  EXPECT_TRUE(plan.Empty()) << "not even re-added where it is missing";
  ann.conflict_with.reset();
  plan = PlanEnrolments(kAll, {On(kAnn, "b")}, {{kAnn, ann}}, {{kAnn, kOverwrite}});
  ASSERT_EQ(plan.writes.size(), 1u);
  EXPECT_EQ(plan.writes[0].hash, "x");
}

TEST(EnrolmentPlan, OnlyTheDirectoryRemovesAndGroupsDecideWhoGoesWhere) {
  Person leaver = InDirectory(kAnn, "x");
  leaver.removed = true;
  auto plan = PlanEnrolments(kAll, {On(kAnn, "x")}, {{kAnn, leaver}}, {{kAnn, "x"}});
  EXPECT_EQ(Keys(plan.deletes), std::vector<PersonKey>{kAnn});
  plan = PlanEnrolments(kAll, {}, {{kAnn, leaver}}, {});
  EXPECT_TRUE(plan.Empty()) << "a leaver is never added";

  // Deleted at the device: added again, and said so.
  plan = PlanEnrolments(kAll, {}, {{kAnn, InDirectory(kAnn, "x")}}, {{kAnn, "x"}});
  ASSERT_EQ(plan.writes.size(), 1u);
  EXPECT_TRUE(plan.writes[0].again);

  const std::map<PersonKey, Person> hq{{kAnn, InDirectory(kAnn, "x", {"hq"})}};
  EXPECT_TRUE(PlanEnrolments({"warehouse"}, {}, hq, {}).Empty());
  EXPECT_EQ(PlanEnrolments({"warehouse", "hq"}, {}, hq, {}).writes.size(), 1u);
  // Moved out of the terminal's groups: deleted there.
  EXPECT_EQ(Keys(PlanEnrolments({"warehouse"}, {On(kAnn, "x")}, hq, {{kAnn, "x"}}).deletes),
            std::vector<PersonKey>{kAnn});
}

TEST(EnrolmentRecord, WireFormIsWhatTheTerminalSendsAndComesBackWhole) {
  PQ640_UserData user{};
  user.id = 0x01020304;
  user.template_count = 2;
  for (int i = 0; i < 960; ++i) user.templates[i / 480][i % 480] = static_cast<std::uint8_t>(i * 7);
  user.code_length = 4;
  std::memcpy(user.code, "4711", 4);
  std::memcpy(user.info, "Ann", 3);
  const WireBytes wire = WireOf(user);
  ASSERT_EQ(wire.size(), 4u + 1 + 960 + 1 + 4 + 10);
  EXPECT_EQ(wire[0], 0x04);
  EXPECT_EQ(wire[3], 0x01);
  EXPECT_EQ(WireOf(UserFromWire(WireFromHex(WireHex(wire)))), wire);
  EXPECT_EQ(Summarise(PersonKind::kUser, wire).templates, 2);
  EXPECT_TRUE(Summarise(PersonKind::kUser, wire).code);

  PQ640_AdminData admin{};
  admin.id = 1;
  admin.level = 2;
  admin.template_count = 1;
  admin.code_length = 4;
  EXPECT_EQ(WireOf(admin).size(), 500u);  // 4 + 1 + 1 + 480 + 1 + 4 + 9
  EXPECT_EQ(AdminFromWire(WireOf(admin)).level, 2);

  // A damaged row is refused, never read past its end.
  WireBytes cut = wire;
  cut.resize(100);
  EXPECT_THROW(UserFromWire(cut), RecordFormError);
  WireBytes bad = wire;
  bad[4] = 3;
  EXPECT_THROW(UserFromWire(bad), RecordFormError);
  EXPECT_THROW(WireFromHex("0g"), RecordFormError);
  // A record with a count beyond its room is sent clamped, never read past it.
  user.template_count = 200;
  user.code_length = 200;
  EXPECT_EQ(WireOf(user).size(), wire.size() + 6);
}

}  // namespace
}  // namespace pq640collect
