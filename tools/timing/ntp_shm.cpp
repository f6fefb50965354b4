#include "ntp_shm.h"

#include "time_sample.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

Ntp_Shm::~Ntp_Shm()
{
    if (shm_ != nullptr)
        shmdt(const_cast<Ntp_Shm_Time*>(shm_));
}

bool Ntp_Shm::open(int unit, std::string* error)
{
    key_t key = static_cast<key_t>(KEY_BASE + unit);
    int perms = permissions_of(unit);
    int id = shmget(key, sizeof(Ntp_Shm_Time), IPC_CREAT | IPC_EXCL | perms);
    bool made = id >= 0;
    if (!made && errno == EEXIST) {
        id = shmget(key, 0, 0);
        shmid_ds seen{};
        if (id >= 0 && shmctl(id, IPC_STAT, &seen) == 0) {
            uid_t us = geteuid();
            // Ours, or root's: the time daemon (chronyd, ntpd) makes them
            // first as root, and root needs no segment to reach the clock.
            auto trusted = [us](uid_t uid) { return uid == us || uid == 0; };
            bool ours = trusted(seen.shm_perm.uid) && trusted(seen.shm_perm.cuid);
            int mode = static_cast<int>(seen.shm_perm.mode & 0777);
            // chronyd, started first, makes it its own way (0600): narrower is fine.
            if (seen.shm_segsz != sizeof(Ntp_Shm_Time) || !ours || (mode & ~perms) != 0) {
                char why[200];
                std::snprintf(why, sizeof why, "%zu bytes, made by uid %u, owned by uid %u, mode %04o",
                              static_cast<size_t>(seen.shm_segsz), static_cast<unsigned>(seen.shm_perm.cuid),
                              static_cast<unsigned>(seen.shm_perm.uid), static_cast<unsigned>(mode));
                char want[120];
                std::snprintf(want, sizeof want, "%zu bytes, uid %u, mode %04o", sizeof(Ntp_Shm_Time),
                              static_cast<unsigned>(us), static_cast<unsigned>(perms));
                *error = "NTP shared memory unit " + std::to_string(unit) + " exists and is not ours (" + why +
                         "; we take " + want + " or narrower): another writer could feed the clock through it. Use another "
                         "--shm unit, or remove it (ipcrm -M " + std::to_string(KEY_BASE + unit) + ") if nothing uses it";
                return false;
            }
        }
    }
    if (id < 0) {
        *error = "cannot use the NTP shared memory of unit " + std::to_string(unit) + ": " + strerror(errno) +
                 (errno == EINVAL ? " (a segment of another size has its key)" : "") +
                 (errno == EACCES ? " (units 0 and 1 are root's)" : "");
        return false;
    }
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        *error = "cannot attach the NTP shared memory of unit " + std::to_string(unit) + ": " + strerror(errno);
        if (made)
            shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    shm_ = static_cast<Ntp_Shm_Time*>(at);
    unit_ = unit;
    made_ = made;
    if (made)
        memset(shm_, 0, sizeof *shm_);
    shm_->mode = 1;
    return true;
}

void Ntp_Shm::put(int64_t true_ns, int64_t local_ns, int precision, int leap)
{
    if (shm_ == nullptr)
        return;
    auto split = [](int64_t ns, time_t* sec, int* usec, unsigned* nsec) {
        time_sample::Split at = time_sample::split(ns);
        *sec = static_cast<time_t>(at.seconds);
        *usec = static_cast<int>(at.nanoseconds / 1000);
        *nsec = static_cast<unsigned>(at.nanoseconds);
    };
    if (wrote_ && shm_->count != left_count_)
        another_writer_ = true;
    // A reader between the two counts, or while valid is clear, takes nothing.
    shm_->valid = 0;
    shm_->count = shm_->count + 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    split(true_ns, &shm_->clock_sec, &shm_->clock_usec, &shm_->clock_nsec);
    split(local_ns, &shm_->receive_sec, &shm_->receive_usec, &shm_->receive_nsec);
    shm_->leap = leap;
    shm_->precision = precision;
    shm_->nsamples = 3;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    shm_->count = shm_->count + 1;
    shm_->valid = 1;
    left_count_ = shm_->count;
    wrote_ = true;
}
