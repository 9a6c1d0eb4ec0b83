/*
 * Starts the program under test as a child process and gives tests its screen, bells, raw output,
 * terminal modes and exit status. The constructor readies a libvterm emulator and a
 * pseudo-terminal, then forks. After that, ReadAvailable drains the master side and Feed passes
 * the bytes to libvterm, whose callbacks update the session's bell count and screen flags. It is
 * all one thread: output is read only inside calls such as SendKeys, WaitUntil, PumpFor or
 * WaitExit, so the emulated screen stands still between them. Reap records the end of the child
 * once, and the waits judge by that record. RunWithoutTerminal stands apart and uses plain pipes.
 */
#include "e2e/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace tarnveld::e2e {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How the program leaves the alternate screen on the xterm family.
constexpr std::string_view kLeaveAlternate = "\033[?1049l";

// While the program runs, a wait also watches for its end; this is how
// often it looks.
constexpr Timeout kExitCheck{20};

// Encodes one code point in one to four bytes, the lead byte telling the length and each later
// byte carrying six bits. U+2500 takes the three-byte branch: 0xE0 | 2, 0x80 | 0x14, 0x80 | 0,
// which is E2 94 80.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string DescribeColour(int colour) {
  return colour == kDefaultColour ? "default" : std::to_string(colour);
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "stopped";
}

// Rounds up, so that 0.3 ms left gives poll a timeout of 1 and not a busy loop of zero timeouts. A
// deadline already past gives 0, never a negative number, which poll would take as wait for ever.
int MillisecondsUntil(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

}  // namespace

// Both ways of starting the program change directory before execve, so a relative path here would
// be looked up in the test's directory.
const char* ProgramPath() { return TARNVELD_PROGRAM; }

// The two orders differ in having the red and blue bits swapped; the bright bit is carried over as
// 8. PC 12 is 4 plus the bright bit: kAnsi[4] is 1, so the result is 9.
int XtermColour(int pc) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pc & 7] + ((pc & 8) ? 8 : 0);
}

std::string Describe(const Style& style) {
  std::string text = "fg " + DescribeColour(style.fg) + " bg " + DescribeColour(style.bg);
  if (style.blink) text += " blink";
  if (style.bold) text += " bold";
  return text;
}

// Splits `fg` into the blink bit (16) and a colour of 0-15. For fg 28 on bg 1, base is 12 and
// blink is set: with 256 colours that gives fg 9, bg 4, not bold; with 8 colours fg 1, bg 4, bold;
// with none the colours stay at the default and only bold and blink are left.
Style PcStyle(int fg, int bg, int colours) {
  Style style;
  style.blink = fg >= 16;
  const int base = fg & 15;
  if (colours >= 16) {
    style.fg = XtermColour(base);
    style.bg = XtermColour(bg);
  } else if (colours > 0) {
    style.fg = XtermColour(base & 7);
    style.bg = XtermColour(bg & 7);
    style.bold = base >= 8;
  } else {
    style.bold = base >= 8;
  }
  return style;
}

// Only the right edge is checked: `row` must be on the screen and `column` at least 1. The length
// counts cells, so the string can hold more bytes than that when glyphs are not ASCII.
std::string Snapshot::Text(int row, int column, int length) const {
  std::string text;
  for (int c = column; c < column + length && c <= columns_; ++c)
    AppendUtf8(text, at(row, c).glyph);
  return text;
}

// Searches each row by itself, so text that wraps from one row to the next is not found.
int Snapshot::FindRow(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    if (Row(r).find(text) != std::string::npos) return r;
  }
  return 0;
}

bool Snapshot::Contains(std::string_view text) const { return FindRow(text) != 0; }

::testing::AssertionResult Snapshot::HasStyle(int row, int column, int length,
                                              const Style& expected) const {
  for (int c = column; c < column + length; ++c) {
    // Text cuts a range at the right edge without a word, but here cells that do not exist count
    // as a failure, so a test cannot pass on a screen too narrow for what it checks.
    if (c > columns_) {
      return ::testing::AssertionFailure()
             << "column " << c << " is off a screen of " << columns_ << " columns";
    }
    // A blank shows its background alone. Whether a terminal gives the
    // cells it erases the pen's other attributes too differs (libvterm
    // 0.3.1 does, 0.3.3 gives them the background only, as xterm does),
    // and no one can see the difference.
    const bool blank = at(row, c).glyph == U' ';
    if (blank ? style(row, c).bg != expected.bg : style(row, c) != expected) {
      return ::testing::AssertionFailure()
             << "row " << row << " column " << c << " is " << Describe(style(row, c))
             << ", expected " << Describe(expected) << "\n"
             << Dump();
    }
  }
  return ::testing::AssertionSuccess();
}

std::string Snapshot::Dump() const {
  std::ostringstream out;
  out << "screen " << rows_ << "x" << columns_ << ", cursor at row " << cursor_row << " column "
      << cursor_column << (cursor_visible ? "" : " (hidden)") << "\n";
  for (int r = 1; r <= rows_; ++r) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d", r);
    out << number << "|" << Row(r) << "|\n";
  }
  // Styles as runs, for the rows that show text.
  for (int r = 1; r <= rows_; ++r) {
    std::string row = Row(r);
    if (row.find_first_not_of(' ') == std::string::npos) continue;
    char number[16];
    std::snprintf(number, sizeof number, "%2d", r);
    out << number << ":";
    int start = 1;
    // Runs one column past the edge so that the last run is written too: on 80 columns, c = 81
    // closes the run that ends at 80. The test of c comes first in the condition below and keeps
    // style() from reading beyond the row.
    for (int c = 2; c <= columns_ + 1; ++c) {
      if (c <= columns_ && style(r, c) == style(r, start)) continue;
      out << " [" << start << "-" << c - 1 << " " << Describe(style(r, start)) << "]";
      start = c;
    }
    out << "\n";
  }
  return out.str();
}

// libvterm and the callbacks that come back from it into the session.
struct PtySession::Vt {
  VTerm* term = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  // libvterm keeps a pointer to this table and does not copy it, so it has to live as long as the
  // terminal does.
  VTermScreenCallbacks callbacks{};

  // The screen and the state belong to the terminal and go with it, so only `term` is freed.
  ~Vt() {
    if (term != nullptr) vterm_free(term);
  }

  static void OnOutput(const char* bytes, std::size_t length, void* user) {
    // Answers to the program's queries go back as a terminal's would.
    auto* session = static_cast<PtySession*>(user);
    while (length > 0) {
      const ssize_t n = write(session->master_, bytes, length);
      if (n <= 0) return;
      bytes += n;
      length -= static_cast<std::size_t>(n);
    }
  }

  // Called from within vterm_input_write, so bells_ is up to date as soon as Feed returns.
  static int OnBell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }

  // Keeps the two properties that the session needs later: Feed asks whether the alternate screen
  // is showing, and screen() copies the cursor's visibility into each snapshot.
  static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) session->alternate_screen_ = value->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) session->cursor_visible_ = value->boolean;
    return 1;
  }
};

// The emulator is complete before the child exists, so the first byte the program writes already
// finds its callbacks in place. libvterm is given `this` as the user pointer, which is why a
// session must stay at one address.
PtySession::PtySession(SessionOptions options) : options_(std::move(options)) {
  vt_ = std::make_unique<Vt>();
  vt_->term = vterm_new(options_.rows, options_.columns);
  vterm_set_utf8(vt_->term, 1);
  vterm_output_set_callback(vt_->term, &Vt::OnOutput, this);
  vt_->state = vterm_obtain_state(vt_->term);
  // Bold stays an attribute: colours are compared as the indexes sent.
  vterm_state_set_bold_highbright(vt_->state, 0);
  vt_->screen = vterm_obtain_screen(vt_->term);
  // Without this libvterm refuses the switch to the alternate screen, and alternate_screen_ would
  // never become true.
  vterm_screen_enable_altscreen(vt_->screen, 1);
  vt_->callbacks.bell = &Vt::OnBell;
  vt_->callbacks.settermprop = &Vt::OnTermProp;
  vterm_screen_set_callbacks(vt_->screen, &vt_->callbacks, this);
  vterm_screen_set_damage_merge(vt_->screen, VTERM_DAMAGE_SCROLL);
  vterm_screen_reset(vt_->screen, 1);

  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.columns);
  // The size is set as the pty is made, so the program finds it right at its first query.
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  // ReadAvailable reads until nothing is left and relies on EAGAIN to stop; on a blocking
  // descriptor its last read would hang. SendKeys likewise needs a full input queue to be reported
  // instead of blocking.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Taken before the fork, while the program cannot yet have changed anything.
  tcgetattr(slave_, &modes_at_start_);

  // Everything the child needs is made before the fork: after it only
  // async-signal-safe calls.
  const std::string program = ProgramPath();
  std::vector<std::string> environment = {
      "TERM=" + options_.term,
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + options_.directory,
  };
  if (!options_.lang.empty()) {
    environment.push_back("LANG=" + options_.lang);
    environment.push_back("LC_ALL=" + options_.lang);
  }
  environment.insert(environment.end(), options_.environment.begin(), options_.environment.end());
  std::vector<char*> envp;
  // The pointers lead into the strings of `environment`, so nothing may be added to it from here
  // on. The same holds for `arguments` and argv below.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const char* directory = options_.directory.c_str();
  const std::optional<rlim_t> limit = options_.file_size_limit;

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Only a session leader without a controlling terminal can take one, so setsid has to come
    // before TIOCSCTTY. With the pty as controlling terminal, typed control characters and resizes
    // can raise signals in the program.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    dup2(slave_, STDERR_FILENO);
    close_range(3, ~0U, 0);
    // Ignored signals and the signal mask are inherited through execve. Both are reset so that the
    // program starts the same way whatever the test runner had set.
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (limit) {
      const struct rlimit rl = {*limit, *limit};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    // Failures before the program runs can be told only by exit status: 126 for the directory, 127
    // for execve. WaitExit reports them as normal exits with those codes.
    if (chdir(directory) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

PtySession::~PtySession() {
  // A status already recorded means that the child was reaped and its pid may belong to another
  // process, so nothing is killed then. SIGKILL cannot be caught, so the blocking Reap that
  // follows comes to an end.
  if (pid_ > 0 && !wait_status_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtySession::Feed(std::string_view bytes) {
  output_.append(bytes);
  // The output is split just before each leave-alternate-screen sequence,
  // so that the screen the program showed last can be kept.
  held_back_.append(bytes);
  std::string_view pending = held_back_;
  for (;;) {
    const std::size_t at = pending.find(kLeaveAlternate);
    if (at == std::string_view::npos) break;
    vterm_input_write(vt_->term, pending.data(), at);
    // Taken after the bytes before the sequence and ahead of the sequence itself, while the
    // alternate screen is still whole. The condition keeps a leave sequence sent from the main
    // screen from replacing the earlier snapshot.
    if (alternate_screen_) last_alternate_ = screen();
    vterm_input_write(vt_->term, pending.data() + at, kLeaveAlternate.size());
    pending.remove_prefix(at + kLeaveAlternate.size());
  }
  // Hold back a tail that may be the start of the sequence.
  std::size_t keep = 0;
  // Tries the longest tail first, up to one byte short of the sequence, since whole ones were
  // dealt with above. If a read ends in "abc\033[?10", "abc" goes to the emulator and five bytes
  // stay back; when "49l" arrives, the sequence is found at position 0.
  for (std::size_t n = std::min(pending.size(), kLeaveAlternate.size() - 1); n > 0; --n) {
    if (pending.substr(pending.size() - n) == kLeaveAlternate.substr(0, n)) {
      keep = n;
      break;
    }
  }
  vterm_input_write(vt_->term, pending.data(), pending.size() - keep);
  // `pending` is a view into held_back_, so the tail is copied to a new string before held_back_
  // is replaced.
  held_back_ = std::string(pending.substr(pending.size() - keep));
}

void PtySession::ReadAvailable() {
  char buffer[16384];
  bool any = false;
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: nothing more for now
  }
  // The observer is called once for the whole drain, not for each buffer, and not at all when
  // nothing came.
  if (any && observer_) observer_(screen());
}

void PtySession::Pump() { ReadAvailable(); }

void PtySession::PumpFor(Timeout duration) {
  const auto deadline = SteadyClock::now() + duration;
  // The body runs before the deadline is tested, so even a duration of zero reads once.
  do {
    struct pollfd fd = {master_, POLLIN, 0};
    poll(&fd, 1, MillisecondsUntil(deadline));
    ReadAvailable();
  } while (SteadyClock::now() < deadline);
}

// Does nothing once a status is stored, because a child can be waited for only once. Without
// `wait` it returns at once, and a child still running leaves wait_status_ empty.
void PtySession::Reap(bool wait) {
  if (pid_ <= 0 || wait_status_) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) wait_status_ = status;
}

// Not a mere query: it reaps the child if it has ended, which is what fills wait_status_ for
// WaitUntil and WaitExit.
bool PtySession::running() {
  Reap(false);
  return !wait_status_;
}

void PtySession::SendKeys(std::string_view bytes) {
  // One deadline covers the whole string, however many partial writes it takes.
  const auto deadline = SteadyClock::now() + kWaitLimit;
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      ADD_FAILURE() << "cannot type into the terminal: " << std::strerror(errno);
      return;
    }
    // The program's input is full: let it drain by reading its output.
    if (SteadyClock::now() > deadline) {
      ADD_FAILURE() << "the program took no input for " << kWaitLimit.count() << " ms\n"
                    << screen().Dump();
      return;
    }
    // Wakes when there is room to write or output to read. A program blocked on writing its output
    // takes no keys, so that output has to be drained before typing can go on.
    struct pollfd fd = {master_, POLLIN | POLLOUT, 0};
    poll(&fd, 1, static_cast<int>(kExitCheck.count()));
    ReadAvailable();
  }
  ReadAvailable();
}

::testing::AssertionResult PtySession::WaitUntil(const std::function<bool(const Snapshot&)>& done,
                                                 Timeout timeout, std::string_view what) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    ReadAvailable();
    const bool ended = !running();
    // The program may have written between the first read and its end. Once it is known to have
    // ended, this second read picks up the rest, and the screen is final.
    if (ended) ReadAvailable();  // what it wrote last
    const Snapshot now = screen();
    // Tested before the end and the deadline, so a screen that matches succeeds even if the
    // program has just exited or the time is up.
    if (done(now)) return ::testing::AssertionSuccess();
    if (ended) {
      return ::testing::AssertionFailure()
             << "waiting for " << what << ": the program " << DescribeStatus(*wait_status_) << "\n"
             << now.Dump();
    }
    if (SteadyClock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "waited " << timeout.count() << " ms for " << what << "\n"
             << now.Dump();
    }
    struct pollfd fd = {master_, POLLIN, 0};
    // The session holds the slave side open, so the program's end does not wake poll; hence the
    // short sleeps. With 5000 ms left it sleeps 20 at most, with 7 left only 7.
    poll(&fd, 1, std::min(MillisecondsUntil(deadline), static_cast<int>(kExitCheck.count())));
  }
}

::testing::AssertionResult PtySession::WaitForText(int row, int column, std::string_view text,
                                                   Timeout timeout) {
  const std::string expected(text);
  const std::string what =
      "\"" + expected + "\" at row " + std::to_string(row) + " column " + std::to_string(column);
  return WaitUntil(
      [&](const Snapshot& s) {
        // text.size() counts bytes, but Text takes cells. For text that is not ASCII this reads
        // more cells than needed, so only the beginning is compared. The row is checked first
        // because Text does not do so.
        return row <= s.rows() &&
               s.Text(row, column, static_cast<int>(text.size())).rfind(expected, 0) == 0;
      },
      timeout, what);
}

::testing::AssertionResult PtySession::WaitForBells(int count, Timeout timeout) {
  // The count runs from the start of the session. Waiting for "at least" ends the wait even when
  // one read takes it past the target: from 1 to 3 when 2 was asked for fails below at once, not
  // after the timeout.
  auto result = WaitUntil([&](const Snapshot&) { return bells_ >= count; }, timeout,
                          std::to_string(count) + " bells");
  if (result && bells_ != count) {
    return ::testing::AssertionFailure() << "expected " << count << " bells, heard " << bells_;
  }
  return result;
}

Snapshot PtySession::screen() const {
  int rows = 0;
  int columns = 0;
  vterm_get_size(vt_->term, &rows, &columns);
  Snapshot snapshot(rows, columns);
  VTermScreenCell cell;
  VTermColor default_fg;
  VTermColor default_bg;
  vterm_state_get_default_colors(vt_->state, &default_fg, &default_bg);
  // Turns a libvterm colour into the numbers that Style uses. The default is tested first, so that
  // it stays apart from a palette entry of the same colour.
  const auto index = [&](const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
      return kDefaultColour;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) return static_cast<int>(colour.indexed.idx);
    // An RGB colour (sent as such, or converted): find its palette index.
    for (int i = 0; i < 256; ++i) {
      VTermColor entry;
      vterm_state_get_palette_color(vt_->state, i, &entry);
      vterm_state_convert_color_to_rgb(vt_->state, &entry);
      if (entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green &&
          entry.rgb.blue == colour.rgb.blue) {
        return i;
      }
    }
    // Neither kDefaultColour nor a palette index, so it matches no style that PcStyle makes.
    return -2;
  };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      // A cell that cannot be read keeps the blank, default-coloured value it was made with.
      if (!vterm_screen_get_cell(vt_->screen, VTermPos{r, c}, &cell)) continue;
      Cell& out = snapshot.at(r + 1, c + 1);
      // 0 is a cell never written, and -1 the second half of a wide character. Both become a
      // space, so that each column still gives one glyph. Combining characters after the first are
      // left out.
      out.glyph = cell.chars[0] == 0 || cell.chars[0] == static_cast<uint32_t>(-1)
                      ? U' '
                      : static_cast<char32_t>(cell.chars[0]);
      out.style.fg = index(cell.fg, true);
      out.style.bg = index(cell.bg, false);
      out.style.blink = cell.attrs.blink;
      out.style.bold = cell.attrs.bold;
    }
  }
  VTermPos cursor;
  vterm_state_get_cursorpos(vt_->state, &cursor);
  // libvterm counts from 0, the snapshot from 1, as for the cells above.
  snapshot.cursor_row = cursor.row + 1;
  snapshot.cursor_column = cursor.col + 1;
  snapshot.cursor_visible = cursor_visible_;
  return snapshot;
}

void PtySession::Resize(int rows, int columns) {
  ReadAvailable();
  // A terminal told its own size does nothing, and the kernel sends no
  // SIGWINCH; libvterm would rebuild its screen even so, dropping the
  // colour of the erased ends of lines, with no redraw to come.
  int now_rows = 0;
  int now_columns = 0;
  vterm_get_size(vt_->term, &now_rows, &now_columns);
  if (rows == now_rows && columns == now_columns) return;
  // Emulator and pty both have the new size before anything more is read, so the redraw that
  // SIGWINCH brings is interpreted at the size it was drawn for.
  vterm_set_size(vt_->term, rows, columns);
  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::Signal(int signo) { kill(pid_, signo); }

::testing::AssertionResult PtySession::WaitExit(int* exit_code, Timeout timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  while (running()) {
    if (SteadyClock::now() >= deadline) {
      ReadAvailable();
      return ::testing::AssertionFailure()
             << "the program still runs after " << timeout.count() << " ms\n"
             << screen().Dump();
    }
    struct pollfd fd = {master_, POLLIN, 0};
    poll(&fd, 1, std::min(MillisecondsUntil(deadline), static_cast<int>(kExitCheck.count())));
    // Output must be read while waiting: a program that fills the pty's buffer blocks in write and
    // would never reach its exit.
    ReadAvailable();
  }
  ReadAvailable();
  // A death by signal has no exit status, so it fails here and leaves `*exit_code` as the caller
  // set it.
  if (!WIFEXITED(*wait_status_)) {
    return ::testing::AssertionFailure() << "the program " << DescribeStatus(*wait_status_) << "\n"
                                         << screen().Dump();
  }
  *exit_code = WEXITSTATUS(*wait_status_);
  return ::testing::AssertionSuccess();
}

struct termios PtySession::modes() const {
  struct termios now = {};
  tcgetattr(slave_, &now);
  return now;
}

::testing::AssertionResult SameModes(const struct termios& expected, const struct termios& actual) {
  std::ostringstream out;
  const auto flags = [&](const char* name, tcflag_t e, tcflag_t a) {
    // Switches back to decimal each time, because the same stream prints the c_cc indexes and
    // values below.
    if (e != a) out << name << " is " << std::hex << a << ", was " << e << std::dec << "; ";
  };
  flags("c_iflag", expected.c_iflag, actual.c_iflag);
  flags("c_oflag", expected.c_oflag, actual.c_oflag);
  flags("c_cflag", expected.c_cflag, actual.c_cflag);
  flags("c_lflag", expected.c_lflag, actual.c_lflag);
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (expected.c_cc[i] != actual.c_cc[i]) {
      // The braces make these integers; a cc_t would otherwise be written as a raw control
      // character.
      out << "c_cc[" << i << "] is " << int{actual.c_cc[i]} << ", was " << int{expected.c_cc[i]}
          << "; ";
    }
  }
  // Each difference has added text, so an empty string means that no flag or control character
  // differs.
  if (out.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the terminal's modes were not restored: " << out.str();
}

::testing::AssertionResult RunUntilItEnds(SessionOptions options, EndedRun* run) {
  // Declared before the session and so destroyed after it: a program that has to be killed is gone
  // before its directory object is.
  tarnveld::testing::TempDir dir;
  options.directory = dir.path();
  PtySession session(std::move(options));
  if (::testing::AssertionResult ended = session.WaitExit(&run->exit_code); !ended) return ended;
  run->output = session.output();
  run->modes_at_start = session.modes_at_start();
  run->modes_at_end = session.modes();
  run->alternate_screen = session.alternate_screen();
  // Listed after the end of the program, so the names are those it really left.
  run->left_behind = dir.Names();
  return ::testing::AssertionSuccess();
}

// Collects both streams until the program has closed them or the time is up, then waits for its
// exit. A program that is killed, here or otherwise, gives exit code -1 along with whatever output
// had arrived.
PlainRun RunWithoutTerminal(const std::string& directory, int stdin_fd,
                            const std::vector<std::string>& args) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the pipes from other children; the copies that dup2 makes do not have the flag
  // and so survive execve.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> arguments = {ProgramPath()};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::string term = "TERM=xterm-256color";
  std::string lang = "LANG=C.UTF-8";
  char* envp[] = {term.data(), lang.data(), nullptr};
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();  // no controlling terminal either
    dup2(stdin_fd, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close_range(3, ~0U, 0);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  // While the parent held these write ends open, read would never report the end of the output and
  // the loop would run to the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);

  PlainRun run;
  const auto deadline = SteadyClock::now() + kWaitLimit;
  // Both pipes are watched together, since a program blocked on a full error pipe would never
  // finish its standard output.
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  while (open_pipes > 0 && SteadyClock::now() < deadline) {
    if (poll(fds, 2, MillisecondsUntil(deadline)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hangup can come with data still in the pipe. Reading goes on until read returns 0, and
      // only then is the pipe closed; poll ignores the -1 put in its place.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // The program can close its streams and still run, so its end is waited for separately, under
  // the same deadline.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (SteadyClock::now() >= deadline) {
      kill(pid, SIGKILL);  // still running after the limit: a failure either way
      waitpid(pid, &status, 0);
      break;
    }
    // With no descriptors, poll is simply a 20 ms sleep.
    poll(nullptr, 0, static_cast<int>(kExitCheck.count()));
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace tarnveld::e2e
