// The main thread: where the Qt event loop and every widget live. Other threads hand it
// work with Synchronize (run and wait) or Queue (post and go on).
#pragma once

#include <functional>

namespace rtl {

// Records the calling thread as the main thread (called once at start and by test mains).
void InitMainThread();
bool IsMainThread();

// Runs `work` on the main thread and waits for it. On the main thread it runs at once.
// Returns false without running it when the main loop has ended or no application exists,
// so no thread can hang on a closed main thread.
bool Synchronize(const std::function<void()>& work);

// Posts `work` to the main thread without waiting; dropped when the loop has ended.
void Queue(std::function<void()> work);

// Runs the Synchronize requests waiting for the main thread (main thread only).
void CheckSynchronize();

// Processes pending events and Synchronize requests once; a nested call returns at once.
void ProcessMessages();

// Sleeps on the main thread in short steps while serving Synchronize requests.
void SleepServing(unsigned ms);

// Marks the main loop as ended: waiting Synchronize calls return false, new ones refuse.
void MainLoopEnded();
bool HasMainLoopEnded();
// Test support: lets a test run the main side again after MainLoopEnded.
void ResetMainLoopState();

}  // namespace rtl
