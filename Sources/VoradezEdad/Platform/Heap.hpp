#pragma once

namespace vz::Heap {

// Hands the pages the allocator keeps after large frees back to the system, so a process that dropped a
// long list shrinks again. Takes a while over a big heap: call it off any thread that must answer
// quickly. Does nothing where the allocator offers no way to do it.
void returnFreed() noexcept;

} // namespace vz::Heap
