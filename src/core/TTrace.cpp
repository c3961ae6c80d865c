/*
 * Formats the debug trace lines and writes them to one file behind a process-wide pointer. The
 * free functions take gTraceLock shared, test gTrace and pass the call on; WriteLine then filters
 * by category, builds the whole line and writes it under the object's own fLock. SetGlobalTrace
 * takes gTraceLock exclusively, so no trace is freed while a line is being written through it.
 */
#include "core/TTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <shared_mutex>

#include "core/TSystemTimer.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/SysUtils.h"

namespace {
std::shared_mutex gTraceLock;
std::unique_ptr<TTrace> gTrace;
}  // namespace

TTrace::TTrace(bool enabled, int level) : fEnabled(enabled), fLevel(level), fStartTicks(GetTicks()) {
    fFileName = os::ProgramPath("$trace$.$$$");
    if (fEnabled) {
        // The trace names users, devices and files: only the station's user may read it.
        int fd = ::open(fFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The mode given to open applies only when the file is created; fchmod also narrows a file
        // left over from an earlier run.
        if (fd >= 0 && ::fchmod(fd, 0600) == 0) fStream.reset(::fdopen(fd, "wb"));
        // fdopen takes over the descriptor only when it succeeds, so after a failure it is still
        // ours to close.
        if (!fStream && fd >= 0) ::close(fd);
        if (!fStream) throw rtl::Exception("Cannot create file \"" + fFileName + "\"");
    }
}

TTrace::~TTrace() = default;

std::string TTrace::DateTimeText(rtl::TDateTime dt) {
    rtl::TSystemTime st;
    if (!rtl::TryDecodeDateTime(dt, st))
        return rtl::Format("Error data time format (%15.9f)", dt);
    return rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d (%15.9f)", st.wYear, st.wMonth, st.wDay, st.wHour,
                       st.wMinute, st.wSecond, st.wMilliseconds, dt);
}

std::string TTrace::FormatLine(rtl::TDateTime now, uint32_t ticks, std::string_view text,
                               std::string_view extra) const {
    // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and now 0x10
    // give 32 ms.
    uint32_t ms = ticks - fStartTicks;
    std::string header = rtl::Format("[%s [%.8d ms] I=%2d]", DateTimeText(now), static_cast<int64_t>(ms), fLevel);
    if (extra.empty()) return rtl::Format("%s: %s\r\n", header, text);
    return rtl::Format("%s: %s %s\r\n", header, text, extra);
}

bool TTrace::WriteLine(int category, std::string_view text, std::string_view extra) {
    if (!Passes(category)) return false;
    std::string line = FormatLine(GetNow(), GetTicks(), text, extra);
    std::lock_guard<std::mutex> l(fLock);
    if (fStream) {
        std::fwrite(line.data(), 1, line.size(), fStream.get());
        std::fflush(fStream.get());
    }
    return true;
}

bool TTrace::WriteTime(int category, std::string_view text, rtl::TDateTime dt) {
    if (!Passes(category)) return false;
    return WriteLine(category, text, DateTimeText(dt));
}

void SetGlobalTrace(std::unique_ptr<TTrace> trace) {
    {
        // Waits until every shared holder has left, so a function run by WithTrace must not call
        // this: it would wait for itself.
        std::unique_lock<std::shared_mutex> l(gTraceLock);
        gTrace.swap(trace);
    }
    // The trace replaced is freed here, outside the lock.
}

bool TraceExists() {
    std::shared_lock<std::shared_mutex> l(gTraceLock);
    return gTrace != nullptr;
}

bool WithTrace(const std::function<bool(TTrace&)>& fn) {
    std::shared_lock<std::shared_mutex> l(gTraceLock);
    if (!gTrace) return false;
    return fn(*gTrace);
}

bool TraceLine(int category, std::string_view text, std::string_view extra) {
    std::shared_lock<std::shared_mutex> l(gTraceLock);
    return gTrace && gTrace->WriteLine(category, text, extra);
}

bool TraceTime(int category, std::string_view text, rtl::TDateTime dt) {
    std::shared_lock<std::shared_mutex> l(gTraceLock);
    return gTrace && gTrace->WriteTime(category, text, dt);
}

void ParseTraceParameter(const std::vector<std::string>& args, bool& enabled, int& level) {
    enabled = false;
    level = -1;
    for (const auto& a : args) {
        if (rtl::LowerCase(a).rfind("-trace", 0) == 0) {
            enabled = true;
            std::string digits = a.size() > 6 ? a.substr(6, 10) : std::string();
            int64_t v;
            bool ok = !digits.empty();
            for (char c : digits)
                if (c < '0' || c > '9') ok = false;
            // "-trace5" gives level 5. Plain "-trace", "-traceX" and "-trace9999999999" (above the
            // 32-bit range) give -1. Level 0 lets every category pass.
            level = ok && rtl::TryStrToInt(digits, v) && v <= 0x7FFFFFFF ? static_cast<int>(v) : -1;
            return;
        }
    }
}
