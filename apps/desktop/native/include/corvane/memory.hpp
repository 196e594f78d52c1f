#pragma once

namespace corvane {

// Hands the memory the allocator holds free back to the system. The start-up and a window's page
// going out of sight free much that the allocator would otherwise keep for the program's life.
void release_freed_memory();

// Releases it once after `delay_ms`, on the main thread (which must be running an event loop).
void release_freed_memory_later(int delay_ms);

}  // namespace corvane
