// A request line of gpsd's protocol split into its commands: "?NAME;" or
// "?NAME={...};", several to a line.
#ifndef GPSD_REQUEST_H
#define GPSD_REQUEST_H

#include "gpsd_objects.h"

#include <optional>
#include <string>
#include <vector>

struct Gpsd_Command {
    std::string name;                     // as written; may be no command gpsd knows
    std::optional<gpsd::Json> argument;   // an object, when one was given
    std::string error;                    // set: the line could not be read on from here
};

// The commands of line in order. A command that cannot be read is the last
// entry, with its error; nothing after it on the line counts.
std::vector<Gpsd_Command> parse_request_line(const std::string& line);

#endif
