#pragma once
// The engine's main thread: the thread that created the current engine.

namespace tn::engine {

// True on the thread that created the current engine (or before any engine exists, on
// the thread that first asked).
bool IsMainThread();
// Marks the calling thread as the main thread; the engine calls it when it is created.
void SetMainThreadToCurrent();

}  // namespace tn::engine
