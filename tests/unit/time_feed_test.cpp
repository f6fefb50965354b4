// The host's time outlets: NTP shared memory as the daemons read it, chrony's
// datagram, and gpsd's TOFF and PPS.
#include "gpsd_objects.h"
#include "timing/chrony_sock.h"
#include "timing/ntp_shm.h"
#include "timing/adapter_latency.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The keys of the segments that exist now (gpsd and daemons use low units).
std::set<long> existing_keys()
{
    std::set<long> keys;
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key = 0;
        fields >> key;
        keys.insert(key);
    }
    return keys;
}

int free_unit()
{
    std::set<long> keys = existing_keys();
    for (int unit = 200; unit < 250; ++unit)
        if (!keys.count(Ntp_Shm::KEY_BASE + unit))
            return unit;
    return -1;
}

}  // namespace

TEST(TimeFeed, SharedMemoryIsMadeWithItsUnitsModeAndWrittenWhole)
{
    EXPECT_EQ(Ntp_Shm::permissions_of(0), 0600) << "units 0 and 1 are root's";
    EXPECT_EQ(Ntp_Shm::permissions_of(1), 0600);
    EXPECT_EQ(Ntp_Shm::permissions_of(2), 0666);
    int unit = free_unit();
    ASSERT_GE(unit, 0);
    std::string error;
    {
        Ntp_Shm shm;
        ASSERT_TRUE(shm.open(unit, &error)) << error;
        EXPECT_TRUE(shm.made());
        EXPECT_EQ(shm.name(), "NTP" + std::to_string(unit));
        int id = shmget(Ntp_Shm::KEY_BASE + unit, sizeof(Ntp_Shm_Time), 0);
        ASSERT_GE(id, 0);
        shmid_ds info{};
        ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
        EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);
        EXPECT_EQ(info.shm_segsz, sizeof(Ntp_Shm_Time));
        auto* seen = static_cast<Ntp_Shm_Time*>(shmat(id, nullptr, SHM_RDONLY));
        ASSERT_NE(seen, reinterpret_cast<void*>(-1));
        EXPECT_EQ(seen->mode, 1);
        EXPECT_EQ(seen->valid, 0) << "nothing to read before the first sample";
        // A second before, and its local clock a negative fraction off.
        shm.put(1797249600'000000000LL, 1797249600'180250123LL, -7);
        EXPECT_EQ(seen->count % 2, 0) << "count is even once a sample is whole";
        EXPECT_EQ(seen->valid, 1);
        EXPECT_EQ(seen->clock_sec, 1797249600);
        EXPECT_EQ(seen->clock_nsec, 0u);
        EXPECT_EQ(seen->receive_sec, 1797249600);
        EXPECT_EQ(seen->receive_usec, 180250);
        EXPECT_EQ(seen->receive_nsec, 180250123u);
        EXPECT_EQ(seen->precision, -7);
        int count = seen->count;
        shm.put(1797249601'000000000LL, 1797249600'999999999LL, -1);
        EXPECT_EQ(seen->count, count + 2);
        EXPECT_EQ(seen->receive_sec, 1797249600);
        EXPECT_EQ(seen->receive_nsec, 999999999u);
        EXPECT_EQ(seen->leap, Ntp_Shm::LEAP_NONE);
        shm.put(1797249602'000000000LL, 1797249602'000000000LL, -1, Ntp_Shm::LEAP_INSERT);
        EXPECT_EQ(seen->leap, Ntp_Shm::LEAP_INSERT) << "an announced leap second";
        EXPECT_FALSE(shm.another_writer());
        // Another writer between two of ours (gpsd on the same unit) is seen.
        auto* other = static_cast<Ntp_Shm_Time*>(shmat(id, nullptr, 0));
        ASSERT_NE(other, reinterpret_cast<void*>(-1));
        other->count = other->count + 2;
        shmdt(other);
        shm.put(1797249603'000000000LL, 1797249603'000000000LL, -1);
        EXPECT_TRUE(shm.another_writer());
        shmdt(seen);
        // Another process of ours finds it and does not make it again.
        Ntp_Shm again;
        ASSERT_TRUE(again.open(unit, &error)) << error;
        EXPECT_FALSE(again.made());
    }
    EXPECT_TRUE(existing_keys().count(Ntp_Shm::KEY_BASE + unit)) << "left for the daemon that reads it";
    int id = shmget(Ntp_Shm::KEY_BASE + unit, sizeof(Ntp_Shm_Time), 0);
    shmctl(id, IPC_RMID, nullptr);

    // A segment of another size under the key is refused, not written over.
    id = shmget(Ntp_Shm::KEY_BASE + unit, 16, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    Ntp_Shm other;
    EXPECT_FALSE(other.open(unit, &error));
    EXPECT_NE(error.find("is not ours (16 bytes"), std::string::npos) << error;
    shmctl(id, IPC_RMID, nullptr);

    // Ours, but open to anyone where we would keep it to ourselves (unit 1 is
    // root's): refused; chronyd's own narrower 0600 on a unit of ours is taken.
    id = shmget(Ntp_Shm::KEY_BASE + 1, sizeof(Ntp_Shm_Time), IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        Ntp_Shm wide;
        EXPECT_FALSE(wide.open(1, &error));
        EXPECT_NE(error.find("mode 0666"), std::string::npos) << error;
        shmctl(id, IPC_RMID, nullptr);
    }
    id = shmget(Ntp_Shm::KEY_BASE + unit, sizeof(Ntp_Shm_Time), IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    Ntp_Shm narrow;
    EXPECT_TRUE(narrow.open(unit, &error)) << error;
    shmctl(id, IPC_RMID, nullptr);
}

TEST(TimeFeed, ChronyGetsItsDatagramAndNothingBreaksWhileItIsAway)
{
    char folder[] = "/tmp/nqx-sock-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/refclock.sock";
    Chrony_Sock sock;
    std::string error;
    ASSERT_TRUE(sock.open(path, &error)) << error;
    EXPECT_FALSE(sock.send(1, 2, false)) << "chronyd not there yet";
    EXPECT_EQ(sock.unheard(), 1u);
    // chronyd starts: it binds the path.
    int chrony = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(chrony, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(sock.send(1797249600'000000000LL, 1797249600'180250999LL, false));
    Chrony_Sock_Sample got{};
    ASSERT_EQ(recv(chrony, &got, sizeof got, 0), static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got.magic, Chrony_Sock::MAGIC);
    EXPECT_EQ(got.tv.tv_sec, 1797249600);
    EXPECT_EQ(got.tv.tv_usec, 180250);
    EXPECT_NEAR(got.offset, -0.180250, 1e-9) << "true time minus the local clock at tv";
    EXPECT_EQ(got.pulse, 0);
    ASSERT_TRUE(sock.send(1797249601'000000000LL, 1797249601'000004000LL, true));
    ASSERT_EQ(recv(chrony, &got, sizeof got, 0), static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got.pulse, 1);
    EXPECT_NEAR(got.offset, -0.000004, 1e-9);
    // chronyd restarts: a new socket at the same path gets the next sample.
    close(chrony);
    unlink(path.c_str());
    EXPECT_FALSE(sock.send(1, 2, false));
    chrony = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(chrony, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(sock.send(1797249602'000000000LL, 1797249602'100000000LL, false));
    ASSERT_EQ(recv(chrony, &got, sizeof got, 0), static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got.tv.tv_sec, 1797249602);
    close(chrony);
    unlink(path.c_str());
    rmdir(folder);
    EXPECT_FALSE(Chrony_Sock().open(std::string(200, 'x'), &error)) << "longer than a socket's path";
}

TEST(TimeFeed, ToffAndPpsAsGpsdWritesThem)
{
    GPS_Time_Sample s{};
    s.utc_ns = 1797249600'000000000LL;
    s.arrival_realtime_ns = 1797249600'180250123LL;
    s.pps_realtime_ns = 1797249599'999998000LL;
    gpsd::Json toff = gpsd::toff(s, "/dev/ttyUSB0", "NTP2");
    EXPECT_EQ(gpsd::line(toff), "{\"class\":\"TOFF\",\"device\":\"/dev/ttyUSB0\",\"real_sec\":1797249600,"
                                "\"real_nsec\":0,\"clock_sec\":1797249600,\"clock_nsec\":180250123,"
                                "\"precision\":-1,\"shm\":\"NTP2\"}\n");
    // With the receiver's delay applied: what the segment it names holds.
    s.delay_ns = 180'000'000;
    s.flags = GPS_TIME_SAMPLE_DELAY_LEARNED;
    gpsd::Json delayed = gpsd::toff(s, "/dev/ttyUSB0", "NTP2");
    EXPECT_EQ(delayed["clock_nsec"], 250123);
    EXPECT_EQ(delayed["precision"], -7);
    gpsd::Json pps = gpsd::pps(s, "/dev/pps0", "");
    EXPECT_EQ(pps["class"], "PPS");
    EXPECT_EQ(pps["clock_sec"], 1797249599) << "an edge just before the second";
    EXPECT_EQ(pps["clock_nsec"], 999998000);
    EXPECT_EQ(pps["precision"], -20);
    EXPECT_FALSE(pps.contains("shm"));
    gpsd::Watch w;
    w.enable = w.json = w.pps = true;
    EXPECT_EQ(gpsd::watch(w)["pps"], true) << "echoed as asked";
    EXPECT_EQ(gpsd::watch(w)["timing"], false) << "no timing reports are made";
}

// An FTDI adapter's latency timer delays what its DCD tells: advised when
// above 1 ms, for USB serial adapters only.
TEST(TimeFeed, AnAdaptersLatencyTimerIsAdvisedOn)
{
    char folder[] = "/tmp/nqx-latency-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    struct Dir {
        std::string at;
        std::string path() const { return at; }
        ~Dir() { std::filesystem::remove_all(at); }
    } dir{folder};
    const std::string sysfs = dir.path() + "/sys";
    auto write = [](const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
    };
    mkdir((dir.path() + "/dev").c_str(), 0755);
    write(dir.path() + "/dev/ttyUSB7", "");
    write(dir.path() + "/dev/ttyS0", "");
    symlink((dir.path() + "/dev/ttyUSB7").c_str(), (dir.path() + "/dev/gps0").c_str());
    for (const char* p : {"/sys", "/sys/bus", "/sys/bus/usb-serial", "/sys/bus/usb-serial/devices",
                          "/sys/bus/usb-serial/devices/ttyUSB7"})
        mkdir((dir.path() + p).c_str(), 0755);
    write(sysfs + "/bus/usb-serial/devices/ttyUSB7/latency_timer", "16\n");
    std::string advice = ftdi_latency_advice(dir.path() + "/dev/gps0", sysfs);
    EXPECT_NE(advice.find("ttyUSB7's DCD: its USB adapter's latency timer is 16 ms"), std::string::npos) << advice;
    write(sysfs + "/bus/usb-serial/devices/ttyUSB7/latency_timer", "1\n");
    EXPECT_EQ(ftdi_latency_advice(dir.path() + "/dev/gps0", sysfs), "") << "already 1 ms";
    EXPECT_EQ(ftdi_latency_advice(dir.path() + "/dev/ttyS0", sysfs), "") << "not a USB serial adapter";
    EXPECT_EQ(ftdi_latency_advice(dir.path() + "/dev/none", sysfs), "");
}
