#pragma once
// Background threads (file workers, the durable-write lane) yield to the frames.
//
//   void Worker::Run() { tn::engine::RunAsBackgroundThread(); ... }

namespace tn::engine {

// Makes the calling thread a batch thread where the system has them (Linux): a thread the
// main thread wakes with a post would otherwise take the main thread's core at once, and
// on a busy device the frame then waits a whole scheduler slice (3-15 ms) to get it back.
// Batch threads never preempt on wake-up and get the same share of an otherwise idle core.
void RunAsBackgroundThread();

}  // namespace tn::engine
