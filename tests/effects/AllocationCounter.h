#pragma once

#include <cstddef>

// Allocations made by the calling thread since it started, counted by the test program's own
// operator new (AllocationCounter.cpp beside this header).
[[nodiscard]] size_t AllocationsOnThisThread();
