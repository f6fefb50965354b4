#include "reader_gate.h"

#include "data_source_instance.h"
#include "nqx_vdd_drf_parser.h"
#include "nqx_vdd_gps_parser.h"
#include "sentence_tap.h"
#include "shared_instance.h"

#include <chrono>
#include <new>
#include <thread>

namespace {

template <class Parser>
Parser* existing()
{
    return Shared_Instance<Parser, Parser_Factory<Parser>>::peek();
}

// The parsers the device reads wait on; only those that exist: a stop creates nothing.
template <class Action>
void for_each_read_parser(Action action)
{
    if (NQX_VDD_GPS_Parser* gps = existing<NQX_VDD_GPS_Parser>())
        action(*gps);
    if (NQX_VDD_DRF_Parser* drf = existing<NQX_VDD_DRF_Parser>())
        action(*drf);
}

void release_parsers()
{
    for_each_read_parser([](auto& parser) { parser.release_readers(); });
    if (NQX_VDD_GPS_Parser* gps = existing<NQX_VDD_GPS_Parser>()) {
        gps->full_fixes.release_readers();
        gps->time().samples.release_readers();
    }
    if (Sentence_Tap* tap = existing_sentence_tap())
        tap->queue.release_readers();
}

}  // namespace

Reader_Gate& reader_gate()
{
    alignas(Reader_Gate) static unsigned char storage[sizeof(Reader_Gate)];
    static Reader_Gate* gate = [] {
        // Readers exist from here on: whatever else was made, the parsers'
        // destruction releases them first.
        shared_instance::before_parser_destroyed.store(end_work_for_unload);
        return new (storage) Reader_Gate;
    }();
    return *gate;
}

Reader_Gate::Visit::Visit(Reader_Gate& gate) : gate_(gate)
{
    // Counted before the test: an unload either sees this thread or this
    // thread sees the unload.
    gate_.inside_.fetch_add(1);
    refused_ = gate_.unloading_.load();
}

Reader_Gate::Visit::~Visit()
{
    gate_.inside_.fetch_sub(1);
}

void Reader_Gate::release_readers()
{
    {
        Annotated_Lock hold(lock_);
        ++stops_;
    }
    released_.store(true);
    changed_.notify_all();
    release_parsers();
}

void Reader_Gate::admit_readers()
{
    released_.store(false);
    for_each_read_parser([](auto& parser) { parser.admit_readers(); });
    if (NQX_VDD_GPS_Parser* gps = existing<NQX_VDD_GPS_Parser>()) {
        gps->full_fixes.admit_readers();
        gps->time().samples.admit_readers();
    }
    if (Sentence_Tap* tap = existing_sentence_tap())
        tap->queue.admit_readers();
}

void Reader_Gate::pause(uint32_t milliseconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    Annotated_Lock hold(lock_);
    uint64_t stops = stops_;
    while (stops_ == stops && !unloading_.load()) {
        if (annotated_wait_until(changed_, lock_, deadline) == std::cv_status::timeout)
            return;
    }
}

bool Reader_Gate::release_for_unload(uint32_t timeout_ms)
{
    {
        Annotated_Lock hold(lock_);
        unloading_.store(true);
    }
    changed_.notify_all();
    release_parsers();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool waited = false;
    while (inside_.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        waited = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A reader that has just counted itself out still runs its last
    // instructions in this module: let it leave before anything is unmapped.
    if (waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}
