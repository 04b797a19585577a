// A global operator new that counts allocations per thread, so a test can prove that audio-thread
// code (a render, a mix, an effect) allocates nothing while other threads allocate freely.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local size_t tAllocations = 0;
}

size_t AllocationsOnThisThread()
{
    return tAllocations;
}

void* operator new(std::size_t size)
{
    ++tAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
