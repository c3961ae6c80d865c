/*
 * Passes start-window requests to the installed handler, copied under the mutex but called outside
 * it, so that a handler may replace itself; without one, a keyed request is only traced.
 */
#include "core/StartForm.h"

#include <mutex>

#include "core/TTrace.h"

namespace {
std::mutex gMutex;
TStartFormHandler gHandler;
}  // namespace

void SetStartFormHandler(TStartFormHandler handler) {
    std::lock_guard<std::mutex> l(gMutex);
    gHandler = std::move(handler);
}

bool ShowStartForm(const char* key, const std::string& arg, int ms) {
    TStartFormHandler h;
    {
        std::lock_guard<std::mutex> l(gMutex);
        h = gHandler;
    }
    if (h) return h(key, arg, ms);
    if (key) TraceLine(0, std::string("Start window: ") + key, arg);
    return false;
}
