#include "vdd_config.h"

#include "nmea_text.h"
#include "nqx.h"
#include "vdd_trace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

Vdd_Config vdd_config;

namespace {

constexpr const char CONFIG_FILE_NAME[] = "NQX_VDD.conf";
// Far beyond any real settings file; a bound on what a start reads.
constexpr size_t CONFIG_MAX_BYTES = 65536;
// get_module_file_name fails for a missing module too: the buffer stops growing here.
constexpr size_t MODULE_PATH_LIMIT = 1 << 20;

// The value after the first '=' of the line; -1 when the line has none.
int32_t value_after_equals(const char* line)
{
    const char* equals = std::strchr(line, '=');
    if (equals == nullptr)
        return -1;
    int64_t v = nmea_text::leading_integer(equals + 1);
    // Saturates like strtol, at 32 bits.
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

namespace {

// Applies the settings of one line; lines are whole, NUL-terminated, without LF.
struct Candidates {
    // The unit's five keys are settled by a first value other than -1; the
    // later ones by their first line with an equals sign, since -1 is a value
    // they accept.
    struct Key {
        const char* name;
        int32_t candidate;
        bool minus_one_is_open;
        bool found;
    } keys[8] = {{"RECEIVER_MODE", -1, true, false},        {"READ_INTERVAL", -1, true, false},
                 {"USE_PULSE", -1, true, false},            {"USE_LOGFILE_PLAYING", -1, true, false},
                 {"USE_GSV_DATA", -1, true, false},         {"TIME_ZONE_MINUTES", -1, false, false},
                 {"BAUD_RATE", -1, false, false},           {"STANDARD_NMEA", -1, false, false}};

    void take_line(const char* line)
    {
        if (line[0] == '\0' || line[0] == '#')
            return;
        for (Key& key : keys) {
            if (key.found || std::strstr(line, key.name) == nullptr)
                continue;
            if (std::strchr(line, '=') != nullptr) {
                key.candidate = value_after_equals(line);
                key.found = !key.minus_one_is_open || key.candidate != -1;
            }
            break;
        }
    }

    void apply() const
    {
        auto flag = [](int32_t v) { return v == 0 || v == 1; };
        if (keys[0].candidate >= 1 && keys[0].candidate <= 3)
            vdd_config.RECEIVER_MODE = keys[0].candidate;
        if (keys[1].candidate != -1 && keys[1].candidate != 0)
            vdd_config.READ_INTERVAL = keys[1].candidate;
        if (flag(keys[2].candidate))
            vdd_config.USE_PULSE = keys[2].candidate;
        if (flag(keys[3].candidate))
            vdd_config.USE_LOGFILE_PLAYING = keys[3].candidate;
        if (flag(keys[4].candidate))
            vdd_config.USE_GSV_DATA = keys[4].candidate;
        if (keys[5].found && keys[5].candidate >= -720 && keys[5].candidate <= 840)
            vdd_config.TIME_ZONE_MINUTES = keys[5].candidate;
        if (keys[6].found && (keys[6].candidate == 0 || is_baud_rate(keys[6].candidate)))
            vdd_config.BAUD_RATE = keys[6].candidate;
        if (keys[7].found && flag(keys[7].candidate))
            vdd_config.STANDARD_NMEA = keys[7].candidate;
    }
};

// Reads at most size bytes; -1 on a read error.
ssize_t read_up_to(int fd, char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

bool is_baud_rate(int32_t value)
{
    for (int32_t rate : HUNTED_BAUD_RATES)
        if (rate == value)
            return true;
    return false;
}

int read_config_from(const char* path)
{
    // Non-blocking: opening a FIFO for reading must not wait for a writer.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        vdd_trace("settings file [%s] cannot be opened (%s): defaults apply\n", path, std::strerror(errno));
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        vdd_trace("settings file [%s] is not a regular file: defaults apply\n", path);
        return 0;
    }
    // One byte more than the limit tells a file that goes on beyond it.
    std::unique_ptr<char, void (*)(void*)> text(static_cast<char*>(std::malloc(CONFIG_MAX_BYTES + 2)), std::free);
    if (!text) {
        ::close(fd);
        return 0;
    }
    ssize_t n = read_up_to(fd, text.get(), CONFIG_MAX_BYTES + 1);
    ::close(fd);
    if (n < 0) {
        vdd_trace("settings file [%s] read failed: defaults apply\n", path);
        return 0;
    }
    size_t length = static_cast<size_t>(n);
    if (length > CONFIG_MAX_BYTES) {
        // Only whole lines count: the line cut by the limit is dropped.
        length = CONFIG_MAX_BYTES;
        while (length > 0 && text.get()[length - 1] != '\n')
            --length;
        vdd_trace("settings file [%s] is longer than %u bytes: the rest is ignored\n", path,
                  static_cast<unsigned>(CONFIG_MAX_BYTES));
    }
    text.get()[length] = '\0';

    Candidates candidates;
    char* line = text.get();
    char* end = line + length;
    while (line < end) {
        char* lf = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        char* line_end = lf != nullptr ? lf : end;
        *line_end = '\0';
        candidates.take_line(line);
        line = line_end + 1;
    }
    candidates.apply();
    return 1;
}

int read_config_file()
{
    // As long as the path needs: the buffer grows until it fits.
    std::string module_path(256, '\0');
    int length;
    while ((length = NQX_OS::get_module_file_name(nullptr, module_path.data(),
                                                  static_cast<int>(module_path.size()))) == -1) {
        if (module_path.size() >= MODULE_PATH_LIMIT)
            return 0;
        module_path.resize(module_path.size() * 2);
    }
    module_path.resize(static_cast<size_t>(length));
    size_t cut = module_path.find_last_of("\\/");
    // No separator: the name goes after the whole path.
    std::string path = cut == std::string::npos ? module_path : module_path.substr(0, cut + 1);
    path += CONFIG_FILE_NAME;
    return read_config_from(path.c_str());
}
