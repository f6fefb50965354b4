// The watch on a served receiver's port: it wakes when the receiver goes, and
// for nothing else the machine's devices do (terminals opened and closed
// elsewhere). inotify queues an event within the call that caused it, so
// "not readable now" is exact.
#include "device_watch.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

bool readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

}  // namespace

TEST(DeviceWatch, ATerminalServedWakesOnlyWhenItGoes)
{
    auto served = std::make_unique<test_support::Pty>();
    Device_Watch watch(served->slave_path());
    ASSERT_GE(watch.fd(), 0);
    ASSERT_TRUE(watch.present());
    watch.drain();
    for (int i = 0; i < 20; ++i)
        test_support::Pty other;  // made and gone in /dev/pts beside it
    EXPECT_FALSE(readable(watch.fd(), 0)) << "woken by another terminal";
    served.reset();
    ASSERT_TRUE(readable(watch.fd(), 5000)) << "not woken when the served one went";
    watch.drain();
    EXPECT_FALSE(watch.present());
    EXPECT_GE(watch.fd(), 0) << "its folder is watched for its return";
}

// A link (udev's /dev/gps0, /dev/serial/by-id/...) can go while its node
// stays: the link's folder is watched too, and the link's going wakes.
TEST(DeviceWatch, ALinkGoneWhileItsNodeStaysWakes)
{
    test_support::Pty pty;
    char folder[] = "/tmp/nqx-watch-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/gps0";
    Device_Watch watch(link);
    ASSERT_FALSE(watch.present());
    ASSERT_EQ(symlink(pty.slave_path().c_str(), link.c_str()), 0);
    ASSERT_TRUE(readable(watch.fd(), 5000)) << "the link's coming";
    watch.drain();
    ASSERT_TRUE(watch.present());
    for (int i = 0; i < 5; ++i)
        test_support::Pty other;
    EXPECT_FALSE(readable(watch.fd(), 0)) << "woken by another terminal";
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_TRUE(readable(watch.fd(), 5000)) << "the link's going";
    watch.drain();
    EXPECT_FALSE(watch.present());
    rmdir(folder);
}
