// Where corrections come from: an NTRIP caster and mount point, as written
// ntrip://[user[:password]@]host[:port][/MOUNT], with credentials that may
// also come from a file or the environment (so they need not be on a command
// line that ps shows).
#ifndef NTRIP_SOURCE_H
#define NTRIP_SOURCE_H

#include <string>

struct Ntrip_Source {
    std::string host;
    std::string port = "2101";
    std::string mount;  // empty: the source table
    std::string user;
    std::string password;

    // host:port/MOUNT, never the credentials: what messages name.
    std::string shown() const { return host + ":" + port + "/" + mount; }
    bool has_credentials() const { return !user.empty() || !password.empty(); }
};

// Parses text into source; false with why when it is not such an address.
bool parse_ntrip_url(const std::string& text, Ntrip_Source* source, std::string* why);
// Credentials "user:password" from the first line of a file.
bool read_ntrip_credentials(const std::string& path, Ntrip_Source* source, std::string* why);
// The user and the password the address and the file left out, from
// NQX_VDD_NTRIP_USER and NQX_VDD_NTRIP_PASSWORD.
void credentials_from_environment(Ntrip_Source* source);
// Overwrites an address's password in argv, so that ps no longer shows it.
void hide_ntrip_passwords(int argc, char** argv);
// Base64, for HTTP Basic authentication.
std::string base64(const std::string& bytes);

#endif
