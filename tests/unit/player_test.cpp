// The log-file player: timing of passes, controls, hostile files and a stress
// of the controls from two threads.
#include "nqx_vdd_logfile_player.h"
#include "test_pty.h"
#include "recording_parser.h"
#include "test_support.h"
#include "vdd_trace.h"

#include <gtest/gtest.h>

#include <future>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Plays small files through a player that reads them on its own thread and hands each line to a
// recording sink. The fixture starts the player with the sink attached; a test then writes a file,
// calls start_playing and follows progress through the sink's line count and the player's state.
// The sink keeps its lines for the whole test, so a later pass is measured from a count taken
// before it. Since the thread runs by itself, the tests wait for a count or a state with a time
// limit before they check results.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink is set before the thread that delivers to it exists. If the start fails, the
        // fatal assertion keeps the test body from running.
        player.sink = &sink;
        ASSERT_TRUE(player.start());
    }
    // Numbering makes a lost, repeated or reordered line visible: for n = 2 the text is
    // "$L1\n$L2\n".
    std::string numbered_lines(int n)
    {
        std::string s;
        for (int i = 1; i <= n; ++i)
            s += "$L" + std::to_string(i) + "\n";
        return s;
    }
    // Polls once a millisecond, so it suits states that last, such as idle; a state that comes and
    // goes between two looks is missed. The limit turns a hang into a failed assertion.
    bool wait_state(Play_State s, std::chrono::milliseconds limit = 20000ms)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (player.state() != s) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Members are destroyed in reverse order, so the player goes first, while the sink and the
    // folder it uses still exist. Keep it declared last.
    test_support::Temp_Dir dir;
    Recording_Parser sink;
    NQX_VDD_LogFile_Player player;
};

// The trace hook is a plain function with no context argument, so what it collects has to live
// outside the fixture. Each message is copied into a string and does not depend on the caller's
// buffer.
std::vector<std::string> traces;
void keep_trace(const char* message)
{
    traces.emplace_back(message);
}

}  // namespace

TEST_F(PlayerTest, PlaysAFileOnceAndGoesIdle)
{
    dir.write("a.nmea", numbered_lines(20));
    EXPECT_TRUE(player.is_open());
    ASSERT_TRUE(player.start_playing(dir.file("a.nmea").c_str(), 0, false));
    ASSERT_TRUE(sink.wait_lines(20));
    ASSERT_TRUE(wait_state(PLAY_IDLE));
    std::vector<std::string> lines = sink.lines();
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0], "$L1\n") << "the line is handed over with its newline";
    EXPECT_EQ(lines[19], "$L20\n");
    EXPECT_TRUE(player.start_playing(dir.file("a.nmea").c_str(), 0, false)) << "a next file can start";
    // The 20 lines of the first pass are still in the sink, so the second pass is complete at 40.
    ASSERT_TRUE(sink.wait_lines(40));
}

TEST_F(PlayerTest, OneLinePerIntervalAndTheExtraPassAtTheEnd)
{
    dir.write("a.nmea", numbered_lines(3));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.start_playing(dir.file("a.nmea").c_str(), 40, false));
    ASSERT_TRUE(sink.wait_lines(3));
    auto three_lines = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(wait_state(PLAY_IDLE));
    auto idle = std::chrono::steady_clock::now() - start;
    // Lines at 0, 40 and 80 ms; then a sleep, a read that finds the end, a sleep.
    EXPECT_GE(three_lines, 75ms);
    // With 40 ms steps the sleep after the third line ends at 120 ms, the read there finds the
    // end, and the last sleep ends at 160 ms. The checks ask for slightly less than the nominal 80
    // and 160 ms.
    EXPECT_GE(idle, 150ms);
    EXPECT_LT(idle, 5000ms);
}

TEST_F(PlayerTest, LoopingRepeatsTheFileAndEmptyFileKeepsRewinding)
{
    dir.write("a.nmea", numbered_lines(2));
    ASSERT_TRUE(player.start_playing(dir.file("a.nmea").c_str(), 1, true));
    // Two lines a pass put index 2 at the start of the second pass and index 5 at the end of the
    // third; a seventh line shows that a fourth has begun.
    ASSERT_TRUE(sink.wait_lines(7));
    std::vector<std::string> lines = sink.lines();
    EXPECT_EQ(lines[2], "$L1\n");
    EXPECT_EQ(lines[5], "$L2\n");
    // With looping off, the end of the file ends the playing instead of rewinding.
    player.set_loop_playing(false);
    ASSERT_TRUE(wait_state(PLAY_IDLE));

    dir.write("empty.nmea", "");
    size_t before = sink.count();
    ASSERT_TRUE(player.start_playing(dir.file("empty.nmea").c_str(), 5, true));
    // At 5 ms an interval this leaves room for many rewinds, none of which may deliver a line or
    // end the playing.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(player.state(), PLAY_PLAYING);
    EXPECT_EQ(sink.count(), before);
    EXPECT_TRUE(player.stop_playing());
}

TEST_F(PlayerTest, PauseContinueAndStopResults)
{
    EXPECT_FALSE(player.stop_playing()) << "idle";
    EXPECT_FALSE(player.pause_playing()) << "idle";
    EXPECT_FALSE(player.continue_playing()) << "idle";
    dir.write("a.nmea", numbered_lines(1000));
    ASSERT_TRUE(player.start_playing(dir.file("a.nmea").c_str(), 2, false));
    // start_playing can return before the thread has begun to play, so the state is awaited before
    // the calls that depend on it.
    ASSERT_TRUE(wait_state(PLAY_PLAYING));
    EXPECT_FALSE(player.start_playing(dir.file("a.nmea").c_str(), 2, false)) << "already playing";
    EXPECT_FALSE(player.continue_playing()) << "not paused";
    ASSERT_TRUE(sink.wait_lines(5));
    EXPECT_TRUE(player.pause_playing());
    EXPECT_FALSE(player.pause_playing()) << "already paused";
    // Gives a line that was already on its way when the pause came time to arrive, so the count
    // taken next is final.
    std::this_thread::sleep_for(30ms);
    size_t paused_at = sink.count();
    // At an interval of 2 ms, 60 ms would bring up to 30 lines if the pause did not hold.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(sink.count(), paused_at) << "no line while paused";
    EXPECT_FALSE(player.start_playing(dir.file("a.nmea").c_str(), 2, false)) << "paused";
    EXPECT_TRUE(player.continue_playing());
    ASSERT_TRUE(sink.wait_lines(paused_at + 5));
    std::vector<std::string> lines = sink.lines();
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], "$L" + std::to_string(i + 1) + "\n") << "no line lost or repeated";

    EXPECT_TRUE(player.pause_playing());
    EXPECT_TRUE(player.stop_playing()) << "stop while paused closes the file";
    EXPECT_EQ(player.state(), PLAY_IDLE);
    dir.write("b.nmea", "$B\n");
    size_t before = sink.count();
    // A different file shows that the stop dropped the old one: a leftover position in a.nmea
    // would deliver "$L" lines instead.
    EXPECT_TRUE(player.start_playing(dir.file("b.nmea").c_str(), 0, false));
    ASSERT_TRUE(sink.wait_lines(before + 1));
    EXPECT_EQ(sink.lines().back(), "$B\n");
}

TEST_F(PlayerTest, IntervalAndLoopSetters)
{
    // Both setters get values that differ from the arguments of the later start, so the checks
    // show which of the two wins.
    player.set_playing_interval(777);
    player.set_loop_playing(true);
    EXPECT_EQ(player.playing_interval(), 777u);
    dir.write("a.nmea", "$A\n");
    ASSERT_TRUE(player.start_playing(dir.file("a.nmea").c_str(), 3, false));
    EXPECT_EQ(player.playing_interval(), 3u) << "start sets the interval from its argument";
    EXPECT_FALSE(player.loop_playing());
}

TEST_F(PlayerTest, HostileFilesTable)
{
    vdd_trace_set_hook(keep_trace);
    traces.clear();
    chmod(dir.path().c_str(), 0755);
    dir.write("unreadable.nmea", "$X\n");
    chmod(dir.file("unreadable.nmea").c_str(), 0);
    // Root can read a file whatever its mode, so the unreadable file proves nothing there and is
    // skipped.
    bool root = geteuid() == 0;
    EXPECT_FALSE(player.start_playing("", 0, false));
    EXPECT_FALSE(player.start_playing(dir.file("missing.nmea").c_str(), 0, false));
    EXPECT_FALSE(player.start_playing(dir.path().c_str(), 0, false)) << "a folder";
    EXPECT_FALSE(player.start_playing(nullptr, 0, false));
    // A FIFO nobody writes to would block an open that waits for a writer.
    ASSERT_EQ(mkfifo(dir.file("fifo.nmea").c_str(), 0600), 0);
    // The call runs on another thread so that the test can put a limit on it.
    auto fifo = std::async(std::launch::async, [&] { return player.start_playing(dir.file("fifo.nmea").c_str(), 0, false); });
    ASSERT_EQ(fifo.wait_for(20s), std::future_status::ready) << "the open of a FIFO waits for a writer";
    EXPECT_FALSE(fifo.get()) << "a FIFO";
    EXPECT_FALSE(player.start_playing("/dev/null", 0, false)) << "a device";
    if (!root) {
        EXPECT_FALSE(player.start_playing(dir.file("unreadable.nmea").c_str(), 0, false));
    }
    vdd_trace_set_hook(nullptr);
    ASSERT_GE(traces.size(), 3u);
    // The first refusal was the empty path, which shows as nothing between the brackets.
    EXPECT_EQ(traces[0], "vdd test data file [] open failed!\n");
    EXPECT_EQ(player.state(), PLAY_IDLE);

    // Long lines arrive in pieces of 511; a last line without newline arrives too.
    std::string long_line(1200, 'x');
    dir.write("long.nmea", "$" + long_line + "\n$last");
    size_t before = sink.count();
    ASSERT_TRUE(player.start_playing(dir.file("long.nmea").c_str(), 0, false));
    ASSERT_TRUE(sink.wait_lines(before + 4));
    ASSERT_TRUE(wait_state(PLAY_IDLE));
    std::vector<std::string> lines = sink.lines();
    ASSERT_EQ(lines.size() - before, 4u);
    EXPECT_EQ(lines[before].size(), 511u);
    EXPECT_EQ(lines[before + 1].size(), 511u);
    // The line is 1 + 1200 characters and a newline, 1202 bytes in all: two pieces of 511 leave
    // 180, the newline included.
    EXPECT_EQ(lines[before + 2].size(), 1201u - 1022u + 1u);
    EXPECT_EQ(lines[before + 3], "$last");
}

TEST_F(PlayerTest, FileDeletedOrTruncatedWhilePlaying)
{
    // 5000 lines at 1 ms each take about five seconds, so the file is still being played when it
    // is removed.
    dir.write("a.nmea", numbered_lines(5000));
    ASSERT_TRUE(player.start_playing(dir.file("a.nmea").c_str(), 1, false));
    ASSERT_TRUE(sink.wait_lines(3));
    // Unlinking takes away the name only; the open file keeps its data until it is closed.
    unlink(dir.file("a.nmea").c_str());
    ASSERT_TRUE(sink.wait_lines(10)) << "an unlinked file plays on";
    EXPECT_TRUE(player.stop_playing());

    dir.write("b.nmea", numbered_lines(5000));
    ASSERT_TRUE(player.start_playing(dir.file("b.nmea").c_str(), 1, false));
    ASSERT_TRUE(sink.wait_lines(13));
    ASSERT_EQ(truncate(dir.file("b.nmea").c_str(), 0), 0);
    // Lines already read into a buffer may still be delivered after the cut, so the test waits for
    // idle and does not count lines.
    ASSERT_TRUE(wait_state(PLAY_IDLE)) << "a truncated file ends";
    EXPECT_TRUE(player.pause_playing() == false);
}

TEST_F(PlayerTest, StopEndsTheThreadFromEveryState)
{
    dir.write("a.nmea", numbered_lines(100000));
    // One player for each state in which stop can find the thread: waiting for work, asleep
    // between lines, and paused. The two that play share the fixture's sink.
    NQX_VDD_LogFile_Player idle, playing, paused;
    ASSERT_TRUE(idle.start());
    EXPECT_TRUE(idle.start()) << "a second start starts no second thread";
    playing.sink = &sink;
    ASSERT_TRUE(playing.start());
    ASSERT_TRUE(playing.start_playing(dir.file("a.nmea").c_str(), 100000, false));
    paused.sink = &sink;
    ASSERT_TRUE(paused.start());
    ASSERT_TRUE(paused.start_playing(dir.file("a.nmea").c_str(), 0, false));
    // A pause succeeds only while playing, and the thread may not have got there yet.
    while (paused.state() != PLAY_PLAYING)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(paused.pause_playing());
    auto start = std::chrono::steady_clock::now();
    idle.stop();
    playing.stop();  // cuts its 100 s interval sleep short
    paused.stop();
    // The limit covers all three stops together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // PLAY_EXIT marks a player without a thread. It refuses files until start brings it back to
    // PLAY_IDLE.
    EXPECT_EQ(playing.state(), PLAY_EXIT);
    EXPECT_FALSE(playing.start_playing(dir.file("a.nmea").c_str(), 0, false)) << "no thread to play";
    // Started again, the player is idle and plays the next file.
    ASSERT_TRUE(playing.start());
    EXPECT_EQ(playing.state(), PLAY_IDLE);
    // The other players are stopped or idle by now, so the count can only grow through the file
    // started next.
    size_t before = sink.count();
    ASSERT_TRUE(playing.start_playing(dir.file("a.nmea").c_str(), 0, false));
    ASSERT_TRUE(sink.wait_lines(before + 3));
    playing.stop();
}

TEST_F(PlayerTest, StopAndPauseCutTheIntervalShort)
{
    dir.write("a.nmea", numbered_lines(10));
    // 0xFFFFFFFF is what an interval of -1 from the application becomes.
    for (uint32_t interval : {1000u, 5000u, 0xFFFFFFFFu}) {
        size_t before = sink.count();
        ASSERT_TRUE(player.start_playing(dir.file("a.nmea").c_str(), interval, false));
        ASSERT_TRUE(sink.wait_lines(before + 1));  // the thread now sleeps its interval
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(player.stop_playing()) << interval;
        // The limit is half the interval: 500 ms for the first round, but about 25 days for the
        // last, where what counts is that the stop returns at all.
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(player.state(), PLAY_IDLE);
        // Waiting out the interval would take it all; a wake-up takes microseconds.
        EXPECT_LT(took, std::chrono::milliseconds(interval / 2)) << "interval " << interval;
    }
    size_t before = sink.count();
    ASSERT_TRUE(player.start_playing(dir.file("a.nmea").c_str(), 0xFFFFFFFFu, false));
    ASSERT_TRUE(sink.wait_lines(before + 1));
    ASSERT_TRUE(player.pause_playing());
    ASSERT_TRUE(player.continue_playing());
    // The interval is close to 50 days, so a second line can arrive only because the sleep was cut
    // short.
    ASSERT_TRUE(sink.wait_lines(before + 2)) << "a pause and continue end the interval";
    ASSERT_TRUE(player.stop_playing());
}

TEST_F(PlayerTest, AStopRightAfterAStartStopsIt)
{
    // The stop may come before the thread has begun to play: it still stops.
    dir.write("a.nmea", numbered_lines(1000));
    // Repeating the pair lets the stop meet the thread at different points: before it plays,
    // during the first line, or asleep after it.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(player.start_playing(dir.file("a.nmea").c_str(), 1000, false)) << i;
        ASSERT_TRUE(player.stop_playing()) << i;
        ASSERT_EQ(player.state(), PLAY_IDLE) << i;
    }
    size_t played = sink.count();
    EXPECT_LE(played, 200u) << "at most the first line of each start";
    // Time for a first line that slipped past the last stop to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sink.count(), played) << "nothing plays after the stop";
}

TEST_F(PlayerTest, ControlsFromTwoThreadsKeepTheGuarantees)
{
    dir.write("a.nmea", numbered_lines(200));
    const std::string path = dir.file("a.nmea");
    std::atomic<bool> done{false};
    auto hammer = [&](unsigned seed) {
        // A fixed seed for each thread repeats its sequence of calls in every run; only the
        // interleaving differs.
        std::mt19937 random(seed);
        while (!done) {
            switch (random() % 6) {
            // Intervals of 0 or 1 ms keep the thread busy, so the controls often meet it in
            // mid-pass. Results are ignored, because they depend on what the other thread did just
            // before.
            case 0: player.start_playing(path.c_str(), random() % 2, random() % 2); break;
            case 1: player.stop_playing(); break;
            case 2: player.pause_playing(); break;
            case 3: player.continue_playing(); break;
            case 4: player.set_playing_interval(random() % 2); break;
            case 5: player.set_loop_playing(random() % 2); break;
            }
        }
    };
    std::thread a(hammer, 1), b(hammer, 2);
    std::this_thread::sleep_for(1500ms);
    done = true;
    a.join();
    b.join();
    // Whatever happened, the player is controllable: bring it to idle, then play.
    player.continue_playing();
    // Either call may return false, depending on the state the threads left behind, so only the
    // idle state that follows is checked.
    player.stop_playing();
    ASSERT_TRUE(wait_state(PLAY_IDLE));
    double cpu = test_support::process_cpu_ms();
    std::this_thread::sleep_for(200ms);
    // A thread that polled without sleeping would use close to the whole 200 ms of processor time.
    EXPECT_LT(test_support::process_cpu_ms() - cpu, 50.0) << "idle must not spin";
    size_t before = sink.count();
    dir.write("b.nmea", "$B1\n$B2\n");
    ASSERT_TRUE(player.start_playing(dir.file("b.nmea").c_str(), 0, false));
    ASSERT_TRUE(sink.wait_lines(before + 2));
    ASSERT_TRUE(wait_state(PLAY_IDLE));
}
