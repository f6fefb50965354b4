// nqx-vdd replay: a recorded log through the driver, printed as it is read.
#include "commands.h"
#include "printer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int replay_one(const Options& o, const std::string& file)
{
    const Replay_File size = replay_file_or_fail(file);

    Host_Module module;
    Printer out(o.json ? Printer::Style::json : o.watch ? Printer::Style::screen : Printer::Style::text, file,
                o.unit ? 480 : 0, o.integrity);
    load_or_fail(module, o, true, out);
    const Host_Exports& m = *module;
    if (m.Start_Work() != 0) {
        module.remove_folder();
        fail("the driver did not start its log-file player");
    }
    // A replay converts a log: the player waits for a reader that falls
    // behind rather than have the ring drop fixes.
    m.GPS_Ioctl(0, GPS_IOCTL_SET_REPLAY_WAITS, reinterpret_cast<void*>(1), 0, nullptr, 0);
    start_readers(m, o.unit ? Fix_Reading::RECORDS : Fix_Reading::FULL_FIXES);
    if (m.Start_Playing_LogFile(file.c_str(), o.interval, o.loop ? 1 : 0) != 0) {
        // The readers run: they end before the process does.
        std::fprintf(stderr, "nqx-vdd: the driver cannot play %s\n", file.c_str());
        return finish(module, 1);
    }
    Keyboard keyboard;
    bool paused = false;
    long last_records = -1;
    auto quiet_since = std::chrono::steady_clock::now();
    bool ended = false;
    while (!stop_requested.load()) {
        char c = keyboard.key(100);
        if (c == 'q' || c == 'Q')
            break;
        if (c == ' ') {
            if (!paused && m.Pause_Playing_LogFile() == 0)
                paused = true;
            else if (paused && m.Continue_Playing_LogFile() == 0)
                paused = false;
            out.note("replay", paused ? "paused (space continues)" : "playing");
        }
        Replay_Progress progress = replay_progress(m);
        if (!progress.ended) {
            out.progress(progress.played, size.lines);
        } else if (!ended) {
            ended = true;  // the player played the file to its end: everything has been parsed
            out.progress(1.0, size.lines);
        }
        if (ended) {
            long now = records_read.load();
            if (now != last_records) {
                last_records = now;
                quiet_since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(300)) {
                break;  // the readers have taken what was published
            }
        }
    }
    out.end_progress();
    int code = replay_outcome(m, file, !o.unit);
    return finish(module, code);
}

}  // namespace

int replay_command(const Options& o)
{
    // Several logs: each in turn, its records named after it.
    std::vector<std::string> files = {o.file.empty() ? default_sample() : o.file};
    files.insert(files.end(), o.more_files.begin(), o.more_files.end());
    for (const std::string& file : files)
        replay_file_or_fail(file);
    int code = 0;
    for (const std::string& file : files) {
        if (stop_requested.load())
            break;
        code = std::max(code, replay_one(o, file));
    }
    return code;
}
