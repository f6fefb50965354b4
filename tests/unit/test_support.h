// Helpers shared by the unit tests.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A fresh folder under the system's temp folder, removed with its contents.
class Temp_Dir {
public:
    Temp_Dir();
    ~Temp_Dir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// Counts heap allocations made while counting is on (operator new, and malloc
// where the build allows replacing it).
void start_counting_allocations();
long stop_counting_allocations();
void note_allocation();

// A test tick source: the tick is whatever the test sets.
void use_fake_tick(uint32_t start);
void set_fake_tick(uint32_t now);
void advance_fake_tick(uint32_t ms);
void use_real_tick();

// A board driver on a Unix socket: records each code it receives and answers it.
class Fake_Board {
public:
    enum class Answer { accept, refuse, never };
    // Listens on dir/NIF1 and points NQX_DEVICE_DIR at dir.
    explicit Fake_Board(const std::string& dir, Answer answer = Answer::accept);
    ~Fake_Board();
    std::vector<uint32_t> codes();
    int connections();
    // Waits until n codes have arrived (or 2 s pass).
    bool wait_for_codes(size_t n);

private:
    void run();
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    Answer answer_;
    std::mutex lock_;
    std::vector<uint32_t> codes_;
    int connections_ = 0;
    std::thread thread_;
};

std::vector<std::string> read_lines(const std::string& path);
std::string read_file(const std::string& path);

// A UBX frame of a log: its class, id and payload.
struct Ubx_Frame {
    uint8_t message_class, id;
    std::vector<uint8_t> payload;
};
// Every frame of bytes whose Fletcher checksum holds, sync to sync.
std::vector<Ubx_Frame> ubx_frames(const std::string& bytes);
// A whole UBX frame of payload: sync, class, id, length, payload, checksum.
std::string ubx_frame(uint8_t message_class, uint8_t id, const std::string& payload);

// Feeds a line through a parser the way a data source does: a writable copy.
template <class Parser>
int feed(Parser& parser, const std::string& line, int32_t* status = nullptr)
{
    char buffer[1024];
    size_t n = line.size() < sizeof buffer ? line.size() : sizeof buffer;
    line.copy(buffer, n);
    int32_t local = -1;
    return parser.parse(buffer, static_cast<uint32_t>(n), status != nullptr ? status : &local);
}

// "$" + body + "*" + checksum of body.
std::string sentence(const std::string& body);
// The times a GP log's GPRMC and GPGGA name, each once: its epochs.
size_t epoch_count(const std::string& log);

}  // namespace test_support

#endif
