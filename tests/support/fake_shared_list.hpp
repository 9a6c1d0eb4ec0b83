// A stand-in for the shared list in the dialogue's tests: a set of entries
// that answers offers as the server's script does, entries that "arrive"
// at the next Service(), and a link that is up or down as the test says.

#ifndef TARNVELD_TESTS_SUPPORT_FAKE_SHARED_LIST_HPP_
#define TARNVELD_TESTS_SUPPORT_FAKE_SHARED_LIST_HPP_

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "share/contract.hpp"
#include "share/shared_list.hpp"

namespace tarnveld::testing {

class FakeSharedList final : public share::SharedList {
 public:
  // The shared list's entries, in the order stored, and its capacity.
  std::vector<std::string> entries;
  std::size_t capacity = share::kSharedCapacity;
  // While empty the link is up; otherwise the reason it is down.
  std::string down;
  // Stored elsewhere: handed over at the next Service().
  std::vector<std::string> arriving;
  // Stored elsewhere just after the start, and not yet on their way.
  std::vector<std::string> unseen;
  // A link-up at the next Service(): `down` cleared, and the whole list
  // given again, as a catch-up does.
  bool link_up_next = false;
  int invalid = 0;

  // What the dialogue did.
  std::vector<std::string> started_with;
  std::vector<std::string> offered;
  int services = 0;
  // Called at each Settle().
  std::function<void()> settling = [] {};
  int unshared = 0;  // as the dialogue told it

  void Start(const std::vector<std::string>& held, int unshared_held) override {
    started_with = held;
    unshared = unshared_held;
    if (!down.empty()) return;
    for (const std::string& e : held) Store(e);
    received_ = entries;
    for (const std::string& e : unseen) Store(e);
  }
  void StoredUnshared() override { ++unshared; }
  Answer Offer(std::string_view entry) override {
    offered.emplace_back(entry);
    if (!down.empty()) return Answer::kAlone;
    if (Has(entry)) return Answer::kDupe;
    if (entries.size() >= capacity) return Answer::kFull;
    entries.emplace_back(entry);
    return Answer::kStored;
  }
  void Settle() override { settling(); }
  WaitFor Watch() const override { return {}; }
  void Service() override {
    ++services;
    for (std::string& e : arriving) {
      Store(e);
      received_.push_back(std::move(e));
    }
    arriving.clear();
    if (link_up_next) {
      link_up_next = false;
      down.clear();
      received_ = entries;
    }
  }
  std::vector<std::string> TakeReceived() override {
    std::vector<std::string> taken;
    taken.swap(received_);
    return taken;
  }
  int invalid_received() const override { return invalid; }
  std::string alone_reason() const override { return down; }

 private:
  bool Has(std::string_view e) const {
    return std::find(entries.begin(), entries.end(), e) != entries.end();
  }
  void Store(const std::string& e) {
    if (!Has(e)) entries.push_back(e);
  }
  std::vector<std::string> received_;
};

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_FAKE_SHARED_LIST_HPP_
