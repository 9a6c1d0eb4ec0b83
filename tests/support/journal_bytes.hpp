// Journals made byte for byte for tests: the writer's own records, so that a
// test can damage exactly the byte it means to.

#ifndef TARNVELD_TESTS_SUPPORT_JOURNAL_BYTES_HPP_
#define TARNVELD_TESTS_SUPPORT_JOURNAL_BYTES_HPP_

#include <cstdint>
#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/journal_format.hpp"

namespace tarnveld::testing {

// A header for `fingerprint`, then `entries` numbered from 1.
inline std::vector<std::uint8_t> JournalOf(std::uint64_t fingerprint,
                                           const std::vector<std::string>& entries) {
  std::vector<std::uint8_t> bytes;
  const journal_format::Record header = journal_format::EncodeHeader(fingerprint);
  bytes.insert(bytes.end(), header.begin(), header.end());
  std::uint32_t n = 1;
  for (const std::string& entry : entries) {
    const journal_format::Record record = journal_format::EncodeEntry(n++, MakeEntryKey(entry));
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_JOURNAL_BYTES_HPP_
