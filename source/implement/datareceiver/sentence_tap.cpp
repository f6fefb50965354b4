#include "sentence_tap.h"

#include "nqx.h"
#include "shared_instance.h"

#include <cstring>

void Sentence_Tap::set_on(bool on)
{
    on_.store(on, std::memory_order_relaxed);
    if (!on)
        queue.clear();
}

void Sentence_Tap::keep(const char* line, uint32_t length)
{
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    GPS_Sentence s;
    uint32_t n = length < GPS_SENTENCE_TEXT_SIZE - 1 ? length : GPS_SENTENCE_TEXT_SIZE - 1;
    s.length = n;
    s.truncated = n < length ? 1 : 0;
    s.received_ms = NQX_OS::get_tick();
    std::memcpy(s.text, line, n);
    s.text[n] = '\0';
    queue.publish(s);
}

Sentence_Tap* sentence_tap()
{
    return Shared_Instance<Sentence_Tap, Parser_Factory<Sentence_Tap>>::get();
}

Sentence_Tap* existing_sentence_tap()
{
    return Shared_Instance<Sentence_Tap, Parser_Factory<Sentence_Tap>>::peek();
}
