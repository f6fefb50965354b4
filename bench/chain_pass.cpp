// One pass of the whole corpus through the chain, for instruction counts:
//   valgrind --tool=callgrind --toggle-collect=chain_pass_run chain_pass
// NQX_BENCH_PROFILE=standard counts the standard profile.
#include "chain.h"
#include "corpus.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" __attribute__((noinline)) long chain_pass_run(NQX_VDD_Data_Parser* head,
                                                         const std::vector<std::string>* lines)
{
    long accepted = 0;
    for (const std::string& line : *lines)
        accepted += feed_line(head, line);
    return accepted;
}

int main()
{
    std::vector<std::string> lines = load_corpus();
    NQX_VDD_DRF_Parser* head = linked_chain();
    // NQX_BENCH_PROFILE=standard: the pass in the standard profile.
    const char* profile = std::getenv("NQX_BENCH_PROFILE");
    set_chain_profile(profile != nullptr && std::string(profile) == "standard");
    chain_pass_run(head, &lines);  // warm: first-use paths out of the measured pass
    long accepted = chain_pass_run(head, &lines);
    uint64_t published, overwritten;
    get_gps_parser()->ring_counters(&published, &overwritten);
    std::printf("%zu sentences, %ld accepted, %llu fixes published\n", lines.size(), accepted,
                static_cast<unsigned long long>(published));
    return 0;
}
