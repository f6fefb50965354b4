// The serial-port library on a pseudo-terminal: lines, periodic calls, bad
// input, a vanishing device, and command bytes.
#include "nqx_smi.h"
#include "test_pty.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::Pty;

namespace {

class Recording_Client : public NQX_IClient_Serial_Port_Receiver {
public:
    void on_port_event(int event) override
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(event);
        changed.notify_all();
    }
    void on_receive_period(void*) override
    {
        enter();
        ++periods;
        leave();
    }
    int on_receive_data(char* data, uint32_t length) override
    {
        enter();
        EXPECT_EQ(data[length], '\0') << "lines are NUL-terminated";
        {
            std::lock_guard<std::mutex> hold(lock);
            lines.emplace_back(data, length);
            changed.notify_all();
        }
        leave();
        return 0;
    }
    bool wait_lines(size_t n, std::chrono::milliseconds limit = 20000ms)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [&] { return lines.size() >= n; });
    }
    bool wait_event(int event, std::chrono::milliseconds limit = 20000ms)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }

    std::atomic<int> periods{0};
    std::atomic<bool> overlap{false};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<int> events;

private:
    void enter()
    {
        if (inside.exchange(true))
            overlap = true;
    }
    void leave() { inside = false; }
    std::atomic<bool> inside{false};
};

// Runs a receiver's start_receive_data on its own thread.
class Running {
public:
    Running(NQX_Serial_Port_Base& port) : port_(port), thread_([this] { port_.start_receive_data(); }) {}
    ~Running()
    {
        port_.stop_receive_data();
        thread_.join();
    }

private:
    NQX_Serial_Port_Base& port_;
    std::thread thread_;
};

}  // namespace

TEST(SerialPort, OpensTheDeviceNamedByTheEnvironment)
{
    Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    NQX_Serial_Port_NMEA_Receiver port;
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(static_cast<void*>(port), nullptr);
    ASSERT_TRUE(port.open(1, 19200, 8, 0, 0));
    EXPECT_TRUE(port.is_open());
    EXPECT_NE(static_cast<void*>(port), nullptr);
    port.close();
    EXPECT_FALSE(port.is_open());
    EXPECT_FALSE(port.open(1, 12345, 8, 0, 0)) << "unsupported speed";
    setenv("NQX_SMI_COM1", "/nonexistent/tty", 1);
    EXPECT_FALSE(port.open(1, 19200, 8, 0, 0));
    unsetenv("NQX_SMI_COM1");
    setenv("NQX_SMI_COM7", pty.slave_path().c_str(), 1);
    EXPECT_TRUE(port.open(7, 19200, 8, 0, 0));
    unsetenv("NQX_SMI_COM7");
}

TEST(SerialPort, LinesArriveWithoutLineEndsAndSentenceReceiverResyncsOnDollar)
{
    struct Case {
        const char* what;
        bool sentences_only;
        std::string input;
        std::vector<std::string> expected;
    } cases[] = {
        {"CR LF", true, "$GPGGA,1*00\r\n$GPRMC,2*00\r\n", {"$GPGGA,1*00", "$GPRMC,2*00"}},
        {"LF only and CR CR LF", true, "$A\n$B\r\r\n", {"$A", "$B"}},
        {"binary before the sentence", true, std::string("\xb5\x62\x01\x07$GPTXT*00\r\n", 15), {"$GPTXT*00"}},
        {"raw keeps the prefix", false, std::string("\xb5\x62$X\r\n", 6), {std::string("\xb5\x62$X", 4)}},
        {"no dollar", true, "hello\r\n", {"hello"}},
        {"NUL inside a line", true, std::string("$A\0B\r\n", 6), {std::string("$A\0B", 4)}},
        {"empty lines", true, "\r\n\n", {"", ""}},
        {"split across writes", true, "$GP", {}},
    };
    for (const Case& c : cases) {
        Pty pty;
        setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
        Recording_Client client;
        NQX_Serial_Port_Receiver raw(&client);
        NQX_Serial_Port_NMEA_Receiver nmea(&client);
        NQX_Serial_Port_Base& port = c.sentences_only ? static_cast<NQX_Serial_Port_Base&>(nmea) : raw;
        ASSERT_TRUE(port.open(1, 19200, 8, 0, 0));
        Running running(port);
        pty.write(c.input);
        if (c.expected.empty()) {
            pty.write("GGA\r\n");
            ASSERT_TRUE(client.wait_lines(1)) << c.what;
            EXPECT_EQ(client.snapshot()[0], "$GPGGA") << c.what;
            continue;
        }
        ASSERT_TRUE(client.wait_lines(c.expected.size())) << c.what;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(client.snapshot(), c.expected) << c.what;
    }
    unsetenv("NQX_SMI_COM1");
}

// A client that takes each read's bytes itself (the standard profile frames
// them) and leaves errno as any library call may: the port must not be taken
// for lost.
TEST(SerialPort, AClientTakingTheBytesKeepsThePortWhateverErrnoSays)
{
    class Byte_Client : public Recording_Client {
    public:
        bool on_receive_bytes(const char* data, uint32_t size, const NQX_OS::Time_Stamp&) override
        {
            {
                std::lock_guard<std::mutex> hold(lock);
                lines.emplace_back(data, size);
                changed.notify_all();
            }
            errno = EIO;
            return true;
        }
    };
    Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    Byte_Client client;
    NQX_Serial_Port_NMEA_Receiver port(&client);
    ASSERT_TRUE(port.open(1, 19200, 8, 0, 0));
    unsetenv("NQX_SMI_COM1");
    Running running(port);
    std::string sent;
    for (int k = 0; k < 5; ++k) {
        std::string bytes = "$GPTXT," + std::to_string(k) + "*00\r\n";
        pty.write(bytes);
        sent += bytes;
        // Each read waits for the one before to be taken.
        std::string got;
        ASSERT_TRUE([&] {
            for (int wait = 0; wait < 2000; ++wait) {
                got.clear();
                for (const std::string& piece : client.snapshot())
                    got += piece;
                if (got.size() >= sent.size())
                    return true;
                std::this_thread::sleep_for(5ms);
            }
            return false;
        }()) << k;
        EXPECT_EQ(got, sent);
    }
    std::lock_guard<std::mutex> hold(client.lock);
    EXPECT_TRUE(client.events.empty()) << "the port was taken for lost";
}

TEST(SerialPort, HostileStreamsNeverOverflowAndReceptionGoesOn)
{
    Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    Recording_Client client;
    NQX_Serial_Port_Receiver port(&client);
    ASSERT_TRUE(port.open(1, 19200, 8, 0, 0));
    Running running(port);
    std::string garbage;
    for (int i = 0; i < 100000; ++i)
        garbage += static_cast<char>((i * 131 + 7) % 256 == '\n' ? 0 : (i * 131 + 7) % 256);
    pty.write(garbage);                       // 100 kB without LF, with NULs
    pty.write(std::string(5000, '\r'));       // CR-only line ends
    pty.write("\n$GPGGA,after*00\r\n");
    ASSERT_TRUE(client.wait_lines(2, 20000ms));
    std::vector<std::string> lines;
    for (int i = 0; i < 100 && (lines = client.snapshot()).back() != "$GPGGA,after*00"; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(lines.back(), "$GPGGA,after*00");
    size_t delivered = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), NQX_SMI_MAX_LINE);
        delivered += lines[i].size() - std::count(lines[i].begin(), lines[i].end(), '\r');
    }
    // Every byte before the last LF arrived, in bounded pieces (CRs aside: the
    // ones that end the last piece are dropped as its line end).
    EXPECT_EQ(delivered, garbage.size() - std::count(garbage.begin(), garbage.end(), '\r'));
}

TEST(SerialPort, PeriodicCallsEvenOnASilentLineAndNeverDuringData)
{
    Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    Recording_Client client;
    NQX_Serial_Port_Period_NMEA_Receiver port(50);
    port.set_read_interval(20);
    EXPECT_EQ(port.read_interval(), 20u);
    port.set_com_data_receiver(&client);
    ASSERT_TRUE(port.open(1, 19200, 8, 0, 0));
    {
        auto start = std::chrono::steady_clock::now();
        Running running(port);
        // A busy machine may run the receiver late, never early: wait for the
        // calls, then check that they came no faster than the interval.
        auto end = start + 20s;
        while (client.periods.load() < 5 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        auto elapsed = std::chrono::steady_clock::now() - start;
        int periods = client.periods.load();
        EXPECT_GE(periods, 5) << "periodic calls on a silent line";
        EXPECT_LE(periods, elapsed / 20ms + 1) << "calls come no faster than every 20 ms";
        for (int i = 0; i < 200; ++i)
            pty.write("$GPGGA,1,2,3*00\r\n");
        ASSERT_TRUE(client.wait_lines(200));
    }
    EXPECT_FALSE(client.overlap.load()) << "callbacks ran at the same time";
}

TEST(SerialPort, VanishingDeviceIsReopenedWithoutSpinning)
{
    test_support::Temp_Dir dir;
    test_support::Com_Link link(dir.path());
    auto first = std::make_unique<Pty>();
    link.point_to(first->slave_path());
    Recording_Client client;
    NQX_Serial_Port_Period_NMEA_Receiver port(25);
    port.set_com_data_receiver(&client);
    ASSERT_TRUE(port.open(1, 19200, 8, 0, 0));
    Running running(port);
    first->write("$one\r\n");
    ASSERT_TRUE(client.wait_lines(1));

    // Unplugged: the device node goes away and the master side closes. (The
    // link goes first, so that a pty another process opens meanwhile under the
    // same number is never taken for ours.)
    link.remove();
    first.reset();
    ASSERT_TRUE(client.wait_event(NQX_PORT_LOST));
    // Ten periods go by (a loaded machine takes longer, never fewer); a
    // receiver that spun meanwhile would use the CPU the whole time.
    int periods_before = client.periods.load();
    double cpu_before = test_support::process_cpu_ms();
    auto began = std::chrono::steady_clock::now();
    while (client.periods.load() - periods_before < 10 && std::chrono::steady_clock::now() - began < 20s)
        std::this_thread::sleep_for(5ms);
    double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(client.periods.load() - periods_before, 10) << "periodic calls go on";
    EXPECT_LT(test_support::process_cpu_ms() - cpu_before, 0.5 * elapsed_ms + 20.0) << "the receiver spins";

    Pty second;
    link.point_to(second.slave_path());
    ASSERT_TRUE(client.wait_event(NQX_PORT_BACK));
    second.write("$two\r\n");
    ASSERT_TRUE(client.wait_lines(2));
    EXPECT_EQ(client.snapshot()[1], "$two");
}

TEST(SerialPort, SenderWritesThroughTheAttachedPort)
{
    Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    NQX_Serial_Port_NMEA_Receiver port;
    ASSERT_TRUE(port.open(1, 19200, 8, 0, 0));
    NQX_Serial_Port_Sender sender(2, ',');
    char c = 'S';
    EXPECT_FALSE(sender.write(&c, 1)) << "not attached to an open port";
    sender.attach(static_cast<void*>(port));
    EXPECT_TRUE(sender.write(&c, 1));
    sender.detach();
    EXPECT_TRUE(port.is_open()) << "detach does not close the port";
    EXPECT_EQ(pty.read(), "S");
    unsetenv("NQX_SMI_COM1");
}

TEST(SerialPort, ReceptionGoesOnWhileASenderWaitsForRoomOnTheLine)
{
    // Nobody reads what is written, so the sender waits in its write; the
    // receiving thread must not wait behind it, or the line's input is lost.
    Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    Recording_Client client;
    NQX_Serial_Port_NMEA_Receiver port(&client);
    ASSERT_TRUE(port.open(1, 115200, 8, 0, 0));
    Running running(port);
    NQX_Serial_Port_Sender sender(2, ',');
    sender.attach(static_cast<void*>(port));
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::string frame(1 << 20, 'x');
        sender.write(frame.data(), static_cast<uint32_t>(frame.size()), 20000);
        written = true;
    });
    // The sender is in its write once the bytes stand unread at the other end.
    for (auto limit = std::chrono::steady_clock::now() + 20s;
         pty.unread() <= 0 && std::chrono::steady_clock::now() < limit;)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(pty.unread(), 0) << "the sender never wrote";
    // Line by line, so that the receiving thread comes round its loop while
    // the sender waits.
    bool received = true;
    for (size_t k = 1; k <= 3 && received; ++k) {
        ASSERT_TRUE(pty.write("$GPTXT,reading*00\r\n"));
        received = client.wait_lines(k, 5000ms);
    }
    bool sender_still_waiting = !written.load();
    // Let the sender finish: take what it writes.
    auto limit = std::chrono::steady_clock::now() + 60s;
    while (!written.load() && std::chrono::steady_clock::now() < limit)
        pty.read(50);
    writer.join();
    sender.detach();
    EXPECT_TRUE(received) << "the line read while a write waited";
    EXPECT_TRUE(sender_still_waiting) << "the write did wait (the line was full)";
    unsetenv("NQX_SMI_COM1");
}
