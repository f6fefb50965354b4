// The host's side of the time service: the driver's time samples to NTP
// shared memory and chrony's SOCK refclock, and to whoever else listens (the
// gpsd server's TOFF and PPS).
#ifndef TIME_FEED_H
#define TIME_FEED_H

#include "chrony_sock.h"
#include "host_module.h"
#include "ntp_shm.h"
#include "options.h"

#include <functional>
#include <memory>
#include <string>

class Time_Feed {
public:
    // Opens the segments and the socket o names. False with the reason.
    bool open(const Options& o, std::string* error);
    // Sets the driver's delay as o asks (before work starts). False with the reason.
    static bool configure(const Host_Exports& m, const Options& o, std::string* error);
    // Has the driver read PPS as o asks (once work runs: a line the port
    // lacks is refused then). False with the reason. Advice on the adapter
    // goes to say.
    bool start_pps(const Host_Exports& m, const Options& o, std::string* error);
    // One sample from the driver: fed when it is good.
    void sample(const GPS_Time_Sample& s);
    // Told of every good sample after it was fed, on the reader's thread.
    std::function<void(const GPS_Time_Sample&)> listener;
    // Given a line when samples begin to be held and why, when they are fed
    // again, and when chrony's socket stops or starts taking them; checks
    // reads the driver's time checks for the words. Both on the reader's thread.
    std::function<void(const std::string&)> say;
    std::function<NQX_VDD_Time_Checks()> checks;
    // Why samples of this quality are held, in words; empty for those that
    // need none (good, no fix, the first steps after a start).
    static std::string held_words(const GPS_Time_Sample& s, const NQX_VDD_Time_Checks& c);
    // chrony's socket refusing us, in words.
    static std::string sock_words(const std::string& path, int error);

    // Whether a segment or chrony's socket takes the samples.
    bool feeds() const { return epochs_ || chrony_; }
    // "NTP2" for the epochs' segment, "NTP3" for PPS; empty without --shm.
    std::string shm_name() const { return epochs_ ? epochs_->name() : ""; }
    std::string pps_shm_name() const { return pulses_ ? pulses_->name() : ""; }

private:
    void tell(const GPS_Time_Sample& s);
    uint8_t told_quality_ = GPS_TIME_GOOD;
    bool told_held_ = false;
    bool told_mended_ = false;
    bool told_other_writer_ = false;
    int told_sock_error_ = 0;
    std::unique_ptr<Ntp_Shm> epochs_;
    std::unique_ptr<Ntp_Shm> pulses_;
    std::unique_ptr<Chrony_Sock> chrony_;
};

// Reads the driver's time samples on a reader thread of its own, each to take;
// before each read it waits on wanted, and ends when that returns false.
void start_time_reader(const Host_Exports& m, std::function<void(const GPS_Time_Sample&)> take,
                       std::function<bool()> wanted = [] { return true; });

#endif
