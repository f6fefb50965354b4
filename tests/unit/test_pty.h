// A pseudo-terminal whose slave the library opens as a COM port.
#ifndef TEST_PTY_H
#define TEST_PTY_H

#include <string>

namespace test_support {

class Pty {
public:
    Pty();
    ~Pty();
    // False when the bytes did not fit within timeout_ms.
    bool write(const std::string& bytes, int timeout_ms = 5000);
    // Reads what the library wrote on the port, waiting up to timeout_ms.
    std::string read(int timeout_ms = 500);
    // How many bytes the library wrote that nobody has read yet.
    int unread() const;
    void close_master();
    const std::string& slave_path() const { return slave_path_; }

private:
    int master_ = -1;
    int slave_keepalive_ = -1;
    std::string slave_path_;
};

// Points NQX_SMI_COM1 at a symbolic link in dir that leads to the pty's slave,
// so that a test can make the device vanish and come back.
class Com_Link {
public:
    explicit Com_Link(const std::string& dir);
    ~Com_Link();
    void point_to(const std::string& target);
    void remove();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// CPU time used by this process so far, in milliseconds.
double process_cpu_ms();

}  // namespace test_support

#endif
