// The whole program as the operator meets it: the built tarnveld in an 80x25
// pseudo-terminal (TERM=xterm-256color), timed from the master side.
//
//   idle CPU    at the prompt for 5 s, from /proc/PID/stat (and schedstat,
//               which counts in nanoseconds rather than clock ticks)
//   latency     from the write() of a key to the arrival of its echo
//   start-up    from the fork to the arrival of the prompt's 20 underscores,
//               with a full list file, against a minimal curses program
//   memory      ru_maxrss after EXIT ONLY with a full list loaded
//   --partial   from a key to the last byte of its screen update (the
//               matches drawn), on a full ascending list whose every entry
//               begins with what is typed, against key to echo without it
//   storing     from Enter on a new entry to the last byte of the next
//               prompt, the journal on the scratch disk, against one 24-byte
//               append and fdatasync in the same directory
//   --share     Enter to the next prompt while linked, against alone and a
//               minimal client's store; one position's Enter to the entry
//               drawn at another's --partial rows, against a minimal
//               client's XADD to another's XREAD wake-up plus the pty's key
//               to echo; a store with 8 positions storing at once, against
//               one storing alone; idle CPU while linked; a replacement
//               position's start to its RECEIVED 1498 ENTRIES, against an
//               ordinary start
//   Sentinels   the master's kill to every position linked again, against
//               the Sentinels' time to name the new master; Enter to the
//               next prompt through Sentinels against a plain address
//   journal     start to the drawn prompt less the recovery text's pause,
//               with 1499 entries in the journal and no list file, against
//               the same entries in the list file
//   --known     with Debian's MASTER.SCP: from a key to the last byte of
//               its screen update (rows 5-8 drawn) for K1A, DL1ABC and a
//               call that matches nothing, against key to echo without it;
//               start to the prompt and ru_maxrss with and without it
//
// Standard output gets one FIGURE line per figure for bench/run-all;
// details go to standard error.

#include <fcntl.h>
#include <hiredis.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "dialogue/driver.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/journal_format.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "share/contract.hpp"
#include "support/redis_server.hpp"
#include "support/redis_set.hpp"

namespace tarnveld::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kLatencyKeys = 200;
constexpr int kLettersPerEntry = 19;  // the 20th would fill the field
constexpr int kStartRuns = 21;
constexpr auto kIdleTime = std::chrono::seconds(5);
constexpr auto kGiveUp = std::chrono::seconds(10);
const std::string kField(20, '_');

double Milliseconds(SteadyClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "pty bench: %s\n", why.c_str());
  std::exit(1);
}

// The text a terminal would show, in the order it arrives: printable bytes
// kept, control sequences dropped, and the repeat sequence (CSI n b, which
// curses uses for runs of one character) expanded, so that a search for the
// field finds it however curses chose to send it.
class ShownText {
 public:
  void Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) Step(static_cast<unsigned char>(data[i]));
  }
  const std::string& text() const { return text_; }

 private:
  enum class State { kText, kEscape, kCsi, kOsc, kOscEscape, kCharset };

  void Step(unsigned char c) {
    switch (state_) {
      case State::kText:
        if (c == 0x1b) {
          state_ = State::kEscape;
        } else if (c >= 0x20 && c != 0x7f) {
          if ((c & 0xC0) != 0x80) last_.clear();  // not a UTF-8 continuation byte
          last_ += static_cast<char>(c);
          text_ += static_cast<char>(c);
        }
        break;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kCsi;
          params_.clear();
        } else if (c == ']') {
          state_ = State::kOsc;
        } else if (c == '(' || c == ')' || c == '*' || c == '+') {
          state_ = State::kCharset;
        } else {
          state_ = State::kText;
        }
        break;
      case State::kCsi:
        if (c >= 0x40 && c <= 0x7e) {
          if (c == 'b' && !last_.empty()) {
            const int count = params_.empty() ? 1 : std::atoi(params_.c_str());
            for (int k = 0; k < count && k < 1000; ++k) text_ += last_;
          }
          state_ = State::kText;
        } else {
          params_ += static_cast<char>(c);
        }
        break;
      case State::kOsc:
        if (c == 0x07) state_ = State::kText;
        if (c == 0x1b) state_ = State::kOscEscape;
        break;
      case State::kOscEscape:
        state_ = c == '\\' ? State::kText : State::kOsc;
        break;
      case State::kCharset:
        state_ = State::kText;
        break;
    }
  }

  State state_ = State::kText;
  std::string params_;
  std::string last_;
  std::string text_;
};

// A program running in its own pseudo-terminal.
class Session {
 public:
  Session(const char* program, const std::string& directory, const char* option = nullptr)
      : Session(program, directory,
                option == nullptr ? std::vector<std::string>{} : std::vector<std::string>{option}) {
  }

  // With the arguments `args` after the program's name.
  Session(const char* program, const std::string& directory, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    struct winsize size = {};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) Fail(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
      if (chdir(directory.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      unsetenv("LINES");
      unsetenv("COLUMNS");
      execv(program, argv.data());
      _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~Session() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  const std::string& text() const { return shown_.text(); }

  void Send(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      Fail(std::string("write to the terminal: ") + std::strerror(errno));
    }
  }

  // Waits up to `timeout` for output and reads what there is; false when
  // none came or the program has closed its side.
  bool Read(std::chrono::milliseconds timeout) {
    struct pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[8192];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EAGAIN) return true;
      closed_ = true;  // EIO: nothing holds the other side any more
      return false;
    }
    shown_.Feed(buffer, static_cast<std::size_t>(n));
    bytes_read_ += static_cast<std::size_t>(n);
    return true;
  }

  // Reads until the shown text holds `needle` at or after `from`; the time
  // it arrived, or nothing after kGiveUp.
  std::optional<SteadyClock::time_point> WaitFor(const std::string& needle, std::size_t from) {
    const auto give_up = SteadyClock::now() + kGiveUp;
    while (text().find(needle, from) == std::string::npos) {
      if (closed_ || SteadyClock::now() > give_up) return std::nullopt;
      Read(std::chrono::milliseconds(100));
    }
    return SteadyClock::now();
  }

  // Reads until nothing has come for `quiet`; the time the last of it
  // arrived, or nothing when none came.
  std::optional<SteadyClock::time_point> LastArrival(std::chrono::milliseconds quiet) {
    std::optional<SteadyClock::time_point> last;
    const auto give_up = SteadyClock::now() + kGiveUp;
    std::size_t seen = bytes_read_;
    while (!closed_ && SteadyClock::now() < give_up && Read(quiet)) {
      if (bytes_read_ != seen) last = SteadyClock::now();
      seen = bytes_read_;
    }
    return last;
  }

  // Reads until nothing has come for `quiet`.
  void WaitQuiet(std::chrono::milliseconds quiet) {
    const auto give_up = SteadyClock::now() + kGiveUp;
    while (!closed_ && SteadyClock::now() < give_up && Read(quiet)) {
    }
  }

  // Reads until the program ends and returns its resource use; kills it
  // after kGiveUp.
  std::optional<struct rusage> Finish() {
    const auto give_up = SteadyClock::now() + kGiveUp;
    for (;;) {
      int status = 0;
      struct rusage usage = {};
      const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
      if (done == pid_) {
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          std::fprintf(stderr, "pty bench: the program ended with status %d\n", status);
        }
        return usage;
      }
      if (SteadyClock::now() > give_up) return std::nullopt;
      if (closed_ || !Read(std::chrono::milliseconds(10))) usleep(1000);
    }
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool closed_ = false;
  std::size_t bytes_read_ = 0;
  ShownText shown_;
};

// Seconds of CPU the process has used, from /proc/PID/stat: utime + stime
// in clock ticks.
std::optional<double> StatCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  unsigned long long utime = 0, stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same from /proc/PID/schedstat, whose first field is the time on the
// CPU in nanoseconds (the program has one thread).
std::optional<double> SchedCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  if (!(in >> ns)) return std::nullopt;
  return static_cast<double>(ns) / 1e9;
}

std::string FormatPercent(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f %%", percent);
  return text;
}

std::string FormatMs(double ms) { return FormatNanoseconds(ms * 1e6); }

std::string FormatKb(long kb) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(kb) / 1024.0);
  return text;
}

// The i-th key of the latency run: entries of 19 letters, each entry
// distinct by its first letter, so that every Enter stores a new entry.
char LatencyKey(int i) {
  const int entry = i / kLettersPerEntry, position = i % kLettersPerEntry;
  if (position == 0) return static_cast<char>('A' + entry % 26);
  return static_cast<char>('a' + (entry + position) % 26);
}

void MeasureIdleAndLatency(const std::string& directory) {
  Session session(TARNVELD_PROGRAM, directory);
  if (!session.WaitFor(kField, 0)) Fail("tarnveld never drew its prompt");
  session.WaitQuiet(std::chrono::milliseconds(500));

  // Idle at the prompt.
  const auto stat_before = StatCpuSeconds(session.pid());
  const auto sched_before = SchedCpuSeconds(session.pid());
  const auto idle_start = SteadyClock::now();
  while (SteadyClock::now() - idle_start < kIdleTime) {
    session.Read(std::chrono::milliseconds(100));  // anything drawn meanwhile is a fault too
  }
  const double wall = std::chrono::duration<double>(SteadyClock::now() - idle_start).count();
  const auto stat_after = StatCpuSeconds(session.pid());
  const auto sched_after = SchedCpuSeconds(session.pid());
  const double tick_percent = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
  if (stat_before && stat_after && sched_before && sched_after) {
    std::fprintf(stderr,
                 "idle: %.3f s of wall time; CPU used so far %.3f s -> %.3f s (stat), "
                 "%.6f s -> %.6f s (schedstat)\n",
                 wall, *stat_before, *stat_after, *sched_before, *sched_after);
  }
  if (stat_before && stat_after) {
    const double percent = (*stat_after - *stat_before) / wall * 100.0;
    char resolution[64];
    std::snprintf(resolution, sizeof resolution, "target <= 0.1 %% (1 tick = %.2f %%)",
                  tick_percent);
    PrintFigure("idle CPU at the prompt, 5 s (/proc stat)", FormatPercent(percent), resolution,
                Verdict(percent <= 0.1));
  } else {
    PrintFigure("idle CPU at the prompt, 5 s (/proc stat)", "failed", "target <= 0.1 %", "NO");
  }
  if (sched_before && sched_after) {
    const double percent = (*sched_after - *sched_before) / wall * 100.0;
    PrintFigure("idle CPU at the prompt, 5 s (schedstat)", FormatPercent(percent),
                "target <= 0.1 %", Verdict(percent <= 0.1));
  }

  // Key to echo.
  std::vector<double> latencies;
  int entries = 0;
  for (int i = 0; i < kLatencyKeys; ++i) {
    const char key = LatencyKey(i);
    const std::size_t from = session.text().size();
    const auto sent = SteadyClock::now();
    session.Send(std::string(1, key));
    const auto echoed = session.WaitFor(std::string(1, key), from);
    if (!echoed) Fail(std::string("no echo of '") + key + "'");
    latencies.push_back(Milliseconds(*echoed - sent));
    // The rest of this screen update, so that the next key starts clean.
    session.WaitQuiet(std::chrono::milliseconds(3));
    if (i % kLettersPerEntry == kLettersPerEntry - 1 || i == kLatencyKeys - 1) {
      const std::size_t before_enter = session.text().size();
      session.Send("\r");
      // The field comes back as underscores over the letters.
      if (!session.WaitFor("_", before_enter)) Fail("no new prompt after Enter");
      session.WaitQuiet(std::chrono::milliseconds(30));
      ++entries;
    }
  }
  std::fprintf(stderr, "latency: %d keys in %d entries; min %s, max %s\n", kLatencyKeys, entries,
               FormatMs(Percentile(latencies, 0)).c_str(),
               FormatMs(Percentile(latencies, 100)).c_str());
  const double median = Median(latencies);
  PrintFigure("key to echo, median of 200 keys", FormatMs(median), "target < 1 ms",
              Verdict(median < 1.0));
  PrintFigure("key to echo, 99th percentile", FormatMs(Percentile(latencies, 99)), "-", "-");

  session.Send("EXIT ONLY\r");
  if (!session.Finish()) Fail("tarnveld did not end after EXIT ONLY");
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --partial at its worst: a full list typed in ascending order (a 1499-deep
// chain) whose every entry begins with what is typed, so that each key walks
// the whole chain and counts 1499 matches. The same keys go to a second run
// without the option, key by key in turn, so that both see the machine in
// the same state.
constexpr char kPartialPrefix[] = "QX7ZRK/MM-20-CW-";  // 16 characters, then 4 digits
constexpr int kPartialCycles = 21;                     // the first warms up
// Longer than any gap within one screen update, which the program writes at once.
constexpr auto kUpdateQuiet = std::chrono::milliseconds(5);
const std::string kRubOut = "\x7f";

SlotKey PartialKey(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%04d", kPartialPrefix, n);
  return MakeEntryKey(text);
}

struct KeyTimes {
  std::vector<double> echo_ms;   // to the first sight of the echo
  std::vector<double> drawn_ms;  // to the last byte of the screen update
};

// Sends `key` and reads the whole screen update it causes, which shows
// `echo` in the entry field (and with --partial rows 14-19 as well).
void TimeKey(Session& session, const std::string& key, char echo, KeyTimes* times) {
  const std::size_t from = session.text().size();
  const auto sent = SteadyClock::now();
  session.Send(key);
  const auto echoed = session.WaitFor(std::string(1, echo), from);
  if (!echoed) Fail("no echo of a key typed into the entry field");
  const auto last = session.LastArrival(kUpdateQuiet);
  const auto drawn = last && *last > *echoed ? *last : *echoed;
  if (times != nullptr) {
    times->echo_ms.push_back(Milliseconds(*echoed - sent));
    times->drawn_ms.push_back(Milliseconds(drawn - sent));
  }
}

void MeasurePartial(const std::string& directory) {
  {
    auto list = std::make_unique<DupeList>();
    list->Initialize();
    for (int n = 1; n <= kMaxEntries; ++n) {
      if (AddEntry(*list, PartialKey(n)) != AddResult::kStored)
        Fail("a --partial entry was not stored");
    }
    PosixFileSystem fs;
    if (SaveList(fs, directory, *list)) Fail("cannot save the --partial list");
  }
  const std::string list_path = directory + "/" + kListFileName;
  const std::vector<std::uint8_t> saved = FileBytes(list_path);
  // What the 18th cell reads while every entry matches: 17 shown.
  const std::string more = "AND " + std::to_string(kMaxEntries - 17) + " MORE";

  // The run without the option in a directory of its own, with the same
  // list: a second run beside the first is refused.
  const std::string plain_directory = ScratchDirectory("pty-partial-plain");
  {
    std::ofstream out(plain_directory + "/" + kListFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(saved.data()),
              static_cast<std::streamsize>(saved.size()));
    if (!out.flush()) Fail("cannot copy the --partial list");
  }
  Session partial(TARNVELD_PROGRAM, directory, "--partial");
  Session plain(TARNVELD_PROGRAM, plain_directory);
  Session* const sessions[] = {&partial, &plain};
  for (Session* session : sessions) {
    if (!session->WaitFor(kField, 0)) Fail("tarnveld never drew its prompt");
    session->WaitQuiet(std::chrono::milliseconds(500));
  }

  const std::string prefix = kPartialPrefix;
  KeyTimes partial_times, plain_times;
  std::vector<double> partial_first_ms, plain_first_ms;  // the key that draws all 18 cells
  int turn = 0;
  // Types each key into both runs, the one that goes first changing every key.
  auto both = [&](const std::string& key, char echo, bool measured) {
    for (int k = 0; k < 2; ++k) {
      Session& session = *sessions[(turn + k) % 2];
      TimeKey(session, key, echo,
              measured ? (&session == &partial ? &partial_times : &plain_times) : nullptr);
    }
    ++turn;
  };
  for (Session* session : sessions) TimeKey(*session, prefix.substr(0, 1), prefix[0], nullptr);
  for (int cycle = 0; cycle < kPartialCycles; ++cycle) {
    const bool measured = cycle > 0;
    // From one character, where nothing is shown, to the whole prefix.
    for (std::size_t i = 1; i < prefix.size(); ++i) {
      const std::size_t partial_from = partial.text().size();
      both(prefix.substr(i, 1), prefix[i], measured);
      if (i == 1) {
        if (partial.text().find(more, partial_from) == std::string::npos) {
          Fail("--partial did not draw '" + more + "' for two characters");
        }
        if (measured) {
          partial_first_ms.push_back(partial_times.drawn_ms.back());
          plain_first_ms.push_back(plain_times.echo_ms.back());
        }
      }
    }
    // Back to one character: the rows go blank again.
    for (std::size_t i = 1; i < prefix.size(); ++i) both(kRubOut, '_', false);
  }
  if (plain.text().find("MORE") != std::string::npos) Fail("rows 14-19 changed without --partial");
  for (Session* session : sessions) {
    session->Send(std::string(4, kRubOut[0]) + "EXIT ONLY\r");
    if (!session->Finish()) Fail("tarnveld did not end after EXIT ONLY");
  }
  if (FileBytes(list_path) != saved)
    Fail("the --partial list changed although both runs were EXIT ONLY");

  const auto& drawn = partial_times.drawn_ms;
  const auto& echo = plain_times.echo_ms;
  std::fprintf(stderr,
               "--partial: %zu keys in each run; with it, to the echo median %s, to the last "
               "byte median %s (min %s, max %s); without it, to the echo median %s (min %s, "
               "max %s), to the last byte median %s; the key that draws all 18 cells: median "
               "%s with it, %s without\n",
               drawn.size(), FormatMs(Median(partial_times.echo_ms)).c_str(),
               FormatMs(Median(drawn)).c_str(), FormatMs(Percentile(drawn, 0)).c_str(),
               FormatMs(Percentile(drawn, 100)).c_str(), FormatMs(Median(echo)).c_str(),
               FormatMs(Percentile(echo, 0)).c_str(), FormatMs(Percentile(echo, 100)).c_str(),
               FormatMs(Median(plain_times.drawn_ms)).c_str(),
               FormatMs(Median(partial_first_ms)).c_str(),
               FormatMs(Median(plain_first_ms)).c_str());
  const double drawn_median = Median(drawn), echo_median = Median(echo);
  const double drawn_p99 = Percentile(drawn, 99), echo_p99 = Percentile(echo, 99);
  PrintFigure("--partial, key to matches drawn (median)",
              FormatMs(drawn_median) + " (" + FormatRatio(drawn_median / echo_median) + ")",
              "key to echo without it " + FormatMs(echo_median) + "; target <= 1.2x",
              Verdict(drawn_median <= 1.2 * echo_median));
  PrintFigure("--partial, key to matches drawn (99th %)",
              FormatMs(drawn_p99) + " (" + FormatRatio(drawn_p99 / echo_p99) + ")",
              "key to echo without it " + FormatMs(echo_p99) + "; target <= 1.2x",
              Verdict(drawn_p99 <= 1.2 * echo_p99));
  PrintFigure("same keys without it, key to echo (median)", FormatMs(echo_median), "-", "-");
  PrintFigure("same keys without it, key to echo (99th %)", FormatMs(echo_p99), "-", "-");
}

struct StartFigures {
  double ms = 0;
  long max_rss_kb = 0;
};

// One start to the drawn field and the ending keys; `ending` is what makes
// the program end.
StartFigures StartOnce(const char* program, const std::string& directory, const std::string& ending,
                       std::vector<std::string> args = {}) {
  StartFigures figures;
  const auto start = SteadyClock::now();
  Session session(program, directory, std::move(args));
  const auto drawn = session.WaitFor(kField, 0);
  if (!drawn) Fail(std::string(program) + " never drew its screen");
  figures.ms = Milliseconds(*drawn - start);
  session.WaitQuiet(std::chrono::milliseconds(50));
  session.Send(ending);
  const auto usage = session.Finish();
  if (!usage) Fail(std::string(program) + " did not end");
  figures.max_rss_kb = usage->ru_maxrss;
  return figures;
}

void MeasureStarts(const std::string& directory) {
  {
    auto list = std::make_unique<DupeList>();
    list->Initialize();
    FillAscending(*list, kMaxEntries);
    PosixFileSystem fs;
    if (SaveList(fs, directory, *list)) Fail("cannot save the full list");
  }
  const std::string list_path = directory + "/" + kListFileName;
  const std::vector<std::uint8_t> saved = FileBytes(list_path);

  std::vector<double> program_ms, floor_ms, program_kb, floor_kb;
  for (int run = 0; run < kStartRuns; ++run) {
    // In turn, so that both see the machine in the same state.
    const StartFigures p = StartOnce(TARNVELD_PROGRAM, directory, "EXIT ONLY\r");
    const StartFigures f = StartOnce(TARNVELD_FLOOR_CURSES, directory, "q");
    program_ms.push_back(p.ms);
    floor_ms.push_back(f.ms);
    program_kb.push_back(static_cast<double>(p.max_rss_kb));
    floor_kb.push_back(static_cast<double>(f.max_rss_kb));
  }
  if (FileBytes(list_path) != saved) Fail("the list file changed although every run was EXIT ONLY");
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename() != kListFileName) {
      Fail("the full list was not taken as sound: found " + entry.path().filename().string());
    }
  }

  const double program = Median(program_ms), floor = Median(floor_ms);
  std::fprintf(
      stderr, "start-up over %d runs: tarnveld %s to %s, floor %s to %s\n", kStartRuns,
      FormatMs(Percentile(program_ms, 0)).c_str(), FormatMs(Percentile(program_ms, 100)).c_str(),
      FormatMs(Percentile(floor_ms, 0)).c_str(), FormatMs(Percentile(floor_ms, 100)).c_str());
  PrintFigure("start to drawn prompt, full list (median)",
              FormatMs(program) + " (" + FormatRatio(program / floor) + ")",
              "minimal curses " + FormatMs(floor) + "; no target", "-");
  const long program_rss = static_cast<long>(Median(program_kb));
  const long floor_rss = static_cast<long>(Median(floor_kb));
  PrintFigure("peak memory, full list (ru_maxrss)",
              FormatKb(program_rss) + " (" +
                  FormatRatio(static_cast<double>(program_rss) / static_cast<double>(floor_rss)) +
                  ")",
              "minimal curses " + FormatKb(floor_rss) + "; no target", "-");
}

// The journal's cost when an entry is stored: from Enter to the next prompt
// on an empty list, against the floor of the same disk, one 24-byte append
// and fdatasync to a file kept open in the same directory, taken in turn
// with the entries so that both see the disk in the same state.
constexpr int kStoredEntries = 201;  // after the first, which creates the journal
constexpr std::size_t kFloorBytes = 24;

// The i-th stored entry: distinct for every i, 14 characters.
std::string StoredEntry(int i) {
  std::string text = "ST";
  for (int k = 0, rest = i; k < 4; ++k, rest /= 26) text += static_cast<char>('A' + rest % 26);
  return text + "/MM-20-CW";
}

class SyncFloor {
 public:
  explicit SyncFloor(const std::string& directory) : path_(directory + "/sync-floor.bin") {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) Fail("cannot make " + path_ + ": " + std::strerror(errno));
  }
  ~SyncFloor() {
    close(fd_);
    unlink(path_.c_str());
  }
  SyncFloor(const SyncFloor&) = delete;
  SyncFloor& operator=(const SyncFloor&) = delete;

  double OnceMs() {
    const char bytes[kFloorBytes] = {};
    const auto start = SteadyClock::now();
    if (write(fd_, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes) ||
        fdatasync(fd_) != 0) {
      Fail(std::string("the floor's write and fdatasync: ") + std::strerror(errno));
    }
    return Milliseconds(SteadyClock::now() - start);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Types `entry` but its last key, times that key (into `last_key`, when
// given), then Enter to the last byte of the next prompt.
double EnterToPrompt(Session& session, const std::string& entry, KeyTimes* last_key) {
  session.Send(entry.substr(0, entry.size() - 1));
  session.WaitQuiet(std::chrono::milliseconds(20));
  TimeKey(session, entry.substr(entry.size() - 1), entry.back(), last_key);
  const std::size_t from = session.text().size();
  const auto sent = SteadyClock::now();
  session.Send("\r");
  // The field comes back as underscores over the letters.
  const auto cleared = session.WaitFor("_", from);
  if (!cleared) Fail("no new prompt after Enter");
  const auto last = session.LastArrival(kUpdateQuiet);
  return Milliseconds((last && *last > *cleared ? *last : *cleared) - sent);
}

void MeasureStoring(const std::string& directory) {
  Session session(TARNVELD_PROGRAM, directory);
  if (!session.WaitFor(kField, 0)) Fail("tarnveld never drew its prompt");
  session.WaitQuiet(std::chrono::milliseconds(500));
  SyncFloor floor(directory);

  std::vector<double> stored_ms, floor_ms, beyond_echo_ms;
  KeyTimes last_key;  // the terminal's round trip without the disk, in the same run
  double first_ms = 0;
  for (int i = 0; i <= kStoredEntries; ++i) {
    const double ms = EnterToPrompt(session, StoredEntry(i), &last_key);
    if (i == 0) {
      first_ms = ms;
    } else {
      stored_ms.push_back(ms);
      beyond_echo_ms.push_back(ms - last_key.drawn_ms.back());
    }
    floor_ms.push_back(floor.OnceMs());
  }
  // Every entry must have gone to the journal, or the figure means nothing.
  std::error_code error;
  const auto journal_size = std::filesystem::file_size(directory + "/" + kJournalFileName, error);
  const auto expected = (kStoredEntries + 2) * journal_format::kRecordSize;
  if (error || journal_size != expected) {
    Fail("the journal holds " + (error ? std::string("nothing") : std::to_string(journal_size)) +
         " bytes, not " + std::to_string(expected));
  }
  session.Send("EXIT ONLY\r");
  if (!session.Finish()) Fail("tarnveld did not end after EXIT ONLY");

  const double stored = Median(stored_ms), floor_median = Median(floor_ms);
  const double target = 1.2 * floor_median + 0.1;
  std::fprintf(
      stderr,
      "storing: %d entries; Enter to prompt median %s, 99th percentile %s (min %s, max "
      "%s), the first, which made the journal, %s; floor (%zu-byte write + fdatasync) "
      "median %s, 99th percentile %s (min %s, max %s)\n",
      kStoredEntries, FormatMs(stored).c_str(), FormatMs(Percentile(stored_ms, 99)).c_str(),
      FormatMs(Percentile(stored_ms, 0)).c_str(), FormatMs(Percentile(stored_ms, 100)).c_str(),
      FormatMs(first_ms).c_str(), kFloorBytes, FormatMs(floor_median).c_str(),
      FormatMs(Percentile(floor_ms, 99)).c_str(), FormatMs(Percentile(floor_ms, 0)).c_str(),
      FormatMs(Percentile(floor_ms, 100)).c_str());
  PrintFigure("storing an entry, Enter to prompt (median)",
              FormatMs(stored) + " (" + FormatRatio(stored / floor_median) + ")",
              "24 B write + fdatasync " + FormatMs(floor_median) +
                  "; target <= 1.2x + 0.1 ms = " + FormatMs(target),
              Verdict(stored <= target));
  // What the terminal's round trip does not explain: the journal's own part.
  const double beyond_echo = Median(beyond_echo_ms);
  PrintFigure("storing, the same less key to echo (median)",
              FormatMs(beyond_echo) + " (" + FormatRatio(beyond_echo / floor_median) + ")",
              "key to echo " + FormatMs(Median(last_key.drawn_ms)) + "; no target", "-");
  PrintFigure("storing an entry, Enter to prompt (99th %)", FormatMs(Percentile(stored_ms, 99)),
              "floor's 99th percentile " + FormatMs(Percentile(floor_ms, 99)), "-");
}

// Start-up with a journal of a full list on no list file, against the same
// entries in the list file, in turn. The journal's start shows its recovery
// text for the count pause, which is taken off: the figure is the time to
// the drawn prompt less kStatusPause (the time to the recovery text is in the
// log).
constexpr int kJournalStartRuns = 11;

struct JournalStartFigures {
  double recovered_ms = 0;  // to the recovery text
  double prompt_ms = 0;     // to the prompt, less the pause
};

JournalStartFigures StartOnJournal(const std::string& directory) {
  const std::string recovered =
      "RECOVERED " + std::to_string(kMaxEntries) + " ENTRIES FROM " + kJournalFileName;
  const auto start = SteadyClock::now();
  Session session(TARNVELD_PROGRAM, directory);
  const auto shown = session.WaitFor(recovered, 0);
  if (!shown) Fail("tarnveld never showed '" + recovered + "'");
  const auto drawn = session.WaitFor(kField, 0);
  if (!drawn) Fail("tarnveld never drew its prompt after the recovery");
  session.WaitQuiet(std::chrono::milliseconds(50));
  session.Send("EXIT ONLY\r");
  if (!session.Finish()) Fail("tarnveld did not end after EXIT ONLY");
  return {Milliseconds(*shown - start),
          Milliseconds(*drawn - start - std::chrono::milliseconds(kStatusPause))};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) Fail("cannot write " + path);
}

// Only `name` in `directory`: the runs changed nothing on the disk.
void ExpectOnly(const std::string& directory, const std::string& name,
                const std::vector<std::uint8_t>& bytes) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename() != name) {
      Fail("a start left " + entry.path().filename().string() + " in " + directory);
    }
  }
  if (FileBytes(directory + "/" + name) != bytes)
    Fail(name + " changed although every run was EXIT ONLY");
}

void MeasureJournalStart(const std::string& label, const std::vector<SlotKey>& keys) {
  const std::string list_directory = ScratchDirectory("pty-start-list-" + label);
  const std::string journal_directory = ScratchDirectory("pty-start-journal-" + label);
  {
    auto list = std::make_unique<DupeList>();
    list->Initialize();
    for (const SlotKey& key : keys) {
      if (AddEntry(*list, key) != AddResult::kStored) Fail("an entry of the start was not stored");
    }
    PosixFileSystem fs;
    if (SaveList(fs, list_directory, *list)) Fail("cannot save the list of the start");
  }
  std::vector<std::uint8_t> journal;
  const auto append = [&](const journal_format::Record& record) {
    journal.insert(journal.end(), record.begin(), record.end());
  };
  append(journal_format::EncodeHeader(list_format::kMissingListFingerprint));
  for (std::size_t n = 0; n < keys.size(); ++n) {
    append(journal_format::EncodeEntry(static_cast<std::uint32_t>(n + 1), keys[n]));
  }
  WriteFile(journal_directory + "/" + kJournalFileName, journal);
  const std::vector<std::uint8_t> list = FileBytes(list_directory + "/" + kListFileName);

  std::vector<double> list_ms, journal_ms, recovered_ms;
  for (int run = 0; run < kJournalStartRuns; ++run) {
    list_ms.push_back(StartOnce(TARNVELD_PROGRAM, list_directory, "EXIT ONLY\r").ms);
    const JournalStartFigures figures = StartOnJournal(journal_directory);
    journal_ms.push_back(figures.prompt_ms);
    recovered_ms.push_back(figures.recovered_ms);
  }
  ExpectOnly(list_directory, kListFileName, list);
  ExpectOnly(journal_directory, kJournalFileName, journal);
  RemoveTree(list_directory);
  RemoveTree(journal_directory);

  const double from_journal = Median(journal_ms), from_list = Median(list_ms);
  std::fprintf(
      stderr,
      "start on a journal of %zu entries (%s), %d runs: to the recovery text median %s "
      "(min %s, max %s); to the prompt less %lld ms median %s (min %s, max %s); with "
      "the list file instead median %s (min %s, max %s)\n",
      keys.size(), label.c_str(), kJournalStartRuns, FormatMs(Median(recovered_ms)).c_str(),
      FormatMs(Percentile(recovered_ms, 0)).c_str(),
      FormatMs(Percentile(recovered_ms, 100)).c_str(), static_cast<long long>(kStatusPause.count()),
      FormatMs(from_journal).c_str(), FormatMs(Percentile(journal_ms, 0)).c_str(),
      FormatMs(Percentile(journal_ms, 100)).c_str(), FormatMs(from_list).c_str(),
      FormatMs(Percentile(list_ms, 0)).c_str(), FormatMs(Percentile(list_ms, 100)).c_str());
  PrintFigure("start on a journal of 1499, " + label + " (median)",
              FormatMs(from_journal) + " (" + FormatRatio(from_journal / from_list) + ")",
              "list file " + FormatMs(from_list) + "; target <= 2x",
              Verdict(from_journal <= 2 * from_list));
}

void MeasureJournalStarts() {
  // Replayed in the order it was typed, a journal of ascending entries
  // rebuilds the 1499-deep chain, each insertion walking all of it; in a
  // random order the tree stays shallow.
  std::vector<SlotKey> keys;
  for (int n = 1; n <= kMaxEntries; ++n) keys.push_back(ChainKey(n));
  MeasureJournalStart("ascending", keys);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1499));
  MeasureJournalStart("random order", keys);
}

// --share on a redis-server of its own on 127.0.0.1 (tests/support): an
// Enter while linked against one in a position alone, taken in turn; one
// position's Enter to the entry drawn in another's --partial rows; idle
// CPU while linked; and the start of a replacement position, in an empty
// directory, that receives a full shared list, against an ordinary start.
constexpr int kSharedEntries = 101;  // the first warms up
constexpr int kArrivals = 41;
constexpr int kReplacementRuns = 11;

std::vector<std::string> ShareArgs(const testing::RedisServer& server, const std::string& name,
                                   const std::string& station, bool partial = false) {
  std::vector<std::string> args{"--share", server.Address(name), "--station", station};
  if (partial) args.push_back("--partial");
  return args;
}

// A minimal client's XADD to another's wake-up in XREAD BLOCK on the same
// server, and a minimal client's store (the script by its digest): the
// network's part of an arrival and of a linked store, with nothing of
// tarnveld's, in milliseconds (medians).
struct NetworkFloor {
  double xadd_to_xread_ms = 0;
  double store_round_trip_ms = 0;
};

// Between two samples of the floor: about as long as the server idles
// between two Enters below, so that it wakes from its wait as it does there
// (on a loaded machine that wake is most of a round trip).
constexpr auto kFloorPause = std::chrono::milliseconds(40);

NetworkFloor MeasureNetworkFloor(const testing::RedisServer& server) {
  redisContext* writer = redisConnect("127.0.0.1", server.port());
  redisContext* reader = redisConnect("127.0.0.1", server.port());
  if (writer == nullptr || reader == nullptr || writer->err || reader->err) {
    Fail("the floor's clients cannot connect");
  }
  const std::string key = share::LogKey("BENCH-FLOOR");
  std::vector<double> wake_ms, store_ms;
  for (int i = 0; i < kArrivals; ++i) {
    redisAppendCommand(reader, "XREAD BLOCK 0 STREAMS %s $", key.c_str());
    for (int done = 0; !done;) {
      if (redisBufferWrite(reader, &done) != REDIS_OK) Fail("the floor's XREAD");
    }
    // The server blocks the reader before the XADD comes, and then idles
    // as long as between two of the positions' Enters.
    std::this_thread::sleep_for(kFloorPause);
    const auto sent = SteadyClock::now();
    redisAppendCommand(writer, "XADD %s * entry FLOOR", key.c_str());
    for (int done = 0; !done;) {
      if (redisBufferWrite(writer, &done) != REDIS_OK) Fail("the floor's XADD");
    }
    void* woken = nullptr;
    if (redisGetReply(reader, &woken) != REDIS_OK) Fail("the floor's XREAD reply");
    if (i > 0) wake_ms.push_back(Milliseconds(SteadyClock::now() - sent));
    freeReplyObject(woken);
    void* added = nullptr;
    if (redisGetReply(writer, &added) != REDIS_OK) Fail("the floor's XADD reply");
    freeReplyObject(added);
  }
  const std::string script(share::kStoreScript);
  void* loaded = redisCommand(writer, "SCRIPT LOAD %b", script.data(), script.size());
  if (loaded == nullptr) Fail("the floor's SCRIPT LOAD");
  const std::string sha(static_cast<redisReply*>(loaded)->str,
                        static_cast<redisReply*>(loaded)->len);
  freeReplyObject(loaded);
  for (int i = 0; i < kSharedEntries; ++i) {
    const std::string entry = "FLOOR" + std::to_string(i);
    const std::string capacity = std::to_string(share::kSharedCapacity);
    const std::string entries = share::EntriesKey("BENCH-FLOOR");
    const char* argv[] = {"EVALSHA",   sha.c_str(),   "2",     entries.c_str(),
                          key.c_str(), entry.c_str(), "floor", capacity.c_str()};
    std::this_thread::sleep_for(kFloorPause);
    const auto sent = SteadyClock::now();
    void* stored = redisCommandArgv(writer, 8, argv, nullptr);
    if (stored == nullptr) Fail("the floor's store");
    if (i > 0) store_ms.push_back(Milliseconds(SteadyClock::now() - sent));
    freeReplyObject(stored);
  }
  redisFree(writer);
  redisFree(reader);
  return NetworkFloor{Median(wake_ms), Median(store_ms)};
}

// Enter at every session at once, each with its entry typed already: each
// one's time from its Enter to the first sight of its next prompt's field.
std::vector<double> EntersAtOnce(const std::vector<Session*>& sessions) {
  std::vector<std::size_t> from;
  std::vector<SteadyClock::time_point> sent;
  std::vector<std::optional<SteadyClock::time_point>> cleared(sessions.size());
  for (Session* s : sessions) {
    from.push_back(s->text().size());
    sent.push_back(SteadyClock::now());
    s->Send("\r");
  }
  const auto give_up = SteadyClock::now() + kGiveUp;
  for (std::size_t left = sessions.size(); left > 0;) {
    if (SteadyClock::now() > give_up) Fail("no new prompt after Enter at every position");
    std::vector<pollfd> fds;
    for (Session* s : sessions) fds.push_back({s->master(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (fds[i].revents == 0) continue;
      sessions[i]->Read(std::chrono::milliseconds(0));
      if (!cleared[i] && sessions[i]->text().find('_', from[i]) != std::string::npos) {
        cleared[i] = SteadyClock::now();
        --left;
      }
    }
  }
  std::vector<double> ms;
  for (std::size_t i = 0; i < sessions.size(); ++i)
    ms.push_back(Milliseconds(*cleared[i] - sent[i]));
  return ms;
}

// Eight positions linked to one list: a store at one while the others only
// receive, against a store at all eight at once, each receiving the other
// seven's entries meanwhile.
constexpr int kPositions = 8;
constexpr int kStoreRounds = 31;  // the first warms up

void MeasureEightPositions(const testing::RedisServer& server) {
  std::vector<std::string> directories;
  std::vector<std::unique_ptr<Session>> owned;
  std::vector<Session*> all;
  for (int p = 0; p < kPositions; ++p) {
    directories.push_back(ScratchDirectory("share-eight-" + std::to_string(p)));
    owned.push_back(
        std::make_unique<Session>(TARNVELD_PROGRAM, directories.back(),
                                  ShareArgs(server, "BENCH-EIGHT", "bench" + std::to_string(p))));
    all.push_back(owned.back().get());
  }
  for (Session* s : all) {
    if (!s->WaitFor(kField, 0)) Fail("tarnveld never drew its prompt");
  }
  for (Session* s : all) s->WaitQuiet(std::chrono::milliseconds(100));
  const auto entry = [](int round, int position) {
    return "E" + std::to_string(round) + "/" + std::to_string(position) + "-20-CW";
  };
  std::vector<double> lone_ms, together_ms;
  for (int round = 0; round < kStoreRounds; ++round) {
    // One position, the others only receiving.
    all[0]->Send(entry(round, 0) + "L");
    all[0]->WaitQuiet(std::chrono::milliseconds(20));
    const double lone = EntersAtOnce({all[0]})[0];
    for (Session* s : all) s->WaitQuiet(std::chrono::milliseconds(20));
    // Every position at once.
    for (int p = 0; p < kPositions; ++p) all[p]->Send(entry(round, p));
    for (Session* s : all) s->WaitQuiet(std::chrono::milliseconds(20));
    const std::vector<double> together = EntersAtOnce(all);
    for (Session* s : all) s->WaitQuiet(std::chrono::milliseconds(20));
    if (round == 0) continue;
    lone_ms.push_back(lone);
    together_ms.insert(together_ms.end(), together.begin(), together.end());
  }
  const double lone = Median(lone_ms), together = Median(together_ms);
  std::fprintf(stderr,
               "share, a store at %d positions at once over %d rounds: median %s (99th %s); at "
               "one position alone: median %s (99th %s)\n",
               kPositions, kStoreRounds - 1, FormatMs(together).c_str(),
               FormatMs(Percentile(together_ms, 99)).c_str(), FormatMs(lone).c_str(),
               FormatMs(Percentile(lone_ms, 99)).c_str());
  PrintFigure("--share, a store with 8 positions storing at once",
              FormatMs(together) + " (" + FormatRatio(together / lone) + ")",
              "a lone position's " + FormatMs(lone) + "; target <= 1.5x",
              Verdict(together <= 1.5 * lone));
  // Every entry is in every journal soon after, received or typed.
  std::this_thread::sleep_for(2 * kReceivedJournalDelay);
  const std::size_t expected = static_cast<std::size_t>((kStoreRounds) * (kPositions + 1));
  for (std::size_t p = 0; p < all.size(); ++p) {
    std::error_code error;
    const auto size = std::filesystem::file_size(directories[p] + "/" + kJournalFileName, error);
    const std::size_t records = error ? 0 : size / journal_format::kRecordSize - 1;
    if (records != expected) {
      Fail("position " + std::to_string(p) + "'s journal holds " + std::to_string(records) +
           " entries, not " + std::to_string(expected));
    }
  }
  for (Session* s : all) {
    s->Send("EXIT ONLY\r");
    if (!s->Finish()) Fail("tarnveld did not end after EXIT ONLY");
  }
  for (const std::string& d : directories) RemoveTree(d);
}

void MeasureLinked(const testing::RedisServer& server, const NetworkFloor& floor) {
  const std::string linked_dir = ScratchDirectory("share-linked");
  const std::string alone_dir = ScratchDirectory("share-alone");
  const std::string other_dir = ScratchDirectory("share-other");
  Session linked(TARNVELD_PROGRAM, linked_dir, ShareArgs(server, "BENCH", "bench1"));
  Session alone(TARNVELD_PROGRAM, alone_dir);
  for (Session* s : {&linked, &alone}) {
    if (!s->WaitFor(kField, 0)) Fail("tarnveld never drew its prompt");
    s->WaitQuiet(std::chrono::milliseconds(300));
  }

  // Enter while linked, against Enter alone.
  std::vector<double> linked_ms, alone_ms;
  for (int i = 0; i < kSharedEntries; ++i) {
    const std::string entry = StoredEntry(i);
    // Which goes first changes each time: the second one's flush may wait
    // on the first's.
    double l, a;
    if (i % 2 == 0) {
      l = EnterToPrompt(linked, entry, nullptr);
      a = EnterToPrompt(alone, entry, nullptr);
    } else {
      a = EnterToPrompt(alone, entry, nullptr);
      l = EnterToPrompt(linked, entry, nullptr);
    }
    if (i == 0) continue;
    linked_ms.push_back(l);
    alone_ms.push_back(a);
  }
  const double linked_median = Median(linked_ms), alone_median = Median(alone_ms);
  std::fprintf(stderr,
               "share, Enter to prompt over %d entries: linked median %s (99th %s), alone median "
               "%s (99th %s)\n",
               kSharedEntries - 1, FormatMs(linked_median).c_str(),
               FormatMs(Percentile(linked_ms, 99)).c_str(), FormatMs(alone_median).c_str(),
               FormatMs(Percentile(alone_ms, 99)).c_str());
  PrintFigure("--share, Enter to prompt while linked (median)", FormatMs(linked_median),
              "alone " + FormatMs(alone_median) + " + a store's round trip " +
                  FormatMs(floor.store_round_trip_ms) + "; target <= their sum",
              Verdict(linked_median <= alone_median + floor.store_round_trip_ms));

  // One position's Enter to the entry in the other's rows: the other has
  // typed the entry's first two characters, and the entry shows there. The
  // other starts only now, so that its journal's flushes of what it receives
  // did not share the disk with the Enters above.
  Session other(TARNVELD_PROGRAM, other_dir, ShareArgs(server, "BENCH", "bench2", true));
  if (!other.WaitFor(kField, 0)) Fail("tarnveld never drew its prompt");
  other.WaitQuiet(std::chrono::milliseconds(300));
  std::vector<double> arrival_ms;
  KeyTimes other_keys;  // the other's key to echo: the terminal's part of the floor
  for (int i = 0; i < kArrivals; ++i) {
    const std::string prefix = {static_cast<char>('A' + i / 26), static_cast<char>('a' + i % 26)};
    const std::string entry = prefix + "/ARRIVE-20-CW";
    other.Send(prefix.substr(0, 1));
    other.WaitQuiet(std::chrono::milliseconds(20));
    TimeKey(other, prefix.substr(1), prefix[1], &other_keys);
    other.WaitQuiet(std::chrono::milliseconds(20));
    linked.Send(entry);
    linked.WaitQuiet(std::chrono::milliseconds(20));
    const std::size_t from = other.text().size();
    const auto sent = SteadyClock::now();
    linked.Send("\r");
    const auto shown = other.WaitFor(entry, from);
    if (!shown) Fail("the entry never reached the other position");
    if (i > 0) arrival_ms.push_back(Milliseconds(*shown - sent));
    linked.WaitQuiet(std::chrono::milliseconds(20));
    other.Send("\x7f\x7f");
    other.WaitQuiet(std::chrono::milliseconds(20));
  }
  const double arrival = Median(arrival_ms);
  std::fprintf(stderr, "share, Enter to the other's rows over %d entries: median %s, 99th %s\n",
               kArrivals - 1, FormatMs(arrival).c_str(),
               FormatMs(Percentile(arrival_ms, 99)).c_str());
  const double key_to_echo = Median(other_keys.echo_ms);
  const double arrival_floor = floor.xadd_to_xread_ms + key_to_echo;
  std::fprintf(stderr,
               "share, the arrival's floor: XADD to XREAD's wake-up %s, key to echo at the other "
               "%s\n",
               FormatMs(floor.xadd_to_xread_ms).c_str(), FormatMs(key_to_echo).c_str());
  PrintFigure("--share, Enter to the entry at another position",
              FormatMs(arrival) + " (" + FormatRatio(arrival / arrival_floor) + ")",
              "XADD to XREAD " + FormatMs(floor.xadd_to_xread_ms) + " + key to echo " +
                  FormatMs(key_to_echo) + "; target <= 1.2x",
              Verdict(arrival <= 1.2 * arrival_floor));
  PrintFigure("--share, the same (99th %)", FormatMs(Percentile(arrival_ms, 99)), "-", "-");

  // Idle while linked.
  linked.WaitQuiet(std::chrono::milliseconds(300));
  const auto before = SchedCpuSeconds(linked.pid());
  const auto idle_start = SteadyClock::now();
  while (SteadyClock::now() - idle_start < kIdleTime) linked.Read(std::chrono::milliseconds(100));
  const double wall = std::chrono::duration<double>(SteadyClock::now() - idle_start).count();
  const auto after = SchedCpuSeconds(linked.pid());
  if (before && after) {
    const double percent = (*after - *before) / wall * 100.0;
    std::fprintf(stderr, "share, idle while linked: %.6f s of CPU in %.3f s\n", *after - *before,
                 wall);
    PrintFigure("--share, idle CPU while linked, 5 s (schedstat)", FormatPercent(percent),
                "target 0 (<= 0.01 %)", Verdict(percent <= 0.01));
  } else {
    PrintFigure("--share, idle CPU while linked, 5 s (schedstat)", "failed", "target 0", "NO");
  }
  // Every entry stored went to the journals, or the figures mean nothing.
  const auto records = [](const std::string& directory) {
    std::error_code error;
    const auto size = std::filesystem::file_size(directory + "/" + kJournalFileName, error);
    return error ? 0 : size / journal_format::kRecordSize;
  };
  // The other's received entries reach its journal a little after.
  std::this_thread::sleep_for(2 * kReceivedJournalDelay);
  const std::size_t expected = 1 + kSharedEntries + kArrivals;
  if (records(linked_dir) != expected || records(other_dir) != expected ||
      records(alone_dir) != 1 + kSharedEntries) {
    Fail("the journals hold " + std::to_string(records(linked_dir)) + ", " +
         std::to_string(records(other_dir)) + " and " + std::to_string(records(alone_dir)) +
         " records");
  }
  for (Session* s : {&linked, &alone, &other}) {
    s->Send("EXIT ONLY\r");
    if (!s->Finish()) Fail("tarnveld did not end after EXIT ONLY");
  }
  for (const std::string& d : {linked_dir, alone_dir, other_dir}) RemoveTree(d);
}

void MeasureReplacement(const testing::RedisServer& server) {
  const std::string name = "BENCH-FULL";
  const std::string script(share::kStoreScript);
  for (int n = 1; n <= share::kSharedCapacity; ++n) {
    server.Command({"EVAL", script, "2", share::EntriesKey(name), share::LogKey(name),
                    std::string(ChainKey(n).trimmed()), "bench0",
                    std::to_string(share::kSharedCapacity)});
  }
  const std::string received = "RECEIVED " + std::to_string(share::kSharedCapacity) + " ENTRIES";
  std::vector<double> replacement_ms, ordinary_ms;
  for (int run = 0; run < kReplacementRuns; ++run) {
    {
      const std::string directory = ScratchDirectory("share-ordinary");
      const auto start = SteadyClock::now();
      Session session(TARNVELD_PROGRAM, directory);
      const auto drawn = session.WaitFor(kField, 0);
      if (!drawn) Fail("tarnveld never drew its prompt");
      ordinary_ms.push_back(Milliseconds(*drawn - start));
      session.Send("EXIT ONLY\r");
      if (!session.Finish()) Fail("tarnveld did not end");
      RemoveTree(directory);
    }
    {
      const std::string directory = ScratchDirectory("share-replacement");
      const auto start = SteadyClock::now();
      Session session(TARNVELD_PROGRAM, directory, ShareArgs(server, name, "bench9"));
      const auto shown = session.WaitFor(received, 0);
      if (!shown) Fail("the replacement never showed " + received);
      replacement_ms.push_back(Milliseconds(*shown - start));
      if (!session.WaitFor(kField, 0)) Fail("the replacement never drew its prompt");
      session.Send("EXIT ONLY\r");
      if (!session.Finish()) Fail("tarnveld did not end");
      RemoveTree(directory);
    }
  }
  const double replacement = Median(replacement_ms), ordinary = Median(ordinary_ms);
  std::fprintf(stderr,
               "share, replacement start over %d runs: to %s median %s (min %s, max %s); "
               "ordinary start to the prompt median %s\n",
               kReplacementRuns, received.c_str(), FormatMs(replacement).c_str(),
               FormatMs(Percentile(replacement_ms, 0)).c_str(),
               FormatMs(Percentile(replacement_ms, 100)).c_str(), FormatMs(ordinary).c_str());
  PrintFigure("--share, replacement start receiving 1498 (median)",
              FormatMs(replacement) + " (+" + FormatMs(replacement - ordinary) + ")",
              "ordinary start " + FormatMs(ordinary) + "; target <= +50 ms",
              Verdict(replacement - ordinary <= 50.0));
}

void MeasureSharing() {
  if (testing::RedisServerProgram().empty()) {
    PrintFigure("--share figures", "not measured", "redis-server is not installed", "-");
    return;
  }
  testing::RedisServer server;
  const NetworkFloor floor = MeasureNetworkFloor(server);
  MeasureLinked(server, floor);
  MeasureEightPositions(server);
  MeasureReplacement(server);
}

// Through Sentinels, on a set of its own (tests/support/redis_set.hpp): from
// the master's kill to every position linked again (its reader waiting in
// XREAD on the new master), against the Sentinels' own time to name the new
// master, over a few failovers; and a store's Enter to the next prompt
// through the Sentinels (its WAIT for a replica included) against one
// through the master's plain address, taken in turn.
constexpr int kFailovers = 5;
constexpr int kSentinelStores = 101;  // the first warms up

// How many clients of `server` wait in XREAD: the positions linked to it.
int LinkedTo(const testing::RedisServer& server) {
  const std::string clients = server.Command({"CLIENT", "LIST"});
  int n = 0;
  for (std::size_t at = clients.find("cmd=xread"); at != std::string::npos;
       at = clients.find("cmd=xread", at + 1)) {
    ++n;
  }
  return n;
}

void MeasureFailovers() {
  std::vector<double> promoted_ms, relinked_ms, gap_ms;
  for (int run = 0; run < kFailovers; ++run) {
    testing::RedisSet set;
    const std::string one_dir = ScratchDirectory("sentinel-one");
    const std::string two_dir = ScratchDirectory("sentinel-two");
    {
      Session one(TARNVELD_PROGRAM, one_dir,
                  std::vector<std::string>{"--share", set.Address("BENCH"), "--station", "b1"});
      Session two(TARNVELD_PROGRAM, two_dir,
                  std::vector<std::string>{"--share", set.Address("BENCH"), "--station", "b2"});
      for (Session* s : {&one, &two}) {
        if (!s->WaitFor(kField, 0)) Fail("tarnveld never drew its prompt");
      }
      const auto linked_by = SteadyClock::now() + kGiveUp;
      while (LinkedTo(set.server(0)) < 2) {
        if (SteadyClock::now() > linked_by) Fail("the positions never linked through Sentinels");
        one.Read(std::chrono::milliseconds(5));
      }
      set.server(0).Kill();
      const auto killed = SteadyClock::now();
      std::optional<SteadyClock::time_point> named, relinked;
      int promoted = -1;
      while (!relinked) {
        if (SteadyClock::now() - killed > std::chrono::seconds(30)) {
          Fail("no failover within 30 s");
        }
        if (!named) {
          if (const int m = set.Master(); m > 0) {
            named = SteadyClock::now();
            promoted = m;
          }
        }
        if (promoted > 0 && LinkedTo(set.server(promoted)) >= 2) relinked = SteadyClock::now();
        one.Read(std::chrono::milliseconds(1));
        two.Read(std::chrono::milliseconds(1));
      }
      promoted_ms.push_back(Milliseconds(*named - killed));
      relinked_ms.push_back(Milliseconds(*relinked - killed));
      gap_ms.push_back(Milliseconds(*relinked - *named));
      std::fprintf(stderr, "sentinel, failover %d: named after %s, both linked after %s\n", run + 1,
                   FormatMs(promoted_ms.back()).c_str(), FormatMs(relinked_ms.back()).c_str());
      for (Session* s : {&one, &two}) {
        s->Send("EXIT ONLY\r");
        if (!s->Finish()) Fail("tarnveld did not end after EXIT ONLY");
      }
    }
    RemoveTree(one_dir);
    RemoveTree(two_dir);
  }
  PrintFigure("Sentinels, kill to every position linked (median)", FormatMs(Median(relinked_ms)),
              "promoted " + FormatMs(Median(promoted_ms)) + "; target: a few s after",
              Verdict(Percentile(gap_ms, 100) <= 3000.0));
  PrintFigure("Sentinels, promotion to linked (median, max)",
              FormatMs(Median(gap_ms)) + ", " + FormatMs(Percentile(gap_ms, 100)), "-", "-");
}

// `where` names where the set's files are: on this disk, where every
// server's fsync and the position's journal queue on one disk, or on a RAM
// disk, standing for servers on machines of their own.
void MeasureSentinelStores(const std::string& where) {
  testing::RedisSet set;
  const std::string sentinel_dir = ScratchDirectory("sentinel-store");
  const std::string plain_dir = ScratchDirectory("plain-store");
  Session through(TARNVELD_PROGRAM, sentinel_dir,
                  std::vector<std::string>{"--share", set.Address("BENCH-S"), "--station", "b1"});
  Session plain(
      TARNVELD_PROGRAM, plain_dir,
      std::vector<std::string>{"--share", set.server(0).Address("BENCH-P"), "--station", "b2"});
  for (Session* s : {&through, &plain}) {
    if (!s->WaitFor(kField, 0)) Fail("tarnveld never drew its prompt");
    s->WaitQuiet(std::chrono::milliseconds(300));
  }
  std::vector<double> through_ms, plain_ms;
  for (int i = 0; i < kSentinelStores; ++i) {
    const std::string entry = StoredEntry(i);
    double t, p;
    if (i % 2 == 0) {
      t = EnterToPrompt(through, entry, nullptr);
      p = EnterToPrompt(plain, entry, nullptr);
    } else {
      p = EnterToPrompt(plain, entry, nullptr);
      t = EnterToPrompt(through, entry, nullptr);
    }
    if (i == 0) continue;
    through_ms.push_back(t);
    plain_ms.push_back(p);
  }
  // Each store is on the master, and on a replica too.
  const std::string key = share::EntriesKey("BENCH-S");
  if (set.server(0).Command({"SCARD", key}) != std::to_string(kSentinelStores) ||
      set.server(1).Command({"SCARD", key}) != std::to_string(kSentinelStores)) {
    Fail("the stores through Sentinels are not all on the master and a replica");
  }
  const double t = Median(through_ms), p = Median(plain_ms);
  std::fprintf(stderr,
               "sentinel, Enter to prompt over %d entries, set %s: through Sentinels median %s "
               "(99th %s), plain address median %s (99th %s)\n",
               kSentinelStores - 1, where.c_str(), FormatMs(t).c_str(),
               FormatMs(Percentile(through_ms, 99)).c_str(), FormatMs(p).c_str(),
               FormatMs(Percentile(plain_ms, 99)).c_str());
  PrintFigure("Sentinels, Enter to prompt, set " + where + " (median)", FormatMs(t),
              "plain address " + FormatMs(p) + "; target <= plain + 0.1 ms", Verdict(t <= p + 0.1));
  PrintFigure("Sentinels, the same (99th %)", FormatMs(Percentile(through_ms, 99)),
              "plain address " + FormatMs(Percentile(plain_ms, 99)), "-");
  for (Session* s : {&through, &plain}) {
    s->Send("EXIT ONLY\r");
    if (!s->Finish()) Fail("tarnveld did not end after EXIT ONLY");
  }
  RemoveTree(sentinel_dir);
  RemoveTree(plain_dir);
}

void MeasureSentinels() {
  if (testing::RedisServerProgram().empty() || testing::RedisSentinelProgram().empty()) {
    PrintFigure("Sentinel figures", "not measured", "redis-sentinel is not installed", "-");
    return;
  }
  MeasureSentinelStores("on this disk");
  // The servers' directories are made in TMPDIR (tests/support).
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string before = tmpdir == nullptr ? "" : tmpdir;
  if (std::filesystem::is_directory("/dev/shm")) {
    setenv("TMPDIR", "/dev/shm", 1);
    MeasureSentinelStores("on a RAM disk");
    if (tmpdir == nullptr) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", before.c_str(), 1);
    }
  }
  MeasureFailovers();
}

// --known with Debian's file: each call typed into a run with the option
// and one without, key by key in turn as for --partial, and rubbed out
// again; the keys timed are those that leave 3 characters or more, which
// draw rows 5-8. Then starts with and without the file, in turn.
constexpr char kKnownFile[] = "/usr/share/hamradio-files/MASTER.SCP";
constexpr int kKnownKeys = 200;  // timed keys of each call, at least

struct KnownCase {
  const char* label;
  std::string call;
  // What rows 5-8 show once it is typed, whatever was there before: those
  // cells are sent whole. Empty: not checked.
  std::string shows;
};

void MeasureKnown() {
  if (access(kKnownFile, R_OK) != 0) {
    std::fprintf(stderr, "--known: skipped, %s is missing (apt-get install hamradio-files)\n",
                 kKnownFile);
    PrintFigure("--known", "skipped", std::string("needs ") + kKnownFile, "-");
    return;
  }
  const std::string known_directory = ScratchDirectory("pty-known");
  const std::string plain_directory = ScratchDirectory("pty-known-plain");
  const KnownCase cases[] = {
      {"K1A, hundreds hold it", "K1A", " MORE"},
      {"DL1ABC, calls one away", "DL1ABC", ""},
      {"XJXJX, nothing near", "XJXJX", ""},
  };
  {
    Session known(TARNVELD_PROGRAM, known_directory, {"--known", kKnownFile});
    Session plain(TARNVELD_PROGRAM, plain_directory);
    Session* const sessions[] = {&known, &plain};
    for (Session* session : sessions) {
      if (!session->WaitFor(kField, 0)) Fail("tarnveld never drew its prompt");
      session->WaitQuiet(std::chrono::milliseconds(500));
    }
    int turn = 0;
    for (const KnownCase& c : cases) {
      KeyTimes known_times, plain_times;
      const std::size_t timed_keys = c.call.size() - 2;
      const int cycles = 1 + (kKnownKeys + static_cast<int>(timed_keys) - 1) /
                                 static_cast<int>(timed_keys);  // the first warms up
      for (int cycle = 0; cycle < cycles; ++cycle) {
        for (std::size_t i = 0; i < c.call.size(); ++i) {
          const bool timed = cycle > 0 && i >= 2;
          const std::size_t known_from = known.text().size();
          for (int k = 0; k < 2; ++k) {
            Session& session = *sessions[(turn + k) % 2];
            TimeKey(session, c.call.substr(i, 1), c.call[i],
                    timed ? (&session == &known ? &known_times : &plain_times) : nullptr);
          }
          ++turn;
          if (i + 1 == c.call.size() && !c.shows.empty() &&
              known.text().find(c.shows, known_from) == std::string::npos) {
            Fail("--known did not draw '" + c.shows + "' for " + c.call);
          }
        }
        for (std::size_t i = 0; i < c.call.size(); ++i) {
          for (Session* session : sessions) TimeKey(*session, kRubOut, '_', nullptr);
        }
      }
      const auto& drawn = known_times.drawn_ms;
      const auto& echo = plain_times.echo_ms;
      std::fprintf(stderr,
                   "--known, %s: %zu keys; with it, to the echo median %s, to the last byte "
                   "median %s (max %s); without it, to the echo median %s (max %s)\n",
                   c.call.c_str(), drawn.size(), FormatMs(Median(known_times.echo_ms)).c_str(),
                   FormatMs(Median(drawn)).c_str(), FormatMs(Percentile(drawn, 100)).c_str(),
                   FormatMs(Median(echo)).c_str(), FormatMs(Percentile(echo, 100)).c_str());
      const double drawn_median = Median(drawn), echo_median = Median(echo);
      const double drawn_p99 = Percentile(drawn, 99), echo_p99 = Percentile(echo, 99);
      PrintFigure(std::string("--known ") + c.label + ", key to rows drawn (median)",
                  FormatMs(drawn_median) + " (" + FormatRatio(drawn_median / echo_median) + ")",
                  "key to echo without it " + FormatMs(echo_median) + "; target <= 1.2x",
                  Verdict(drawn_median <= 1.2 * echo_median));
      PrintFigure(std::string("--known ") + c.label + ", key to rows drawn (99th %)",
                  FormatMs(drawn_p99) + " (" + FormatRatio(drawn_p99 / echo_p99) + ")",
                  "key to echo without it " + FormatMs(echo_p99) + "; target <= 1.5x",
                  Verdict(drawn_p99 <= 1.5 * echo_p99));
    }
    for (Session* session : sessions) {
      session->Send("EXIT ONLY\r");
      if (!session->Finish()) Fail("tarnveld did not end after EXIT ONLY");
    }
  }

  std::vector<double> known_ms, plain_ms, known_kb, plain_kb;
  for (int run = 0; run < kStartRuns; ++run) {
    const StartFigures k =
        StartOnce(TARNVELD_PROGRAM, known_directory, "EXIT ONLY\r", {"--known", kKnownFile});
    const StartFigures p = StartOnce(TARNVELD_PROGRAM, plain_directory, "EXIT ONLY\r");
    known_ms.push_back(k.ms);
    plain_ms.push_back(p.ms);
    known_kb.push_back(static_cast<double>(k.max_rss_kb));
    plain_kb.push_back(static_cast<double>(p.max_rss_kb));
  }
  const double known_start = Median(known_ms), plain_start = Median(plain_ms);
  std::fprintf(
      stderr, "--known, start over %d runs: with it %s to %s, without %s to %s\n", kStartRuns,
      FormatMs(Percentile(known_ms, 0)).c_str(), FormatMs(Percentile(known_ms, 100)).c_str(),
      FormatMs(Percentile(plain_ms, 0)).c_str(), FormatMs(Percentile(plain_ms, 100)).c_str());
  PrintFigure("--known, start to drawn prompt (median)",
              FormatMs(known_start) + " (+" + FormatMs(known_start - plain_start) + ")",
              "without it " + FormatMs(plain_start) + "; target <= +20 ms",
              Verdict(known_start - plain_start <= 20.0));
  const long known_rss = static_cast<long>(Median(known_kb));
  const long plain_rss = static_cast<long>(Median(plain_kb));
  PrintFigure("--known, peak memory (ru_maxrss)",
              FormatKb(known_rss) + " (+" + FormatKb(known_rss - plain_rss) + ")",
              "without it " + FormatKb(plain_rss) + "; target <= +4 MiB",
              Verdict(known_rss - plain_rss <= 4096));
  RemoveTree(known_directory);
  RemoveTree(plain_directory);
}

}  // namespace
}  // namespace tarnveld::bench

// With no argument every figure is measured; with arguments only the groups
// named: typing, partial, start, storing, journal-start, share, sentinel, known.
int main(int argc, char** argv) {
  using namespace tarnveld::bench;
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> chosen(argv + 1, argv + argc);
  const auto wanted = [&](const std::string& group) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), group) != chosen.end();
  };
  // In an empty directory the list starts empty, so every entry is stored.
  if (wanted("typing")) {
    const std::string typing = ScratchDirectory("pty-typing");
    MeasureIdleAndLatency(typing);
    RemoveTree(typing);
  }
  if (wanted("partial")) {
    const std::string matching = ScratchDirectory("pty-partial");
    MeasurePartial(matching);
    RemoveTree(matching);
  }
  if (wanted("start")) {
    const std::string full = ScratchDirectory("pty-full-list");
    MeasureStarts(full);
    RemoveTree(full);
  }
  // The journal on the disk the list file is on.
  if (wanted("storing")) {
    const std::string storing = ScratchDirectory("pty-storing");
    MeasureStoring(storing);
    RemoveTree(storing);
  }
  if (wanted("journal-start")) MeasureJournalStarts();
  if (wanted("share")) MeasureSharing();
  if (wanted("sentinel")) MeasureSentinels();
  if (wanted("known")) MeasureKnown();
  return 0;
}
