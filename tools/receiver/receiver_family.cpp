/*
 * Carries on the dialogue with a receiver over a Link and uses it to find out which family the
 * receiver belongs to. Exchange::ask repeats a query and lets the caller's predicate pick the
 * answer, while Exchange::change sends a setting once and turns its acknowledgement into a
 * verdict. identify() sends both families' queries and fills an Identity from the first answer
 * that fits. Both waits take messages off the same Link queue, so those that do not match are gone
 * for later callers.
 */
#include "receiver_family.h"

#include "pmtk_commands.h"
#include "ubx_config.h"

#include <cstdlib>

namespace receiver {

// Each of the two attempts has its own full patience_, so silence takes twice that long. A failed
// write ends the call at once, without a second attempt.
std::optional<Message> Exchange::ask(const Bytes& query, const std::function<bool(const Message&)>& answer)
{
    std::string error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!link_.write(query, &error)) {
            log_(error);
            return std::nullopt;
        }
        Clock::time_point deadline = Clock::now() + patience_;
        while (std::optional<Message> m = link_.next(deadline))
            if (answer(*m))
                return m;
    }
    return std::nullopt;
}

Exchange::Verdict Exchange::change(const Bytes& bytes, const Ack& ack, const std::string& what)
{
    std::string error;
    // An answer is one that comes after the change: an earlier message's
    // acknowledgement still on its way is not this one's.
    link_.drain();
    if (!link_.write(bytes, &error)) {
        log_("not written (" + error + "): " + what);
        return Verdict::NOT_WRITTEN;
    }
    // The deadline is set once, before the loop: a receiver that keeps streaming fixes cannot
    // stretch the wait.
    Clock::time_point deadline = Clock::now() + patience_;
    while (std::optional<Message> m = link_.next(deadline)) {
        std::optional<bool> verdict = ack(*m);
        if (!verdict)
            continue;
        log_(std::string(*verdict ? "written, taken: " : "written, refused: ") + what + " [" + hex(bytes) + "]");
        return *verdict ? Verdict::TAKEN : Verdict::REFUSED;
    }
    log_("written, no answer: " + what + " [" + hex(bytes) + "]");
    return Verdict::SILENT;
}

namespace {

// "PROTVER=27.10" or "PROTVER 14.00" among MON-VER's extensions.
std::string extension_value(const std::vector<std::string>& extensions, const std::string& name)
{
    // The character after the name must be '=' or a space, so "MOD" finds "MOD=X" but not
    // "MODEL=X".
    for (const std::string& e : extensions)
        if (e.rfind(name, 0) == 0 && e.size() > name.size() && (e[name.size()] == '=' || e[name.size()] == ' '))
            return e.substr(name.size() + 1);
    return "";
}

// Stops at the first NUL, after size bytes or at the payload's end, whichever comes first; bytes
// outside printable ASCII become '?'.
std::string text_field(const Bytes& p, size_t at, size_t size)
{
    std::string s;
    for (size_t i = at; i < at + size && i < p.size() && p[i] != 0; ++i)
        s += (p[i] >= 32 && p[i] < 127) ? static_cast<char>(p[i]) : '?';
    return s;
}

}  // namespace

Bytes ublox_version_query()
{
    return ubx_frame(ubx_config::Mon_Ver::CLASS, ubx_config::Mon_Ver::ID, {});
}

Bytes mediatek_release_query()
{
    return nmea_sentence(pmtk::QUERY_RELEASE);
}

// The first query is written without waiting; its answer is found among the messages that ask()
// reads for the second. Only the u-blox poll is repeated on silence. *identity is left untouched
// on failure.
bool identify(Exchange& exchange, Identity* identity)
{
    using ubx_config::Mon_Ver;
    // Each goes as a message of its own (a service takes one at a time).
    std::string error;
    if (!exchange.link().write(mediatek_release_query(), &error)) {
        exchange.log(error);
        return false;
    }
    std::optional<Message> m = exchange.ask(ublox_version_query(), [](const Message& m) {
        return (m.is(Mon_Ver::CLASS, Mon_Ver::ID) && m.payload.size() >= Mon_Ver::LENGTH) || m.is(pmtk::RELEASE);
    });
    if (!m)
        return false;
    Identity id;
    if (m->kind == Message::UBX) {
        id.firmware = text_field(m->payload, Mon_Ver::SW_VERSION, Mon_Ver::SW_SIZE);
        id.hardware = text_field(m->payload, Mon_Ver::HW_VERSION, Mon_Ver::HW_SIZE);
        std::vector<std::string> extensions;
        // Takes whole extensions only; a shorter remainder at the payload's end is ignored.
        for (size_t at = Mon_Ver::EXTENSION; at + Mon_Ver::EXTENSION_SIZE <= m->payload.size();
             at += Mon_Ver::EXTENSION_SIZE)
            extensions.push_back(text_field(m->payload, at, Mon_Ver::EXTENSION_SIZE));
        id.protocol = extension_value(extensions, "PROTVER");
        id.model = extension_value(extensions, "MOD");
        if (std::string fw = extension_value(extensions, "FWVER"); !fw.empty())
            id.firmware = fw;
        // Configuration keys came with protocol 27 (generation 9).
        id.family = !id.protocol.empty() && std::atof(id.protocol.c_str()) >= 27.0 ? "ubx9" : "ubx8";
    } else {
        std::vector<std::string> f = m->fields();
        id.family = "mtk";
        id.firmware = f.size() > 0 ? f[0] : "";
        id.model = f.size() > 2 ? f[2] : "";
    }
    *identity = id;
    return true;
}

}  // namespace receiver
