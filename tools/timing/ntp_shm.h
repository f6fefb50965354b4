// One NTP shared-memory segment (the shmTime that ntpd's SHM driver and
// chrony's "refclock SHM" read), written with the count/valid protocol of
// mode 1: a reader that finds count changed, or valid clear, takes nothing.
#ifndef NTP_SHM_H
#define NTP_SHM_H

#include <cstdint>
#include <ctime>
#include <string>

// The segment's layout, as both daemons read it.
struct Ntp_Shm_Time {
    int mode;
    volatile int count;
    time_t clock_sec;     // the true time (the receiver's)
    int clock_usec;
    time_t receive_sec;   // the local clock at that moment
    int receive_usec;
    int leap;
    int precision;
    int nsamples;
    volatile int valid;
    unsigned clock_nsec;
    unsigned receive_nsec;
    int dummy[8];
};

class Ntp_Shm {
public:
    // ntpd's key of unit 0; unit n is this plus n.
    static constexpr int32_t KEY_BASE = 0x4e545030;  // "NTP0"
    // Units 0 and 1 are the privileged ones: only root may read them.
    static int permissions_of(int unit) { return unit < 2 ? 0600 : 0666; }

    Ntp_Shm() = default;
    ~Ntp_Shm();
    Ntp_Shm(const Ntp_Shm&) = delete;
    Ntp_Shm& operator=(const Ntp_Shm&) = delete;

    // Attaches to the unit's segment, made when missing. One that exists is
    // used only when it is what we would have made: our size, made by and
    // belonging to us or to root (the time daemon, started first), our mode
    // or narrower (chronyd's default is 0600); another
    // user's segment could feed the clock its own times. False with the
    // reason in error.
    bool open(int unit, std::string* error);
    // Leap indicators, as ntpd's SHM driver reads them.
    static constexpr int LEAP_NONE = 0, LEAP_INSERT = 1, LEAP_DELETE = 2;
    // One sample: the true time and the local clock's at the same moment, in
    // ns since 1970; precision as a power of two of seconds.
    void put(int64_t true_ns, int64_t local_ns, int precision, int leap = LEAP_NONE);
    // "NTP2", as gpsd names a segment.
    std::string name() const { return "NTP" + std::to_string(unit_); }
    // Whether another process wrote the segment between two of our samples
    // (gpsd, say, on the same unit): chrony would take both's.
    bool another_writer() const { return another_writer_; }
    // Whether this object made the segment. It is never removed: a daemon
    // attached to it keeps reading it across our restarts.
    bool made() const { return made_; }

private:
    Ntp_Shm_Time* shm_ = nullptr;
    int unit_ = -1;
    bool made_ = false;
    int left_count_ = 0;  // the count our last sample left
    bool wrote_ = false;
    bool another_writer_ = false;
};

#endif
