#include "ntp_shm.h"

#include "time_sample.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>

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
    if (!made && errno == EEXIST)
        id = shmget(key, sizeof(Ntp_Shm_Time), 0);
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

void Ntp_Shm::put(int64_t true_ns, int64_t local_ns, int precision)
{
    if (shm_ == nullptr)
        return;
    auto split = [](int64_t ns, time_t* sec, int* usec, unsigned* nsec) {
        time_sample::Split at = time_sample::split(ns);
        *sec = static_cast<time_t>(at.seconds);
        *usec = static_cast<int>(at.nanoseconds / 1000);
        *nsec = static_cast<unsigned>(at.nanoseconds);
    };
    // A reader between the two counts, or while valid is clear, takes nothing.
    shm_->valid = 0;
    shm_->count = shm_->count + 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    split(true_ns, &shm_->clock_sec, &shm_->clock_usec, &shm_->clock_nsec);
    split(local_ns, &shm_->receive_sec, &shm_->receive_usec, &shm_->receive_nsec);
    shm_->leap = 0;
    shm_->precision = precision;
    shm_->nsamples = 3;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    shm_->count = shm_->count + 1;
    shm_->valid = 1;
}
