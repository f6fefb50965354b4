// Endurance: the log-file player at interval 0 on a looped log, two GPS readers
// and one sensor reader, until the given number of fix records was published.
// Every fix read must be one that was published, none read twice, and
// read + overwritten + left in the ring = published.
//   soak [FIX_RECORDS] [LOG]     (defaults: 1000000 and the benchmark corpus)
#include "chain.h"
#include "corpus.h"
#include "nqx_vdd_logfile_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The GPS fix parser, with each finished fix stamped with a running sequence in
// its reserved bytes (24 bits: reserved_7 and reserved_34).
class Stamping_GPS_Parser : public NQX_VDD_GPS_Parser {
public:
    Stamping_GPS_Parser()
    {
        finish = completion_step;
        completion_step = stamp;
    }
    static uint32_t sequence_of(const GPS_Fix_Record& r)
    {
        return static_cast<uint32_t>(static_cast<uint8_t>(r.reserved_7)) << 16 |
               static_cast<uint16_t>(r.reserved_34);
    }

private:
    static void stamp(NQX_VDD_NMEA_Parser* parser, GPS_Fix_Record* record)
    {
        finish(parser, record);
        uint32_t n = ++next;
        record->reserved_7 = static_cast<int8_t>(n >> 16);
        record->reserved_34 = static_cast<int16_t>(n & 0xFFFF);
    }
    static inline Completion_Step finish = nullptr;
    static inline uint32_t next = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    uint64_t target = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    if (target >= (1u << 24) - 100) {
        std::fprintf(stderr, "soak: at most 16 million fixes\n");
        return 2;
    }
    std::string log = argc > 2 ? argv[2] : corpus_path();
    setenv("NQX_DEVICE_DIR", "/nonexistent", 1);
    NQX_VDD_DRF_Parser* head = get_drf_parser();
    Stamping_GPS_Parser gps;
    gps.next_sentence_parser = get_gsv_parser();
    head->next_sentence_parser = &gps;

    NQX_VDD_LogFile_Player player;
    player.sink = head;
    if (!player.start() || !player.start_playing(log.c_str(), 0, true)) {
        std::fprintf(stderr, "soak: cannot play %s\n", log.c_str());
        return 2;
    }
    std::atomic<bool> done{false};
    std::vector<uint32_t> seen[2];
    std::atomic<bool> out_of_order{false};
    auto fix_reader = [&](int who) {
        seen[who].reserve(target);
        while (!done.load()) {
            GPS_Fix_Record r;
            gps.take(&r);
            uint32_t n = Stamping_GPS_Parser::sequence_of(r);
            if (n == 0)
                break;  // the wake-up record
            if (!seen[who].empty() && n <= seen[who].back())
                out_of_order = true;
            seen[who].push_back(n);
        }
    };
    std::thread a(fix_reader, 0), b(fix_reader, 1);
    std::atomic<uint64_t> sensors_read{0};
    std::thread sensors([&] {
        Sensor_Record r;
        while (!done.load()) {
            head->take(&r);
            sensors_read.fetch_add(1);
        }
    });
    auto start = std::chrono::steady_clock::now();
    uint64_t published = 0, overwritten = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gps.ring_counters(&published, &overwritten);
    } while (published < target);
    player.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // readers drain the ring
    done = true;
    gps.ring_counters(&published, &overwritten);
    GPS_Fix_Record wake{};
    gps.publish(wake);
    gps.publish(wake);
    Sensor_Record wake_sensor{};
    head->publish(wake_sensor);
    a.join();
    b.join();
    sensors.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<uint32_t> all = seen[0];
    all.insert(all.end(), seen[1].begin(), seen[1].end());
    std::sort(all.begin(), all.end());
    bool duplicates = std::adjacent_find(all.begin(), all.end()) != all.end();
    bool unknown = !all.empty() && (all.front() == 0 || all.back() > published);
    uint64_t read = all.size();
    bool balanced = read + overwritten == published;
    std::printf("soak: %.1f s, %llu fixes published, %llu read (%zu + %zu), %llu overwritten, %llu sensor reads\n",
                seconds, static_cast<unsigned long long>(published), static_cast<unsigned long long>(read),
                seen[0].size(), seen[1].size(), static_cast<unsigned long long>(overwritten),
                static_cast<unsigned long long>(sensors_read.load()));
    bool ok = !duplicates && !unknown && balanced && !out_of_order;
    if (!ok)
        std::printf("soak: duplicates %d, unknown %d, balanced %d, in order %d\n", duplicates, unknown, balanced,
                    !out_of_order);
    std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    return ok ? 0 : 1;
}
