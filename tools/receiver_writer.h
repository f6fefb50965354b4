// Clients' messages for the receiver (?DEVICE hexdata), each checked to be one
// whole UBX frame or NMEA sentence, logged, and written to the port by a
// thread of its own: a slow port never holds up the server.
#ifndef RECEIVER_WRITER_H
#define RECEIVER_WRITER_H

#include "annotated_mutex.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <string>
#include <thread>

class Receiver_Writer {
public:
    // write: the bytes to the port, false when they were not written.
    explicit Receiver_Writer(std::function<bool(const std::string&)> write);
    ~Receiver_Writer();
    Receiver_Writer(const Receiver_Writer&) = delete;
    Receiver_Writer& operator=(const Receiver_Writer&) = delete;
    // Queues a client's message; false with the reason when it is not one
    // message or too many wait. Never blocks.
    bool take(const std::string& client, const std::string& bytes, std::string* why);

private:
    void run();

    static constexpr size_t QUEUE_LIMIT = 64;
    std::function<bool(const std::string&)> write_;
    // Taken under the gpsd server's lock (a request being handled), never the other way.
    Annotated_Mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::string>> queue_ NQX_GUARDED_BY(lock_);
    bool stopping_ NQX_GUARDED_BY(lock_) = false;
    std::thread thread_;
};

#endif
