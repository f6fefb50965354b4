#include "annotated_mutex.h"
#include "nqx.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

struct NQX_Allocator {
    char name[32];
    size_t pool_size;
    mutable Annotated_Mutex lock;
    size_t in_use NQX_GUARDED_BY(lock);
};

namespace {
// Each block carries its size in front, so frees can be accounted.
struct Block_Header {
    size_t size;
    size_t magic;
};
constexpr size_t BLOCK_MAGIC = 0x4e51584d414c4cULL;

std::atomic<int> fail_new{0};
std::atomic<int> fail_malloc{0};
std::atomic<int> live_allocators{0};

bool take_failure(std::atomic<int>& counter)
{
    int n = counter.load();
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}
}  // namespace

NQX_Allocator* NQX_New_Allocator_By_Name(const char* name, size_t pool_size)
{
    if (take_failure(fail_new))
        return nullptr;
    NQX_Allocator* allocator = new (std::nothrow) NQX_Allocator;
    if (allocator == nullptr)
        return nullptr;
    std::memset(allocator->name, 0, sizeof allocator->name);
    if (name != nullptr)
        std::strncpy(allocator->name, name, sizeof allocator->name - 1);
    allocator->pool_size = pool_size;
    Annotated_Lock hold(allocator->lock);
    allocator->in_use = 0;
    live_allocators.fetch_add(1);
    return allocator;
}

void* NQX_Malloc_Debug(NQX_Allocator* allocator, size_t size, const char*, int)
{
    if (allocator == nullptr || take_failure(fail_malloc))
        return nullptr;
    Annotated_Lock hold(allocator->lock);
    if (size > allocator->pool_size || allocator->in_use > allocator->pool_size - size)
        return nullptr;
    Block_Header* header = static_cast<Block_Header*>(std::malloc(sizeof(Block_Header) + size));
    if (header == nullptr)
        return nullptr;
    header->size = size;
    header->magic = BLOCK_MAGIC;
    allocator->in_use += size;
    return header + 1;
}

void NQX_Free_Debug(NQX_Allocator* allocator, void* block, const char*, int)
{
    if (allocator == nullptr || block == nullptr)
        return;
    Block_Header* header = static_cast<Block_Header*>(block) - 1;
    if (header->magic != BLOCK_MAGIC)
        return;
    Annotated_Lock hold(allocator->lock);
    allocator->in_use -= header->size;
    header->magic = 0;
    std::free(header);
}

void NQX_Delete_Allocator(NQX_Allocator* allocator)
{
    if (allocator == nullptr)
        return;
    live_allocators.fetch_sub(1);
    delete allocator;
}

size_t NQX_Allocator_In_Use(const NQX_Allocator* allocator)
{
    if (allocator == nullptr)
        return 0;
    Annotated_Lock hold(allocator->lock);
    return allocator->in_use;
}

void NQX_Inject_Allocator_Failures(int new_allocator_failures, int malloc_failures)
{
    fail_new.store(new_allocator_failures);
    fail_malloc.store(malloc_failures);
}

int NQX_Live_Allocator_Count()
{
    return live_allocators.load();
}
