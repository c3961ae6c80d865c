// The numbered messages of the channel, ring, board, archive-disk and database layers, and
// their error dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The table's text for a code (the default text for an unknown code).
std::string HardwareMessageText(uint32_t code);
// The framed message text: detail inserted at "%s" or on its own line, each CR preceded by
// six blanks.
std::string HardwareErrorText(uint32_t code, std::string_view detail);

// The error dialog ("Ошибка", one OK button). On the main thread it is modal; from any
// other thread the text is handed to the main thread without blocking the caller, and a
// text identical to one still waiting to be shown is shown once.
void ShowHardwareError(uint32_t code, std::string_view detail);

// Shows one error box modally (main thread). Installed by the user interface; without one
// the text goes to the trace.
using THardwareErrorDialog = std::function<void(const std::string& caption, const std::string& text)>;
void SetHardwareErrorDialog(THardwareErrorDialog dialog);
// Number of texts posted from other threads and not shown yet (for tests).
size_t PendingHardwareErrors();
