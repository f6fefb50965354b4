/*
 * Passes clients' messages to the port through a bounded queue that one thread empties. A message
 * is parsed and rebuilt before it is queued, and the queue and stop flag are shared under one
 * lock, which is released during the write.
 */
#include "receiver_writer.h"

#include "receiver/receiver_messages.h"

#include <cstdio>

Receiver_Writer::Receiver_Writer(std::function<bool(const std::string&)> write) : write_(std::move(write))
{
    thread_ = std::thread([this] { run(); });
}

Receiver_Writer::~Receiver_Writer()
{
    {
        // Set under the lock, so the thread cannot miss the wake between testing the flag and
        // waiting.
        Annotated_Lock hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool Receiver_Writer::take(const std::string& client, const std::string& bytes, std::string* why)
{
    using namespace receiver;
    std::vector<Message> found;
    Message_Reader reader;
    reader.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &found);
    // Exactly one message, and nothing else: what it reads back as is what came.
    Bytes again;
    if (found.size() == 1)
        again = found[0].kind == Message::UBX ? ubx_frame(found[0].cls, found[0].id, found[0].payload)
                                               : nmea_sentence(found[0].text.substr(1));
    std::string same(again.begin(), again.end());
    // A sentence may come without its line end; the rebuilt form, which has it, is what gets
    // queued.
    if (found.size() != 1 || (same != bytes && same != bytes + "\r\n")) {
        *why = "hexdata is not one whole UBX frame or NMEA sentence with its checksum";
        return false;
    }
    Annotated_Lock hold(lock_);
    // The message being written has already left the queue, so 64 more can wait behind it.
    if (queue_.size() >= QUEUE_LIMIT) {
        *why = "too many messages wait for the port";
        return false;
    }
    queue_.emplace_back(client, same);
    wake_.notify_all();
    return true;
}

void Receiver_Writer::run()
{
    Annotated_Lock hold(lock_);
    while (true) {
        while (!stopping_ && queue_.empty())
            annotated_wait(wake_, lock_);
        // Tested before the queue is read, so messages still waiting at shutdown are dropped.
        if (stopping_)
            return;
        auto [client, bytes] = queue_.front();
        queue_.pop_front();
        // The pair was copied out first, so take() can queue more while a slow write runs.
        hold.unlock();
        bool written = write_(bytes);
        std::string shown = receiver::hex(receiver::Bytes(bytes.begin(), bytes.end()));
        std::fprintf(stderr, "nqx-vdd: client %s %s the receiver: %s\n", client.c_str(),
                     written ? "wrote to" : "could not write to", shown.c_str());
        hold.lock();
    }
}
