// Memory the allocator still holds after large work has freed it.
//
// glibc keeps a heap for each thread that allocates and holds on to what is
// freed in it; the next step of a request often runs on another thread and
// takes fresh pages instead of those, so a large request's freed memory
// stays resident beside each later step's.
#pragma once

#include <cstddef>

namespace qv::sys {

// Hands the free pages of every heap back to the kernel. It walks the heaps,
// so it is for a caller that has just freed a large part of them.
void release_free_memory();

// Lets the threads share a few heaps instead of glibc's eight a core, so that
// what one step frees the next step's thread takes again. Called before the
// process starts any thread.
void share_heaps(int count);

// Blocks of at least `bytes` are mapped on their own and go back to the
// kernel when freed. glibc otherwise raises that bound to the largest block
// freed so far (up to 32 MiB), after which a large request's columns are
// carved from the heaps and stay resident once freed, as much as the
// order of its steps left there. Called before the process starts any thread.
void map_large_blocks(std::size_t bytes);

}  // namespace qv::sys
