#include "shared_instance.h"

namespace shared_instance {

namespace {
std::atomic<int> failures{0};
}

std::atomic<bool (*)()> before_parser_destroyed{nullptr};

void inject_allocation_failures(int n)
{
    failures.store(n);
}

bool take_allocation_failure()
{
    int n = failures.load();
    while (n > 0) {
        if (failures.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

}  // namespace shared_instance
