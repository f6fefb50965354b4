#include "nqx_vdd_logfile_player.h"

#include "sentence_tap.h"
#include "vdd_config.h"
#include "vdd_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

NQX_VDD_LogFile_Player::NQX_VDD_LogFile_Player() : NQX_VDD_Data_Source(SOURCE_KIND_LOG_FILE)
{
    NQX_OS::event_init(&play_event_, 0, 0, 1, nullptr, nullptr, nullptr);
}

NQX_VDD_LogFile_Player::~NQX_VDD_LogFile_Player()
{
    stop();
    {
        Annotated_Lock hold(state_lock_);
        if (log_file_ != nullptr) {
            std::fclose(log_file_);
            log_file_ = nullptr;
        }
    }
    NQX_OS::event_destroy(&play_event_);
}

void NQX_VDD_LogFile_Player::set_state(Play_State s)
{
    play_state_ = s;
    state_changed_.notify_all();
}

Play_State NQX_VDD_LogFile_Player::state()
{
    Annotated_Lock hold(state_lock_);
    return play_state_;
}

bool NQX_VDD_LogFile_Player::start()
{
    Annotated_Lock hold(thread_lock_);
    if (thread_handle_ != 0)
        return true;  // already running: no second thread
    {
        // A stopped player starts again idle, so that work can be restarted.
        Annotated_Lock state(state_lock_);
        if (play_state_ == PLAY_EXIT)
            set_state(PLAY_IDLE);
        start_requested_ = false;
        resume_requested_ = false;
    }
    if (activate(0, 0, 3, &thread_handle_, nullptr, 0, nullptr) == -1) {
        thread_handle_ = 0;
        return false;
    }
    return true;
}

int32_t NQX_VDD_LogFile_Player::stop()
{
    Annotated_Lock hold(thread_lock_);
    if (thread_handle_ == 0)
        return 0;
    {
        Annotated_Lock state(state_lock_);
        set_state(PLAY_EXIT);
    }
    NQX_OS::event_signal(&play_event_);
    NQX_OS::thr_join(thread_handle_, nullptr);
    thread_handle_ = 0;
    // Nobody reads the file any more: the stopped work leaves nothing open.
    Annotated_Lock state(state_lock_);
    if (log_file_ != nullptr) {
        std::fclose(log_file_);
        log_file_ = nullptr;
    }
    return 0;
}

void NQX_VDD_LogFile_Player::sleep_interval()
{
    // No wait: as fast as the readers take it (wait_for_readers paces it), and
    // no system call a line. The lock is let go for every read all the same.
    uint32_t interval = playing_interval_.load();
    if (interval == 0)
        return;
    // Any request (stop, pause, end of the thread) ends the interval at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
    while (play_state_ == PLAY_PLAYING &&
           annotated_wait_until(state_changed_, state_lock_, deadline) == std::cv_status::no_timeout) {
    }
}

bool NQX_VDD_LogFile_Player::wait_for_readers()
{
    bool (*behind)() = readers_behind.load(std::memory_order_relaxed);
    // Readers drain a queue in microseconds: a short nap is wait enough.
    while (behind != nullptr && play_state_ == PLAY_PLAYING && behind())
        annotated_wait_until(state_changed_, state_lock_, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    return play_state_ == PLAY_PLAYING;
}

void NQX_VDD_LogFile_Player::deliver(char* line, uint32_t length, bool whole)
{
    line[length] = '\0';
    NQX_VDD_Data_Parser* head = sink;
    if (head != nullptr) {
        if (Sentence_Tap* tap = existing_sentence_tap())
            tap->take(line, length);
        int32_t status = PARSE_STATUS_OK;
        // The unit's player handed a line over up to its first NUL.
        uint32_t handed = whole ? length : static_cast<uint32_t>(std::strlen(line));
        int parsed = head->parse(line, handed, &status);
        count_line(line, handed, parsed, status);
    }
}

void NQX_VDD_LogFile_Player::on_line(char* line, uint32_t length, const NQX_OS::Time_Stamp&)
{
    ++framed_units_;
    deliver(line, length, true);
}

void NQX_VDD_LogFile_Player::on_frame(int kind, const uint8_t* frame, uint32_t length, const NQX_OS::Time_Stamp&)
{
    ++framed_units_;
    NQX_VDD_Data_Parser* head = sink;
    if (head == nullptr)
        return;
    if (Sentence_Tap* tap = existing_sentence_tap())
        tap->take_frame(kind, frame, length);
    line_counts.count_frame(kind, frame);
    if (!head->frame_arrived(kind, frame, length))
        line_counts.count_refused_frame();
}

void NQX_VDD_LogFile_Player::play_framed(FILE* file)
{
    // A log has no arrival times.
    const NQX_OS::Time_Stamp none{};
    char piece[PLAYER_LINE_SIZE];
    framed_units_ = 0;
    while (framed_units_ == 0) {
        uint32_t got = read_piece(file, piece, sizeof piece);
        if (got == 0) {
            framer_.flush(*this);
            return;
        }
        bytes_played_.fetch_add(got, std::memory_order_relaxed);
        framer_.feed(piece, got, none, *this);
    }
}

uint32_t NQX_VDD_LogFile_Player::read_piece(FILE* file, char* buffer, size_t size)
{
    // As fgets, but the length counts NUL bytes too: a receiver's binary output
    // may hold them ahead of a sentence. Only this thread reads the file.
    uint32_t n = 0;
    while (n + 1 < size) {
        int c = getc_unlocked(file);
        if (c == EOF)
            break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    return n;
}

int NQX_VDD_LogFile_Player::thread_main()
{
    NQX_OS::name_thread("nqx-player");
    char line[PLAYER_LINE_SIZE];
    Annotated_Lock hold(state_lock_);
    while (play_state_ != PLAY_EXIT) {
        switch (play_state_) {
        case PLAY_IDLE:
            // Only a start of playing ends idleness; a signal left over from an
            // earlier call starts nothing.
            while (play_state_ == PLAY_IDLE && !start_requested_) {
                hold.unlock();
                NQX_OS::event_wait(&play_event_);
                hold.lock();
            }
            if (play_state_ == PLAY_IDLE && log_file_ != nullptr) {
                framer_.reset();
                set_state(PLAY_PLAYING);
            }
            start_requested_ = false;
            break;
        case PLAY_STOP_REQUESTED:
            // The stopping call waits for this change of state.
            set_state(PLAY_IDLE);
            break;
        case PLAY_PAUSED:
            // Only a continue, a stop or the end of the thread ends a pause.
            while (play_state_ == PLAY_PAUSED && !resume_requested_) {
                hold.unlock();
                NQX_OS::event_wait(&play_event_);
                hold.lock();
            }
            if (play_state_ == PLAY_STOP_REQUESTED)
                set_state(PLAY_IDLE);
            else if (play_state_ == PLAY_PAUSED)
                set_state(PLAY_PLAYING);
            resume_requested_ = false;
            break;
        case PLAY_PLAYING: {
            FILE* file = log_file_;
            if (file == nullptr) {
                set_state(PLAY_IDLE);  // never spin in playing without a file
                break;
            }
            // A read error ends the file like its end does.
            if (std::feof(file) || std::ferror(file)) {
                framer_.reset();
                // The last epoch of the file is whole; a loop starts afresh.
                if (NQX_VDD_Data_Parser* head = sink)
                    head->end_of_input();
                if (is_loop_playing_.load()) {
                    std::rewind(file);
                    bytes_played_.store(0, std::memory_order_relaxed);
                    sleep_interval();
                } else {
                    std::fclose(file);
                    log_file_ = nullptr;
                    // Told after the last epoch was handed out.
                    plays_ended_.fetch_add(1, std::memory_order_release);
                    set_state(PLAY_IDLE);
                }
                break;
            }
            if (!wait_for_readers())
                break;
            // The file stays open while the lock is released: only a stop closes
            // it, after this thread has left the playing state.
            hold.unlock();
            // The unit's player: a line longer than the buffer goes on in the
            // next piece.
            if (resync_pieces_.load())
                play_framed(file);
            else if (uint32_t got = read_piece(file, line, sizeof line)) {
                bytes_played_.fetch_add(got, std::memory_order_relaxed);
                deliver(line, got, false);
            }
            hold.lock();
            sleep_interval();
            break;
        }
        case PLAY_EXIT:
            break;
        }
    }
    state_changed_.notify_all();
    return 0;
}

namespace {

// Only a regular file is a log: a folder opens but never yields a line, and a
// FIFO or a device would block the open (a FIFO without a writer, forever) or
// the reads. Opened without waiting, then read as usual.
FILE* open_log_file(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "r");
    if (file == nullptr)
        ::close(fd);
    return file;
}

}  // namespace

bool NQX_VDD_LogFile_Player::start_playing(const char* path, uint32_t interval_ms, bool loop)
{
    Annotated_Lock hold(state_lock_);
    if (play_state_ != PLAY_IDLE || log_file_ != nullptr || path == nullptr)
        return false;
    FILE* file = open_log_file(path);
    if (file == nullptr) {
        hold.unlock();
        vdd_trace("vdd test data file [%s] open failed!\n", path);
        return false;
    }
    log_file_ = file;
    struct stat st;
    bytes_total_.store(fstat(fileno(file), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0, std::memory_order_relaxed);
    bytes_played_.store(0, std::memory_order_relaxed);
    plays_started_.fetch_add(1, std::memory_order_release);
    resync_pieces_.store(vdd_config.STANDARD_NMEA == 1);
    start_requested_ = true;
    playing_interval_.store(interval_ms);
    is_loop_playing_.store(loop);
    hold.unlock();
    NQX_OS::event_signal(&play_event_);
    NQX_OS::sleep(0);
    return true;
}

bool NQX_VDD_LogFile_Player::stop_playing()
{
    Annotated_Lock hold(state_lock_);
    if (play_state_ == PLAY_IDLE && start_requested_ && log_file_ != nullptr) {
        // Started, and the thread has not begun yet: the start is taken back.
        start_requested_ = false;
        int rc = std::fclose(log_file_);
        log_file_ = nullptr;
        return rc == 0;
    }
    if (play_state_ != PLAY_PLAYING && play_state_ != PLAY_PAUSED)
        return false;
    set_state(PLAY_STOP_REQUESTED);
    NQX_OS::event_signal(&play_event_);
    // Wait until the thread has left the playing or paused state: then it no
    // longer reads the file.
    while (play_state_ == PLAY_STOP_REQUESTED)
        annotated_wait(state_changed_, state_lock_);
    if (log_file_ == nullptr)
        return false;
    int rc = std::fclose(log_file_);
    log_file_ = nullptr;
    return rc == 0;
}

bool NQX_VDD_LogFile_Player::pause_playing()
{
    {
        Annotated_Lock hold(state_lock_);
        if (play_state_ != PLAY_PLAYING)
            return false;
        resume_requested_ = false;
        set_state(PLAY_PAUSED);
    }
    NQX_OS::sleep(0);
    return true;
}

bool NQX_VDD_LogFile_Player::continue_playing()
{
    {
        Annotated_Lock hold(state_lock_);
        if (play_state_ != PLAY_PAUSED)
            return false;
        resume_requested_ = true;
    }
    NQX_OS::event_signal(&play_event_);
    NQX_OS::sleep(0);
    return true;
}

void NQX_VDD_LogFile_Player::set_playing_interval(uint32_t interval_ms)
{
    playing_interval_.store(interval_ms);
}

void NQX_VDD_LogFile_Player::set_loop_playing(bool loop)
{
    is_loop_playing_.store(loop);
}

bool NQX_VDD_LogFile_Player::is_running()
{
    Annotated_Lock hold(thread_lock_);
    return thread_handle_ != 0;
}
