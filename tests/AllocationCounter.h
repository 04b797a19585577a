#pragma once

#include <cstddef>

// Allocations made by the calling thread since it started, counted by the test program's own
// operator new (tests/AllocationCounter.cpp).
[[nodiscard]] size_t AllocationsOnThisThread();
