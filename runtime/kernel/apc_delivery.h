#pragma once
// Delivery of the calling thread's queued completion routines at alertable points.

namespace kernel {

// Runs the calling thread's queued completion routines and returns how many ran. Nothing
// queues routines yet, so none run.
unsigned DeliverApcs(const char* import_name);

}  // namespace kernel
