#include "test_support.h"

#include "nqx.h"

#include <dirent.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace {
void remove_tree(const std::string& path)
{
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "/" + name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}
}  // namespace

Temp_Dir::Temp_Dir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/nqx-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

Temp_Dir::~Temp_Dir()
{
    remove_tree(path_);
}

void Temp_Dir::write(const std::string& name, const std::string& content) const
{
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t epoch_count(const std::string& log)
{
    std::ifstream in(log);
    std::set<std::string> times;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("$GPRMC,", 0) == 0 || line.rfind("$GPGGA,", 0) == 0)
            times.insert(line.substr(7, line.find(',', 7) - 7));
    return times.size();
}

std::string sentence(const std::string& body)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

// ---- ticks ----
namespace {
std::atomic<uint32_t> fake_now{0};
uint32_t fake_source()
{
    return fake_now.load();
}
}  // namespace

void use_fake_tick(uint32_t start)
{
    fake_now.store(start);
    NQX_OS::set_tick_source(fake_source);
}
void set_fake_tick(uint32_t now)
{
    fake_now.store(now);
}
void advance_fake_tick(uint32_t ms)
{
    fake_now.fetch_add(ms);
}
void use_real_tick()
{
    NQX_OS::set_tick_source(nullptr);
}

// ---- allocation counting ----
namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void start_counting_allocations()
{
    allocations.store(0);
    counting.store(true);
}

long stop_counting_allocations()
{
    counting.store(false);
    return allocations.load();
}

void note_allocation()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

// ---- fake board ----
Fake_Board::Fake_Board(const std::string& dir, Answer answer) : answer_(answer)
{
    setenv("NQX_DEVICE_DIR", dir.c_str(), 1);
    std::string path = dir + "/NIF1";
    unlink(path.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 16) != 0)
        throw std::runtime_error("fake board: cannot listen on " + path);
    if (pipe(stop_pipe_) != 0)
        throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
}

Fake_Board::~Fake_Board()
{
    char c = 'x';
    if (write(stop_pipe_[1], &c, 1) != 1) {
    }
    thread_.join();
    close(listen_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

void Fake_Board::run()
{
    std::vector<int> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({stop_pipe_[0], POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & POLLIN) {
            int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                clients.push_back(c);
                std::lock_guard<std::mutex> hold(lock_);
                ++connections_;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            int c = fds[i].fd;
            unsigned char request[4];
            ssize_t n = recv(c, request, sizeof request, MSG_WAITALL);
            if (n != 4) {
                close(c);
                clients.erase(std::find(clients.begin(), clients.end(), c));
                continue;
            }
            uint32_t code = request[0] | request[1] << 8 | request[2] << 16 | static_cast<uint32_t>(request[3]) << 24;
            {
                std::lock_guard<std::mutex> hold(lock_);
                codes_.push_back(code);
            }
            if (answer_ != Answer::never) {
                unsigned char reply[4] = {static_cast<unsigned char>(answer_ == Answer::accept ? 1 : 0), 0, 0, 0};
                send(c, reply, sizeof reply, MSG_NOSIGNAL);
            }
        }
    }
    for (int c : clients)
        close(c);
}

std::vector<uint32_t> Fake_Board::codes()
{
    std::lock_guard<std::mutex> hold(lock_);
    return codes_;
}

int Fake_Board::connections()
{
    std::lock_guard<std::mutex> hold(lock_);
    return connections_;
}

bool Fake_Board::wait_for_codes(size_t n)
{
    for (int i = 0; i < 200; ++i) {
        if (codes().size() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<Ubx_Frame> ubx_frames(const std::string& bytes)
{
    std::vector<Ubx_Frame> out;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i + 8 <= n;) {
        if (b[i] != 0xB5 || b[i + 1] != 0x62) {
            ++i;
            continue;
        }
        size_t length = b[i + 4] | b[i + 5] << 8;
        if (i + 8 + length > n) {
            ++i;
            continue;
        }
        uint8_t a = 0, c = 0;
        for (size_t k = i + 2; k < i + 6 + length; ++k) {
            a = static_cast<uint8_t>(a + b[k]);
            c = static_cast<uint8_t>(c + a);
        }
        if (a != b[i + 6 + length] || c != b[i + 7 + length]) {
            ++i;
            continue;
        }
        out.push_back({b[i + 2], b[i + 3], std::vector<uint8_t>(b + i + 6, b + i + 6 + length)});
        i += 8 + length;
    }
    return out;
}

std::string ubx_frame(uint8_t message_class, uint8_t id, const std::string& payload)
{
    std::string f = {'\xB5', '\x62', static_cast<char>(message_class), static_cast<char>(id),
                     static_cast<char>(payload.size() & 0xFF), static_cast<char>(payload.size() >> 8)};
    f += payload;
    uint8_t a = 0, b = 0;
    for (size_t i = 2; i < f.size(); ++i) {
        a = static_cast<uint8_t>(a + static_cast<uint8_t>(f[i]));
        b = static_cast<uint8_t>(b + a);
    }
    return f + static_cast<char>(a) + static_cast<char>(b);
}

}  // namespace test_support

// Allocation counting hooks for the whole test program. operator new takes its
// memory from malloc, so free is the matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size)
{
    test_support::note_allocation();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    test_support::note_allocation();
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NQX_NO_MALLOC_HOOK
#endif
#endif
#ifndef NQX_NO_MALLOC_HOOK
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size)
{
    test_support::note_allocation();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    test_support::note_allocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    test_support::note_allocation();
    return __libc_realloc(p, size);
}
}
#endif
#endif
