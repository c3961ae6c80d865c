// The start window as the station's code sees it: a message by key with one argument and an
// optional wait; a call without a key closes it. The user interface installs the window.
#pragma once

#include <functional>
#include <string>

constexpr int INFINITE = -1;

using TStartFormHandler = std::function<bool(const char* key, const std::string& arg, int ms)>;
void SetStartFormHandler(TStartFormHandler handler);

// Shows the message of `key` (nullptr: hides and frees the window). Returns true only on the
// first call, and only when no other instance of the station runs.
bool ShowStartForm(const char* key, const std::string& arg = std::string(), int ms = 0);
