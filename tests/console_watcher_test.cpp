// The console's wait for a key that also attends to something else.

#include <gtest/gtest.h>

#include "console/console.hpp"
#include "support/scripted_device.hpp"

namespace tarnveld {
namespace {

using testing::ScriptedDevice;

TEST(ConsoleWatcher, WokenBetweenKeysAndTheCursorAndColoursPutBack) {
  ScriptedDevice device;
  Console console(device, device);
  int woken = 0;
  int watched = 0;
  // The first function says what else to wait for, the second runs when that wakes the wait.
  console.SetWatcher({[&] {
                        ++watched;
                        return WaitFor{7, 1, std::nullopt};
                      },
                      [&] {
                        ++woken;
                        // The callback changes the colours and the cursor on purpose, so that the
                        // checks below can tell that WaitKey put them back.
                        console.SetColours(12, 1, 0);
                        console.MoveTo(24, 1);
                        console.Print("NOTICE");
                      }});
  device.Type("a");
  device.WakeOther();
  device.WakeOther();
  device.Type("b");
  console.SetColours(15, 4, 0);
  console.MoveTo(12, 31);
  // "a" stands before both wakes in the script, so this wait returns without a call to the second
  // function.
  EXPECT_EQ(console.WaitKey(), "a");
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(console.WaitKey(), "b");
  EXPECT_EQ(woken, 2);
  // The watcher is asked anew for each wait on the device: once for "a", once for each of the two
  // wakes and once for "b", 1 + 2 + 1 = 4.
  EXPECT_EQ(watched, 4);
  EXPECT_EQ(console.Row(), 12);
  EXPECT_EQ(console.Column(), 31);
  EXPECT_EQ(console.screen().fg, 15);
  EXPECT_EQ(console.screen().bg, 4);
  EXPECT_EQ(console.screen().at(24, 1).code, 'N');
  EXPECT_EQ(console.screen().at(24, 1).fg, 12);
  // What the watcher printed was shown before the wait went on.
  EXPECT_EQ(device.shown().at(24, 1).code, 'N');
}

TEST(ConsoleWatcher, WithoutOneAWakeIsPassedOver) {
  ScriptedDevice device;
  Console console(device, device);
  device.WakeOther();
  device.Type("x");
  // With no watcher set, the wake must neither end the wait nor be returned as a key.
  EXPECT_EQ(console.WaitKey(), "x");
  int woken = 0;
  console.SetWatcher({[] { return WaitFor{}; }, [&] { ++woken; }});
  device.Type("y");
  EXPECT_EQ(console.WaitKey(), "y");
  EXPECT_EQ(woken, 0);
}

}  // namespace
}  // namespace tarnveld
