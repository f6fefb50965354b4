// Requests to the board driver over its socket.
#include "board_control.h"
#include "nqx.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using test_support::Fake_Board;

TEST(BoardControl, AcceptingBoardReceivesEachCodeOnItsOwnConnection)
{
    test_support::Temp_Dir dir;
    Fake_Board board(dir.path());
    const uint32_t codes[] = {BOARD_CODE_GPS_RESET, BOARD_CODE_GPS_CONTROL_15, BOARD_CODE_GPS_CONTROL_16,
                              BOARD_CODE_ANTENNA_SHORT, BOARD_CODE_ANTENNA_OPEN, BOARD_CODE_ANTENNA_OK};
    for (uint32_t code : codes)
        EXPECT_TRUE(send_board_control(code));
    ASSERT_TRUE(board.wait_for_codes(6));
    EXPECT_EQ(board.codes(), std::vector<uint32_t>(std::begin(codes), std::end(codes)));
    EXPECT_EQ(board.connections(), 6);
}

TEST(BoardControl, RefusingBoardGivesFalse)
{
    test_support::Temp_Dir dir;
    Fake_Board board(dir.path(), Fake_Board::Answer::refuse);
    EXPECT_FALSE(send_board_control(BOARD_CODE_GPS_RESET));
    EXPECT_EQ(board.codes().size(), 1u);
}

TEST(BoardControl, NoBoardGivesFalseAtOnce)
{
    test_support::Temp_Dir dir;
    setenv("NQX_DEVICE_DIR", dir.path().c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_board_control(BOARD_CODE_GPS_RESET));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400)) << "not the 500 ms wait";
    // A folder that does not exist at all.
    setenv("NQX_DEVICE_DIR", "/nonexistent/nqx", 1);
    EXPECT_FALSE(send_board_control(BOARD_CODE_GPS_RESET));
}

TEST(BoardControl, SilentBoardGivesFalseAfterTheBoundedWait)
{
    test_support::Temp_Dir dir;
    Fake_Board board(dir.path(), Fake_Board::Answer::never);
    NQX_OS::set_device_timeout(150);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_board_control(BOARD_CODE_GPS_RESET));
    auto waited = std::chrono::steady_clock::now() - start;
    NQX_OS::set_device_timeout(500);
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_EQ(board.codes().size(), 1u) << "the code was still delivered";
}

TEST(BoardControl, DeviceNamesCannotLeaveTheDeviceFolder)
{
    test_support::Temp_Dir dir;
    Fake_Board board(dir.path());
    EXPECT_EQ(NQX_OS::device_open("../NIF1:"), -1);
    EXPECT_EQ(NQX_OS::device_open("..:"), -1);
    EXPECT_EQ(NQX_OS::device_open(""), -1);
    int handle = NQX_OS::device_open("NIF1:");
    EXPECT_GE(handle, 0);
    NQX_OS::device_close(handle);
}
