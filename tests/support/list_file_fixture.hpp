// A fixture for tests of the list file on a real directory: a fresh
// directory, list files made by the program itself, and helpers that damage
// them byte by byte.

#ifndef TARNVELD_TESTS_SUPPORT_LIST_FILE_FIXTURE_HPP_
#define TARNVELD_TESTS_SUPPORT_LIST_FILE_FIXTURE_HPP_

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld::testing {

using Bytes = std::vector<std::uint8_t>;

// Where the fields of the header and of slot s's record lie in the file.
inline constexpr std::size_t kRootOffset = list_format::kLeftFieldOffset;
inline constexpr std::size_t kNextFreeOffset = list_format::kRightFieldOffset;
constexpr std::size_t KeyOffset(int slot) { return slot * list_format::kRecordSize; }
constexpr std::size_t LeftOffset(int slot) {
  return slot * list_format::kRecordSize + list_format::kLeftFieldOffset;
}
constexpr std::size_t RightOffset(int slot) {
  return slot * list_format::kRecordSize + list_format::kRightFieldOffset;
}

// A list holding `entries`, stored in order.
inline std::unique_ptr<DupeList> ListOf(const std::vector<std::string>& entries) {
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  for (const std::string& entry : entries) {
    EXPECT_EQ(AddEntry(*list, MakeEntryKey(entry)), AddResult::kStored) << entry;
  }
  return list;
}

// "ok", or the failure as the FatalReport shows it, with its errno.
inline std::string Describe(const std::optional<FileFailure>& failure) {
  if (!failure) return "ok";
  return failure->Message() + " at address " + failure->Location() + " (errno " +
         std::to_string(failure->error) + ")";
}

// Distinct entries that sort in the order of n.
inline std::string Numbered(int n) { return "K" + std::to_string(100000 + n); }

class ListFileFixture : public ::testing::Test {
 protected:
  const std::string& Dir() const { return dir_->path(); }
  std::string PathOf(const std::string& name) const { return dir_->File(name); }

  // Starts again in a fresh, empty directory.
  void Reset() { dir_ = std::make_unique<TempDir>(); }

  // A list file of `entries`, saved by the program itself.
  void Write(const std::vector<std::string>& entries) {
    const auto list = ListOf(entries);
    ASSERT_EQ(Describe(SaveList(fs_, Dir(), *list)), "ok");
  }
  void WriteBytes(const Bytes& bytes, const std::string& name = kListFileName) {
    dir_->Write(name, bytes);
  }
  Bytes ReadBytes(const std::string& name = kListFileName) const { return dir_->Read(name); }
  void SetByte(std::size_t offset, std::uint8_t value) {
    Bytes bytes = ReadBytes();
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = value;
    WriteBytes(bytes);
  }
  void SetInt16(std::size_t offset, int value) {
    Bytes bytes = ReadBytes();
    ASSERT_LT(offset + 1, bytes.size());
    list_format::EncodeInt16(bytes.data() + offset, value);
    WriteBytes(bytes);
  }
  void SetKey(int slot, std::string_view key) {
    Bytes bytes = ReadBytes();
    std::copy(key.begin(), key.end(), bytes.begin() + static_cast<std::ptrdiff_t>(KeyOffset(slot)));
    WriteBytes(bytes);
  }
  void Truncate(off_t size) { ASSERT_EQ(truncate(PathOf(kListFileName).c_str(), size), 0); }
  std::vector<std::string> ListNames() const { return dir_->Names(); }

  LoadResult Load(DupeList& list) { return LoadListFile(fs_, Dir(), list); }

  PosixFileSystem fs_;
  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
};

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_LIST_FILE_FIXTURE_HPP_
