// The numbered names of files that must not overwrite another.

#include "dupelist/durable_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tarnveld {
namespace {

// The callback makes no file and only scripts answers: -EEXIST moves the search on to the next
// name, while success or another error ends it at once.
TEST(NumberedNames, AreTriedInTurnUntilOneIsFree) {
  const struct {
    const char* what;
    int taken;   // how many names answer -EEXIST before the answer
    int answer;  // what the next try answers
    int result;
    // The last name tried, expected on failure too: one name taken and then -EACCES leaves d/B.1.
    std::string path;
  } cases[] = {
      {"the first free", 0, 0, 0, "d/B"},
      {"after two taken", 2, 0, 0, "d/B.2"},
      {"another failure ends the search", 1, -EACCES, -EACCES, "d/B.1"},
      {"the last name", kNameAttempts - 1, 0, 0, "d/B.999"},
      {"every name taken", kNameAttempts, 0, -EEXIST, "d/B.999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> tried;
    std::string path;
    const int r = MakeAtFirstFreeName(
        "d", "B",
        [&](const std::string& p) {
          tried.push_back(p);
          // The name just pushed is already counted, so with taken at 2 the first two tries get
          // -EEXIST and the third, d/B.2, gets the answer.
          return static_cast<int>(tried.size()) <= c.taken ? -EEXIST : c.answer;
        },
        &path);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(tried.front(), "d/B");
    // The bare name uses up one attempt, so suffix 999 is try 1000, the limit; with every name
    // taken, the minimum keeps the expected count there.
    EXPECT_EQ(tried.size(), static_cast<std::size_t>(std::min(c.taken + 1, kNameAttempts)));
  }
}

// Digits must follow the dot, but their value is not held to the search's limit: .1000 counts
// although the search stops at .999.
TEST(NumberedNames, AreKnownByTheirForm) {
  const struct {
    const char* name;
    bool numbered;
  } cases[] = {
      {"TARNVELD.TMP", true},     {"TARNVELD.TMP.1", true},   {"TARNVELD.TMP.1000", true},
      {"TARNVELD.TMP.", false},   {"TARNVELD.TMP.x", false},  {"TARNVELD.TMP.1x", false},
      {"TARNVELD.TMPX", false},   {"TARNVELD.TM", false},     {"XTARNVELD.TMP", false},
      {"TARNVELD.TMP..1", false}, {"TARNVELD.TMP.-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsNumberedName(c.name, "TARNVELD.TMP"), c.numbered);
  }
}

}  // namespace
}  // namespace tarnveld
