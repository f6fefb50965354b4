// nqx-vdd serve live --source ... --source ...: several receivers and network
// sources in one service. Each source is read by a process of its own (this
// program's serve for that one source, started with a link to this one), and
// this process serves every source's reports to the gpsd clients, each
// tagged with its device.
#include "commands.h"
#include "gpsd_server.h"
#include "source_worker.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// A source's words: its place, then its options; quotes ('...', "...") keep
// spaces in one word. Nothing else is expanded.
std::vector<std::string> source_words(const std::string& spec)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (char ch : spec) {
        if (quote != 0) {
            if (ch == quote)
                quote = 0;
            else
                word += ch;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
            in_word = true;
        } else if (ch == ' ' || ch == '\t') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += ch;
            in_word = true;
        }
    }
    if (quote != 0)
        fail("--source '" + spec + "' has a quote that is not closed", 2);
    if (in_word)
        words.push_back(word);
    return words;
}

// The options that belong to a source, given beside --source for none.
void no_source_options_outside(const Options& o)
{
    const Options plain;
    const char* named = !o.port.empty() ? "--port"
                        : o.baud != plain.baud ? "--baud"
                        : o.shm_unit >= 0 ? "--shm"
                        : !o.chrony.empty() ? "--chrony"
                        : !o.pps.empty() ? "--pps"
                        : !o.ntrip.empty() ? "--ntrip"
                        : !o.settings_file.empty() ? "--receiver-settings"
                        : o.receiver_commands ? "--receiver-commands"
                        : o.network_time ? "--network-time"
                                         : nullptr;
    if (named != nullptr)
        fail(std::string("with --source, each source takes its own options: give ") + named +
                 " inside the --source it is for",
             2);
}

}  // namespace

int serve_sources(const Options& o)
{
    no_source_options_outside(o);
    struct Source {
        std::string where;
        Source_Worker::Settings settings;
    };
    std::vector<Source> sources;
    std::set<std::string> places;
    for (const std::string& spec : o.sources) {
        std::vector<std::string> words = source_words(spec);
        if (words.empty() || words[0].empty() || words[0][0] == '-')
            fail("--source '" + spec + "' names no place first (a port, a pattern or udp://, tcp://, tcp-listen://)", 2);
        for (const std::string& w : words)
            for (const char* own : {"--listen", "--report-gap", "--source", "--port"})
                if (w == own || w.rfind(std::string(own) + "=", 0) == 0)
                    fail("--source '" + spec + "': " + own + " is the service's own, not a source's", 2);
        if (!places.insert(words[0]).second)
            fail("two sources name " + words[0] + ": each place is one source", 2);
        Source s;
        s.where = words[0];
        s.settings.name = words[0];
        s.settings.args = {"serve", "live", "--port", words[0]};
        s.settings.args.insert(s.settings.args.end(), words.begin() + 1, words.end());
        // Checked as the source's own process will read them: a mistake is said now.
        std::vector<std::string> check = {"nqx-vdd"};
        check.insert(check.end(), s.settings.args.begin(), s.settings.args.end());
        std::vector<char*> argv;
        for (std::string& w : check)
            argv.push_back(w.data());
        Options own = parse_options(static_cast<int>(argv.size()), argv.data());
        s.settings.receiver_commands = own.receiver_commands;
        sources.push_back(std::move(s));
    }

    Gpsd_Server::Limits limits;
    limits.report_gap = std::chrono::milliseconds(o.report_gap_ms);
    auto device_of = [](const std::string& where) {
        gpsd::Device d;
        d.path = where;
        d.activated = gpsd::iso_now();
        d.present = false;  // until its process says it is there
        return d;
    };
    Gpsd_Server server(device_of(sources[0].where), limits);
    for (size_t i = 1; i < sources.size(); ++i)
        server.add_device(device_of(sources[i].where));
    std::string error;
    bool activated = server.adopt_activation_sockets(&error);
    if (!activated && !error.empty())
        fail(error);
    if (!activated && !server.listen(o.listen, &error))
        fail(error);
    std::vector<std::unique_ptr<Source_Worker>> workers;
    for (size_t i = 0; i < sources.size(); ++i)
        workers.push_back(std::make_unique<Source_Worker>(sources[i].settings, server.device(i)));
    server.start();
    for (auto& w : workers)
        w->start();
    std::string names;
    for (const Source& s : sources)
        names += (names.empty() ? "" : ", ") + s.where;
    std::fprintf(stderr, "nqx-vdd: serving gpsd clients on %s from %zu sources: %s\n", server.bound_address().c_str(),
                 sources.size(), names.c_str());
    wait_for_stop_request(-1);
    for (auto& w : workers)
        w->stop();
    server.stop();
    return 0;
}
