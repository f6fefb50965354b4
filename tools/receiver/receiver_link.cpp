/*
 * Hands out received messages one at a time, in arrival order, from a queue that the concrete
 * link's read_some() fills through incoming_.
 */
#include "receiver_link.h"

namespace receiver {

std::optional<Message> Link::next(Clock::time_point deadline)
{
    while (queue_.empty()) {
        if (!read_some(deadline))
            return std::nullopt;
        for (Message& m : incoming_)
            queue_.push_back(std::move(m));
        incoming_.clear();
    }
    Message m = std::move(queue_.front());
    queue_.pop_front();
    return m;
}

// A deadline of now makes read_some() take what is already there; the loop ends once it reports
// nothing more.
void Link::drain()
{
    while (read_some(Clock::now())) {
    }
    incoming_.clear();
    queue_.clear();
}

}  // namespace receiver
