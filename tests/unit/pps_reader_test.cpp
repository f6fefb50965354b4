// What a PPS source may be, and what is refused before any thread runs. The
// edges themselves need hardware (a pseudo-terminal has no modem lines and
// this machine no /dev/pps*): their pairing is tested in time_service_test.
#include "nqx_smi.h"
#include "pps_reader.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

// Checks how a source name is turned into a kind and a polarity, and when starting on that choice
// is refused. choose() judges the name, and start() then needs a port that really has the chosen
// line. A refused start must leave no running reader and no signal handler behind.
TEST(PpsReader, SourcesTable)
{
    struct Case {
        const char* source;
        bool accepted;
        Pps_Reader::Kind kind;
    } cases[] = {
        {nullptr, true, Pps_Reader::NONE},
        {"", true, Pps_Reader::NONE},
        {"dcd", true, Pps_Reader::MODEM_LINE},
        {"cts", true, Pps_Reader::MODEM_LINE},
        {"ri", true, Pps_Reader::MODEM_LINE},
        {"dcd:clear", true, Pps_Reader::MODEM_LINE},
        {"dcd:assert", true, Pps_Reader::MODEM_LINE},
        {"dcd:falling", false, Pps_Reader::NONE},
        {"/dev/null:clear", false, Pps_Reader::NONE},
        {"DCD", false, Pps_Reader::NONE},
        {"/dev/null", false, Pps_Reader::NONE},      // opens, but is no PPS source
        {"/nonexistent/pps0", false, Pps_Reader::NONE},
    };
    // A new reader for each row keeps an earlier choice from hiding a wrong result; a refused name
    // must leave the kind at NONE.
    for (const Case& c : cases) {
        Pps_Reader reader;
        EXPECT_EQ(reader.choose(c.source), c.accepted) << (c.source ? c.source : "null");
        EXPECT_EQ(reader.kind(), c.kind) << (c.source ? c.source : "null");
    }
    Pps_Reader named;
    ASSERT_TRUE(named.choose("cts:clear"));
    EXPECT_EQ(named.polarity(), Pps_Edges::CLEAR);
    // Choosing again replaces the polarity too: without a suffix it falls back from CLEAR to AUTO.
    ASSERT_TRUE(named.choose("cts"));
    EXPECT_EQ(named.polarity(), Pps_Edges::AUTO);
    std::string long_path = "/dev/" + std::string(200, 'p');
    Pps_Reader reader;
    EXPECT_FALSE(reader.choose(long_path.c_str()));
}

TEST(PpsReader, ALineThePortLacksIsRefusedAndNothingIsLeftInstalled)
{
    test_support::Pty pty;
    // Must be set before the open, which finds the device of port 1 through it.
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    NQX_Serial_Port_Receiver port;
    ASSERT_TRUE(port.open(1, 9600, 8, 0, 0));
    Pps_Reader reader;
    // The name alone is accepted here; whether the port has the line comes out only in start.
    ASSERT_TRUE(reader.choose("dcd"));
    auto no_edge = [](void*, const NQX_OS::Time_Stamp&) {};
    EXPECT_FALSE(reader.start(static_cast<NQX_Port_Handle*>(static_cast<void*>(port)), no_edge, nullptr))
        << "a pseudo-terminal reports no modem lines";
    EXPECT_FALSE(reader.start(nullptr, no_edge, nullptr)) << "no port";
    EXPECT_FALSE(reader.running());
    struct sigaction now {};
    // A null new action makes sigaction report the current one without changing it.
    sigaction(NQX_PPS_WAKE_SIGNAL, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the wake signal is left as it was";
    ASSERT_TRUE(reader.choose(nullptr));
    // The same null port was refused while "dcd" was chosen; with the choice cleared it is not
    // needed.
    EXPECT_TRUE(reader.start(nullptr, no_edge, nullptr)) << "nothing chosen: nothing to start";
    EXPECT_FALSE(reader.running());
    // Later tests in this process must not find the path of a pseudo-terminal that ends with this
    // test.
    unsetenv("NQX_SMI_COM1");
}
