#include "gpsd_request.h"

#include <cctype>

namespace {

// Where a JSON object that starts at begin ends (one past its closing brace),
// or npos when the line ends first.
size_t object_end(const std::string& line, size_t begin)
{
    int depth = 0;
    bool in_string = false;
    for (size_t i = begin; i < line.size(); ++i) {
        char c = line[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return i + 1;
        }
    }
    return std::string::npos;
}

Gpsd_Command failed(std::string name, std::string error)
{
    Gpsd_Command c;
    c.name = std::move(name);
    c.error = std::move(error);
    return c;
}

}  // namespace

std::vector<Gpsd_Command> parse_request_line(const std::string& line)
{
    std::vector<Gpsd_Command> commands;
    size_t i = 0;
    while (i < line.size()) {
        char ch = line[i];
        if (ch == ';' || ch == '\r' || ch == ' ' || ch == '\t') {
            ++i;
            continue;
        }
        if (ch != '?') {
            commands.push_back(failed("", "Missing leading '?' in request"));
            return commands;
        }
        size_t name_begin = ++i;
        while (i < line.size() && std::isalpha(static_cast<unsigned char>(line[i])))
            ++i;
        Gpsd_Command command;
        command.name = line.substr(name_begin, i - name_begin);
        if (i < line.size() && line[i] != '=' && line[i] != ';' && line[i] != '\r') {
            // Not a name gpsd could know: the rest of the line goes with it.
            command.name = line.substr(name_begin);
            commands.push_back(std::move(command));
            return commands;
        }
        if (i < line.size() && line[i] == '=') {
            size_t end = object_end(line, ++i);
            if (i >= line.size() || line[i] != '{' || end == std::string::npos) {
                commands.push_back(failed(command.name, "Invalid " + command.name + ": the argument is no JSON object"));
                return commands;
            }
            gpsd::Json argument = gpsd::Json::parse(line.begin() + static_cast<long>(i),
                                                    line.begin() + static_cast<long>(end), nullptr, false);
            if (argument.is_discarded() || !argument.is_object()) {
                commands.push_back(failed(command.name, "Invalid " + command.name + ": the argument is no JSON object"));
                return commands;
            }
            command.argument = std::move(argument);
            i = end;
        }
        commands.push_back(std::move(command));
    }
    return commands;
}
