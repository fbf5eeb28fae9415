// Tuning of the C library's allocator for a process that runs one batch of
// work and exits.
#pragma once

namespace murdal::allocator {

// Keeps freed memory in the process instead of handing it back to the kernel
// and asking for it again page by page: a check builds and drops many large
// buffers (records, findings, report text), and every fresh page costs a fault.
// Not for long-running servers, whose memory would then stay at its peak.
void tune_for_batch_run();

}  // namespace murdal::allocator
