// Latency, idle cost and footprint.
//   runtime_bench [IDLE_SECONDS]   (default 10)
// 1. publish -> blocked take returns, 10,000 records: median and p99;
// 2. a sentence written on a pseudo-terminal -> the blocked GPS read returns,
//    through the serial receiver and the chain, 10,000 fixes: median and p99;
// 3. wake-ups of the player thread while idle and paused, and of the receiving
//    thread on a silent line, over IDLE_SECONDS each;
// 4. resident memory with work started and capture on, and the module's code size.
// The two latencies are each followed by the same hand-off without the driver
// (a bare futex wake; a bare poll, read and futex wake), the floor this machine
// sets under them. Each runs 1,000 uncounted rounds first. NQX_BENCH_TAIL=1
// adds p99.5, p99.9 and the maximum.
#include "chain.h"
#include "nqx_vdd_logfile_player.h"
#include "nqx_vdd_serialport_data_receiver.h"
#include "raw_capture_log.h"
#include "vdd_config.h"

#include <dirent.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Each latency runs this many rounds first, uncounted: the first thousand
// hand-offs of a fresh process pay for its warm-up (clock ramp, first touches).
constexpr int WARM_UP = 1000;
constexpr int ROUNDS = WARM_UP + 10000;

void report(const char* what, std::vector<double>& micros)
{
    micros.erase(micros.begin(), micros.begin() + std::min<size_t>(WARM_UP, micros.size()));
    std::sort(micros.begin(), micros.end());
    std::printf("%-34s median %7.1f us   p90 %7.1f us   p99 %7.1f us   (%zu samples)\n", what,
                micros[micros.size() / 2], micros[micros.size() * 9 / 10], micros[micros.size() * 99 / 100],
                micros.size());
    if (std::getenv("NQX_BENCH_TAIL"))
        std::printf("%-34s p99.5 %7.1f us   p99.9 %7.1f us   max %7.1f us\n", "", micros[micros.size() * 995 / 1000],
                    micros[micros.size() * 999 / 1000], micros.back());
}

std::set<int> tasks()
{
    std::set<int> ids;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            ids.insert(std::atoi(e->d_name));
    closedir(dir);
    return ids;
}

long switches(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string key;
    long total = 0;
    while (in >> key) {
        long value;
        if ((key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") && in >> value)
            total += value;
    }
    return total;
}

int new_task(const std::set<int>& before)
{
    for (int id : tasks())
        if (!before.count(id))
            return id;
    return -1;
}

void publish_to_take()
{
    NQX_VDD_GPS_Parser parser;
    std::vector<double> micros;
    micros.reserve(ROUNDS);
    std::atomic<long> published_at{0};
    // On a loaded machine the reader may fall behind and the ring drop
    // records: it reads until released, so taken + overwritten = published.
    std::thread reader([&] {
        GPS_Fix_Record r;
        while (parser.take(&r)) {
            long now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            micros.push_back((now - published_at.load()) / 1000.0);
        }
    });
    for (int i = 0; i < ROUNDS; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // the reader is blocked again
        published_at = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        GPS_Fix_Record r{};
        parser.publish(r);
    }
    parser.release_readers();
    reader.join();
    uint64_t published = 0, overwritten = 0;
    parser.ring_counters(&published, &overwritten);
    if (overwritten > 0)
        std::printf("publish -> take: %llu of %llu overwritten (the machine is loaded)\n",
                    static_cast<unsigned long long>(overwritten), static_cast<unsigned long long>(published));
    report("publish -> take", micros);
}

// The floor under publish -> take: one thread wakes another blocked on a futex.
std::atomic<uint32_t> floor_word{0};

void floor_wait()
{
    while (floor_word.exchange(0) == 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&floor_word), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

void floor_wake()
{
    floor_word.store(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&floor_word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void floor_futex()
{
    std::vector<double> micros;
    micros.reserve(ROUNDS);
    std::atomic<long> woken_at{0};
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        // Wake-ups that come while the sleeper still runs merge into one.
        while (true) {
            floor_wait();
            if (done)
                break;
            long now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            micros.push_back((now - woken_at.load()) / 1000.0);
        }
    });
    for (int i = 0; i < ROUNDS; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        woken_at = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        floor_wake();
    }
    done = true;
    floor_wake();
    sleeper.join();
    report("  floor: futex wake", micros);
}

// The floor under pty -> read: a thread polls the slave, reads and wakes a
// second thread, which the writer waits for.
void floor_pty()
{
    int master, slave;
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        char buffer[1024];
        pollfd p = {slave, POLLIN, 0};
        while (!done) {
            ssize_t n = poll(&p, 1, 50) > 0 ? read(slave, buffer, sizeof buffer) : 0;
            if (n > 0 && buffer[n - 1] == '\n')
                floor_wake();
        }
    });
    const std::string line = "$GPGSA,A,3,27,15,09,28,18,08,,,,,,,3.33,2.51,2.20*04\r\n";
    std::vector<double> micros;
    micros.reserve(ROUNDS);
    for (int i = 0; i < ROUNDS; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        auto t0 = Clock::now();
        if (write(master, line.data(), line.size()) < 0)
            break;
        floor_wait();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    done = true;
    receiver.join();
    close(master);
    close(slave);
    report("  floor: poll, read, futex wake", micros);
}

void pty_to_read()
{
    int master, slave;
    char name[128];
    openpty(&master, &slave, name, nullptr, nullptr);
    termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    setenv("NQX_SMI_COM1", name, 1);
    NQX_VDD_DRF_Parser* head = linked_chain();
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    struct Stamping : NQX_VDD_Data_Parser {
        NQX_VDD_Data_Parser* head;
        std::atomic<long> at{0};
        std::atomic<long> arrived{0};
        int parse(char* line, uint32_t length, int32_t* status) override
        {
            at = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            return head->parse(line, length, status);
        }
        // The receiver's own stamp of the line's first byte (the time service's).
        void line_arrived(const NQX_OS::Time_Stamp& stamp) override
        {
            arrived = static_cast<long>(stamp.monotonic_ns);
            head->line_arrived(stamp);
        }
    } stamping;
    stamping.head = head;
    NQX_VDD_SerialPort_Data_Receiver receiver;
    receiver.sink = &stamping;
    std::vector<double> to_parse, to_stamp;
    if (!receiver.start()) {
        std::printf("pty: cannot start the receiver\n");
        return;
    }
    const std::string first = "$GPRMC,083723.00,A,5155.55442,N,00434.65873,E,0.211,,210810,,,A*7F\r\n"
                              "$GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,*70\r\n";
    const std::string last = "$GPGSA,A,3,27,15,09,28,18,08,,,,,,,3.33,2.51,2.20*04\r\n";
    std::vector<double> micros;
    micros.reserve(ROUNDS);
    for (int i = 0; i < ROUNDS; ++i) {
        if (write(master, first.data(), first.size()) < 0)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        auto t0 = Clock::now();
        if (write(master, last.data(), last.size()) < 0)
            break;
        GPS_Fix_Record r;
        gps->take(&r);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        long t0_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
        to_parse.push_back((stamping.at - t0_ns) / 1000.0);
        to_stamp.push_back((stamping.arrived - t0_ns) / 1000.0);
    }
    receiver.stop();
    close(master);
    close(slave);
    report("pty write -> GPS read", micros);
    report("  write -> line reaches parser", to_parse);
    report("  write -> arrival stamp (time service)", to_stamp);
}

void idle_cost(double seconds)
{
    auto before = tasks();
    NQX_VDD_LogFile_Player player;
    player.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int tid = new_task(before);
    long s0 = switches(tid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long idle = switches(tid) - s0;

    char path[] = "/tmp/nqx-bench-XXXXXX";
    int fd = mkstemp(path);
    for (int i = 0; i < 1000; ++i)
        if (write(fd, "$GPTXT,01,01,02,x*00\n", 21) < 0)
            break;
    close(fd);
    player.start_playing(path, 5, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    player.pause_playing();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s0 = switches(tid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long paused = switches(tid) - s0;
    player.stop();
    unlink(path);
    std::printf("player thread wake-ups over %.0f s     idle %ld, paused %ld\n", seconds, idle, paused);

    int master, slave;
    char name[128];
    openpty(&master, &slave, name, nullptr, nullptr);
    setenv("NQX_SMI_COM1", name, 1);
    vdd_config.READ_INTERVAL = 50;
    before = tasks();
    NQX_VDD_SerialPort_Data_Receiver receiver;
    receiver.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tid = new_task(before);
    s0 = switches(tid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long silent = switches(tid) - s0;
    receiver.stop();
    close(master);
    close(slave);
    std::printf("receiving thread wake-ups over %.0f s   silent line %ld (read interval 50 ms: %.0f intervals)\n",
                seconds, silent, seconds * 1000 / 50);
}

long rss_kib()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key)
        if (key == "VmRSS:" && in >> value)
            break;
    return value;
}

void footprint()
{
    long before = rss_kib();
    linked_chain();
    raw_capture_log().set_capture_enabled(true);
    for (int i = 0; i < 20000; ++i)  // the capture ring fills: all its pages are touched
        raw_capture_log().append_line("$GPGSV,3,1,12,05,04,187,,08,11,078,29,09,43,270,37,12,03,212,*75");
    std::printf("resident memory                    %ld KiB (%ld KiB for the chain and a full capture ring)\n",
                rss_kib(), rss_kib() - before);
    std::string command = "size " NQX_MODULE_FILE;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        if (std::fgets(line, sizeof line, pipe) && std::fgets(line, sizeof line, pipe)) {
            unsigned long text = 0, data = 0, bss = 0;
            std::sscanf(line, "%lu %lu %lu", &text, &data, &bss);
            std::printf("module code                        %lu bytes text, %lu data, %lu bss\n", text, data, bss);
        }
        pclose(pipe);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    publish_to_take();
    floor_futex();
    pty_to_read();
    floor_pty();
    idle_cost(seconds);
    footprint();
    return 0;
}
