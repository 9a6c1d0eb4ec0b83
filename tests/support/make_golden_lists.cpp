// Remakes the golden list files and journals (golden_lists.hpp) in the
// folder it is given, with the program's own SaveList, LoadListFile and
// Journal. scripts/make-golden runs it and records tarnveld-list's reports
// beside them. The files were made once and committed; the tests compare
// with those bytes, not with this program's output.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/list_file.hpp"
#include "support/golden_lists.hpp"
#include "support/temp_dir.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tarnveld::testing::TempDir;

bool Fail(const std::string& what) {
  std::fprintf(stderr, "make_golden_lists: %s\n", what.c_str());
  return false;
}

// The bytes SaveList writes for `list` into a folder without a list file.
bool Saved(const tarnveld::DupeList& list, Bytes* bytes) {
  TempDir dir;
  tarnveld::PosixFileSystem fs;
  if (const auto failure = tarnveld::SaveList(fs, dir.path(), list)) {
    return Fail("save: " + failure->Message());
  }
  *bytes = dir.Read(tarnveld::kListFileName);
  return true;
}

// The bytes saved after loading `file`: for a damaged list, its rebuild.
bool LoadedAndSaved(const Bytes& file, Bytes* bytes) {
  TempDir dir;
  dir.Write(tarnveld::kListFileName, file);
  tarnveld::PosixFileSystem fs;
  auto list = std::make_unique<tarnveld::DupeList>();
  const tarnveld::LoadResult loaded = tarnveld::LoadListFile(fs, dir.path(), *list);
  if (!loaded.loaded || loaded.failure) return Fail("load failed");
  return Saved(*list, bytes);
}

bool Put(const std::string& folder, const std::string& name, const Bytes& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return out ? true : Fail("cannot write " + folder + "/" + name);
}

}  // namespace

int main(int argc, char** argv) {
  namespace golden = tarnveld::golden;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_golden_lists FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  Bytes empty, few, full, rebuilt;
  if (!(Saved(*golden::EmptyList(), &empty) && Saved(*golden::FewList(), &few) &&
        Saved(*golden::FullList(), &full) && LoadedAndSaved(golden::Damage(few), &rebuilt))) {
    return 1;
  }
  const Bytes journal = golden::JournalAfterRun(few, {}, golden::JournalEntries());
  const Bytes damaged_journal = golden::DamageJournal(journal);
  const Bytes continued = golden::JournalAfterRun(few, damaged_journal, {golden::kNextEntry});
  if (journal.empty() || continued.empty()) {
    Fail("a run with the journal failed");
    return 1;
  }
  const bool ok =
      Put(folder, golden::kEmpty, empty) && Put(folder, golden::kFew, few) &&
      Put(folder, golden::kFull, full) && Put(folder, golden::kDamaged, golden::Damage(few)) &&
      Put(folder, golden::kDamagedRebuilt, rebuilt) && Put(folder, golden::kFewJournal, journal) &&
      Put(folder, golden::kDamagedJournal, damaged_journal) &&
      Put(folder, golden::kDamagedJournalContinued, continued);
  return ok ? 0 : 1;
}
