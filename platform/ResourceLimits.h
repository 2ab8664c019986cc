#pragma once
// Limits a process puts on itself before it parses hostile bytes.
#include <cstdint>

namespace platform {

// Caps this process's address space at Bytes (soft and hard), so that a
// runaway parser fails an allocation instead of exhausting the machine.
// Does nothing in a build with the address sanitizer, whose shadow memory
// needs far more address space than any such cap. 0 or errno.
int LimitAddressSpace(uint64_t Bytes);

}  // namespace platform
