// The settings file: defaults, acceptance rules and where the file is looked for.
#include "nqx.h"
#include "test_support.h"
#include "vdd_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

struct Config_Case {
    const char* what;
    std::string file;
    Vdd_Config expected;
};

Vdd_Config with(int mode, int interval, int pulse, int logfile, int gsv)
{
    Vdd_Config c;
    c.RECEIVER_MODE = mode;
    c.READ_INTERVAL = interval;
    c.USE_PULSE = pulse;
    c.USE_LOGFILE_PLAYING = logfile;
    c.USE_GSV_DATA = gsv;
    return c;
}

void expect_config(const Vdd_Config& expected, const char* what)
{
    EXPECT_EQ(vdd_config.RECEIVER_MODE, expected.RECEIVER_MODE) << what;
    EXPECT_EQ(vdd_config.READ_INTERVAL, expected.READ_INTERVAL) << what;
    EXPECT_EQ(vdd_config.USE_PULSE, expected.USE_PULSE) << what;
    EXPECT_EQ(vdd_config.USE_LOGFILE_PLAYING, expected.USE_LOGFILE_PLAYING) << what;
    EXPECT_EQ(vdd_config.USE_GSV_DATA, expected.USE_GSV_DATA) << what;
}

}  // namespace

TEST(Config, TableOfFiles)
{
    const Vdd_Config defaults = with(3, 50, 0, 0, 1);
    const std::string long_prefix(250, 'x');
    const Config_Case cases[] = {
        {"empty file", "", defaults},
        {"blanks around equals", "RECEIVER_MODE = 2\n", with(2, 50, 0, 0, 1)},
        {"digits then text", "RECEIVER_MODE=2abc\n", with(2, 50, 0, 0, 1)},
        {"no digits settles the key", "RECEIVER_MODE=abc\nRECEIVER_MODE=2\n", defaults},
        {"-1 leaves the key open", "RECEIVER_MODE=-1\nRECEIVER_MODE=2\n", with(2, 50, 0, 0, 1)},
        {"no equals leaves it open", "RECEIVER_MODE\nRECEIVER_MODE=1\n", with(1, 50, 0, 0, 1)},
        {"comment", "#USE_PULSE=1\n", defaults},
        {"blank then hash is no comment", " #USE_PULSE=1\n", with(3, 50, 1, 0, 1)},
        {"keys are case-sensitive", "use_pulse=1\n", defaults},
        {"substring match", "MY_USE_PULSE=1\n", with(3, 50, 1, 0, 1)},
        {"one key per line", "USE_PULSE=1 USE_GSV_DATA=0\n", with(3, 50, 1, 0, 1)},
        {"first equals of the line", "RECEIVER_MODE=3\nRECEIVER_MODE=2 READ_INTERVAL=100\n", with(3, 2, 0, 0, 1)},
        {"negative interval", "READ_INTERVAL=-20\n", with(3, -20, 0, 0, 1)},
        {"zero interval", "READ_INTERVAL=0\n", defaults},
        {"flag out of range", "USE_GSV_DATA=2\n", defaults},
        {"mode out of range", "RECEIVER_MODE=4\n", defaults},
        {"all keys", "RECEIVER_MODE=1\nREAD_INTERVAL=20\nUSE_PULSE=1\nUSE_LOGFILE_PLAYING=1\nUSE_GSV_DATA=0\n",
         with(1, 20, 1, 1, 0)},
        {"no final newline", "USE_LOGFILE_PLAYING=1", with(3, 50, 0, 1, 1)},
        {"CR LF line ends", "READ_INTERVAL=75\r\nUSE_PULSE=1\r\n", with(3, 75, 1, 0, 1)},
        {"key beyond the 199th character", long_prefix + "USE_PULSE=1\n", with(3, 50, 1, 0, 1)},
        {"huge number saturates", "READ_INTERVAL=99999999999999999999999\n", with(3, 2147483647, 0, 0, 1)},
        {"binary bytes", std::string("\x01\xff\0USE_PULSE=1\n\x7f=", 17) + "READ_INTERVAL=\x80\n", defaults},
        {"NUL before the key", std::string("\0USE_PULSE=1\n", 13), defaults},
    };
    for (const Config_Case& c : cases) {
        test_support::Temp_Dir dir;
        dir.write("NQX_VDD.conf", c.file);
        vdd_config = Vdd_Config();
        EXPECT_EQ(read_config_from(dir.file("NQX_VDD.conf").c_str()), 1) << c.what;
        expect_config(c.expected, c.what);
    }
    vdd_config = Vdd_Config();
}

TEST(Config, TimeZoneAndBaudRate)
{
    struct {
        std::string file;
        int32_t zone;
        int32_t baud;
    } cases[] = {
        {"", 480, 19200},
        {"TIME_ZONE_MINUTES=0\nBAUD_RATE=9600\n", 0, 9600},
        {"TIME_ZONE_MINUTES=-1\nTIME_ZONE_MINUTES=60\n", -1, 19200},  // -1 is a zone: it settles the key
        {"TIME_ZONE_MINUTES=-720\nBAUD_RATE=0\n", -720, 0},
        {"TIME_ZONE_MINUTES=840\nBAUD_RATE=921600\n", 840, 921600},
        {"TIME_ZONE_MINUTES=-721\nBAUD_RATE=9601\n", 480, 19200},     // out of range: defaults
        {"TIME_ZONE_MINUTES=841\nBAUD_RATE=-1\n", 480, 19200},
        {"TIME_ZONE_MINUTES\nTIME_ZONE_MINUTES = 330\n", 330, 19200}, // no equals sign: still open
        {"BAUD_RATE=4800 TIME_ZONE_MINUTES=60\n", 480, 19200},  // one key a line: the zone, with 4800
    };
    for (const auto& c : cases) {
        test_support::Temp_Dir dir;
        dir.write("NQX_VDD.conf", c.file);
        vdd_config = Vdd_Config();
        EXPECT_EQ(read_config_from(dir.file("NQX_VDD.conf").c_str()), 1);
        EXPECT_EQ(vdd_config.TIME_ZONE_MINUTES, c.zone) << c.file;
        EXPECT_EQ(vdd_config.BAUD_RATE, c.baud) << c.file;
        EXPECT_EQ(vdd_config.RECEIVER_MODE, 3) << c.file;
    }
    vdd_config = Vdd_Config();
}

TEST(Config, MissingFileAndOverlongLineLeaveSoundValues)
{
    vdd_config = Vdd_Config();
    vdd_config.READ_INTERVAL = 77;  // an earlier reading
    EXPECT_EQ(read_config_from("/nonexistent/NQX_VDD.conf"), 0);
    EXPECT_EQ(vdd_config.READ_INTERVAL, 77);

    test_support::Temp_Dir dir;
    dir.write("NQX_VDD.conf", std::string(100000, '=') + "7");  // no line end, 100 kB
    EXPECT_EQ(read_config_from(dir.file("NQX_VDD.conf").c_str()), 1);
    EXPECT_EQ(vdd_config.READ_INTERVAL, 77);
    vdd_config = Vdd_Config();
}

TEST(Config, OnlyARegularFileIsReadAndOnlyABoundedAmount)
{
    test_support::Temp_Dir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero").c_str()), 0);
    for (const char* name : {"fifo", "zero", "."}) {
        vdd_config = Vdd_Config();
        vdd_config.READ_INTERVAL = 77;
        // A FIFO without a writer, or /dev/zero, would never let a start return.
        EXPECT_EQ(read_config_from(dir.file(name).c_str()), 0) << name;
        EXPECT_EQ(vdd_config.READ_INTERVAL, 77) << name;
    }

    // Whole lines within the bound count; the line it cuts does not.
    std::string big = "USE_PULSE=1\n" + std::string(65536 - 12 - 5, '#') + "\nREAD_INTERVAL=1234\n";
    dir.write("big.conf", big);
    vdd_config = Vdd_Config();
    EXPECT_EQ(read_config_from(dir.file("big.conf").c_str()), 1);
    EXPECT_EQ(vdd_config.USE_PULSE, 1);
    EXPECT_EQ(vdd_config.READ_INTERVAL, 50);
    vdd_config = Vdd_Config();
}

TEST(Config, LongLinesAreReadWhole)
{
    // The value starts at the 199th character: a reader of 199-character pieces
    // would take "1" and leave "000" to the next piece.
    struct {
        std::string file;
        int32_t interval;
    } cases[] = {
        {std::string(184, ' ') + "READ_INTERVAL=1000\n", 1000},
        {std::string(5000, 'x') + "READ_INTERVAL=" + std::string(3000, ' ') + "250\n", 250},
        {"# " + std::string(300, 'c') + " READ_INTERVAL=5\nREAD_INTERVAL=60\n", 60},
    };
    for (const auto& c : cases) {
        test_support::Temp_Dir dir;
        dir.write("NQX_VDD.conf", c.file);
        vdd_config = Vdd_Config();
        EXPECT_EQ(read_config_from(dir.file("NQX_VDD.conf").c_str()), 1);
        EXPECT_EQ(vdd_config.READ_INTERVAL, c.interval) << c.file.size();
    }
    vdd_config = Vdd_Config();
}

TEST(Config, ReadConfigFileLooksBesideTheModule)
{
    // The calling module is this test program, so the file is looked for in its folder.
    char module[200];
    ASSERT_GT(NQX_OS::get_module_file_name(nullptr, module, sizeof module), 0);
    std::string folder(module);
    folder.erase(folder.rfind('/') + 1);
    std::string path = folder + "NQX_VDD.conf";
    test_support::Temp_Dir scratch;
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("USE_GSV_DATA=0\n", f);
        std::fclose(f);
    }
    vdd_config = Vdd_Config();
    EXPECT_EQ(read_config_file(), 1);
    EXPECT_EQ(vdd_config.USE_GSV_DATA, 0);
    std::remove(path.c_str());
    EXPECT_EQ(read_config_file(), 0);
    vdd_config = Vdd_Config();
}
