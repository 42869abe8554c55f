#pragma once

namespace vz::Heap {

// Hands the pages the allocator keeps after large frees back to the system, so a process that dropped a
// long list shrinks again. Takes a while over a big heap: call it off any thread that must answer
// quickly. Does nothing where the allocator offers no way to do it.
void returnFreed() noexcept;

// From now on, blocks of 128 KiB and more come from the system and go straight back to it when freed, and
// free memory at the end of any thread's heap goes back as soon as there is 128 KiB of it. glibc would
// otherwise raise both limits after each large free (up to 32 and 64 MiB), so that a process which once
// freed a long list keeps that much resident in every thread's heap. Call once, early.
void giveLargeBlocksBackAtOnce() noexcept;

} // namespace vz::Heap
