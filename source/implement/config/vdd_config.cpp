#include "vdd_config.h"

#include "../parser/nmea_text.h"
#include "nqx.h"

#include <cstdio>
#include <cstring>
#include <limits>

Vdd_Config vdd_config;

namespace {

constexpr int MODULE_PATH_SIZE = 200;
constexpr const char CONFIG_FILE_NAME[] = "NQX_VDD.conf";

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

int read_config_from(const char* path)
{
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return 0;

    struct Key {
        const char* name;
        int32_t candidate;
    } keys[] = {{"RECEIVER_MODE", -1}, {"READ_INTERVAL", -1}, {"USE_PULSE", -1},
                {"USE_LOGFILE_PLAYING", -1}, {"USE_GSV_DATA", -1}};

    char line[200];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (line[0] == '\0' || line[0] == '\n' || line[0] == '#')
            continue;
        for (Key& key : keys) {
            if (key.candidate != -1 || std::strstr(line, key.name) == nullptr)
                continue;
            key.candidate = value_after_equals(line);
            break;
        }
    }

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

    std::fclose(file);
    return 1;
}

int read_config_file()
{
    char module_path[MODULE_PATH_SIZE];
    if (NQX_OS::get_module_file_name(nullptr, module_path, MODULE_PATH_SIZE) == -1)
        return 0;
    char path[MODULE_PATH_SIZE + sizeof CONFIG_FILE_NAME];
    std::strcpy(path, module_path);
    char* cut = path + std::strlen(path);
    while (cut > path && cut[-1] != '\\' && cut[-1] != '/')
        --cut;
    if (cut == path)
        cut = path + std::strlen(path);  // no separator: the name goes after the whole path
    std::strcpy(cut, CONFIG_FILE_NAME);
    return read_config_from(path);
}
