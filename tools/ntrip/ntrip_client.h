// An NTRIP client (1.0 and 2.0): it asks a caster for a mount point's
// correction stream, hands the bytes on as they come, sends the receiver's
// position upstream for mount points that need it, and connects again with a
// growing wait when the caster drops, restarts or refuses. Its thread sleeps
// in poll; nothing here ever names the credentials.
#ifndef NTRIP_CLIENT_H
#define NTRIP_CLIENT_H

#include "ntrip_source.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// What a caster answered, from the head of its answer.
struct Ntrip_Answer {
    enum Kind {
        STREAM,        // ICY 200 OK, or HTTP 200 with data
        SOURCETABLE,   // no such mount point: the caster sent its table
        UNAUTHORIZED,  // 401: credentials missing or refused
        NOT_FOUND,     // 404
        WEB_PAGE,      // HTTP 200 with an HTML page: not a caster
        REFUSED,       // any other HTTP status
        GARBAGE,       // not HTTP, not NTRIP
    };
    Kind kind = GARBAGE;
    bool chunked = false;   // HTTP/1.1 chunked transfer (NTRIP 2.0)
    std::string status;     // the status line, printable, at most 80 characters
    // A sentence for the log: what happened and what is done about it.
    std::string explained(const std::string& where) const;
};
Ntrip_Answer classify_answer(const std::string& head);

// HTTP/1.1 chunked transfer decoding, fed as the bytes come.
class Chunked_Decoder {
public:
    // Appends the data of the chunks in data to out; false on a malformed
    // stream (then nothing more is taken).
    bool feed(const char* data, size_t size, std::string* out);
    bool ended() const { return state_ == END; }

private:
    enum State { SIZE, EXTENSION, SIZE_LF, DATA, DATA_CR, DATA_LF, TRAILER, END, FAILED };
    State state_ = SIZE;
    uint64_t left_ = 0;
    int digits_ = 0;
    size_t trailer_line_ = 0;
};

class Ntrip_Client {
public:
    struct Settings {
        Ntrip_Source source;
        std::chrono::seconds gga_interval{10};  // 0: the position is never sent
        std::chrono::milliseconds first_retry{1000};
        std::chrono::milliseconds last_retry{60000};
        std::chrono::milliseconds silence{30000};  // no whole frame this long: connect again
        std::chrono::milliseconds answer_timeout{10000};
    };
    // The stream's bytes, in pieces of any size; true when they completed at
    // least one correction frame (bytes that never make one, a caster's
    // endless chunk extensions or noise, are silence).
    using Data = std::function<bool(const uint8_t*, size_t)>;
    // The receiver's position as a GGA sentence with its line end; empty when
    // there is none yet.
    using Position = std::function<std::string()>;
    using Log = std::function<void(const std::string&)>;

    Ntrip_Client(Settings settings, Data data, Position position, Log log);
    ~Ntrip_Client();
    Ntrip_Client(const Ntrip_Client&) = delete;
    Ntrip_Client& operator=(const Ntrip_Client&) = delete;

    // False when the stop pipe cannot be made.
    bool start();
    // Ends the connection and joins the thread; at once, whatever it waits on.
    void stop();

    uint64_t connections() const { return connections_.load(); }
    bool streaming() const { return streaming_.load(); }

private:
    void run();
    // One connection, until it ends; why it ended (empty when stopped).
    std::string session(bool* got_data, bool* lasting_refusal);
    bool wait_stop(std::chrono::milliseconds wait);

    Settings settings_;
    Data data_;
    Position position_;
    Log log_;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<uint64_t> connections_{0};
    std::atomic<bool> streaming_{false};
};

// Asks the caster for its source table; its text, or false with why.
bool fetch_sourcetable(const Ntrip_Source& source, std::string* table, std::string* why);

#endif
