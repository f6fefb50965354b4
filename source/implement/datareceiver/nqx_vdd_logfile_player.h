// Replays a recorded NMEA file into the parser chain, one line per interval, on
// a thread of its own.
#ifndef NQX_VDD_LOGFILE_PLAYER_H
#define NQX_VDD_LOGFILE_PLAYER_H

#include "annotated_mutex.h"
#include "nqx.h"
#include "nqx_vdd_data_source.h"
#include "stream_framer.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>

enum Play_State : int32_t {
    PLAY_IDLE = 0,
    PLAY_STOP_REQUESTED = 1,
    PLAY_PLAYING = 2,
    PLAY_PAUSED = 3,
    PLAY_EXIT = 4,
};

constexpr int PLAYER_LINE_SIZE = 512;

class NQX_VDD_LogFile_Player : public NQX_Active_Object_Base,
                               public NQX_VDD_Data_Source,
                               private Stream_Framer::Sink {
public:
    NQX_VDD_LogFile_Player();
    ~NQX_VDD_LogFile_Player() override;

    int thread_main() override;

    bool start() override;
    int32_t stop() override;
    bool is_open() override { return true; }
    bool is_running() override;

    bool start_playing(const char* path, uint32_t interval_ms, bool loop);
    bool stop_playing();
    bool pause_playing();
    bool continue_playing();
    void set_playing_interval(uint32_t interval_ms);
    void set_loop_playing(bool loop);

    Play_State state();
    // How far the file played now is, and how many files were played to
    // their end (a loop's never ends) since the player was made: any thread.
    struct Progress {
        uint64_t bytes_played, bytes_total;
        uint32_t plays_started, plays_ended;
    };
    Progress progress() const
    {
        return {bytes_played_.load(std::memory_order_relaxed), bytes_total_.load(std::memory_order_relaxed),
                plays_started_.load(std::memory_order_acquire), plays_ended_.load(std::memory_order_acquire)};
    }
    uint32_t playing_interval() const { return playing_interval_.load(); }
    bool loop_playing() const { return is_loop_playing_.load(); }

private:
    // Sleeps the interval, cut short by any change of the playing state.
    void sleep_interval() NQX_REQUIRES(state_lock_);
    // Holds the next line back while readers that asked for it are behind;
    // false when the state left playing meanwhile.
    bool wait_for_readers() NQX_REQUIRES(state_lock_);
    // Changes the state and wakes whoever waits for a change.
    void set_state(Play_State s) NQX_REQUIRES(state_lock_);
    // One piece of the file to the head of the chain: whole, or as the unit's
    // player did, up to its first NUL.
    void deliver(char* line, uint32_t length, bool whole);
    // At most size - 1 bytes up to and with a line feed; the count read.
    static uint32_t read_piece(FILE* file, char* buffer, size_t size);
    // The standard profile's lines and binary frames, cut by the framer.
    void on_line(char* line, uint32_t length, const NQX_OS::Time_Stamp& arrival) override;
    void on_frame(int kind, const uint8_t* frame, uint32_t length, const NQX_OS::Time_Stamp& arrival) override;
    // Feeds the framer until it has delivered something or the file ends.
    void play_framed(FILE* file);

    Annotated_Mutex thread_lock_;  // start and stop of the thread
    NQX_hthread_t thread_handle_ NQX_GUARDED_BY(thread_lock_) = 0;
    // Every change of play_state_ and log_file_ happens under state_lock_; each
    // party writes a state only if the state it acts on is still in force, so no
    // request is lost. Only the thread touches the file while playing (through
    // its own copy of the pointer, the lock let go); a stop closes it only
    // after the thread has left the playing state. Taken after thread_lock_.
    Annotated_Mutex state_lock_ NQX_ACQUIRED_AFTER(thread_lock_);
    std::condition_variable state_changed_;
    Play_State play_state_ NQX_GUARDED_BY(state_lock_) = PLAY_IDLE;
    bool resume_requested_ NQX_GUARDED_BY(state_lock_) = false;
    bool start_requested_ NQX_GUARDED_BY(state_lock_) = false;
    FILE* log_file_ NQX_GUARDED_BY(state_lock_) = nullptr;
    std::atomic<uint32_t> playing_interval_{10};
    std::atomic<uint64_t> bytes_played_{0}, bytes_total_{0};
    std::atomic<uint32_t> plays_started_{0}, plays_ended_{0};
    std::atomic<bool> is_loop_playing_{false};
    // The standard profile: binary frames are framed beside the lines, and a
    // sentence cut by the end of a piece is carried on.
    std::atomic<bool> resync_pieces_{false};
    // Only the playing thread uses it.
    Stream_Framer framer_;
    uint32_t framed_units_ = 0;
    NQX_event_t play_event_ = nullptr;
};

#endif
