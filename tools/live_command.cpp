// nqx-vdd live and capture: a receiver on a serial port or a network source,
// printed or written to a file.
#include "commands.h"
#include "network_source.h"
#include "printer.h"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

int live_command(const Options& given, bool capture)
{
    // A network source: its bytes reach the driver through a terminal, as a port's.
    Options o = given;
    std::unique_ptr<Network_Source> network;
    std::string port;
    if (Network_Source::is_network(o.port)) {
        std::string why;
        network = std::make_unique<Network_Source>();
        if (!network->open(o.port, &why))
            fail(why, 2);
        setenv("NQX_SMI_COM1", network->terminal().c_str(), 1);
        port = o.port;
        o.baud = 9600;  // the terminal takes any speed: nothing to find
    } else {
        port = port_or_fail(o);
    }
    if (capture) {
        FILE* probe = std::fopen(o.out.c_str(), "wb");
        if (probe == nullptr)
            fail("cannot write the capture to " + o.out + ": " + strerror(errno));
        std::fclose(probe);
    }
    Host_Module module;
    Printer out(o.json ? Printer::Style::json : o.watch ? Printer::Style::screen : Printer::Style::text, port,
                o.unit ? 480 : 0, o.integrity);
    load_or_fail(module, o, false, out);
    const Host_Exports& m = *module;
    if (capture && m.GPS_Ioctl(0, GPS_IOCTL_ENABLE_CAPTURE, reinterpret_cast<void*>(1), 0, nullptr, 0) != 0) {
        module.remove_folder();
        fail("the driver cannot capture");
    }
    if (m.Start_Work() != 0) {
        module.remove_folder();
        fail("the driver cannot open the port " + port);
    }
    if (!capture)
        start_readers(m, o.unit ? Fix_Reading::RECORDS : Fix_Reading::FULL_FIXES);
    if (network)
        network->start([](const std::string& line) { std::fprintf(stderr, "nqx-vdd: %s\n", line.c_str()); });
    double limit = o.seconds > 0 ? o.seconds : (capture ? 10.0 : 0.0);
    auto began = std::chrono::steady_clock::now();
    auto end = began + std::chrono::milliseconds(static_cast<long long>(limit * 1000));
    Keyboard keyboard;
    bool ran_out = false;
    while (!stop_requested.load()) {
        char c = capture ? 0 : keyboard.key(100);
        if (capture)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (c == 'q' || c == 'Q')
            break;
        if (limit > 0 && std::chrono::steady_clock::now() >= end) {
            ran_out = true;
            break;
        }
    }
    double ran = ran_out ? limit : std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (network)
        network->stop();
    // Written after reception stopped, so that the file ends on a whole line.
    m.Stop_Work();
    NQX_VDD_Counters c = counters(m);
    if (!capture && !o.unit)
        report_overwritten(m);
    int code = 0;
    if (c.sentences_parsed + c.lines_rejected + c.lines_other == 0) {
        std::fprintf(stderr, "nqx-vdd: nothing received from %s in %s%s\n", port.c_str(),
                     seconds_text(std::round(ran * 10) / 10).c_str(), capture ? ": no capture written" : "");
        if (capture)
            unlink(o.out.c_str());
        code = 1;
    } else if (capture) {
        std::string out_path = o.out;
        if (m.GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, const_cast<char*>(out_path.c_str()), 0, nullptr, 0) != 0) {
            std::fprintf(stderr, "nqx-vdd: cannot write the capture to %s\n", out_path.c_str());
            code = 1;
        } else {
            std::printf("capture written to %s (%llu lines)\n", out_path.c_str(),
                        static_cast<unsigned long long>(c.sentences_parsed + c.lines_rejected + c.lines_other));
        }
    }
    return finish(module, code);
}
