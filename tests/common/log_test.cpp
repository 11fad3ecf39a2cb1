// Logging: the filter, log_parse, check lines and the error-kind table.
#include <cstring>
#include <string>

#include "common/log.h"
#include "testhost.h"

namespace {

// Exercises the log filter, the command words of log_parse, the check and warning lines and the
// error-kind table, then reads the results back from the captured debug lines and recorded
// asserts. The filter state is global: a level and a zone mask per slot, plus a picture window.
// The fixture saves the levels and masks before a test and copies them back afterwards, while the
// window is simply set to its widest both times. Tests can therefore change these globals freely
// without affecting the next one.
class BaseLog : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    memcpy(levels, logLevel, sizeof levels);
    memcpy(masks, logZoneMask, sizeof masks);
    picCurrent = picStart = 0;
    picEnd = 0xFFFFFFFFu;
  }
  void TearDown() override {
    memcpy(logLevel, levels, sizeof levels);
    memcpy(logZoneMask, masks, sizeof masks);
    picCurrent = picStart = 0;
    picEnd = 0xFFFFFFFFu;
    HostTest::TearDown();
  }
  uint8_t levels[LOG_SLOTS];
  uint32_t masks[LOG_SLOTS];
};

TEST_F(BaseLog, StartingLevelsAndMasks) {
  for (int i = 0; i < LOG_SLOTS; i++) {
    // The first 15 slots belong to the named modules. They start at level 3 with only zone bit 0
    // open; the rest start with an empty mask.
    EXPECT_EQ(logLevel[i], i < 15 ? 3 : 0) << i;
    EXPECT_EQ(logZoneMask[i], i < 15 ? 1u : 0u) << i;
  }
}

TEST_F(BaseLog, InfoMessageNeedsItsModuleAtInfo) {
  log_message(2, LOG_VCODEC, 1, "hidden %d\n", 1);
  EXPECT_TRUE(debug.lines().empty());
  // A slot's level is a lower limit. Before this call vcodec stands at 3 and drops level 2;
  // afterwards 2 passes and 1 is still dropped, while vrender keeps its own 3.
  log_parse("vcodec.INFO");
  EXPECT_TRUE(kit_test::asserts().empty());
  log_message(2, LOG_VCODEC, 1, "shown %d\n", 2);
  log_message(2, LOG_VRENDER, 1, "other module %d\n", 3);
  log_message(1, LOG_VCODEC, 1, "debug level\n");
  EXPECT_EQ(debug.lines(), std::vector<std::string>{"shown 2"});
}

TEST_F(BaseLog, AllModulesFormSetsEverySlot) {
  log_parse("INFO");
  EXPECT_TRUE(kit_test::asserts().empty());
  for (int i = 0; i < LOG_SLOTS; i++) {
    EXPECT_EQ(logLevel[i], 2) << i;
    EXPECT_EQ(logZoneMask[i], 0xFFFFFFFFu) << i;
  }
  // Slot 20 has no module name and started with mask 0, so zone 0x100 passes only because the form
  // without a module opened every slot.
  log_message(2, 20, 0x100, "unnamed slot\n");
  EXPECT_TRUE(debug.contains("unnamed slot"));
  // Below info is applied all the same, with BadZone.
  log_parse("debug");
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{BadZone});
  EXPECT_EQ(logLevel[31], 1);
  EXPECT_TRUE(debug.contains("Log level debug can only be used in DEBUG builds"));
}

TEST_F(BaseLog, PerModuleLevelWords) {
  // The level word is matched without case and ends at a comma or space. A missing word gives
  // level 0 and an unknown one gives 1; both raise BadZone but are still applied.
  struct {
    const char* text;
    int module, level;
    bool badZone;
  } cases[] = {
      {"vcodec", 4, 0, true},          {"VCODEC.notify", 4, 3, false}, {"qvx.Info,rest", 13, 2, false},
      {"reader.DEBUG", 2, 1, true},    {"demux.trace", 3, 0, true},    {"adhd.whatever", 14, 1, true},
      {"misc.info more", 0, 2, false},
  };
  for (auto& c : cases) {
    kit_test::reset_asserts();
    // No case expects 9 or a mask of 1, so a parse that wrote nothing would fail here.
    logLevel[c.module] = 9;
    logZoneMask[c.module] = 1;
    log_parse(c.text);
    EXPECT_EQ(logLevel[c.module], c.level) << c.text;
    EXPECT_EQ(logZoneMask[c.module], 0xFFFFFFFFu) << c.text;
    EXPECT_EQ(kit_test::assert_count(BadZone), c.badZone ? 1 : 0) << c.text;
  }
  // Only the asserts are reset in the loop, so the line from the first case is still captured. Its
  // level word is empty, hence the bare dot.
  EXPECT_TRUE(debug.contains("Log [vcodec.] can only be used in DEBUG builds"));
}

TEST_F(BaseLog, UnknownModuleListsTheModulesAndChangesNothing) {
  log_parse("video.INFO");
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{BadString});
  // The fixture's copy from SetUp serves as the reference for an untouched table.
  EXPECT_EQ(memcmp(levels, logLevel, sizeof levels), 0);
  auto lines = debug.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "Log zones available: misc buffer reader demux vcodec acodec vdec adec vrender arender vsample voutput "
            "aoutput qvx adhd ");
  // The pieces on either side of the source line number are matched separately, so edits that
  // shift log.cpp do not break the test.
  EXPECT_NE(lines[1].find("ASSERTEQ in log_parse() common/log.cpp:"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" bad log zone 'video' [video.INFO]"), std::string::npos) << lines[1];
}

TEST_F(BaseLog, MissingTextAndOverlongWords) {
  log_parse(nullptr);
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{BadString});
  EXPECT_TRUE(debug.contains("Must provide log domain.zone.level"));
  // Words longer than their buffers are cut, never overflow.
  kit_test::reset_asserts();
  std::string longModule(5000, 'm');
  log_parse((longModule + ".INFO").c_str());
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{BadString});
  // The closing quote right after 100 letters pins the cut: 5000 go in and exactly 100 are kept.
  EXPECT_TRUE(debug.contains("bad log zone '" + std::string(100, 'm') + "'"));
  kit_test::reset_asserts();
  log_parse(("vdec." + std::string(5000, 'x')).c_str());
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{BadZone});  // an unknown level word is debug
  EXPECT_EQ(logLevel[LOG_VDEC], 1);
}

TEST_F(BaseLog, PictureWindowAndZoneBitsFilterEveryLevel) {
  // Both ends of the window are inclusive. With start 10, picture 9 is dropped and 10 shown; with
  // end 10, picture 11 is dropped. Level 3 equals the slot's starting level, so only window and
  // zone decide.
  picStart = 10;
  picCurrent = 9;
  log_message(3, LOG_MISC, 1, "too early\n");
  picCurrent = 10;
  log_message(3, LOG_MISC, 1, "in the window\n");
  picEnd = 10;
  picCurrent = 11;
  log_message(3, LOG_MISC, 1, "too late\n");
  picCurrent = 10;
  log_message(3, LOG_MISC, 2, "other zone\n");
  EXPECT_EQ(debug.lines(), std::vector<std::string>{"in the window"});
}

TEST_F(BaseLog, MessagesAreCutAndTextIsNeverAFormat) {
  std::string big(3000, 'a');
  log_message(3, LOG_MISC, 1, "%s\n", big.c_str());  // the cut drops the line feed too
  // Ends the cut line by hand; otherwise the next text would run on in it.
  osal_debug_print("\n");
  osal_debug_print("%s\n", "100% %s %n sure");
  auto lines = debug.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(1023, 'a'));
  EXPECT_EQ(lines[1], "100% %s %n sure");
}

int checkedLine = 0;
void failing_check(int value) {
  // The check must stay on the very next line, because its number is part of the expected text.
  checkedLine = __LINE__ + 1;
  if (value != 4) LOG_ASSERT(NE, BadParam, ">value %d is not 4\n", value);
}

TEST_F(BaseLog, FailedCheckIsOneLineThenTheHook) {
  failing_check(4);
  EXPECT_TRUE(debug.lines().empty());
  failing_check(7);
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{BadParam});
  auto lines = debug.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The operator word only becomes part of the tag, and the leading ">" of the format is not
  // printed.
  EXPECT_EQ(lines[0], "ASSERTNE in failing_check() tests/common/log_test.cpp:" + std::to_string(checkedLine) +
                          " value 7 is not 4");
  // Warnings log the same way and raise nothing.
  debug.clear();
  LOG_WARN(GT, ">late by %d\n", 3);
  // Still the one BadParam from the failed check, as the asserts were not reset.
  EXPECT_EQ(kit_test::asserts().size(), 1u);
  ASSERT_EQ(debug.lines().size(), 1u);
  EXPECT_EQ(debug.lines()[0].rfind("WARNGT in ", 0), 0u);
  EXPECT_NE(debug.lines()[0].find(" late by 3"), std::string::npos);
}

TEST_F(BaseLog, ErrorKindNumbersAndNames) {
  struct {
    int kind;
    const char* name;
  } cases[] = {{errNone, "errNone"},       {BadZone, "BadZone"},
               {Watchdog, "Watchdog"},     {UnsupportedMedia, "UnsupportedMedia"},
               {FileFailed, "FileFailed"}, {OutOfBounds, "OutOfBounds"},
               {QVXFailed, "QVXFailed"},   {Bad8x8, "Bad8x8"}};
  // Runs parallel to the cases above, so a new kind needs an entry in both.
  int numbers[] = {0, 4, 12, 14, 24, 25, 32, 39};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    EXPECT_EQ(cases[i].kind, numbers[i]);
    EXPECT_STREQ(errorKindName[cases[i].kind], cases[i].name);
  }
  EXPECT_STREQ(errorKindString(40), "?");
  EXPECT_STREQ(errorKindString(-1), "?");
  EXPECT_EQ(log_module_index("VOutput"), 11);
  // 15 is the answer for no match, one past the last module, adhd at 14.
  EXPECT_EQ(log_module_index("nothing"), 15);
  EXPECT_EQ(log_module_index(nullptr), 15);
}

}  // namespace
