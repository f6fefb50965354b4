#include "ntrip_source.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {
const char SCHEME[] = "ntrip://";

bool valid_port(const std::string& port)
{
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long n = std::strtol(port.c_str(), nullptr, 10);
    return n >= 1 && n <= 65535;
}

// The user information of an address: from after the scheme to its last '@'
// before the path.
bool user_info(const std::string& text, size_t* begin, size_t* end)
{
    if (text.compare(0, sizeof SCHEME - 1, SCHEME) != 0)
        return false;
    *begin = sizeof SCHEME - 1;
    size_t path = text.find('/', *begin);
    size_t at = text.rfind('@', path == std::string::npos ? std::string::npos : path);
    if (at == std::string::npos || at < *begin)
        return false;
    *end = at;
    return true;
}
}  // namespace

bool parse_ntrip_url(const std::string& text, Ntrip_Source* source, std::string* why)
{
    Ntrip_Source s;
    size_t begin = 0, end = 0;
    if (text.compare(0, sizeof SCHEME - 1, SCHEME) != 0) {
        *why = "an NTRIP caster is written ntrip://[user:password@]host[:port]/MOUNT";
        return false;
    }
    size_t rest = sizeof SCHEME - 1;
    if (user_info(text, &begin, &end)) {
        std::string info = text.substr(begin, end - begin);
        size_t colon = info.find(':');
        s.user = info.substr(0, colon);
        if (colon != std::string::npos)
            s.password = info.substr(colon + 1);
        rest = end + 1;
    }
    size_t slash = text.find('/', rest);
    std::string authority = text.substr(rest, slash == std::string::npos ? std::string::npos : slash - rest);
    if (slash != std::string::npos)
        s.mount = text.substr(slash + 1);
    if (!authority.empty() && authority[0] == '[') {  // [IPv6]:port
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            *why = "an IPv6 address of an NTRIP caster is written in brackets";
            return false;
        }
        s.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                *why = "the NTRIP caster's port follows its address after a colon";
                return false;
            }
            s.port = authority.substr(close + 2);
        }
    } else {
        size_t colon = authority.rfind(':');
        s.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            s.port = authority.substr(colon + 1);
    }
    if (s.host.empty()) {
        *why = "the NTRIP address names no caster";
        return false;
    }
    if (!valid_port(s.port)) {
        *why = "the NTRIP caster's port is a number from 1 to 65535";
        return false;
    }
    // A mount point is sent in the request line: no spaces or controls.
    for (unsigned char c : s.mount + s.host)
        if (c <= ' ' || c == 0x7F) {
            *why = "the NTRIP address holds a space or a control character";
            return false;
        }
    *source = s;
    return true;
}

bool read_ntrip_credentials(const std::string& path, Ntrip_Source* source, std::string* why)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        *why = "cannot read NTRIP credentials from " + path;
        return false;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        *why = path + " holds no user:password line";
        return false;
    }
    source->user = line.substr(0, colon);
    source->password = line.substr(colon + 1);
    return true;
}

void credentials_from_environment(Ntrip_Source* source)
{
    const char* user = std::getenv("NQX_VDD_NTRIP_USER");
    const char* password = std::getenv("NQX_VDD_NTRIP_PASSWORD");
    if (source->user.empty() && user != nullptr)
        source->user = user;
    if (source->password.empty() && password != nullptr)
        source->password = password;
}

void hide_ntrip_passwords(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string text = argv[i];
        size_t begin = 0, end = 0;
        if (!user_info(text, &begin, &end))
            continue;
        size_t colon = text.find(':', begin);
        if (colon == std::string::npos || colon > end)
            continue;
        for (size_t k = colon + 1; k < end; ++k)
            argv[i][k] = '*';
    }
}

std::string base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}
