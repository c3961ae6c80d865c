// The debug trace file "$trace$.$$$" in the program folder, written when the station runs
// with a "-trace" parameter. Each line is one uninterrupted write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/FilePtr.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TDateTime.h"

class TTrace {
public:
    // Raises when enabled and the file cannot be created.
    TTrace(bool enabled, int level);
    ~TTrace();
    TTrace(const TTrace&) = delete;
    TTrace& operator=(const TTrace&) = delete;

    bool Enabled() const { return fEnabled; }
    int Level() const { return fLevel; }
    const std::string& FileName() const { return fFileName; }
    bool Passes(int category) const { return fEnabled && (fLevel == 0 || fLevel == category); }

    bool WriteLine(int category, std::string_view text, std::string_view extra = {});
    bool WriteTime(int category, std::string_view text, rtl::TDateTime dt);
    template <typename... Args>
    bool WriteFmt(int category, rtl::TFormatString<std::type_identity_t<Args>...> fmt, const Args&... args) {
        if (!Passes(category)) return false;
        std::string text;
        try {
            text = rtl::Format<Args...>(fmt, args...);
        } catch (const std::exception& e) {
            text = std::string(fmt.Text()) + " <" + e.what() + ">";
        }
        return WriteLine(category, text);
    }

    // "yyyy-mm-dd hh:nn:ss.zzz (%15.9f)", or "Error data time format (%15.9f)".
    static std::string DateTimeText(rtl::TDateTime dt);
    // The line as written (header, text, extra, CR LF) for the given moment.
    std::string FormatLine(rtl::TDateTime now, uint32_t ticks, std::string_view text, std::string_view extra) const;

private:
    bool fEnabled;
    int fLevel;
    uint32_t fStartTicks;
    std::string fFileName;
    rtl::TFilePtr fStream;
    std::mutex fLock;
};

// The process's trace. Set by the core's start-up and cleared before it is freed, so a
// line written while (or after) the core shuts down does nothing.
void SetGlobalTrace(std::unique_ptr<TTrace> trace);  // nullptr frees the current one
bool TraceExists();
bool TraceLine(int category, std::string_view text, std::string_view extra = {});
bool TraceTime(int category, std::string_view text, rtl::TDateTime dt);
template <typename... Args>
bool TraceFmt(int category, rtl::TFormatString<std::type_identity_t<Args>...> fmt, const Args&... args);

// Reads the "-trace" parameter: the first argument whose lower-case form begins with
// "-trace"; its characters 7 to 16 are the level (-1 when not a number).
void ParseTraceParameter(const std::vector<std::string>& args, bool& enabled, int& level);

// Internal: runs fn with the live trace under the guard that keeps it alive.
bool WithTrace(const std::function<bool(TTrace&)>& fn);

template <typename... Args>
bool TraceFmt(int category, rtl::TFormatString<std::type_identity_t<Args>...> fmt, const Args&... args) {
    return WithTrace([&](TTrace& t) { return t.WriteFmt<Args...>(category, fmt, args...); });
}
