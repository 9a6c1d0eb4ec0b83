#include "share/host_lookup.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnveld::share {

namespace {

using Kind = LinkFailure::Kind;

// What the child writes: one letter, then the address or the resolver's
// words.
constexpr char kFound = 'A';
constexpr char kNoSuchName = 'N';
constexpr char kNoAnswer = 'S';

// In the child: looks `host` up and writes the answer to `out`. Nothing
// here may return into the parent's code.
[[noreturn]] void LookUpInChild(const char* host, int out) {
  // Only the pipe: a copy of the parent's sockets or list lock must not
  // stay open in the child.
  if (out != 3) {
    dup2(out, 3);
    out = 3;
  }
  close_range(4, ~0U, 0);
  // The parent's handlers are not for this process: a crash here must not
  // run the code that puts the operator's terminal back. Every signal at
  // its default, none blocked.
  for (int signo = 1; signo < NSIG; ++signo) signal(signo, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::string answer;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host, nullptr, &hints, &found);
  if (error == 0) {
    const addrinfo* chosen = found;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        chosen = a;
        break;
      }
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (chosen != nullptr && getnameinfo(chosen->ai_addr, chosen->ai_addrlen, text, sizeof text,
                                         nullptr, 0, NI_NUMERICHOST) == 0) {
      answer = std::string(1, kFound) + text;
    } else {
      answer = std::string(1, kNoSuchName) + "no address";
    }
    freeaddrinfo(found);
  } else {
    const bool silent = error == EAI_AGAIN || (error == EAI_SYSTEM && errno == ETIMEDOUT);
    answer = std::string(1, silent ? kNoAnswer : kNoSuchName) + gai_strerror(error);
  }
  const char* p = answer.data();
  std::size_t left = answer.size();
  while (left > 0) {
    const ssize_t n = write(out, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  _exit(0);
}

}  // namespace

bool IsNumericHost(std::string_view host) {
  const std::string text(host);
  in6_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::unique_ptr<HostLookup> HostLookup::Begin(const std::string& host, LinkFailure* failure) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *failure = LinkFailure{Kind::kSystemError, "pipe: " + Printable(std::strerror(errno))};
    return nullptr;
  }
  const pid_t child = fork();
  if (child < 0) {
    *failure = LinkFailure{Kind::kSystemError, "fork: " + Printable(std::strerror(errno))};
    close(ends[0]);
    close(ends[1]);
    return nullptr;
  }
  if (child == 0) {
    close(ends[0]);
    LookUpInChild(host.c_str(), ends[1]);
  }
  close(ends[1]);
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<HostLookup>(new HostLookup(child, ends[0]));
}

HostLookup::~HostLookup() { End(); }

void HostLookup::End() {
  if (child_ > 0) {
    // A child that is done is only reaped; one that still waits for a name
    // server is not waited for.
    kill(child_, SIGKILL);
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

HostLookup::Progress HostLookup::Read(std::string* address, LinkFailure* failure) {
  char buffer[256];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      if (answer_.size() < 1024) answer_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::kPending;
    break;  // the end: the child has written all it will
  }
  End();
  if (!answer_.empty() && answer_[0] == kFound && IsNumericHost(answer_.substr(1))) {
    *address = answer_.substr(1);
    return Progress::kDone;
  }
  if (!answer_.empty() && answer_[0] == kNoAnswer) {
    *failure = LinkFailure{Kind::kNoNameAnswer, Printable(answer_.substr(1))};
  } else if (!answer_.empty() && answer_[0] == kNoSuchName) {
    *failure = LinkFailure{Kind::kUnknownHost, Printable(answer_.substr(1))};
  } else {
    *failure = LinkFailure{Kind::kSystemError, "the lookup ended without an answer"};
  }
  return Progress::kFailed;
}

bool LookUpBy(const std::string& host, std::chrono::steady_clock::time_point deadline,
              std::string* address, LinkFailure* failure) {
  if (IsNumericHost(host)) {
    *address = host;
    return true;
  }
  const std::unique_ptr<HostLookup> lookup = HostLookup::Begin(host, failure);
  if (!lookup) return false;
  for (;;) {
    switch (lookup->Read(address, failure)) {
      case HostLookup::Progress::kDone:
        return true;
      case HostLookup::Progress::kFailed:
        return false;
      case HostLookup::Progress::kPending:
        break;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
      *failure = LinkFailure{Kind::kNoNameAnswer, "no answer in time"};
      return false;
    }
    pollfd p{lookup->fd(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left > 60'000 ? 60'000 : left));
  }
}

}  // namespace tarnveld::share
