// The crash guard: its handlers run on their own stack, give the terminal
// back and die of the signal that struck, even when the stack has run out.

#include "console/crash_guard.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>

namespace tarnveld {
namespace {

// Each frame holds a page that the next one reads, so that no frame can be
// folded away; only a null caller ends it, and none is ever passed.
int Overflow(const volatile char* caller) {
  if (caller == nullptr) return 0;
  volatile char page[4096];
  page[0] = caller[0];
  page[sizeof page - 1] = 1;
  return Overflow(page) + page[sizeof page - 1];
}

TEST(CrashGuard, InstallsItsHandlersOnTheirOwnStackAndPutsBackWhatWasThere) {
  std::array<struct sigaction, CrashGuard::kSignals.size()> before{};
  for (std::size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(sigaction(CrashGuard::kSignals[i], nullptr, &before[i]), 0);
  }
  stack_t stack_before{};
  ASSERT_EQ(sigaltstack(nullptr, &stack_before), 0);

  {
    CrashGuard guard(-1, nullptr, STDERR_FILENO);
    stack_t stack{};
    ASSERT_EQ(sigaltstack(nullptr, &stack), 0);
    EXPECT_FALSE(stack.ss_flags & SS_DISABLE);
    EXPECT_GE(stack.ss_size, CrashGuard::kStackSize);
    for (std::size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(strsignal(CrashGuard::kSignals[i]));
      struct sigaction now = {};
      ASSERT_EQ(sigaction(CrashGuard::kSignals[i], nullptr, &now), 0);
      EXPECT_NE(now.sa_handler, before[i].sa_handler);
      EXPECT_NE(now.sa_handler, SIG_DFL);
      EXPECT_TRUE(now.sa_flags & SA_ONSTACK);
    }
  }

  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(strsignal(CrashGuard::kSignals[i]));
    struct sigaction now = {};
    ASSERT_EQ(sigaction(CrashGuard::kSignals[i], nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, before[i].sa_handler);
    EXPECT_EQ(now.sa_flags & SA_ONSTACK, before[i].sa_flags & SA_ONSTACK);
  }
  stack_t stack_after{};
  ASSERT_EQ(sigaltstack(nullptr, &stack_after), 0);
  EXPECT_EQ(stack_after.ss_flags, stack_before.ss_flags);
  EXPECT_EQ(stack_after.ss_sp, stack_before.ss_sp);
  EXPECT_EQ(stack_after.ss_size, stack_before.ss_size);
}

TEST(CrashGuardDeathTest, ACrashGivesTheTerminalBackAndDiesOfItsSignal) {
  // The child must be a fork that shares the pty below, not a new process.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  const struct {
    const char* name;
    std::function<void()> crash;
    int signo;
  } cases[] = {
      {"stack overflow", [] { std::exit(Overflow(reinterpret_cast<const char*>("x"))); }, SIGSEGV},
      {"abort", [] { std::abort(); }, SIGABRT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios cooked = {};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    ASSERT_TRUE(cooked.c_lflag & ICANON);

    EXPECT_EXIT(
        {
          struct termios raw = cooked;
          cfmakeraw(&raw);
          tcsetattr(slave, TCSANOW, &raw);
          CrashGuard guard(slave, &cooked, STDERR_FILENO);
          c.crash();
        },
        ::testing::KilledBySignal(c.signo), "0m.*25h.*1049l");

    struct termios after = {};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    EXPECT_EQ(after.c_iflag, cooked.c_iflag);
    EXPECT_EQ(after.c_oflag, cooked.c_oflag);
    close(slave);
    close(master);
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace tarnveld
