/*
 * Checks that the reply parser tolerates wrong types, and checks the category table. The table
 * tests cover identifiers that escape separators so distinct button sets never collide, one set
 * shared among notes, and a set dropped once no note uses it.
 */
#include "desktop/notify/notify_notes.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

using json::Json;

std::vector<std::string> ids_of(const std::vector<NativeNote>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.id);
  return out;
}

TEST(PollReply, MembersOfTheWrongTypeTakeTheirDefaults) {
  // Dropped here: the 7 in ask; the notes without a string id ({"title":"no id"}, 5, {"id":9});
  // and the actions that lack a string id or label or are not objects.
  auto reply = parse_poll_reply(Json::parse(R"({"fast":1,"ask":["microphone",7,"microphone"],"notes":[
      {"id":"a","title":3,"subtitle":"s","body":"b","sound":"yes","at":{"n":1},
       "actions":[{"id":"x","label":"X"},{"id":"y"},{"label":"Z"},"w",{"id":"tap-1","label":"Unlock"}]},
      {"title":"no id"}, 5, {"id":9}, {"id":"b","sound":true}]})"));
  EXPECT_FALSE(reply.fast);  // only the boolean true means fast
  EXPECT_EQ(reply.ask, (std::vector<std::string>{"microphone", "microphone"}));
  ASSERT_EQ(ids_of(reply.notes), (std::vector<std::string>{"a", "b"}));
  const NativeNote& a = reply.notes[0];
  EXPECT_EQ(a.title, "");
  EXPECT_EQ(a.subtitle, "s");
  EXPECT_EQ(a.body, "b");
  EXPECT_FALSE(a.sound);
  EXPECT_EQ(a.at_text, R"({"n":1})");
  EXPECT_EQ(a.actions, (std::vector<NoteAction>{{"x", "X"}, {"tap-1", "Unlock"}}));
  EXPECT_TRUE(reply.notes[1].sound);
  EXPECT_EQ(reply.notes[1].at_text, "");
  EXPECT_TRUE(parse_poll_reply(Json::parse(R"({"fast":true})")).fast);
}

TEST(Categories, IdentifierFromTheButtonsAndNoTwoSetsShareOne) {
  EXPECT_EQ(category_identifier({{"open", "Show"}}), "pelorin.open:Show");
  EXPECT_EQ(category_identifier({}), "pelorin.");
  EXPECT_EQ(category_identifier({{"a", "A"}, {"b", "B"}}), "pelorin.a:A|b:B");
  // Without escaping, each pair below would give one identifier for two different button sets.
  const std::vector<std::vector<NoteAction>> clashing[] = {
      {{{"a:b", "c"}}, {{"a", "b:c"}}},
      {{{"a", "b|c:d"}}, {{"a", "b"}, {"c", "d"}}},
      {{{"a\\", "b"}}, {{"a", "\\b"}}},
  };
  // With escaping the pairs give, for example, "pelorin.a\:b:c" against "pelorin.a:b\:c", and
  // "pelorin.a:b\|c\:d" against "pelorin.a:b|c:d".
  for (const auto& pair : clashing) {
    EXPECT_NE(category_identifier(pair[0]), category_identifier(pair[1])) << category_identifier(pair[0]);
  }
  CategoryRegistry registry;
  bool added = false;
  auto first = registry.use("n1", {{"a:b", "c"}}, &added);
  EXPECT_TRUE(added);
  auto second = registry.use("n2", {{"a", "b:c"}}, &added);
  EXPECT_TRUE(added);
  EXPECT_NE(first.identifier, second.identifier);
  // n3 has the same buttons as n1, so it joins that set: nothing is added and the table still
  // holds two sets.
  auto again = registry.use("n3", {{"a:b", "c"}}, &added);
  EXPECT_FALSE(added);
  EXPECT_EQ(again.identifier, first.identifier);
  EXPECT_EQ(again.actions, (std::vector<NoteAction>{{"a:b", "c"}}));
  EXPECT_EQ(registry.size(), 2u);
}

TEST(Categories, ASetGoesWhenNoNoteUsesItAnyMore) {
  CategoryRegistry registry;
  // One note whose buttons change with every post keeps one set, not thousands.
  for (int i = 0; i < 4000; ++i) registry.use("n", {{"reply-" + std::to_string(i), "Reply"}});
  EXPECT_EQ(registry.size(), 1u);
  // A shared set stays while one of its notes is shown.
  registry.use("m", {{"reply-3999", "Reply"}});
  registry.release("n");
  EXPECT_EQ(registry.size(), 1u);
  bool added = true;
  // Using its own set again, m's count goes to 2 and back to 1, so the set is neither added nor
  // dropped.
  registry.use("m", {{"reply-3999", "Reply"}}, &added);
  EXPECT_FALSE(added) << "posting a note again with the same buttons keeps its set";
  registry.release("m");
  EXPECT_EQ(registry.size(), 0u);
  registry.release("m");  // unknown by now: nothing
  registry.release("never-shown");
  registry.use("m", {{"reply-3999", "Reply"}}, &added);
  EXPECT_TRUE(added) << "registered anew once it was dropped";
}

}  // namespace
}  // namespace pelorin::desktop
