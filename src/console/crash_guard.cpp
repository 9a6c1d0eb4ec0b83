#include "console/crash_guard.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>

namespace tarnveld {

namespace {

// The one thing the handler reads that the program wrote: a lock-free
// atomic, so that reading it in a handler is defined. What it points to is
// written before it is stored and never changed while it is.
std::atomic<const CrashGuard::State*> g_crash_state{nullptr};
static_assert(std::atomic<const CrashGuard::State*>::is_always_lock_free);

// Only async-signal-safe calls: put the modes back, reset the screen, then
// die of the same signal. The signal is blocked while the handler runs, so
// it arrives again, with its default action, as the handler returns.
void OnCrash(int signo) {
  if (const CrashGuard::State* state = g_crash_state.load(); state != nullptr) {
    if (state->have_modes) tcsetattr(state->terminal_fd, TCSAFLUSH, &state->modes);
    [[maybe_unused]] const ssize_t n =
        write(state->output_fd, CrashGuard::kResetText.data(), CrashGuard::kResetText.size());
  }
  signal(signo, SIG_DFL);
  raise(signo);
}

}  // namespace

CrashGuard::CrashGuard(int terminal_fd, const struct termios* modes, int output_fd)
    : state_(std::make_unique<State>()) {
  assert(g_crash_state.load() == nullptr);
  state_->terminal_fd = terminal_fd;
  state_->have_modes = modes != nullptr;
  if (modes != nullptr) state_->modes = *modes;
  state_->output_fd = output_fd;

  // SIGSTKSZ is not a constant on every C library, and may be larger.
  const std::size_t size = std::max(kStackSize, static_cast<std::size_t>(SIGSTKSZ));
  stack_ = std::make_unique<char[]>(size);
  stack_t stack{};
  stack.ss_sp = stack_.get();
  stack.ss_size = size;
  stack.ss_flags = 0;
  sigaltstack(&stack, &old_stack_);

  g_crash_state.store(state_.get());
  struct sigaction action = {};
  action.sa_handler = OnCrash;
  sigemptyset(&action.sa_mask);
  // On the handler's own stack: a stack overflow leaves none on the normal
  // one to run it.
  action.sa_flags = SA_ONSTACK;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], &action, &old_actions_[i]);
  }
}

CrashGuard::~CrashGuard() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], &old_actions_[i], nullptr);
  }
  g_crash_state.store(nullptr);
  // The stack found at the start (or none) again, before ours is freed.
  sigaltstack(&old_stack_, nullptr);
}

}  // namespace tarnveld
