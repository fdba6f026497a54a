#pragma once

namespace voxendo {

// Hands memory the allocator holds but no longer uses back to the system, after a large
// structure (the settings window's QML) was freed. A no-op where the C library has no way to.
void releaseFreedMemory();

// How long an idle worker thread of a thread pool is kept. Qt's 30 s default means one more
// wake-up half a minute after the work, when a tray utility should be still; starting a thread
// again costs far less than a millisecond.
inline constexpr int idlePoolThreadExpiryMs = 1000;

} // namespace voxendo
