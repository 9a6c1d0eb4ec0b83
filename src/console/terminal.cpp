#include "console/terminal.hpp"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

#include "console/cp437.hpp"
#include "console/crash_guard.hpp"
#include "console/key_decoder.hpp"
#include "console/terminal_type.hpp"

namespace tarnveld {

namespace {

// Signal handlers only write the signal's number into this pipe; the wait
// loop reads it and does the work. A signal handler can reach nothing else,
// so the write end is process-wide state (the crash guard keeps the only
// other): a lock-free atomic, which a handler may read, as it may not a
// plain int.
std::atomic<int> g_signal_pipe_write{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int signo) {
  const int saved_errno = errno;
  if (const int fd = g_signal_pipe_write.load(); fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void Handle(int signo, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signo, &action, nullptr);
}

constexpr std::array kEventSignals = {SIGWINCH, SIGTERM, SIGHUP, SIGINT};

// The PC's colour numbers in curses order: PC 1 is blue, curses 4.
constexpr std::array<short, 8> kCursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                COLOR_YELLOW, COLOR_WHITE};

constexpr int kMinRows = kScreenRows - 1;  // row 25 is never written
constexpr int kMinColumns = kScreenColumns;
constexpr std::string_view kSmallNotice = "Please make this window at least 80 x 24.";
constexpr std::string_view kShortNotice = "Need 80 x 24";

using SteadyClock = std::chrono::steady_clock;

}  // namespace

struct Terminal::Impl {
  SCREEN* curses = nullptr;
  bool restored = false;
  bool utf8 = false;
  int signal_pipe_read = -1;
  int signal_pipe_write = -1;
  KeyDecoder decoder{false};
  SteadyClock::time_point last_byte{};
  std::deque<Key> keys;

  // The modes found at the start, and the guard that puts them back if the
  // program crashes.
  struct termios saved_modes = {};
  bool have_saved_modes = false;
  std::optional<CrashGuard> crash_guard;

  // What the terminal shows: the last screen handed in, and the layout it was
  // drawn with, so that only changes are drawn and a resize repaints all.
  Screen wanted;
  bool have_wanted = false;
  Screen drawn;
  bool drawn_valid = false;
  int rows = 0;
  int columns = 0;

  // Colour pairs are made as they are first needed; pair_of[fg][bg] is 0
  // until then. 8-colour terminals never get more than 64 of them.
  std::array<std::array<short, 16>, 16> pair_of{};
  short next_pair = 1;
  int colours = 0;

  ~Impl() {
    if (signal_pipe_read >= 0) close(signal_pipe_read);
    if (signal_pipe_write >= 0) close(signal_pipe_write);
  }

  // Setup's steps, in order. A refusal leaves the terminal untouched.
  bool Setup(std::string* error);
  const char* UsableTerminal(std::string* error);  // TERM, or nullptr
  bool OpenSignalPipe(std::string* error);
  bool StartCurses(const char* term, std::string* error);
  void SetRawModes();
  void CatchSignals();
  void Restore();
  void Draw();
  void PaintSurround(int top, int left, int shown_rows);
  attr_t Attributes(int fg, int bg, short* pair);
  void Resize();
  // Reads input and signals until a key is queued or `deadline` passes
  // (no deadline: until a key), or `other` (when given) is ready or its
  // time has come; returns true for the last. Throws RunInterrupted on
  // SIGTERM, SIGHUP and a terminal that has gone away.
  bool WaitUntil(std::optional<SteadyClock::time_point> deadline, bool until_key,
                 const WaitFor* other = nullptr);
  void ReadInput();
  void ReadSignals();
  void DrainDecoder();
};

bool Terminal::Impl::Setup(std::string* error) {
  const char* term = UsableTerminal(error);
  if (term == nullptr) return false;
  std::setlocale(LC_ALL, "");
  utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  decoder = KeyDecoder(utf8);
  if (!OpenSignalPipe(error)) return false;
  have_saved_modes = tcgetattr(STDIN_FILENO, &saved_modes) == 0;
  if (!StartCurses(term, error)) return false;
  SetRawModes();
  CatchSignals();
  getmaxyx(stdscr, rows, columns);
  return true;
}

const char* Terminal::Impl::UsableTerminal(std::string* error) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    *error = "standard input and output must be a terminal";
    return nullptr;
  }
  const char* term = getenv("TERM");
  if (term == nullptr || *term == '\0') {
    *error = "TERM is not set, so the terminal type is unknown";
    return nullptr;
  }
  if (std::string problem = TerminalTypeProblem(term, STDOUT_FILENO); !problem.empty()) {
    *error = std::move(problem);
    return nullptr;
  }
  return term;
}

bool Terminal::Impl::OpenSignalPipe(std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  signal_pipe_read = fds[0];
  signal_pipe_write = fds[1];
  return true;
}

bool Terminal::Impl::StartCurses(const char* term, std::string* error) {
  curses = newterm(nullptr, stdout, stdin);
  if (curses == nullptr) {
    *error = std::string("cannot use terminal type '") + term + "'";
    return false;
  }
  set_term(curses);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // Input is read straight from the descriptor below, never through curses;
  // curses must not put off drawing because keys are waiting.
  typeahead(-1);
  leaveok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    colours = COLORS;
  }
  return true;
}

void Terminal::Impl::SetRawModes() {
  // Raw mode beyond what curses sets: no flow control, no CR-to-LF, no
  // signals from keys, eight clean bits.
  struct termios raw_mode;
  if (tcgetattr(STDIN_FILENO, &raw_mode) != 0) return;
  raw_mode.c_iflag &=
      ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO);
  raw_mode.c_cc[VMIN] = 1;
  raw_mode.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode);
  def_prog_mode();
}

void Terminal::Impl::CatchSignals() {
  g_signal_pipe_write.store(signal_pipe_write);
  for (int s : kEventSignals) Handle(s, OnSignal);
  crash_guard.emplace(STDIN_FILENO, have_saved_modes ? &saved_modes : nullptr, STDOUT_FILENO);
  Handle(SIGTSTP, SIG_IGN);
  Handle(SIGQUIT, SIG_IGN);
  Handle(SIGPIPE, SIG_IGN);
  // A file-size limit must fail the write (EFBIG, reported) rather than
  // kill the program with the terminal left raw.
  Handle(SIGXFSZ, SIG_IGN);
}

void Terminal::Impl::Restore() {
  if (restored || curses == nullptr) return;
  restored = true;
  // The modes go back before the signals' default actions do: a SIGTERM or
  // SIGHUP in between would otherwise kill the program with the terminal
  // still raw. Until then such a signal only writes to the pipe.
  curs_set(1);
  endwin();
  delscreen(curses);
  curses = nullptr;
  if (have_saved_modes) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_modes);
  for (int s : kEventSignals) Handle(s, SIG_DFL);
  g_signal_pipe_write.store(-1);
  crash_guard.reset();
}

attr_t Terminal::Impl::Attributes(int fg, int bg, short* pair) {
  const bool blink = fg >= 16;
  const int base = fg & 15;
  attr_t attributes = blink ? A_BLINK : A_NORMAL;
  *pair = 0;
  if (colours == 0) {
    if (base >= 8) attributes |= A_BOLD;
    return attributes;
  }
  const bool sixteen = colours >= 16;
  const int f = sixteen ? base : base & 7;
  const int b = sixteen ? bg & 15 : bg & 7;
  if (!sixteen && base >= 8) attributes |= A_BOLD;
  short& slot = pair_of[f][b];
  if (slot == 0 && next_pair < COLOR_PAIRS) {
    const auto curses_colour = [](int pc) {
      return static_cast<short>(kCursesColour[pc & 7] + (pc >= 8 ? 8 : 0));
    };
    if (init_pair(next_pair, curses_colour(f), curses_colour(b)) != ERR) slot = next_pair++;
  }
  *pair = slot;
  return attributes;
}

void Terminal::Impl::PaintSurround(int top, int left, int shown_rows) {
  short pair;
  const attr_t attributes = Attributes(7, wanted.border, &pair);
  cchar_t blank;
  const wchar_t space[] = {L' ', 0};
  setcchar(&blank, space, attributes, pair, nullptr);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const bool inside =
          y >= top && y < top + shown_rows && x >= left && x < left + kScreenColumns;
      if (!inside) mvadd_wch(y, x, &blank);
    }
  }
}

void Terminal::Impl::Draw() {
  if (!have_wanted || restored) return;
  if (rows < kMinRows || columns < kMinColumns) {
    erase();
    // The size needed must show, however narrow the window.
    const std::string_view notice =
        columns >= static_cast<int>(kSmallNotice.size()) ? kSmallNotice : kShortNotice;
    const int width = std::min<int>(columns, static_cast<int>(notice.size()));
    mvaddnstr(rows / 2, std::max(0, (columns - width) / 2), notice.data(), width);
    curs_set(0);
    refresh();
    drawn_valid = false;
    return;
  }
  const int shown_rows = std::min(rows, kScreenRows);
  const int top = (rows - shown_rows) / 2;
  const int left = (columns - kScreenColumns) / 2;
  const bool full = !drawn_valid || drawn.border != wanted.border;
  if (full) {
    erase();
    PaintSurround(top, left, shown_rows);
  }
  wchar_t text[2] = {0, 0};
  cchar_t cell_char;
  for (int r = 1; r <= shown_rows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      const Cell& cell = wanted.at(r, c);
      if (!full && cell == drawn.at(r, c)) continue;
      short pair;
      const attr_t attributes = Attributes(cell.fg, cell.bg, &pair);
      text[0] = utf8 ? static_cast<wchar_t>(Cp437Glyph(cell.code))
                     : static_cast<wchar_t>(Cp437StandIn(cell.code));
      setcchar(&cell_char, text, attributes, pair, nullptr);
      mvadd_wch(top + r - 1, left + c - 1, &cell_char);
    }
  }
  drawn = wanted;
  drawn_valid = true;
  if (wanted.row <= shown_rows) {
    curs_set(1);
    move(top + wanted.row - 1, left + wanted.column - 1);
  } else {
    curs_set(0);
  }
  refresh();
}

void Terminal::Impl::Resize() {
  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  getmaxyx(stdscr, rows, columns);
  clearok(curscr, TRUE);
  drawn_valid = false;
  Draw();
}

void Terminal::Impl::DrainDecoder() {
  while (std::optional<Key> key = decoder.Next()) keys.push_back(*key);
}

void Terminal::Impl::ReadInput() {
  char buffer[4096];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) {
    decoder.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    last_byte = SteadyClock::now();
    DrainDecoder();
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of file or an error: the terminal is gone.
  throw RunInterrupted();
}

void Terminal::Impl::ReadSignals() {
  unsigned char signals[64];
  ssize_t n;
  while ((n = read(signal_pipe_read, signals, sizeof signals)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      switch (signals[i]) {
        case SIGWINCH:
          Resize();
          break;
        case SIGINT:
          keys.push_back(Key{3, 0});
          break;
        default:  // SIGTERM, SIGHUP
          throw RunInterrupted();
      }
    }
  }
}

bool Terminal::Impl::WaitUntil(std::optional<SteadyClock::time_point> deadline, bool until_key,
                               const WaitFor* other) {
  for (;;) {
    if (until_key && !keys.empty()) return false;
    const auto now = SteadyClock::now();
    if (other && other->until && now >= *other->until) return true;
    std::optional<SteadyClock::time_point> wake = deadline;
    if (other && other->until && (!wake || *other->until < *wake)) wake = other->until;
    if (decoder.Pending()) {
      const auto escape_deadline = last_byte + kEscapeDelay;
      if (now >= escape_deadline) {
        decoder.Flush();
        DrainDecoder();
        continue;
      }
      if (!wake || escape_deadline < *wake) wake = escape_deadline;
    }
    int timeout = -1;
    if (wake) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now);
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    // The keyboard, the signals and, when there is one, the other
    // descriptor: one wait for all of them.
    const bool watch_other = other && other->fd >= 0;
    struct pollfd fds[3] = {
        {STDIN_FILENO, POLLIN, 0},
        {signal_pipe_read, POLLIN, 0},
        {watch_other ? other->fd : -1, watch_other ? other->events : short{0}, 0}};
    const int ready = poll(fds, watch_other ? 3 : 2, timeout);
    if (ready < 0 && errno != EINTR) throw RunInterrupted();
    bool other_ready = false;
    if (ready > 0) {
      if (fds[1].revents & POLLIN) ReadSignals();
      if (fds[0].revents & POLLIN) {
        ReadInput();
      } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        throw RunInterrupted();
      }
      other_ready = watch_other && fds[2].revents != 0;
    }
    if (until_key && !keys.empty()) return false;
    if (other_ready) return true;
    // Checked after the poll, so that a deadline of now still reads what
    // has already arrived.
    if (deadline && SteadyClock::now() >= *deadline) return false;
  }
}

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Terminal> Terminal::Open(std::string* error) {
  auto impl = std::make_unique<Impl>();
  if (!impl->Setup(error)) {
    impl->Restore();
    return nullptr;
  }
  return std::unique_ptr<Terminal>(new Terminal(std::move(impl)));
}

Terminal::~Terminal() { Restore(); }

void Terminal::Restore() { impl_->Restore(); }

void Terminal::Show(const Screen& screen) {
  impl_->wanted = screen;
  impl_->have_wanted = true;
  impl_->Draw();
}

Key Terminal::WaitKey() {
  impl_->WaitUntil(std::nullopt, true);
  const Key key = impl_->keys.front();
  impl_->keys.pop_front();
  return key;
}

std::optional<Key> Terminal::WaitKeyOr(const WaitFor& other) {
  if (impl_->WaitUntil(std::nullopt, true, &other)) return std::nullopt;
  const Key key = impl_->keys.front();
  impl_->keys.pop_front();
  return key;
}

void Terminal::Bell() {
  if (!impl_->restored) beep();
}

void Terminal::Pause(std::chrono::milliseconds duration) {
  impl_->WaitUntil(SteadyClock::now() + duration, false);
}

}  // namespace tarnveld
