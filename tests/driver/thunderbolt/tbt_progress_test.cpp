// The progress notice: through the sibling's service when it is installed (and then the
// console is not touched), otherwise on the console with every 80 x 25 mode set.
#include "sim/siblings/progress_message_fake.h"
#include "tests/support/hardware_test.h"
#include "thunderbolt/tbt_progress.h"

namespace sim::testing {
namespace {

class TbtProgressTest : public HardwareTest {
 protected:
  // The tests below call the progress functions directly instead of starting the driver, so the
  // driver's globals have to be attached to the simulated platform first.
  void SetUp() override { Platform.AttachDriverGlobals(); }
  std::vector<std::string> Screen() const { return Texts("screen"); }
};

// The tail shared by the console cases. Attribute 15 is set before ClearScreen because a UEFI
// console clears to the attribute in force at that moment.
const std::vector<std::string> kNoticeAfterModes = {
    "EnableCursor(FALSE)",
    "SetAttribute(15)",
    "ClearScreen",
    "SetCursorPosition(3, 22)",
    "\"Configuring Thunderbolt Controller...\" at column 3, row 22",
    "SetCursorPosition(3, 23)",
    "\"Please do not power off!\" at column 3, row 23",
};

TEST_F(TbtProgressTest, ConsoleSetsEveryTextModeOf80By25ThenWritesTheTwoLines) {
  struct Case {
    const char *What;
    // Columns and rows by mode number. An entry of {0, 0} is a gap in the numbering: QueryMode
    // answers EFI_UNSUPPORTED for it, and the loop has to go on to the next number.
    std::vector<std::pair<UINTN, UINTN>> Modes;
    std::set<UINTN> FailingSetModes;
    std::vector<std::string> ModeCalls;
    // The last successful SetMode decides this. With 80 x 25 at modes 1 and 3, both are set and
    // the console ends in mode 3.
    INT32 ModeAfter;
  };
  const Case Cases[] = {
      {"one 80 x 25 mode among others",
       {{80, 25}, {80, 50}, {100, 31}},
       {},
       {"QueryMode(0) = EFI_SUCCESS, 80 x 25", "SetMode(0)", "EnableCursor(FALSE)", "QueryMode(1) = EFI_SUCCESS, 80 x 50",
        "QueryMode(2) = EFI_SUCCESS, 100 x 31"},
       0},
      {"two 80 x 25 modes: both are set, the loop does not stop at the first",
       {{100, 31}, {80, 25}, {0, 0}, {80, 25}},
       {},
       {"QueryMode(0) = EFI_SUCCESS, 100 x 31", "QueryMode(1) = EFI_SUCCESS, 80 x 25", "SetMode(1)", "EnableCursor(FALSE)",
        "QueryMode(2) = EFI_UNSUPPORTED", "QueryMode(3) = EFI_SUCCESS, 80 x 25", "SetMode(3)", "EnableCursor(FALSE)"},
       3},
      {"no 80 x 25 mode: the current mode stays",
       {{100, 31}, {0, 0}},
       {},
       {"QueryMode(0) = EFI_SUCCESS, 100 x 31", "QueryMode(1) = EFI_UNSUPPORTED"},
       0},
      {"a failing SetMode hides no cursor for it",
       {{80, 50}, {80, 25}},
       {1},
       {"QueryMode(0) = EFI_SUCCESS, 80 x 50", "QueryMode(1) = EFI_SUCCESS, 80 x 25", "SetMode(1) = EFI_DEVICE_ERROR"},
       0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // One platform serves all four cases, so calls traced by the previous case would otherwise
    // appear in this one's list.
    Platform.Log().Clear();
    // The third case expects mode 0 without any SetMode, right after a case that ended in mode 3,
    // so it relies on SetModes putting the current mode back to 0.
    Platform.Screen().SetModes(C.Modes);
    Platform.Screen().FailingSetModes = C.FailingSetModes;
    TbtShowProgress();
    std::vector<std::string> Expected = C.ModeCalls;
    Expected.insert(Expected.end(), kNoticeAfterModes.begin(), kNoticeAfterModes.end());
    EXPECT_EQ(Screen(), Expected);
    EXPECT_EQ(Platform.Screen().Mode().Mode, C.ModeAfter);
    EXPECT_EQ(Platform.Screen().Mode().Attribute, 0x0F);
    // This holds even where no mode was set or SetMode failed, because the notice hides the cursor
    // itself before it clears the screen.
    EXPECT_FALSE(Platform.Screen().Mode().CursorVisible);
  }
}

TEST_F(TbtProgressTest, ConsoleResultIsTheLastModeCallsStatus) {
  // Mode 0 is set successfully, but the last call is QueryMode(1), which fails, and that status is
  // what comes back.
  Platform.Screen().SetModes({{80, 25}, {0, 0}});
  EXPECT_EQ(TbtShowProgressOnConsole(), EFI_UNSUPPORTED);
  // Here the last call is SetMode(1) on the 80 x 25 entry, which succeeds.
  Platform.Screen().SetModes({{80, 50}, {80, 25}});
  EXPECT_EQ(TbtShowProgressOnConsole(), EFI_SUCCESS);
}

TEST_F(TbtProgressTest, TheSiblingsServiceShowsTheOneLineNoticeAndTheConsoleIsNotTouched) {
  ProgressMessageFake Service(Platform);
  Service.Install();
  TbtShowProgress();
  TbtShowProgress();  // a second controller changed in the same boot
  const std::string Show = "show: Configuring Thunderbolt Controller... Please do not power off!";
  // The service is prepared again before the second show, and it receives both console lines
  // joined by a space as one string.
  EXPECT_EQ(Service.Calls(), (std::vector<std::string>{"prepare", Show, "prepare", Show}));
  EXPECT_TRUE(Screen().empty());
}

TEST_F(TbtProgressTest, WithoutTheServiceTheNoticeGoesToTheConsoleEachTime) {
  TbtShowProgress();
  TbtShowProgress();
  // Nothing is cleared between the two calls, so the four lines add up in order.
  EXPECT_EQ(Platform.Screen().Lines(),
            (std::vector<std::string>{"Configuring Thunderbolt Controller...", "Please do not power off!",
                                      "Configuring Thunderbolt Controller...", "Please do not power off!"}));
}

TEST_F(TbtProgressTest, NoConsoleOutputYetTouchesNothing) {
  Platform.SystemTable()->ConOut = nullptr;
  TbtShowProgress();
  // The function that returns a status reports the missing console, while TbtShowProgress above
  // has no result to check and must simply return.
  EXPECT_EQ(TbtShowProgressOnConsole(), EFI_UNSUPPORTED);
  EXPECT_TRUE(Screen().empty());
}

}  // namespace
}  // namespace sim::testing
