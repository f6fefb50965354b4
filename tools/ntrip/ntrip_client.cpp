#include "ntrip_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#ifndef NQX_VDD_VERSION
#define NQX_VDD_VERSION "0"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t MAX_HEAD = 16384;
constexpr size_t MAX_SOURCETABLE = 4 << 20;

int remaining_ms(Clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Waits until fd is ready for events, the stop pipe is readable (false,
// *stopped) or the deadline passes (false).
bool wait_ready(int fd, short events, int stop_fd, Clock::time_point until, bool* stopped)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        int n = poll(fds, stop_fd >= 0 ? 2 : 1, remaining_ms(until));
        if (n < 0 && errno == EINTR)
            continue;
        if (stop_fd >= 0 && (fds[1].revents & POLLIN)) {
            *stopped = true;
            return false;
        }
        return n > 0;
    }
}

// A connected socket, or -1 with why.
int connect_to(const Ntrip_Source& s, int stop_fd, std::chrono::milliseconds timeout, bool* stopped, std::string* why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(s.host.c_str(), s.port.c_str(), &hints, &found);
    if (rc != 0) {
        *why = "cannot find " + s.host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    std::string last = "no address";
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            last = strerror(errno);
            close(fd);
            fd = -1;
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (!wait_ready(fd, POLLOUT, stop_fd, Clock::now() + timeout, stopped) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            last = *stopped ? "stopped" : error != 0 ? strerror(error) : "no answer";
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        *why = "cannot connect: " + last;
    return fd;
}

bool send_all(int fd, const std::string& text, int stop_fd, Clock::time_point until, bool* stopped)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (!wait_ready(fd, POLLOUT, stop_fd, until, stopped))
            return false;
    }
    return true;
}

std::string request_of(const Ntrip_Source& s, const std::string& gga)
{
    std::string r = "GET /" + s.mount + " HTTP/1.1\r\n";
    r += "Host: " + s.host + ":" + s.port + "\r\n";
    r += "Ntrip-Version: Ntrip/2.0\r\n";
    r += "User-Agent: NTRIP nqx-vdd/" NQX_VDD_VERSION "\r\n";
    if (s.has_credentials())
        r += "Authorization: Basic " + base64(s.user + ":" + s.password) + "\r\n";
    if (!gga.empty()) {
        std::string line = gga;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        r += "Ntrip-GGA: " + line + "\r\n";
    }
    r += "Connection: close\r\n\r\n";
    return r;
}

bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether what came so far can still become an answer's head; its end when
// it is one (the bytes after it are the body).
bool head_end(const std::string& got, size_t* end)
{
    size_t line = got.find("\r\n");
    // NTRIP 1.0 casters follow their one status line with the data at once.
    if (line != std::string::npos && (starts_with(got, "ICY ") || starts_with(got, "SOURCETABLE "))) {
        *end = starts_with(got, "ICY ") ? line + 2 : got.size();
        return true;
    }
    size_t blank = got.find("\r\n\r\n");
    if (blank != std::string::npos) {
        *end = blank + 4;
        return true;
    }
    return false;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

Ntrip_Answer classify_answer(const std::string& head)
{
    Ntrip_Answer a;
    std::string first = head.substr(0, head.find("\r\n"));
    for (unsigned char c : first.substr(0, 80))
        if (c >= ' ' && c < 0x7F)
            a.status += static_cast<char>(c);
    std::string l = lower(head);
    if (starts_with(first, "ICY 200")) {
        a.kind = Ntrip_Answer::STREAM;
    } else if (starts_with(first, "SOURCETABLE 200")) {
        a.kind = Ntrip_Answer::SOURCETABLE;
    } else if (starts_with(first, "HTTP/1.") && first.size() >= 12 && first[8] == ' ') {
        int code = std::atoi(first.c_str() + 9);
        a.chunked = l.find("\r\ntransfer-encoding: chunked") != std::string::npos;
        if (code == 200) {
            a.kind = l.find("\r\ncontent-type: gnss/sourcetable") != std::string::npos ? Ntrip_Answer::SOURCETABLE
                     : l.find("\r\ncontent-type: text/html") != std::string::npos  ? Ntrip_Answer::WEB_PAGE
                                                                                   : Ntrip_Answer::STREAM;
        } else {
            a.kind = code == 401 ? Ntrip_Answer::UNAUTHORIZED
                     : code == 404 ? Ntrip_Answer::NOT_FOUND
                                   : Ntrip_Answer::REFUSED;
        }
    }
    return a;
}

std::string Ntrip_Answer::explained(const std::string& where) const
{
    switch (kind) {
    case STREAM: return where + ": receiving corrections";
    case SOURCETABLE:
        return where + ": no such mount point (the caster sent its source table: nqx-vdd ntrip --sourcetable lists it)";
    case UNAUTHORIZED: return where + ": the caster refused the credentials (401)";
    case NOT_FOUND: return where + ": no such mount point (404)";
    case WEB_PAGE: return where + ": answered with a web page, not a correction stream";
    case REFUSED: return where + ": the caster answered \"" + status + "\"";
    case GARBAGE: break;
    }
    return where + ": answered something that is not NTRIP";
}

bool Chunked_Decoder::feed(const char* data, size_t size, std::string* out)
{
    for (size_t i = 0; i < size && state_ != FAILED && state_ != END; ++i) {
        char c = data[i];
        switch (state_) {
        case SIZE:
            if (std::isxdigit(static_cast<unsigned char>(c)) && digits_ < 15) {
                left_ = left_ * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                               ? c - '0'
                                                               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
                ++digits_;
            } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
                state_ = EXTENSION;
            } else if (digits_ > 0 && c == '\r') {
                state_ = SIZE_LF;
            } else {
                state_ = FAILED;
            }
            break;
        case EXTENSION:
            if (c == '\r')
                state_ = SIZE_LF;
            break;
        case SIZE_LF:
            if (c != '\n') {
                state_ = FAILED;
                break;
            }
            digits_ = 0;
            state_ = left_ == 0 ? TRAILER : DATA;
            trailer_line_ = 0;
            break;
        case DATA: {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left_, size - i));
            out->append(data + i, n);
            left_ -= n;
            i += n - 1;
            if (left_ == 0)
                state_ = DATA_CR;
            break;
        }
        case DATA_CR: state_ = c == '\r' ? DATA_LF : FAILED; break;
        case DATA_LF: state_ = c == '\n' ? SIZE : FAILED; break;
        case TRAILER:
            // Header lines may follow the last chunk; an empty one ends it.
            if (c == '\n') {
                if (trailer_line_ <= 1)
                    state_ = END;
                trailer_line_ = 0;
            } else {
                ++trailer_line_;
            }
            break;
        case END:
        case FAILED: break;
        }
    }
    return state_ != FAILED;
}

Ntrip_Client::Ntrip_Client(Settings settings, Data data, Position position, Log log)
    : settings_(std::move(settings)), data_(std::move(data)), position_(std::move(position)), log_(std::move(log))
{
}

Ntrip_Client::~Ntrip_Client()
{
    stop();
}

bool Ntrip_Client::start()
{
    if (pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void Ntrip_Client::stop()
{
    if (thread_.joinable()) {
        char byte = 1;
        (void)!write(stop_pipe_[1], &byte, 1);
        thread_.join();
    }
    for (int& fd : stop_pipe_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

bool Ntrip_Client::wait_stop(std::chrono::milliseconds wait)
{
    pollfd p{stop_pipe_[0], POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, static_cast<int>(wait.count()));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

void Ntrip_Client::run()
{
    auto wait = settings_.first_retry;
    std::string last_why;
    for (;;) {
        bool got_data = false, lasting = false;
        std::string why = session(&got_data, &lasting);
        streaming_ = false;
        if (why.empty())
            return;  // stopped
        if (got_data)
            wait = settings_.first_retry;
        // A refusal lasts until someone changes something: ask again rarely.
        auto next = lasting ? settings_.last_retry : wait;
        log_(why + "; connecting again in " + std::to_string((next.count() + 999) / 1000) + " s");
        if (wait_stop(next))
            return;
        if (!lasting)
            wait = std::min(wait * 2, settings_.last_retry);
    }
}

std::string Ntrip_Client::session(bool* got_data, bool* lasting_refusal)
{
    const Ntrip_Source& s = settings_.source;
    const std::string where = "NTRIP caster " + s.shown();
    bool stopped = false;
    std::string why;
    int fd = connect_to(s, stop_pipe_[0], settings_.answer_timeout, &stopped, &why);
    if (fd < 0)
        return stopped ? "" : where + ": " + why;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    ++connections_;
    std::string gga = settings_.gga_interval.count() > 0 && position_ ? position_() : std::string();
    Clock::time_point answer_by = Clock::now() + settings_.answer_timeout;
    if (!send_all(fd, request_of(s, gga), stop_pipe_[0], answer_by, &stopped))
        return stopped ? "" : where + ": the request could not be sent";
    std::string got;
    size_t end = 0;
    char buffer[4096];
    while (!head_end(got, &end)) {
        if (got.size() > MAX_HEAD)
            return where + ": answered something that is not NTRIP";
        if (!wait_ready(fd, POLLIN, stop_pipe_[0], answer_by, &stopped))
            return stopped ? "" : where + ": no answer in " +
                                      std::to_string(settings_.answer_timeout.count() / 1000) + " s";
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            Ntrip_Answer a = classify_answer(got);
            *lasting_refusal = a.kind != Ntrip_Answer::GARBAGE && a.kind != Ntrip_Answer::STREAM;
            return got.empty() ? where + ": closed without an answer" : a.explained(where);
        }
    }
    Ntrip_Answer answer = classify_answer(got.substr(0, end));
    if (answer.kind != Ntrip_Answer::STREAM) {
        *lasting_refusal = answer.kind != Ntrip_Answer::GARBAGE;
        return answer.explained(where);
    }
    log_(answer.explained(where) + (answer.status.rfind("ICY", 0) == 0 ? " (NTRIP 1.0)" : " (NTRIP 2.0)"));
    streaming_ = true;
    Chunked_Decoder chunks;
    std::string decoded;
    auto next_gga = Clock::now();
    Clock::time_point silent_after = Clock::now() + settings_.silence;
    auto take = [&](const char* bytes, size_t n) -> bool {
        if (n == 0)
            return true;
        const char* body = bytes;
        size_t size = n;
        if (answer.chunked) {
            decoded.clear();
            if (!chunks.feed(bytes, n, &decoded))
                return false;
            body = decoded.data();
            size = decoded.size();
        }
        if (size > 0 && data_(reinterpret_cast<const uint8_t*>(body), size)) {
            *got_data = true;
            silent_after = Clock::now() + settings_.silence;
        }
        return true;
    };
    if (!take(got.data() + end, got.size() - end))
        return where + ": the chunked stream is malformed";
    for (;;) {
        // The position goes upstream now and then: a VRS mount point needs it.
        if (settings_.gga_interval.count() > 0 && position_ && Clock::now() >= next_gga) {
            std::string line = position_();
            if (!line.empty() &&
                !send_all(fd, line, stop_pipe_[0], Clock::now() + settings_.answer_timeout, &stopped))
                return stopped ? "" : where + ": the position could not be sent";
            next_gga = Clock::now() + settings_.gga_interval;
        }
        auto until = silent_after;
        if (settings_.gga_interval.count() > 0 && position_)
            until = std::min(until, next_gga);
        if (!wait_ready(fd, POLLIN, stop_pipe_[0], until, &stopped)) {
            if (stopped)
                return "";
            if (Clock::now() >= silent_after)
                return where + ": no correction frame for " + std::to_string(settings_.silence.count() / 1000) + " s";
            continue;
        }
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (!take(buffer, static_cast<size_t>(n)))
                return where + ": the chunked stream is malformed";
            if (answer.chunked && chunks.ended())
                return where + ": the caster ended the stream";
        } else if (n == 0) {
            return where + ": the caster closed the connection";
        } else if (errno != EAGAIN && errno != EINTR) {
            return where + ": " + strerror(errno);
        }
    }
}

bool fetch_sourcetable(const Ntrip_Source& source, std::string* table, std::string* why)
{
    Ntrip_Source s = source;
    s.mount.clear();
    bool stopped = false;
    const auto timeout = std::chrono::seconds(10);
    int fd = connect_to(s, -1, timeout, &stopped, why);
    if (fd < 0) {
        *why = "NTRIP caster " + s.host + ":" + s.port + ": " + *why;
        return false;
    }
    Clock::time_point until = Clock::now() + timeout;
    bool ok = send_all(fd, request_of(s, ""), -1, until, &stopped);
    std::string got;
    char buffer[4096];
    while (ok && got.size() < MAX_SOURCETABLE && got.find("ENDSOURCETABLE") == std::string::npos &&
           wait_ready(fd, POLLIN, -1, until, &stopped)) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    close(fd);
    size_t end = 0;
    std::string where = "NTRIP caster " + s.host + ":" + s.port;
    if (!head_end(got, &end)) {
        *why = got.empty() ? where + ": no answer" : where + ": answered something that is not NTRIP";
        return false;
    }
    Ntrip_Answer a = classify_answer(got.substr(0, end));
    if (a.kind != Ntrip_Answer::SOURCETABLE) {
        *why = a.kind == Ntrip_Answer::STREAM ? where + ": sent a stream, not its source table" : a.explained(where);
        return false;
    }
    if (starts_with(got, "SOURCETABLE "))
        end = got.find("\r\n\r\n") == std::string::npos ? got.find("\r\n") + 2 : got.find("\r\n\r\n") + 4;
    std::string body = got.substr(end);
    if (a.chunked) {
        Chunked_Decoder chunks;
        std::string decoded;
        chunks.feed(body.data(), body.size(), &decoded);
        body = decoded;
    }
    *table = body;
    return true;
}
