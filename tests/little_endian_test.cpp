// The files' integer codec: low byte first on every machine (the cross test
// runs this on s390x, which is big-endian).

#include "dupelist/little_endian.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace tarnveld::little_endian {
namespace {

TEST(LittleEndian, WritesTheLowByteFirstAndReadsItBack) {
  std::array<std::uint8_t, 8> bytes{};
  Put(bytes.data(), std::uint16_t{0x1234});
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(Get<std::uint16_t>(bytes.data()), 0x1234);

  Put(bytes.data(), std::uint32_t{0xDEADBEEF});
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0}));
  EXPECT_EQ(Get<std::uint32_t>(bytes.data()), 0xDEADBEEFu);

  Put(bytes.data(), std::uint64_t{0x0102030405060708});
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Get<std::uint64_t>(bytes.data()), 0x0102030405060708u);
}

}  // namespace
}  // namespace tarnveld::little_endian
