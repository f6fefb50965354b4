// Request lines of gpsd's protocol as any client may send them: never a throw
// or a crash, arguments always objects, an error only as the last command.
#include "gpsd_request.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    std::vector<Gpsd_Command> commands = parse_request_line(line);
    for (size_t i = 0; i < commands.size(); ++i) {
        const Gpsd_Command& c = commands[i];
        if (c.argument && !c.argument->is_object())
            std::abort();
        if (!c.error.empty() && i + 1 != commands.size())
            std::abort();
        if (c.name.size() > line.size())
            std::abort();
    }
    return 0;
}
