#include "report_command.h"

#include "report_page.h"
#include "run_export.h"
#include "run_figures.h"
#include "run_log.h"
#include "tap_pieces.h"
#include "timing/time_feed.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

// The page and the exports are written beside their final names and renamed
// into place once whole: a failed run leaves no partial file.
class Output_File {
public:
    explicit Output_File(std::string path) : path_(std::move(path))
    {
        temporary_ = path_ + ".partial-XXXXXX";
        fd_ = mkstemp(temporary_.data());
    }
    // Whether the file (what it is: "report", "GPX") can be written there,
    // tried before any work is done: nothing is left behind.
    static void check_or_fail(const std::string& path, const std::string& what)
    {
        Output_File probe(path);
        if (probe.fd_ < 0)
            fail("cannot write the " + what + " to " + path + ": " + strerror(errno));
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            fail("cannot write the " + what + " to " + path + ": it is a folder");
    }
    ~Output_File()
    {
        if (fd_ >= 0) {
            close(fd_);
            unlink(temporary_.c_str());
        }
    }
    Output_File(const Output_File&) = delete;
    Output_File& operator=(const Output_File&) = delete;

    // False, with the reason in error, when the file could not be put in place.
    bool commit(const std::string& page, std::string* error)
    {
        if (fd_ < 0) {
            *error = strerror(errno);
            return false;
        }
        size_t done = 0;
        while (done < page.size()) {
            ssize_t n = write(fd_, page.data() + done, page.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *error = strerror(errno);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        // Readable by whoever may read the folder, as a file made by the shell would be.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
        if (fsync(fd_) != 0 || close(fd_) != 0) {
            *error = strerror(errno);
            fd_ = -1;
            unlink(temporary_.c_str());
            return false;
        }
        fd_ = -1;
        if (rename(temporary_.c_str(), path_.c_str()) != 0) {
            *error = strerror(errno);
            unlink(temporary_.c_str());
            return false;
        }
        return true;
    }

private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
};

std::string default_output(const Options& o)
{
    if (o.source == "live")
        return "nqx-vdd-live.html";
    std::string name = o.file;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    return name + ".html";
}

// Fixes and sensor records the driver published and no reader missed.
uint64_t records_kept(const Host_Exports& m, bool full)
{
    NQX_VDD_Counters c = counters(m);
    uint64_t fixes = c.fixes_published - c.fixes_overwritten;
    if (full) {
        NQX_VDD_Full_Counters f = full_counters(m);
        fixes = f.full_fixes_published - f.full_fixes_overwritten;
    }
    return fixes + c.sensor_published - c.sensor_overwritten;
}

// Reads the lines as received while a live run lasts: the first one starts
// the clock of the time to first fix; with a path, all are kept there.
void start_tap(const Host_Exports& m, const std::string& path, report::Run_Log& run)
{
    FILE* out = nullptr;
    if (!path.empty() && (out = std::fopen(path.c_str(), "wb")) == nullptr)
        fail("cannot write the capture to " + path + ": " + strerror(errno));
    m.GPS_Ioctl(0, GPS_IOCTL_SET_SENTENCE_TAP, reinterpret_cast<void*>(1), 0, nullptr, 0);
    readers.emplace_back([&m, &run, out] {
        Tap_Pieces whole;
        for (;;) {
            GPS_Sentence piece;
            if (m.GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_SENTENCE, &piece, sizeof piece, nullptr) == 0) {
                run.first_line(static_cast<uint32_t>(piece.received_ms));
                // Lines as received, frames byte for byte: the capture replays.
                if (out != nullptr && whole.add(piece)) {
                    std::fwrite(whole.bytes.data(), 1, whole.bytes.size(), out);
                    if (whole.kind == GPS_SENTENCE_NMEA)
                        std::fputs("\r\n", out);
                }
            } else if (finishing.load()) {
                if (out != nullptr)
                    std::fclose(out);
                return;
            }
        }
    });
}

// What one run of the driver left: its epochs in run, what it counted, the
// firmware it named. Exit code 0, or the code to end with (told already).
struct Collected {
    report::Driver_Counts counts;
    std::string firmware;
    int code = 0;
};

Collected collect(const Options& o, const std::string& file, const std::string& title, report::Run_Log& run)
{
    bool live = o.source == "live";
    bool full = !o.unit;
    Collected c;
    Host_Module module;
    load_or_fail(module, o, !live, run);
    const Host_Exports& m = *module;
    if (m.Start_Work() != 0) {
        module.remove_folder();
        fail(live ? "the driver cannot open the port " + title : "the driver did not start its log-file player");
    }
    if (!live)
        m.GPS_Ioctl(0, GPS_IOCTL_SET_REPLAY_WAITS, reinterpret_cast<void*>(1), 0, nullptr, 0);
    start_readers(m, full ? Fix_Reading::FULL_FIXES : Fix_Reading::RECORDS);
    if (live) {
        start_tap(m, o.capture, run);
        start_time_reader(m, [&run](const GPS_Time_Sample& s) { run.time_sample(s); });
    }
    if (!live && m.Start_Playing_LogFile(file.c_str(), 0, 0) != 0) {
        std::fprintf(stderr, "nqx-vdd: the driver cannot play %s\n", file.c_str());
        c.code = finish(module, 1);
        return c;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(o.seconds * 1000));
    while (!stop_requested.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(live ? 50 : 5));
        if (live ? std::chrono::steady_clock::now() >= end
                 : replay_progress(m).ended && static_cast<uint64_t>(records_read.load()) >= records_kept(m, full))
            break;
    }
    if (live) {
        m.Stop_Work();
        NQX_VDD_Time_State state{};
        m.GPS_Ioctl(0, GPS_IOCTL_GET_TIME_STATE, nullptr, 0, &state, sizeof state);
        run.time_state(state);
    }
    c.counts = driver_counts(m, full);
    if (c.counts.lines.sentences_parsed == 0) {
        if (live)
            std::fprintf(stderr, "nqx-vdd: no NMEA sentence from %s in %s: no report written\n", title.c_str(),
                         seconds_text(o.seconds).c_str());
        else
            no_sentence_message(m, file);
        c.code = finish(module, 1);
        return c;
    }
    c.firmware = run.firmware_version();
    c.code = finish(module, 0);  // the readers are joined: the run is whole
    return c;
}

}  // namespace

int report_command(const Options& o)
{
    bool live = o.source == "live";
    std::string output = o.out.empty() ? default_output(o) : o.out;
    std::string title;
    if (live) {
        title = port_or_fail(o);
    } else {
        replay_file_or_fail(o.file);
        title = o.file;
        if (!o.compare.empty())
            replay_file_or_fail(o.compare);
    }
    Output_File::check_or_fail(output, "report");
    // The exports asked for: what each is, where it goes, how it is written.
    struct Export {
        const char* what;
        std::string path;
        std::string (*text)(const report::Run_Log&, const report::Figures&, const std::string&);
    };
    const Export exports[] = {
        {"GPX", o.gpx, report::gpx_text},
        {"KML", o.kml, report::kml_text},
        {"CSV", o.csv, [](const report::Run_Log& r, const report::Figures& f, const std::string&) { return report::csv_text(r, f); }},
    };
    for (const Export& e : exports)
        if (!e.path.empty())
            Output_File::check_or_fail(e.path, e.what);

    report::Run_Log run(o.unit ? 480 : 0);
    if (!o.csv.empty())
        run.keep_fixes();
    Collected collected = collect(o, o.file, title, run);
    if (collected.code != 0)
        return collected.code;
    const report::Driver_Counts& counts = collected.counts;

    report::Figures figures = report::compute(run.epochs());
    double from_first_line = run.first_fix_after_first_line_s();
    // From the first line's arrival, unless the receiver's own times say
    // longer: epochs it sent before the port was read (held by the line's
    // buffer) arrive together with the first fix.
    if (live && !std::isnan(from_first_line) && !(figures.ttff_s > from_first_line)) {
        figures.ttff_s = from_first_line;
        figures.ttff_from_first_line = true;
    }
    report::Page_Source source{title, o.unit ? "unit" : "standard", collected.firmware};
    nlohmann::ordered_json data = report::page_data(run, figures, counts, source);
    // A second log: the same driver over it, drawn beside the first.
    if (!o.compare.empty()) {
        report::Run_Log other(o.unit ? 480 : 0);
        Collected second = collect(o, o.compare, o.compare, other);
        if (second.code != 0)
            return second.code;
        report::Figures other_figures = report::compute(other.epochs());
        report::Page_Source other_source{o.compare, source.profile, second.firmware};
        report::add_comparison(data, run, figures, other, other_figures, second.counts, other_source);
        std::printf("compared with %s: %s\n", o.compare.c_str(),
                    report::summary_text(other_figures, second.counts).c_str());
    }
    std::string html = report::page_html(data);
    std::string error;
    Output_File page(output);
    if (!page.commit(html, &error))
        fail("cannot write the report to " + output + ": " + error);
    for (const Export& e : exports) {
        if (e.path.empty())
            continue;
        Output_File file(e.path);
        if (!file.commit(e.text(run, figures, title), &error))
            fail(std::string("cannot write the ") + e.what + " to " + e.path + ": " + error);
        std::printf("%s written to %s\n", e.what, e.path.c_str());
    }
    std::printf("report written to %s (%.1f MB): %s\n", output.c_str(), static_cast<double>(html.size()) / 1e6,
                report::summary_text(figures, counts).c_str());
    if (figures.fixes == 0)
        std::printf("the receiver gave no fix in %s\n", title.c_str());
    if (counts.overwritten > 0)
        std::fprintf(stderr, "nqx-vdd: %llu fixes were overwritten before they were read\n",
                     static_cast<unsigned long long>(counts.overwritten));
    return 0;
}
