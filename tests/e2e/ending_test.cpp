// Every way a run ends: the two command words, the signals that end it and
// the one that does not, no terminal at all or one that cannot show the
// screen, and a save that fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

class EndingTest : public E2eTest {
 protected:
  // The run ended cleanly and gave the terminal back as it found it.
  static void ExpectRestored(PtySession& s) {
    int code = -1;
    ASSERT_TRUE(s.WaitExit(&code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(SameModes(s.modes_at_start(), s.modes()));
    EXPECT_TRUE(s.modes().c_lflag & ICANON);
    EXPECT_TRUE(s.modes().c_lflag & ECHO);
    EXPECT_FALSE(s.alternate_screen());
    EXPECT_TRUE(s.screen().cursor_visible);
  }
};

TEST_F(EndingTest, CommandWordsEndWithStatusZeroAndTheTerminalRestored) {
  struct Case {
    const char* word;
    std::vector<std::string> files_after;
  };
  for (const Case& c : {Case{"EXIT ONLY", {}}, Case{"EXIT AND SAVE", {kListFile}}}) {
    SCOPED_TRACE(c.word);
    tarnveld::testing::TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    auto s = Start(options);
    ASSERT_TRUE(Enter(*s, "QX7ZRK-80-CW"));
    s->SendKeys(std::string(c.word) + "\r");
    ExpectRestored(*s);
    EXPECT_EQ(dir.Names(), c.files_after);
  }
}

TEST_F(EndingTest, TermAndHangupEndTheRunUnsaved) {
  for (int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    tarnveld::testing::TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    auto s = Start(options);
    ASSERT_TRUE(Enter(*s, "QX7ZRK-80-CW"));
    s->Signal(signo);
    ExpectRestored(*s);
    // Nothing saved, but the journal keeps the entry for the next start.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"TARNVELD.JNL"});
  }
}

TEST_F(EndingTest, InterruptRingsTheBellAndTheRunGoesOn) {
  auto s = Start();
  s->SendKeys("AB");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "AB"); }));
  s->Signal(SIGINT);
  ASSERT_TRUE(s->WaitForBells(1));
  s->SendKeys("C");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "ABC"); }));
  EXPECT_TRUE(s->running());
  EXPECT_EQ(s->bells(), 1);
}

TEST_F(EndingTest, WithoutATerminalSaysWhyAndEndsWithStatusOne) {
  struct Case {
    const char* name;
    bool stdin_is_a_terminal;
  };
  for (const Case& c : {Case{"input from /dev/null", false}, Case{"output to a pipe", true}}) {
    SCOPED_TRACE(c.name);
    tarnveld::testing::TempDir dir;
    int input = -1;
    int master = -1;
    if (c.stdin_is_a_terminal) {
      ASSERT_EQ(openpty(&master, &input, nullptr, nullptr, nullptr), 0);
    } else {
      input = open("/dev/null", O_RDONLY);
    }
    ASSERT_GE(input, 0);
    const PlainRun run = RunWithoutTerminal(dir.path(), input);
    close(input);
    if (master >= 0) close(master);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
    EXPECT_TRUE(dir.Names().empty());
  }
}

TEST_F(EndingTest, TerminalTypesThatCannotShowTheScreenAreRefusedUntouched) {
  struct Case {
    const char* term;
    const char* reason;
  };
  for (const Case& c : {
           Case{"dumb",
                "terminal type 'dumb' cannot place the cursor, so it cannot show the screen"},
           Case{"nosuch-terminal", "cannot use terminal type 'nosuch-terminal'"},
           Case{"", "TERM is not set, so the terminal type is unknown"},
       }) {
    SCOPED_TRACE(std::string("TERM=") + c.term);
    SessionOptions options;
    options.term = c.term;
    EndedRun run;
    ASSERT_TRUE(RunUntilItEnds(options, &run));
    EXPECT_EQ(run.exit_code, 1);
    // The reason, one line on standard error, and not one byte besides.
    EXPECT_EQ(run.output, std::string("tarnveld: ") + c.reason + "\r\n");
    EXPECT_TRUE(SameModes(run.modes_at_start, run.modes_at_end));
    EXPECT_FALSE(run.alternate_screen);
    EXPECT_TRUE(run.left_behind.empty());
  }
}

TEST_F(EndingTest, FailingSaveShowsTheReportAndLeavesTheOldFile) {
  {
    auto first = Start();
    ASSERT_TRUE(Enter(*first, "QX7ZRK-80-CW"));
    first->SendKeys("EXIT AND SAVE\r");
    int code = -1;
    ASSERT_TRUE(first->WaitExit(&code));
  }
  const std::vector<std::uint8_t> saved = dir_.Read(kListFile);
  ASSERT_EQ(saved.size(), 36096u);

  // No permission stops root from writing, but a limit on file size does:
  // the new list cannot be written out.
  SessionOptions options;
  options.directory = dir_.path();
  options.file_size_limit = 4096;
  auto s = Start(options);
  ASSERT_TRUE(Enter(*s, "DL1ABC-40-SSB"));
  s->SendKeys("EXIT AND SAVE\r");
  ExpectRestored(*s);

  // A file too large for its limit is a full disk to the operator; the
  // first write of the new list is where it stops.
  const std::regex report("Disk full at address 0D2C:0236");
  const auto find_report = [&](const Snapshot& screen) {
    std::smatch match;
    for (int row = 1; row <= screen.rows(); ++row) {
      const std::string text = screen.Row(row);
      if (std::regex_search(text, match, report)) return match.str();
    }
    return std::string();
  };
  ASSERT_TRUE(s->last_alternate_screen().has_value());
  const std::string shown = find_report(*s->last_alternate_screen());
  EXPECT_NE(shown, "") << s->last_alternate_screen()->Dump();
  // Printed again on the restored terminal, so that it stays to be read.
  EXPECT_EQ(find_report(s->screen()), shown) << s->screen().Dump();

  // No temporary file left; the journal keeps the run's entry.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"TARNVELD.JNL", kListFile}));
  EXPECT_EQ(dir_.Read(kListFile), saved);
}

}  // namespace
}  // namespace tarnveld::e2e
