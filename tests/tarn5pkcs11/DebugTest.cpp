// The debug log: golden text with an injected clock, switching, dumps, rollover and file safety.
#include "Base/Debug.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// 2024-01-31 23:59:59 UTC.
constexpr time_t kNow = 1706745599;
// Shared by the tests in this file through Millis(). A test moves it between an enter and an exit
// to fix the elapsed time, and SetUp() puts it back to 100 so no test depends on the one before.
long g_millis = 0;

time_t FixedNow()
{
    return kNow;
}

long Millis()
{
    return g_millis;
}

const std::string kStars(128, '*');
// Starts with a line break but does not end with one, so the golden texts add the break after it
// themselves.
const std::string kSeparator = "\n" + std::string(85, '=');
// 65BADEFF is kNow in hexadecimal, the same stamp that opens the log lines, so a change to kNow
// means changing this text and the rolled file name too.
const std::string kStartBanner = "\n" + kStars + "\n"
    + "*** Kyv Labs *** KYV PKCS11 v1.0.0.0 ****************************** LOG START "
      "2024-01-31 23:59:59 65BADEFF ***\n"
    + kStars + "\n";

class Tarn5DebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The banner and the rolled file name spell out a calendar time. Pinning the zone keeps
        // 23:59:59 the expected hour on a machine set to another one; tzset() makes the C library
        // pick up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        // Process id and test name together keep parallel runs out of each other's directory.
        m_dir = fs::temp_directory_path()
            / ("tarn5-debug-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        // The dot in the directory name matters to the rollover test: a cut at the first dot of
        // the whole path would land in "a.b" instead of in "log.txt".
        fs::create_directories(m_dir / "a.b");
        m_path = m_dir / "a.b" / "log.txt";
        g_millis = 100;
        // The second argument is the size at which the log rolls over. This one is far above what
        // the tests write; the rollover test installs its own small limit.
        m_debug.SetClockForTest({FixedNow, Millis}, 2048000);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    fs::path m_path;
    Debug m_debug{2};
};

// The running number goes up per entry, and an exit takes two of them, one for its text and one
// for the elapsed time. The time is 142 - 100 = 42 ms, and numbers and return codes appear as
// eight hexadecimal digits.
TEST_F(Tarn5DebugLog, CallIsLoggedInTheGoldenLayout)
{
    m_debug.SetEnable(1, m_path.c_str());
    m_debug.LOG_EnterFunc("C_Login() Enter");
    m_debug.LOG("Parameter: hSession = ", 0x1234UL);
    g_millis = 142;
    m_debug.LOG_ExitFunc("C_Login() Exit: OK - ", 0);
    EXPECT_EQ(readFile(m_path),
        kStartBanner + kSeparator + "\n65BADEFF:00000000: C_Login() Enter"
            + "\n65BADEFF:00000001: Parameter: hSession = 00001234\n"
            + "\n65BADEFF:00000002: C_Login() Exit: OK - 00000000\n" + "65BADEFF:00000003: Elapsed Time: [42 ms]"
            + kSeparator + "\n\n");
}

// With no enter there is no start time to subtract, so a fixed figure appears that does not depend
// on g_millis.
TEST_F(Tarn5DebugLog, ExitWithoutEnterShowsTheNotRunningValue)
{
    m_debug.SetEnable(1, m_path.c_str());
    m_debug.LOG_ExitFunc("C_GetSlotList() Exit: ERROR - ", 0x7);
    EXPECT_NE(readFile(m_path).find("Elapsed Time: [1410065407 ms]"), std::string::npos);
}

TEST_F(Tarn5DebugLog, OffWritesNothingAndOnlyTheLowByteSwitches)
{
    m_debug.LOG_EnterFunc("C_Login() Enter");
    m_debug.LOG("text");
    m_debug.LOGArrayHex("x", reinterpret_cast<const uint8_t*>("ab"), 2);
    m_debug.LOG_ExitFunc("C_Login() Exit", 0);
    // Switching off with a path given must not create the file either.
    m_debug.SetEnable(0, m_path.c_str());
    EXPECT_FALSE(fs::exists(m_path));

    m_debug.SetEnable(1, m_path.c_str());
    // Enabling twice must not write a second start banner; the find and rfind comparison below
    // would then see two different positions.
    m_debug.SetEnable(1, m_path.c_str());
    // 256 cut to one byte is 0, so this call switches the log off and writes the end banner.
    m_debug.SetEnable(static_cast<unsigned char>(256), m_path.c_str());
    EXPECT_FALSE(m_debug.IsEnabled());
    const std::string text = readFile(m_path);
    EXPECT_EQ(text.find("LOG START"), text.rfind("LOG START")) << "one start banner";
    EXPECT_NE(text.find("** LOG END"), std::string::npos);
}

TEST_F(Tarn5DebugLog, FileIsPrivateAndNeverFollowsALink)
{
    const fs::path target = m_dir / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, m_path);
    m_debug.SetEnable(1, m_path.c_str());
    m_debug.LOG("through the link?");
    EXPECT_EQ(readFile(target), "keep");

    fs::remove(m_path);
    // Switching off first makes the next enable a fresh start that has to create the file, now
    // that the link is gone. No path is needed for switching off.
    m_debug.SetEnable(0, nullptr);
    m_debug.SetEnable(1, m_path.c_str());
    struct stat info { };
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The roll comes after the exit text is written: the old text opens the rolled file and the
// current file is left empty. "log.txt" loses its extension and gets the date and time of the
// fixed clock.
TEST_F(Tarn5DebugLog, RolloverCutsAtTheLastDotOfTheFileName)
{
    m_debug.SetClockForTest({FixedNow, Millis}, 300);
    m_debug.SetEnable(1, m_path.c_str());
    m_debug.LOG_EnterFunc("C_Login() Enter");
    const std::string before = readFile(m_path);
    m_debug.LOG_ExitFunc("C_Login() Exit: OK - ", 0);
    const fs::path rolled = m_dir / "a.b" / "log - 20240131 - 235959.LOG";
    ASSERT_TRUE(fs::exists(rolled));
    EXPECT_EQ(readFile(rolled).substr(0, before.size()), before);
    EXPECT_EQ(fs::file_size(m_path), 0u);
    m_debug.LOG("next");
    // Numbering goes on across the roll: enter took 0, the exit 1 and 2, so this is 3. The new
    // file gets no banner.
    EXPECT_EQ(readFile(m_path), "\n65BADEFF:00000003: next");
}

TEST_F(Tarn5DebugLog, MissingFileIsCreatedAgain)
{
    m_debug.SetEnable(1, m_path.c_str());
    // The file disappears while logging is still on, as when a user deletes it. Later text must
    // reach a new file without another SetEnable().
    fs::remove(m_path);
    m_debug.LOG_ExitFunc("C_Login() Exit: OK - ", 0);
    m_debug.LOG("after");
    EXPECT_NE(readFile(m_path).find("after"), std::string::npos);
}

TEST_F(Tarn5DebugLog, DumpRowsAndMasking)
{
    m_debug.SetEnable(1, m_path.c_str());
    const std::string start = readFile(m_path);
    // One byte more than a row of 16, so both a full and a padded row are produced.
    uint8_t bytes[17];
    for (int i = 0; i < 17; ++i)
        bytes[i] = static_cast<uint8_t>(0x41 + i);
    m_debug.LOGArrayHexAscii("dump", bytes, 17);
    const std::string fullRow = "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 \tABCDEFGHIJKLMNOP\n";
    // The 15 missing bytes take three columns each, 45 spaces, which keeps the text column
    // aligned; dots fill its unused places.
    const std::string lastRow = "51 " + std::string(45, ' ') + "\tQ" + std::string(15, '.') + "\n";
    EXPECT_EQ(readFile(m_path).substr(start.size()), "\n65BADEFF:00000000: dump\t\t\t\n\t" + fullRow + "\t" + lastRow);

    const std::string before = readFile(m_path);
    const uint8_t command[] = {0x00, 0x20, 0x00, 0x81, 0x04, 0x31, 0x32, 0x33, 0x34};
    const uint8_t response[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x90, 0x00};
    // The last argument picks the direction to mask: 2 hides the response, 1 the command. The
    // first five bytes stay readable and the rest becomes XX, so in the command the header and
    // length show while the data, here 31 32 33 34, is hidden.
    m_debug.LOGApdu("APDU", 0, 0x10, command, sizeof command, response, sizeof response, 2);
    EXPECT_EQ(readFile(m_path).substr(before.size()),
        "\n65BADEFF:00000001: APDU Res: 0 hRdr: 10\n"
        "\n65BADEFF:00000002: Send:\t00 20 00 81 04 31 32 33 34 \n"
        "\n65BADEFF:00000003: Recv:\t01 02 03 04 05 XX XX XX XX \n");
    const std::string masked = readFile(m_path);
    m_debug.LOGApdu("APDU", 0, 0x10, command, sizeof command, response, sizeof response, 1);
    EXPECT_NE(readFile(m_path).substr(masked.size()).find("Send:\t00 20 00 81 04 XX XX XX XX"), std::string::npos);
}

} // namespace
