// Cost of one sentence through the parser chain, publishing into the real rings
// with no reader.
#include "chain.h"
#include "corpus.h"
#include "stream_framer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

const std::vector<std::string>& corpus()
{
    static std::vector<std::string> lines = load_corpus();
    return lines;
}

const std::vector<std::string>& of_type(const std::string& type)
{
    static std::map<std::string, std::vector<std::string>> by_type;
    auto it = by_type.find(type);
    if (it != by_type.end())
        return it->second;
    std::vector<std::string>& lines = by_type[type];
    for (const std::string& line : corpus())
        if (line.compare(1, 5, type) == 0)
            lines.push_back(line);
    return lines;
}

void run(benchmark::State& state, const std::vector<std::string>& lines)
{
    NQX_VDD_DRF_Parser* head = linked_chain();
    for (auto _ : state) {
        for (const std::string& line : lines)
            benchmark::DoNotOptimize(feed_line(head, line));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(lines.size()));
    // Shown as time per sentence.
    state.counters["per_sentence"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(lines.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Chain_All(benchmark::State& state)
{
    run(state, corpus());
}
BENCHMARK(BM_Chain_All)->Unit(benchmark::kMillisecond);

// The same corpus read as standard NMEA (any talker, epochs, one sky).
void BM_Chain_All_Standard(benchmark::State& state)
{
    linked_chain();
    set_chain_profile(true);
    run(state, corpus());
    set_chain_profile(false);
}
BENCHMARK(BM_Chain_All_Standard)->Unit(benchmark::kMillisecond);

#define TYPE_BENCH(name)                          \
    void BM_Chain_##name(benchmark::State& state) \
    {                                             \
        run(state, of_type(#name));               \
    }                                             \
    BENCHMARK(BM_Chain_##name)->Unit(benchmark::kMillisecond);
TYPE_BENCH(GPGGA)
TYPE_BENCH(GPGSA)
TYPE_BENCH(GPRMC)
TYPE_BENCH(GPGSV)
TYPE_BENCH(GPTXT)

// Framing, checksum and split alone, for scale: a parser that knows none of
// these sentences accepts them without converting anything.
void BM_SplitOnly(benchmark::State& state)
{
    NQX_VDD_GSV_Parser parser;  // knows GPGSV only
    std::vector<std::string> renamed;
    for (const std::string& line : corpus()) {
        if (line.compare(1, 5, "GPGSV") == 0)
            continue;
        renamed.push_back(line);
    }
    for (auto _ : state) {
        for (const std::string& line : renamed)
            benchmark::DoNotOptimize(feed_line(&parser, line));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(renamed.size()));
}
BENCHMARK(BM_SplitOnly)->Unit(benchmark::kMillisecond);

// The standard profile's framing of the port's bytes into lines and binary
// frames, before any parsing: the corpus as a receiver sends it, in reads of
// 4 KiB, every line to a sink that only counts.
void BM_StreamFramer(benchmark::State& state)
{
    std::string stream;
    for (const std::string& line : corpus())
        stream += line + "\r\n";
    struct Count : Stream_Framer::Sink {
        uint64_t units = 0;
        void on_line(char*, uint32_t, const NQX_OS::Time_Stamp&) override { ++units; }
        void on_frame(int, const uint8_t*, uint32_t, const NQX_OS::Time_Stamp&) override { ++units; }
    } sink;
    auto framer = std::make_unique<Stream_Framer>();
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 4096)
            framer->feed(stream.data() + at, std::min<size_t>(4096, stream.size() - at), {}, sink);
    }
    benchmark::DoNotOptimize(sink.units);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus().size()));
    state.counters["per_sentence"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(corpus().size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamFramer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
