#pragma once

#include <cstddef>

namespace Common {

/// Blocks from this size on are mapped apart from the heap, and so go back to the system as soon
/// as they are freed.
constexpr std::size_t LargeBlockSize = 128 * 1024;

/// For services that outside callers can send large messages: the allocator would otherwise raise
/// its threshold for mapping large blocks to the largest block freed so far and keep the buffers of
/// a burst of large calls, and their copies, in its heap for the rest of the process's life. With
/// the threshold fixed, they go back once freed. Call it first thing in main, before any thread.
void returnLargeBlocksOnceFreed();

} // namespace Common
