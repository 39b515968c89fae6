#pragma once
// Stand-ins for the operating-system services the core calls: the both-Control-keys
// test (user abort), the high-resolution counter, the beep and the usable size of a
// heap block. Tests and the host stand-in steer them through the Set... functions.
#include <cstddef>
#include <cstdint>

// True while both the left and the right Control key are held.
// Default: never held. Thread-safe.
bool PlatformBothCtrlKeysDown();

// Key state for tests and the host stand-in: the keys read as held from the
// (polls+1)-th call on (polls = 0: held at once); a negative value means never held.
void PlatformSetCtrlKeysHeldAfter(int64_t polls);
// Number of key tests made since the last PlatformSetCtrlKeysHeldAfter.
int64_t PlatformCtrlKeyPolls();

// High-resolution counter: frequency in counts per second and the current count.
// Both return false when no counter is available. Default clock: steady clock in ns.
bool PlatformQueryPerformanceFrequency(int64_t* frequency);
bool PlatformQueryPerformanceCounter(int64_t* count);

// Fake clock for tests: frequency 0 makes the counter unavailable; null restores
// the steady clock. The function is called for every counter reading.
typedef int64_t (*PlatformClockFunc)();
void PlatformSetClock(PlatformClockFunc counter, int64_t frequency);

// The system beep: makes no sound here; calls are counted.
void PlatformBeep(uint32_t frequencyHz, uint32_t durationMs);
int64_t PlatformBeepCount();

// Usable size of a heap block from malloc/realloc/calloc; 0 for null.
size_t PlatformUsableSize(void* block);

// Asks for large pages under the whole 2 MB stretches of a heap block of `bytes`
// bytes (a hint; no effect where the system has none): a fresh block then faults
// in a large page at a time, far faster than 4 KB pages.
void PlatformAdviseLargePages(void* block, size_t bytes);

// Gives the whole pages inside [block, block + bytes) back to the system (no
// effect where unsupported); they read as zeros afterwards. For a heap block
// about to be freed: the threads can drop its pages side by side instead of the
// freeing thread alone, while the others wait.
void PlatformReleasePages(void* block, size_t bytes);

// Bytes of physical memory of the machine; 0 when unknown.
int64_t PlatformPhysicalMemory();

// Fault injection for tests: the (n+1)-th allocation of the core's allocation
// helpers from now on fails, and every one after it succeeds again (n < 0: none
// fails, the default). PlatformAllocFails is the helpers' test.
void PlatformSetAllocFailAfter(int64_t n);
bool PlatformAllocFails();
// Allocations left before the injected failure; negative once it happened or when none is set.
int64_t PlatformAllocFailAfter();
