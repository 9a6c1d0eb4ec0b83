// The end-to-end harness: the built program in a pseudo-terminal, its output
// read through libvterm, a real terminal emulator, so that tests see what
// the operator would see.
//
// Rows and columns count from 1 at the top left, as the program's own do.
// Every wait is bounded and fails with a dump of the screen.

#ifndef TARNVELD_TESTS_E2E_PTY_SESSION_HPP_
#define TARNVELD_TESTS_E2E_PTY_SESSION_HPP_

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnveld::e2e {

using Timeout = std::chrono::milliseconds;

// Long enough for a dupe report's pause and a loaded machine; a wait that
// takes this long has failed.
inline constexpr Timeout kWaitLimit{5000};

// A cell's colour when the program left the terminal's default in place.
inline constexpr int kDefaultColour = -1;

// The xterm colour index that the PC colour `pc` (0-15; the blink bit is
// ignored) arrives as on a terminal with 16 or more colours: PC 1 blue is 4,
// PC 14 yellow is 11.
int XtermColour(int pc);

// How a cell looks: colour indexes (or kDefaultColour) and attributes.
struct Style {
  int fg = kDefaultColour;
  int bg = kDefaultColour;
  bool blink = false;
  bool bold = false;
  friend bool operator==(const Style&, const Style&) = default;
};
std::string Describe(const Style& style);

// What PC foreground `fg` (0-31) on background `bg` (0-7) looks like on a
// terminal with `colours` colours (256, 16, 8, or 0 for none): 8-colour
// terminals show the bright colours as bold, colourless ones only bold and
// blink.
Style PcStyle(int fg, int bg, int colours = 256);

struct Cell {
  char32_t glyph = U' ';
  Style style;
};

// The terminal's screen at one moment.
class Snapshot {
 public:
  Snapshot(int rows, int columns) : rows_(rows), columns_(columns), cells_(rows * columns) {}

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  Cell& at(int row, int column) { return cells_[(row - 1) * columns_ + (column - 1)]; }
  const Cell& at(int row, int column) const { return cells_[(row - 1) * columns_ + (column - 1)]; }
  const Style& style(int row, int column) const { return at(row, column).style; }

  // `length` cells from `column` as UTF-8 (cut at the right edge).
  std::string Text(int row, int column, int length) const;
  std::string Row(int row) const { return Text(row, 1, columns_); }
  // Some row holds `text`.
  bool Contains(std::string_view text) const;
  // The first row that holds `text`, or 0.
  int FindRow(std::string_view text) const;

  // Success when all `length` cells from `column` have `style`, a blank
  // its background; the failure names the first cell that has not.
  ::testing::AssertionResult HasStyle(int row, int column, int length, const Style& style) const;

  // Every row, numbered, the cursor, and the styles of the rows that are
  // not blank: for failure messages.
  std::string Dump() const;

  int cursor_row = 1;
  int cursor_column = 1;
  bool cursor_visible = true;

 private:
  int rows_;
  int columns_;
  std::vector<Cell> cells_;
};

struct SessionOptions {
  std::string directory;  // the program's working directory; must exist
  int rows = 25;
  int columns = 80;
  std::string term = "xterm-256color";
  std::string lang = "C.UTF-8";   // LANG and LC_ALL
  std::vector<std::string> args;  // after the program's name
  // "NAME=value" for the program's environment besides TERM, PATH, HOME
  // and the locale.
  std::vector<std::string> environment;
  // A limit on the size of files the program writes (RLIMIT_FSIZE; SIGXFSZ
  // keeps its default action, so the program must guard against it): a way
  // to make a save fail that holds even for root.
  std::optional<rlim_t> file_size_limit;
};

class PtySession {
 public:
  // Starts the program. Throws std::runtime_error when it cannot.
  explicit PtySession(SessionOptions options);
  // Kills the program if it still runs.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types `bytes`, reading the program's output meanwhile so that neither
  // side can block the other.
  void SendKeys(std::string_view bytes);

  // Reads the program's output until `done` holds for the screen. Fails
  // with a dump of the screen after `timeout`, or at once when the program
  // has ended and the screen can no longer change.
  ::testing::AssertionResult WaitUntil(const std::function<bool(const Snapshot&)>& done,
                                       Timeout timeout = kWaitLimit,
                                       std::string_view what = "the screen to match");
  // Waits until `text` stands at `row`, `column`.
  ::testing::AssertionResult WaitForText(int row, int column, std::string_view text,
                                         Timeout timeout = kWaitLimit);
  // Waits until the bell has rung `count` times in all.
  ::testing::AssertionResult WaitForBells(int count, Timeout timeout = kWaitLimit);

  // Reads whatever output has arrived, without waiting.
  void Pump();
  // Reads output as it arrives for `duration`: to pace keys and resizes as
  // a person would, never to wait for a result.
  void PumpFor(Timeout duration);

  // Called with the screen after every read of output, so that a test can
  // see states that pass between its waits.
  void SetObserver(std::function<void(const Snapshot&)> observer) {
    observer_ = std::move(observer);
  }

  Snapshot screen() const;
  // Every byte the program has written to the terminal so far.
  const std::string& output() const { return output_; }
  int bells() const { return bells_; }
  // The program has the terminal on its alternate screen.
  bool alternate_screen() const { return alternate_screen_; }
  // The screen as it stood just before the program last left the alternate
  // screen (what the operator saw at the end of the run), if it did; kept
  // for terminals that leave it with CSI ? 1049 l (the xterm family, screen).
  const std::optional<Snapshot>& last_alternate_screen() const { return last_alternate_; }

  // Resizes the terminal (the emulator and the pty; the kernel signals the
  // program). Output already sent is read first, at the old size.
  void Resize(int rows, int columns);
  // Sends `signo` to the program.
  void Signal(int signo);

  // Waits for the program to end; success only for a normal exit, with its
  // status in `*exit_code`. The output it wrote before ending is read.
  ::testing::AssertionResult WaitExit(int* exit_code, Timeout timeout = kWaitLimit);
  bool running();

  // The pseudo-terminal's modes now, and as they were before the start.
  struct termios modes() const;
  const struct termios& modes_at_start() const { return modes_at_start_; }

  pid_t pid() const { return pid_; }

 private:
  struct Vt;
  void Feed(std::string_view bytes);
  void ReadAvailable();
  void Reap(bool wait);

  SessionOptions options_;
  int master_ = -1;
  int slave_ = -1;  // held open so the terminal keeps its modes after the end
  pid_t pid_ = -1;
  std::optional<int> wait_status_;
  struct termios modes_at_start_ = {};
  std::unique_ptr<Vt> vt_;
  std::string held_back_;  // the start of what may be the leave-alternate-screen sequence
  std::string output_;
  int bells_ = 0;
  bool alternate_screen_ = false;
  bool cursor_visible_ = true;
  std::optional<Snapshot> last_alternate_;
  std::function<void(const Snapshot&)> observer_;
};

// The modes a test checks after the end: the flags and control characters.
::testing::AssertionResult SameModes(const struct termios& expected, const struct termios& actual);

// What a run that ends by itself at once (an answer, a refusal) left, run
// in a pseudo-terminal in a scratch directory of its own.
struct EndedRun {
  int exit_code = -1;
  std::string output;  // every byte it wrote to the terminal
  struct termios modes_at_start = {};
  struct termios modes_at_end = {};
  bool alternate_screen = false;         // whether it was left on the alternate screen
  std::vector<std::string> left_behind;  // the names in its directory
};

// Starts the program with `options` (its directory made here) and waits for
// it to end; a failure when it does not end within the wait limit.
::testing::AssertionResult RunUntilItEnds(SessionOptions options, EndedRun* run);

// A run of the program with no terminal: standard input from `stdin_fd`,
// standard output and error collected; `args` after the program's name.
struct PlainRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};
PlainRun RunWithoutTerminal(const std::string& directory, int stdin_fd,
                            const std::vector<std::string>& args = {});

// The program under test.
const char* ProgramPath();

}  // namespace tarnveld::e2e

#endif  // TARNVELD_TESTS_E2E_PTY_SESSION_HPP_
