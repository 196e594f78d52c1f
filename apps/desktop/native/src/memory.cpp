/*
 * Hands freed heap memory back to the system, either now or after a Qt timer delay.
 */
#include "corvane/memory.hpp"

#include <malloc.h>

#include <QTimer>

namespace corvane {

void release_freed_memory() { ::malloc_trim(0); }

void release_freed_memory_later(int delay_ms) {
  QTimer::singleShot(delay_ms, [] { release_freed_memory(); });
}

}  // namespace corvane
