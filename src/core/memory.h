#pragma once

// How the process's heap gives memory back. A tray program lives all day; what a big item cost
// must not stay resident after it is gone.
namespace OstrelMemory {
// Call once, first thing in main(): blocks of a few hundred kilobytes and more get pages of their
// own, returned to the system when freed (glibc otherwise raises that threshold to the largest
// block freed, up to 32 MB, and keeps every later block of that size in heaps it rarely shrinks),
// and the threads share two heaps rather than one each.
void returnFreedMemory();
} // namespace OstrelMemory
