// A fresh directory for a test's files, removed with everything in it.

#ifndef TARNVELD_TESTS_SUPPORT_TEMP_DIR_HPP_
#define TARNVELD_TESTS_SUPPORT_TEMP_DIR_HPP_

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnveld::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnveld-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

  // The whole file; empty when it cannot be read.
  std::vector<std::uint8_t> Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }

  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  // The names of the files in the directory, sorted.
  std::vector<std::string> Names() const { return NamesIn(path_); }
  // The same of any directory.
  static std::vector<std::string> NamesIn(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every name below the directory, from the directory on ("/x/TARNVELD.LST"),
  // and what it is: a file's bytes, "-> " and a symbolic link's target, or
  // "(directory)" or "(other)"; so that a test can see that nothing changed.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
      const std::string name = entry.path().string().substr(path_.size());
      if (entry.is_symlink()) {
        tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
      } else if (entry.is_regular_file()) {
        std::ifstream in(entry.path(), std::ios::binary);
        tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
      } else {
        tree[name] = entry.is_directory() ? "(directory)" : "(other)";
      }
    }
    return tree;
  }

 private:
  std::string path_;
};

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_TEMP_DIR_HPP_
