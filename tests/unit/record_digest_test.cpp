// Every record the chain makes, in both profiles, from every recorded log, the
// benchmark corpus and a corpus of damaged sentences, hashed per log and
// compared with tests/data/record_digests.txt. The parsing path is tuned for
// speed; this is what says a change to it left every record byte for byte.
// After a change that is meant to alter records, rewrite the file with
//   NQX_WRITE_RECORD_DIGESTS=1 unit_tests --gtest_filter='RecordDigest.*'
// and say in the commit which records changed and why.
#include "chain.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"
#include "test_support.h"
#include "vdd_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char DIGEST_FILE[] = NQX_TEST_DATA_DIR "/record_digests.txt";

// FNV-1a, 64 bits: stable across builds and machines.
class Digest {
public:
    void add(const void* data, size_t size)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            hash_ ^= p[i];
            hash_ *= 0x100000001b3ull;
        }
    }
    template <class T>
    void add(const T& value)
    {
        add(&value, sizeof value);
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

struct Counts {
    uint64_t lines = 0, fixes = 0, full_fixes = 0, views = 0, skies = 0, sensors = 0;
};

// The chain fed line by line; after each line everything a reader could take
// is taken and hashed with the line's answer, so no ring ever overwrites.
class Chain_Digest {
public:
    explicit Chain_Digest(bool standard)
    {
        head_ = linked_chain();
        gps_ = get_gps_parser();
        gsv_ = get_gsv_parser();
        drf_ = get_drf_parser();
        vdd_config = Vdd_Config();
        set_chain_profile(standard);
        // Takes that find nothing return at once instead of waiting.
        gps_->release_readers();
        gps_->full_fixes.release_readers();
        gsv_->release_readers();
        drf_->release_readers();
        gps_->start_run();
        gps_->sky().reset();
        gps_->full_fixes.clear();
        gps_->antenna_status = ANTENNA_STATUS_NONE;
        gps_->firmware_version_received = false;
        std::memset(gps_->firmware_version, 0, sizeof gps_->firmware_version);
        std::memset(gsv_->used_prns, 0, sizeof gsv_->used_prns);
        take_all();
        digest_ = Digest();
        counts_ = Counts();
        skies_seen_ = gps_->sky().skies_published();
    }
    ~Chain_Digest()
    {
        set_chain_profile(false);
        gps_->admit_readers();
        gps_->full_fixes.admit_readers();
        gsv_->admit_readers();
        drf_->admit_readers();
        vdd_config = Vdd_Config();
    }

    void feed(const std::string& line)
    {
        char buffer[1024];
        size_t n = std::min(line.size(), sizeof buffer);
        std::memcpy(buffer, line.data(), n);
        int32_t status = -1;
        int result = head_->parse(buffer, static_cast<uint32_t>(n), &status);
        digest_.add(result);
        digest_.add(status);
        ++counts_.lines;
        take_all();
        if (trace_ != nullptr)
            std::fprintf(trace_, "%d %d %016" PRIx64 " %s", result, status, digest_.value(), line.c_str());
    }
    // NQX_RECORD_DIGEST_TRACE=FILE: each line's answer and the digest after it,
    // to find the first line whose records changed.
    FILE* trace_ = nullptr;
    void end()
    {
        head_->end_of_input();
        take_all();
        digest_.add(gps_->antenna_status.load());
        digest_.add(gps_->firmware_version);
    }
    uint64_t value() const { return digest_.value(); }
    const Counts& counts() const { return counts_; }

private:
    void take_all()
    {
        GPS_Fix_Record fix;
        while (gps_->take(&fix)) {
            digest_.add('F');
            digest_.add(fix);
            ++counts_.fixes;
        }
        GPS_Full_Fix full;
        while (gps_->full_fixes.take(&full)) {
            // Version 1's layout as it was, then what later versions append
            // when it is known: records of logs without it keep their digest.
            digest_.add('X');
            GPS_Full_Fix v1 = full;
            v1.version = 1;
            v1.size = GPS_FULL_FIX_V1_SIZE;
            digest_.add(&v1, GPS_FULL_FIX_V1_SIZE);
            if (full.known & GPS_FULL_FIX_HAS_DGPS_AGE)
                digest_.add(full.dgps_age);
            if (full.known & GPS_FULL_FIX_HAS_DGPS_STATION)
                digest_.add(full.dgps_station);
            if (full.known & GPS_FULL_FIX_HAS_TIME_NS)
                digest_.add(full.time_ns);
            ++counts_.full_fixes;
        }
        GSV_Record view;
        while (gsv_->take(&view)) {
            digest_.add('V');
            digest_.add(view);
            ++counts_.views;
        }
        Sensor_Record sensor;
        while (drf_->take(&sensor)) {
            digest_.add('S');
            digest_.add(sensor);
            ++counts_.sensors;
        }
        uint64_t skies = gps_->sky().skies_published();
        if (skies != skies_seen_) {
            skies_seen_ = skies;
            static GPS_Sky sky;
            std::memset(&sky, 0, sizeof sky);
            if (gps_->sky().copy_sky(&sky)) {
                // Version 1's layout, as recorded: the signals each satellite
                // was heard on have tests of their own.
                sky.version = 1;
                sky.size = GPS_SKY_V1_SIZE;
                digest_.add('K');
                digest_.add(&sky, GPS_SKY_V1_SIZE);
                ++counts_.skies;
            }
        }
    }

    NQX_VDD_Data_Parser* head_;
    NQX_VDD_GPS_Parser* gps_;
    NQX_VDD_GSV_Parser* gsv_;
    NQX_VDD_DRF_Parser* drf_;
    Digest digest_;
    Counts counts_;
    uint64_t skies_seen_ = 0;
};

std::vector<std::string> logs_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".nmea") == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Real sentences damaged the ways a serial line and a fuzzer damage them: a
// byte changed, a byte dropped, a comma or a star added, cut short, two lines
// run together; the checksum mended half the time so the damage reaches the
// fields. Fixed seed: the same lines on every machine.
std::vector<std::string> damaged_lines(const std::vector<std::string>& sources, size_t count)
{
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const char alphabet[] = ",*.-0123456789$ABCDEFGNPSVWZ\r\n\x00\xff";
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string line = sources[next() % sources.size()];
        if (line.empty())
            continue;
        int changes = 1 + static_cast<int>(next() % 3);
        for (int c = 0; c < changes && !line.empty(); ++c) {
            size_t at = next() % line.size();
            switch (next() % 6) {
            case 0: line[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
            case 1: line.erase(at, 1); break;
            case 2: line.insert(at, 1, ','); break;
            case 3: line.insert(at, 1, '*'); break;
            case 4: line.resize(at); break;
            default: line += sources[next() % sources.size()]; break;
            }
        }
        size_t star = line.rfind('*');
        if (next() % 2 == 0 && line.size() > 1 && line[0] == '$' && star != std::string::npos) {
            unsigned char sum = 0;
            for (size_t k = 1; k < star; ++k)
                sum ^= static_cast<unsigned char>(line[k]);
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", sum);
            line = line.substr(0, star + 1) + hex + "\r\n";
        }
        out.push_back(line);
    }
    return out;
}

struct Source {
    std::string name;
    std::vector<std::string> lines;
};

std::vector<Source> sources()
{
    std::vector<Source> out;
    std::vector<std::string> every_line;
    for (std::string folder : {"real/", ""}) {
        std::string dir = NQX_TEST_DATA_DIR "/" + folder;
        for (const std::string& name : logs_in(dir)) {
            Source s{"data/" + folder + name, test_support::read_lines(dir + name)};
            for (std::string& line : s.lines)
                line += "\r\n";
            every_line.insert(every_line.end(), s.lines.begin(), s.lines.end());
            out.push_back(std::move(s));
        }
    }
    Source bench{"bench/mixed.nmea", test_support::read_lines(NQX_BENCH_CORPUS)};
    for (std::string& line : bench.lines)
        line += "\r\n";
    out.push_back(std::move(bench));
    out.push_back(Source{"damaged", damaged_lines(every_line, 100000)});
    return out;
}

std::string digest_line(const std::string& name, const char* profile, const Chain_Digest& d)
{
    const Counts& c = d.counts();
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s %s %016" PRIx64 " lines %" PRIu64 " fixes %" PRIu64 " full %" PRIu64 " views %" PRIu64
                  " skies %" PRIu64 " sensors %" PRIu64,
                  name.c_str(), profile, d.value(), c.lines, c.fixes, c.full_fixes, c.views, c.skies, c.sensors);
    return text;
}

}  // namespace

TEST(RecordDigest, EveryRecordOfBothProfilesIsAsRecorded)
{
    std::vector<std::string> actual;
    for (const Source& source : sources()) {
        for (bool standard : {false, true}) {
            Chain_Digest chain(standard);
            static FILE* trace = std::getenv("NQX_RECORD_DIGEST_TRACE") != nullptr
                                     ? std::fopen(std::getenv("NQX_RECORD_DIGEST_TRACE"), "w")
                                     : nullptr;
            chain.trace_ = trace;
            if (trace != nullptr)
                std::fprintf(trace, "== %s %s\n", source.name.c_str(), standard ? "standard" : "unit");
            for (const std::string& line : source.lines)
                chain.feed(line);
            chain.end();
            actual.push_back(digest_line(source.name, standard ? "standard" : "unit", chain));
        }
    }
    ASSERT_GT(actual.size(), 60u) << "the logs were not found";

    if (std::getenv("NQX_WRITE_RECORD_DIGESTS") != nullptr) {
        std::ofstream out(DIGEST_FILE);
        out << "# log profile fnv1a-64 and record counts: tests/unit/record_digest_test.cpp\n";
        for (const std::string& line : actual)
            out << line << "\n";
        GTEST_SKIP() << "wrote " << DIGEST_FILE;
    }
    std::map<std::string, std::string> expected;
    for (const std::string& line : test_support::read_lines(DIGEST_FILE)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name, profile;
        words >> name >> profile;
        expected[name + " " + profile] = line;
    }
    ASSERT_FALSE(expected.empty()) << "cannot read " << DIGEST_FILE;
    for (const std::string& line : actual) {
        std::istringstream words(line);
        std::string name, profile;
        words >> name >> profile;
        EXPECT_EQ(line, expected[name + " " + profile]);
    }
    EXPECT_EQ(actual.size(), expected.size());
}
