/*
 * Converts recorded H.264 files by running an external ffmpeg on a worker thread, one queued job
 * after another. Callers add jobs and ask for a stop under one mutex, and a condition variable
 * wakes the worker. For each job the worker drops the bytes before the stream start, optionally
 * joins several recordings into one file, runs the converter and turns its error output into
 * progress. Source files are removed after success, and a stop also removes the files of the jobs
 * not yet finished. Status refreshes go to the main thread and must be sent without holding the
 * mutex.
 */
#include "engine/TH264FilePocessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/TInterface.h"
#include "core/TTrace.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"

namespace fs = std::filesystem;

// Does not own the object; gOwnedConverter does, and the finalization clears this pointer first.
TH264FilePocessor* gFileConverter = nullptr;

namespace {

// Atomic because the worker reads it in SyncRefresh while another thread may set or clear it.
std::atomic<IConvertStatusWindow*> gStatusWindow{nullptr};
std::unique_ptr<TH264FilePocessor> gOwnedConverter;

// FindH264Start relies on the length of 5: its loop bound and the four bytes carried between
// blocks must change with it.
const uint8_t kSpsStart[5] = {0x00, 0x00, 0x00, 0x01, 0x67};

// False for an empty name, a missing file, a folder or a file of zero bytes; a link is judged by
// its target.
bool FileNotEmpty(const std::string& f) {
    struct stat st {};
    return !f.empty() && ::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Each pass removes one space of a pair and searches again, so a run of any length ends as a
// single space.
std::string CollapseSpaces(std::string s) {
    size_t p;
    while ((p = s.find("  ")) != std::string::npos) s.erase(p, 1);
    return s;
}

std::string TrimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// A line whose first tab-separated field is "*" holds a translated caption for the format line
// above it. Without a tab the whole line counts as the field.
bool IsLocalizationLine(const std::string& line) {
    size_t t = line.find('\t');
    return TrimBlanks(line.substr(0, t)) == "*";
}

}  // namespace

void SetConvertStatusWindow(IConvertStatusWindow* Window) { gStatusWindow.store(Window); }
IConvertStatusWindow* ConvertStatusWindow() { return gStatusWindow.load(); }

// ---- file helpers ---------------------------------------------------------------------

int64_t FindH264Start(const std::string& File, size_t BlockSize) {
    if (BlockSize < 8) BlockSize = 8;
    int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Four bytes more than a block, so that a full read fits behind the bytes carried over.
    std::vector<uint8_t> buf(BlockSize + 4);
    size_t carried = 0;     // bytes of the previous block kept at the front
    int64_t base = 0;       // file offset of buf[0]
    int64_t found = -1;
    for (;;) {
        ssize_t n = ::read(fd, buf.data() + carried, BlockSize);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both end the search, with -1 as the result.
        if (n <= 0) break;
        const size_t have = carried + static_cast<size_t>(n);
        for (size_t i = 0; i + 5 <= have; ++i)
            if (buf[i] == 0 && std::memcmp(buf.data() + i, kSpsStart, 5) == 0) {
                found = base + static_cast<int64_t>(i);
                break;
            }
        if (found >= 0) break;
        // A pattern may lie across two blocks, so the last four bytes move to the front; a fifth
        // is not needed, as a complete pattern would have been found already. With blocks of 32768
        // the second round has base 32764, and a match at i = 0 is reported as offset 32764.
        const size_t keep = std::min<size_t>(4, have);
        std::memmove(buf.data(), buf.data() + have - keep, keep);
        base += static_cast<int64_t>(have - keep);
        carried = keep;
    }
    ::close(fd);
    return found;
}

bool AppendFrom(const std::string& Target, const std::string& Source, int64_t Offset,
                const std::function<void()>& OnPiece) {
    // The result is true only when every byte from Offset to the source's size at opening was
    // written. After a failure the bytes already appended stay in the target.
    int in = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return false;
    }
    // Not O_APPEND: the kernel's file-to-file copy refuses such a target.
    int out = ::open(Target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // Both ways of copying write at the target's file position, so this one seek makes them append
    // and lets them alternate without a gap.
    if (out < 0 || ::lseek(out, 0, SEEK_END) < 0) {
        if (out >= 0) ::close(out);
        ::close(in);
        return false;
    }
    const int64_t size = static_cast<int64_t>(st.st_size);
    // Gives at most 25 pieces, and so at most 25 progress calls, which is the 25 RunJob adds to
    // the progress maximum. A source of 1000 bytes has pieces of 41: 24 full ones and a last one
    // of 16. The 1 keeps the piece above zero for tiny files.
    const int64_t piece = size / 25 + 1;
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<uint8_t> buf;
    int64_t pos = std::max<int64_t>(0, Offset);
    bool ok = true, kernelCopy = true;
    while (ok && pos < size) {
        int64_t left = std::min(piece, size - pos);
        while (ok && left > 0) {
            ssize_t n = -1;
            // The kernel copies file to file from page boundaries of the source; the part
            // before the first boundary goes through the buffer.
            if (kernelCopy && pos % 4096 == 0) {
                // The kernel advances this copy; pos itself moves on below, in one place for both
                // ways.
                loff_t from = pos;
                n = ::copy_file_range(in, &from, out, nullptr, static_cast<size_t>(std::min<int64_t>(left, 8 << 20)), 0);
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                              errno == EBADF)) {
                    // The file system or kernel cannot do this copy: the same position is tried
                    // again through the buffer, which then serves the rest of the file.
                    kernelCopy = false;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
            } else {
                if (buf.empty()) buf.resize(1 << 20);
                int64_t chunk = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
                // Reads only up to the next boundary, so the kernel copy can take over. From
                // offset 10000 that is 2288 bytes, which leads to 12288.
                if (kernelCopy) chunk = std::min<int64_t>(chunk, 4096 - pos % 4096);
                size_t want = static_cast<size_t>(chunk);
                n = ::pread(in, buf.data(), want, pos);
                if (n < 0 && errno == EINTR) continue;
                if (n > 0) {
                    ssize_t done = 0;
                    // write may take fewer bytes than offered, so the rest is offered again;
                    // otherwise the target would have a hole in its content.
                    while (done < n) {
                        ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
                        if (w < 0 && errno == EINTR) continue;
                        if (w <= 0) {
                            ok = false;
                            break;
                        }
                        done += w;
                    }
                }
            }
            if (n <= 0 || !ok) {
                ok = false;  // a short source or an error: the copy failed
                break;
            }
            pos += n;
            left -= n;
        }
        if (ok && OnPiece) OnPiece();
    }
    ::close(in);
    // A delayed write error can show up only at close. It has to count, because AppendH264 deletes
    // the source after a success.
    if (::close(out) != 0) ok = false;
    return ok;
}

// ---- creation and formats -------------------------------------------------------------

TH264FilePocessor::TH264FilePocessor() : rtl::TThread(true) {
    // The converter path is set only when the program is executable and its configuration holds at
    // least one usable line. Otherwise it stays empty, GetFormatCount answers 0 and AddJob refuses
    // every job.
    const std::string conv = os::ProgramPath("ffmpeg\\ffmpeg");
    const std::string cfg = os::ProgramPath("ffmpeg\\ffmpeg.cfg");
    if (FileNotEmpty(conv) && ::access(conv.c_str(), X_OK) == 0 && FileNotEmpty(cfg)) {
        std::ifstream in(cfg, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            TFormatLine f;
            // The parse is only a test here: the raw line is kept, because Localize still has to
            // tell format lines from caption lines.
            if (ParseFormatLine(line, f)) fFormats.push_back(line);
        }
        if (!fFormats.empty()) fConverterPath = conv;
    }
    ResetQueue();
}

TH264FilePocessor::~TH264FilePocessor() {
    // The thread has to end first, since Execute uses the queue, the mutex and the converter
    // process until it returns.
    TerminateAndWait();
    CloseConverter();
}

// Text after "//" is cut off and empty fields are skipped, so several tabs may align the columns.
// "mp4", two tabs, "Video", a tab and "-an // note" give Ext "mp4", Caption "Video" and Options
// "-an". With fewer than three fields F is left unchanged; fields after the third are ignored.
bool TH264FilePocessor::ParseFormatLine(const std::string& Line, TFormatLine& F) {
    std::string s = Line;
    if (size_t c = s.find("//"); c != std::string::npos) s.erase(c);
    std::vector<std::string> fields;
    size_t p = 0;
    while (p < s.size()) {
        size_t t = s.find('\t', p);
        std::string field = s.substr(p, t == std::string::npos ? std::string::npos : t - p);
        field = TrimBlanks(CollapseSpaces(field));
        if (!field.empty()) fields.push_back(field);
        if (t == std::string::npos) break;
        p = t + 1;
    }
    if (fields.size() < 3) return false;
    F.Ext = fields[0];
    F.Caption = fields[1];
    F.Options = fields[2];
    return true;
}

bool TH264FilePocessor::Ready() const {
    std::lock_guard<std::mutex> l(fQueueSync);
    return !fConverterPath.empty() && !fFormats.empty();
}

void TH264FilePocessor::Localize() {
    // Caller holds fQueueSync.
    const std::string lang = gInterface ? rtl::UpperCase(gInterface->LangCode()) : std::string();
    // Starts at 1 because a caption line needs a format line before it.
    size_t i = 1;
    while (i < fFormats.size()) {
        if (!IsLocalizationLine(fFormats[i])) {
            ++i;
            continue;
        }
        std::string chosen;
        size_t j = i;
        while (j < fFormats.size() && IsLocalizationLine(fFormats[j])) {
            TFormatLine loc;
            // In a caption line the second field is the language code and the third the caption,
            // so they arrive in Caption and Options. If a language occurs twice, the later line
            // wins.
            if (ParseFormatLine(fFormats[j], loc) && !lang.empty() && rtl::UpperCase(loc.Caption) == lang)
                chosen = loc.Options;
            ++j;
        }
        // The whole run of caption lines goes, whether or not one matched, so that the following
        // format moves to index i. With the language DE, "mp4 / Video / -an" followed by "* / DE /
        // Film" becomes the single line "mp4 / Film / -an".
        fFormats.erase(fFormats.begin() + static_cast<std::ptrdiff_t>(i), fFormats.begin() + static_cast<std::ptrdiff_t>(j));
        TFormatLine f;
        if (!chosen.empty() && ParseFormatLine(fFormats[i - 1], f))
            fFormats[i - 1] = f.Ext + "\t" + chosen + "\t" + f.Options;
    }
    fLocalized = true;
    // The erased lines shift the indexes, so a format loaded earlier must be loaded again.
    fFormatIndex = -1;
}

int TH264FilePocessor::GetFormatCount() {
    std::lock_guard<std::mutex> l(fQueueSync);
    if (fConverterPath.empty()) return 0;
    // Happens once, since the caption lines are gone afterwards. AddJob and GetFormatCaption ask
    // for the count before they use an index, so their indexes refer to the shortened list.
    if (!fLocalized) Localize();
    return static_cast<int>(fFormats.size());
}

bool TH264FilePocessor::LoadFormat(int Index) {
    std::lock_guard<std::mutex> l(fQueueSync);
    if (Index < 0 || Index >= static_cast<int>(fFormats.size())) {
        fFormatIndex = -1;
        return false;
    }
    if (Index == fFormatIndex) return true;
    TFormatLine f;
    if (!ParseFormatLine(fFormats[static_cast<size_t>(Index)], f)) {
        fFormatIndex = -1;
        return false;
    }
    fFormat = f;
    fFormatIndex = Index;
    return true;
}

std::string TH264FilePocessor::FormatExt() const {
    std::lock_guard<std::mutex> l(fQueueSync);
    return fFormat.Ext;
}

std::string TH264FilePocessor::FormatOptions() const {
    std::lock_guard<std::mutex> l(fQueueSync);
    return fFormat.Options;
}

bool TH264FilePocessor::GetFormatCaption(int Index, std::string& Text) {
    Text.clear();
    // GetFormatCount and LoadFormat lock the mutex themselves, so it may be taken here only after
    // both have returned.
    if (Index < 0 || Index >= GetFormatCount() || !LoadFormat(Index)) return false;
    std::lock_guard<std::mutex> l(fQueueSync);
    Text = "(" + fFormat.Ext + ") - " + fFormat.Caption;
    return true;
}

// ---- queue ----------------------------------------------------------------------------

bool TH264FilePocessor::AddJob(const std::string& File, int Format, int Seconds) {
    std::string file = File;
    std::erase(file, '\0');
    // Only a job with Seconds of 0 or more must name an existing, non-empty file; a negative value
    // marks a merge step or a job that RunJob skips.
    if (Seconds >= 0 && !FileNotEmpty(file)) return false;
    if (Format < 0 || Format >= GetFormatCount()) return false;
    bool first;
    {
        std::lock_guard<std::mutex> l(fQueueSync);
        fJobs.push_back({0, file, Format, Seconds});
        // Finished jobs stay in the list until ResetQueue, so a job added after a completed run is
        // not the first one.
        first = fJobs.size() == 1;
    }
    TraceLine(0, "TH264FilePocessor.AddJob", rtl::Format("%d#%s#%d#%d", 0, file, Format, Seconds));
    // Runs after the mutex is released, as the window may ask this object for its status.
    if (first)
        if (IConvertStatusWindow* w = ConvertStatusWindow(); w && rtl::IsMainThread()) w->ShowConvertStatus(0);
    Resume();
    fWake.notify_all();
    return true;
}

bool TH264FilePocessor::SetOptions(const std::string& Resolution, bool Sharpen, bool Merge) {
    // Digits and colons are kept, and the rest must have a colon after at least one character and
    // a length of 3 or more. "640:480" passes; "640x480" shrinks to "640480" and is cleared. The
    // other two options are stored in either case.
    std::string r;
    for (char c : Resolution)
        if ((c >= '0' && c <= '9') || c == ':') r += c;
    const size_t colon = r.find(':');
    const bool valid = colon != std::string::npos && colon >= 1 && r.size() >= 3;
    if (!valid) r.clear();
    std::lock_guard<std::mutex> l(fQueueSync);
    fResolution = r;
    fSharpen = Sharpen;
    fMerge = Merge;
    return valid;
}

std::string TH264FilePocessor::Resolution() const {
    std::lock_guard<std::mutex> l(fQueueSync);
    return fResolution;
}

void TH264FilePocessor::ResetQueue() {
    std::lock_guard<std::mutex> l(fQueueSync);
    fJobs.clear();
    fProgressPos = fProgressMax = 0;
    fDone = 0;
    // Also ends an earlier stop: a stopped queue takes no job until this runs.
    fStopState.store(TStopState::Running);
    fStatusLine.clear();
    fStdErrText.clear();
    fJoinTarget.clear();
    fStartFailures = 0;
    // Tells Execute that the job it is running belongs to a queue that no longer exists.
    ++fGeneration;
}

TQueueState TH264FilePocessor::GetQueueState() const {
    std::lock_guard<std::mutex> l(fQueueSync);
    if (fJobs.empty()) return TQueueState::Empty;
    if (fDone >= static_cast<int>(fJobs.size()) && fProgressPos >= fProgressMax) return TQueueState::Finished;
    return TQueueState::Running;
}

void TH264FilePocessor::RequestStop(bool Flag) {
    if (!Flag) return;
    {
        // The state changes under the mutex, so the worker cannot test its wait condition just
        // before the change and then sleep through the wake-up.
        std::lock_guard<std::mutex> l(fQueueSync);
        if (fStopState.load() == TStopState::Stopped) return;
        fStopState.store(TStopState::Asked);
    }
    // The thread handles the stop also when it waits for work.
    Resume();
    fWake.notify_all();
}

bool TH264FilePocessor::IsStopped() const { return fStopState.load() == TStopState::Stopped; }
TStopState TH264FilePocessor::StopState() const { return fStopState.load(); }

bool TH264FilePocessor::CancelAll(unsigned TimeoutMs) {
    {
        std::lock_guard<std::mutex> l(fQueueSync);
        // Holds for an empty queue too: there is nothing to cancel.
        if (fDone >= static_cast<int>(fJobs.size())) return true;
    }
    RequestStop(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!IsStopped() && std::chrono::steady_clock::now() < until) {
        if (IConvertStatusWindow* w = ConvertStatusWindow(); w && rtl::IsMainThread()) w->BreakDownload();
        // The worker may be waiting for the main thread in SyncRefresh. A plain sleep here would
        // hold it up until the timeout, so messages are served between the checks.
        if (rtl::IsMainThread()) {
            rtl::ProcessMessages();
            rtl::SleepServing(10);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return IsStopped();
}

TConvertStatus TH264FilePocessor::UpdateStatusControls(TConvertStatusInfo& Info) const {
    std::lock_guard<std::mutex> l(fQueueSync);
    Info = TConvertStatusInfo{};
    if (fConverterPath.empty() || fFormats.empty()) return TConvertStatus::NotReady;
    const int n = static_cast<int>(fJobs.size());
    if (n == 0) {
        Info.Queued = "0";
        Info.Done = "0";
        return TConvertStatus::Ready;
    }
    Info.Queued = std::to_string(n);
    Info.Done = std::to_string(fDone);
    if (fDone >= n && fProgressPos >= fProgressMax) return TConvertStatus::Finished;
    // Once all jobs are counted but the progress still lags, fDone equals n; the minimum then
    // shows the last job and keeps the index within the list.
    const TConvertJob& j = fJobs[static_cast<size_t>(std::min(fDone, n - 1))];
    Info.FileName = fs::path(j.File).filename().string();
    Info.FileMax = fProgressMax;
    Info.FilePos = std::min(fProgressPos, fProgressMax);
    Info.FileVisible = true;
    Info.TotalMax = n;
    Info.TotalPos = std::min(fDone, n);
    Info.TotalVisible = n > 0;
    Info.StatusLine = fStatusLine;
    return TConvertStatus::Running;
}

std::vector<TConvertJob> TH264FilePocessor::Jobs() const {
    std::lock_guard<std::mutex> l(fQueueSync);
    return fJobs;
}

int TH264FilePocessor::DoneCount() const {
    std::lock_guard<std::mutex> l(fQueueSync);
    return fDone;
}

std::string TH264FilePocessor::StatusLine() const {
    std::lock_guard<std::mutex> l(fQueueSync);
    return fStatusLine;
}

void TH264FilePocessor::GetProgress(int& Pos, int& Max) const {
    std::lock_guard<std::mutex> l(fQueueSync);
    Pos = fProgressPos;
    Max = fProgressMax;
}

// ---- steps ----------------------------------------------------------------------------

bool TH264FilePocessor::ReplaceFile(const std::string& OldName, const std::string& NewName) {
    // Equal names must be refused before the next step, which deletes NewName and would delete the
    // file itself.
    if (!rtl::FileExists(OldName) || NewName.empty() || NewName == OldName) return false;
    DeleteFileWait(NewName);
    return ::rename(OldName.c_str(), NewName.c_str()) == 0;
}

bool TH264FilePocessor::DeleteFileWait(const std::string& File) {
    std::error_code ec;
    // Looks at the link and not its target, so a link that points nowhere is found and removed as
    // well.
    if (File.empty() || !fs::exists(fs::symlink_status(File, ec))) return false;
    for (int k = 0; k < kDeleteAttempts; ++k) {
        fs::remove(File, ec);
        if (!fs::exists(fs::symlink_status(File, ec))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::vector<std::string> TH264FilePocessor::SplitWords(const std::string& Text) {
    // The flag any tells an empty quoted word, which is kept, from repeated spaces, which give no
    // word. Quotes only group: -vf "scale=640:480,unsharp=3:3" becomes two words without quotes,
    // as no shell will strip them later.
    std::vector<std::string> words;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : Text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) words.push_back(cur);
    return words;
}

bool TH264FilePocessor::AppendH264(const std::string& Target, const std::string& Source) {
    if (!rtl::FileExists(Source)) return false;
    const int64_t start = FindH264Start(Source, 32768);
    if (start < 0) {
        // A source without a stream start is deleted here. RunJob therefore checks a single file
        // for one before it renames it.
        DeleteFileWait(Source);
        return false;
    }
    const bool ok = AppendFrom(Target, Source, start, [this] {
        {
            std::lock_guard<std::mutex> l(fQueueSync);
            ++fProgressPos;
            // Keeps the maximum above the position, 26 giving 27, so that the job does not look
            // finished while it still runs.
            if (fProgressPos > fProgressMax) fProgressMax = fProgressPos + 1;
        }
        // Called after the lock is released: the refresh runs on the main thread, where the status
        // methods take the same mutex.
        SyncRefresh();
    });
    if (ok) DeleteFileWait(Source);
    return ok;
}

void TH264FilePocessor::BuildOptions(std::string& Options, std::string& Filters) const {
    std::lock_guard<std::mutex> l(fQueueSync);
    Options = fFormat.Options;
    Filters.clear();
    // Moves the scale filter out of the options, so that it can be replaced or extended. "-c:v
    // mpeg4 -vf scale=640:480 -an" splits into the filter "-vf scale=640:480" and the options
    // "-c:v mpeg4 -an".
    if (size_t p = Options.find("-vf scale="); p != std::string::npos) {
        size_t i = p;
        while (i < Options.size()) {
            Filters += Options[i++];
            // The prefix "-vf scale=" is 10 characters long and has a space inside, so only a
            // space after more than 10 copied characters ends the filter.
            if (i < Options.size() && Options[i] == ' ' && Filters.size() > 10) break;
        }
        Options.erase(p, i - p);
    }
    Options = TrimBlanks(CollapseSpaces(Options));
    // "0:0" stands for the original size: no scaling at all, not even the format's own.
    if (fResolution == "0:0") {
        Filters.clear();
    } else if (fResolution.size() > 3) {
        size_t eq = Filters.find('=');
        if (eq == std::string::npos) Filters = "-vf scale=" + fResolution;
        else Filters = Filters.substr(0, eq + 1) + fResolution;
    }
    // Both filters must share one "-vf", since ffmpeg does not add up repeated ones. "-vf
    // scale=640:480" becomes -vf "scale=640:480,unsharp=3:3:1.2:3:3:-0.7", and SplitWords later
    // makes a single argument of the quoted part.
    if (fSharpen) {
        size_t q = Filters.find("scale=");
        if (q == std::string::npos) {
            Filters = "-vf unsharp=3:3:1.2:3:3:-0.7";
        } else {
            Filters.insert(q, "\"");
            size_t sp = Filters.find(' ', q + 1);
            if (sp == std::string::npos) {
                // The filter ends the text, so a space is added to give the insertion below its
                // place.
                Filters += ' ';
                sp = Filters.size() - 1;
            }
            Filters.insert(sp, ",unsharp=3:3:1.2:3:3:-0.7\"");
        }
    }
}

void TH264FilePocessor::BuildCommandLine(const std::string& Source, std::string& Output, std::string& Command,
                                         std::vector<std::string>& Argv) const {
    const std::string ext = FormatExt();
    // Only the file's own final extension is replaced: a folder name or an earlier part of
    // the name that holds the same letters stays as it is.
    const fs::path src(Source);
    const std::string name = src.filename().string();
    const size_t dot = name.rfind('.');
    // A dot at the very start belongs to the name: ".h264" counts as a name without an extension.
    const bool hasExt = dot != std::string::npos && dot > 0;
    // Cuts the extension's length off the full path, so "rec.1/cam.2.h264" keeps everything up to
    // "cam.2".
    const std::string stem = hasExt ? Source.substr(0, Source.size() - (name.size() - dot)) : Source;
    Output = stem + "." + ext;
    // The converter must not write over its own input: "a.mp4" converted to mp4 goes to "a-1.mp4".
    if (Output == Source) Output = stem + "-1." + ext;
    std::string options, filters;
    BuildOptions(options, filters);
    const std::string conv = fConverterPath;
    // This text is only for the trace and the status line; the process is started from Argv, where
    // a path with spaces is one argument and needs no quotes.
    Command = "/C \"title Convert: " + Source + "&&\"" + conv + "\" -y -i \"" + Source + "\" " + options + " " +
              filters + " -r 25 \"" + Output + "\"\"";
    // "-y" makes ffmpeg overwrite an existing output instead of asking, a question nobody would
    // answer here.
    Argv = {conv, "-y", "-i", Source};
    for (auto& w : SplitWords(options)) Argv.push_back(w);
    for (auto& w : SplitWords(filters)) Argv.push_back(w);
    Argv.insert(Argv.end(), {"-r", "25", Output});
}

void TH264FilePocessor::ParseConverterOutput(const std::string& Text, int Start) {
    std::lock_guard<std::mutex> l(fQueueSync);
    // A read may end in the middle of a line; the unfinished rest stays in fStdErrText until later
    // output completes it.
    fStdErrText += Text;
    // ffmpeg rewrites its progress line with a carriage return, so that has to end a line too.
    std::replace(fStdErrText.begin(), fStdErrText.end(), '\r', '\n');
    size_t p;
    while ((p = fStdErrText.find("\n\n")) != std::string::npos) fStdErrText.erase(p, 1);
    while ((p = fStdErrText.find('\n')) != std::string::npos) {
        std::string line = fStdErrText.substr(0, p);
        fStdErrText.erase(0, p + 1);
        if (line.find("kbits/s") == std::string::npos) continue;
        line = CollapseSpaces(line);
        const size_t t = line.find("time=");
        if (t == std::string::npos) continue;
        // Reads exactly two digits at a fixed distance from "time=". For "time=00:01:05.20" the
        // offsets 5, 8 and 11 give 0, 1 and 5, and with Start 25 the position becomes 25 + 65 =
        // 90.
        auto two = [&](size_t at, int& v) {
            uint64_t n = 0;
            if (rtl::ScanDigits(line, at, 2, n) != 2) return false;
            v = static_cast<int>(n);
            return true;
        };
        int h = 0, m = 0, s = 0;
        // "time=N/A" (or a negative time) carries no position: the line changes nothing.
        if (!two(t + 5, h) || !two(t + 8, m) || !two(t + 11, s)) continue;
        fProgressPos = Start + 3600 * h + 60 * m + s;
        // As in AppendH264, the maximum stays above the position while the converter runs; a
        // recording longer than announced stretches the bar.
        if (fProgressMax < fProgressPos) fProgressMax = fProgressPos + 1;
        std::string shown = line;
        if (size_t b = shown.find(" bitr"); b != std::string::npos) shown.replace(b, 5, "\rbitr");
        fStatusLine = shown;
    }
}

bool TH264FilePocessor::RunConverter(const std::vector<std::string>& Argv, const std::string& Folder) {
    CloseConverter();
    auto p = std::make_unique<os::TChildProcess>();
    os::TChildStart how;
    // Standard input carries the "q" that ends the converter, standard error its progress lines.
    how.PipeStdIn = true;
    how.PipeStdErr = true;
    how.Folder = Folder;
    if (!p->Start(Argv, how)) return false;
    // Set only after a successful start, so a failed start leaves no new process to wait for.
    fProcess = std::move(p);
    return true;
}

void TH264FilePocessor::CloseConverter() {
    // Asks a running converter to quit before terminating it. The object itself is kept, because
    // Convert reads its exit status afterwards.
    if (fProcess) {
        if (fProcess->Running()) {
            fProcess->WriteStdIn("q", 1);
            fProcess->Terminate(kStopKillMs);
        }
        fProcess->ClosePipes();
    }
    std::lock_guard<std::mutex> l(fQueueSync);
    // Closing completes the progress, which is why Convert notes its starting position beforehand.
    fProgressPos = fProgressMax;
}

bool TH264FilePocessor::WaitConverter(int Start) {
    bool refresh = true;
    bool stopping = false;
    auto stopSince = std::chrono::steady_clock::now();
    char buf[255];
    // Ends when the converter exits or the thread is terminated. A stop request alone does not
    // leave the loop; it only drives the converter towards its end.
    while (!Terminated() && fProcess && fProcess->Running()) {
        if (refresh) {
            SyncRefresh();
            refresh = false;
        }
        if (fStopState.load() == TStopState::Asked) {
            // The converter ends itself on "q"; one that does not gets SIGTERM, then SIGKILL.
            if (!stopping) {
                stopping = true;
                stopSince = std::chrono::steady_clock::now();
            }
            fProcess->WriteStdIn("q", 1);
            if (std::chrono::steady_clock::now() - stopSince > std::chrono::milliseconds(kStopQuitMs))
                fProcess->Terminate(kStopKillMs);
        }
        long n = fProcess->ReadStdErr(buf, 254, 200);
        if (n > 0) {
            int before, after, max;
            GetProgress(before, max);
            ParseConverterOutput(std::string(buf, static_cast<size_t>(n)), Start);
            GetProgress(after, max);
            // The window is refreshed only when the position has moved, not for each piece of
            // output.
            if (after != before) refresh = true;
        } else if (n == 0) {
            // Without this pause the loop would spin until the process is gone.
            SleepUnlessTerminated(20);  // standard error closed: the converter is ending
        }
    }
    {
        std::lock_guard<std::mutex> l(fQueueSync);
        fStatusLine.clear();
    }
    return !Terminated() && fStopState.load() != TStopState::Asked;
}

int TH264FilePocessor::Convert(const std::string& Source, int Format) {
    // The result is 1 for a finished conversion, 0 for a failed one and -1 when the converter did
    // not start. RunJob passes only -1 on as a reason to try again.
    if (!LoadFormat(Format)) return 0;
    std::string output, command;
    std::vector<std::string> argv;
    BuildCommandLine(Source, output, command, argv);
    TraceLine(0, "TH264FilePocessor.Convert", command);
    int start;
    {
        std::lock_guard<std::mutex> l(fQueueSync);
        // Published before the start, so that StopQueue can delete a partial output.
        fOutput = output;
        fStatusLine = command;
        // Must be read before RunConverter, which calls CloseConverter and so moves the position
        // to the maximum.
        start = fProgressPos;
    }
    const std::string folder = fs::path(Source).parent_path().string();
    if (!RunConverter(argv, folder)) {
        CloseConverter();
        std::lock_guard<std::mutex> l(fQueueSync);
        fOutput.clear();
        return -1;
    }
    const bool waited = WaitConverter(start);
    CloseConverter();
    // Read after the process was closed and before the object is released.
    const int exitStatus = fProcess ? fProcess->ExitStatus() : -1;
    fProcess.reset();
    // A conversion counts only when the converter ended by itself with status 0 and left an
    // output; otherwise the source stays and a partial output goes.
    const bool ok = waited && exitStatus == 0 && FileNotEmpty(output);
    // After a stop request no failure is reported, and the output is left to StopQueue.
    if (!ok && fStopState.load() != TStopState::Asked) {
        DeleteFileWait(output);
        std::string text = gInterface ? gInterface->ReadMessageTextDef("DlgRecFileConv_Failed",
                                                                      "Conversion failed (%s): %s is kept")
                                      : std::string("Conversion failed (%s): %s is kept");
        std::string line;
        // The message may come from the interface texts and not fit its arguments; the plain text
        // is then shown instead of losing the message.
        try {
            line = rtl::Format(rtl::RuntimeFormat(text), std::to_string(exitStatus), fs::path(Source).filename().string());
        } catch (...) {
            line = text;
        }
        TraceLine(0, "TH264FilePocessor.Convert", line);
        std::lock_guard<std::mutex> l(fQueueSync);
        fStatusLine = line;
    }
    {
        std::lock_guard<std::mutex> l(fQueueSync);
        // During a stop the name stays set, since StopQueue takes the file to delete from it.
        if (fStopState.load() != TStopState::Asked) fOutput.clear();
    }
    return ok ? 1 : 0;
}

bool TH264FilePocessor::Pause() {
    // The wait releases the mutex, so callers must not hold it. A new job's wake-up does not
    // shorten the pause; only a stop or the thread's end does.
    std::unique_lock<std::mutex> l(fQueueSync);
    fWake.wait_for(l, std::chrono::milliseconds(fPauseMs.load()),
                   [this] { return Terminated() || fStopState.load() == TStopState::Asked; });
    return !Terminated() && fStopState.load() != TStopState::Asked;
}

void TH264FilePocessor::SyncRefresh() {
    // Without a window the trip to the main thread is saved. The window is looked up again there,
    // because it may have been withdrawn in the meantime.
    if (!ConvertStatusWindow()) return;
    Synchronize([] {
        if (IConvertStatusWindow* w = ConvertStatusWindow()) w->SyncRefreshStatus();
    });
}

bool TH264FilePocessor::RunJob(const TConvertJob& Job, bool Merge, bool& Converted) {
    // Answers false only when the converter did not start, which makes Execute repeat the job;
    // each other outcome, failed ones included, ends it. A merge is a sequence: an opening job
    // names the join, the recordings are appended to it, and a closing job renames and converts
    // it.
    Converted = false;
    if (Merge) {
        if (Job.Seconds == kJobMergeOpen) {
            {
                std::lock_guard<std::mutex> l(fQueueSync);
                fProgressMax = 1;
                fProgressPos = 0;
                fJoinTarget = Job.File;
            }
            // Recordings are added at the end of the target, so an older file of that name would
            // become part of the join.
            DeleteFileWait(Job.File);
            Pause();
            return true;
        }
        std::string target;
        {
            std::lock_guard<std::mutex> l(fQueueSync);
            target = fJoinTarget;
        }
        if (Job.Seconds >= 0 && !target.empty()) {
            {
                std::lock_guard<std::mutex> l(fQueueSync);
                // Makes room for the copy, up to 25 steps, and for the recording's share of the
                // later conversion.
                fProgressMax += Job.Seconds + 25;
            }
            Pause();
            AppendH264(target, Job.File);
            Pause();
            return true;
        }
        if (Job.Seconds == kJobMergeClose) {
            // A retry after a converter that did not start finds the join already renamed.
            if (!target.empty() && rtl::FileExists(target)) ReplaceFile(target, Job.File);
            {
                std::lock_guard<std::mutex> l(fQueueSync);
                // From here the join bears the closing job's own file name.
                fJoinTarget.clear();
            }
            Pause();
            // Nothing was joined, so there is nothing to convert and the job is over.
            if (!FileNotEmpty(Job.File)) return true;
            const int r = Convert(Job.File, Job.Format);
            if (r < 0) return false;
            if (r > 0) {
                Converted = true;
                DeleteFileWait(Job.File);
            }
            return true;
        }
        if (Job.Seconds < 0) return true;
    }
    // With merging off, the opening and closing jobs are passed over. A recording comes this far
    // also with merging on, if no join is open, and is then converted alone.
    if (Job.Seconds < 0) return true;
    {
        std::lock_guard<std::mutex> l(fQueueSync);
        // A recording of 60 seconds gets a maximum of 85: after 25 copy steps, a converter time of
        // 30 seconds shows as 55.
        fProgressMax = Job.Seconds + 25;
        fProgressPos = 0;
    }
    Pause();
    // A file without a sequence parameter set stays as it is, unconverted.
    if (FindH264Start(Job.File, 32768) < 0) {
        std::string text = gInterface ? gInterface->ReadMessageTextDef("DlgRecFileConv_NoStream",
                                                                      "No H.264 stream start in %s: kept unconverted")
                                      : std::string("No H.264 stream start in %s: kept unconverted");
        std::string line;
        try {
            line = rtl::Format(rtl::RuntimeFormat(text), fs::path(Job.File).filename().string());
        } catch (...) {
            line = text;
        }
        TraceLine(0, "TH264FilePocessor.Execute", line);
        std::lock_guard<std::mutex> l(fQueueSync);
        fStatusLine = line;
        return true;
    }
    // The original waits under the name with "~" while a copy that begins at the stream start
    // takes its place. The converter thus reads a file without leading foreign bytes.
    const std::string tilde = rtl::Format("%s~", Job.File);
    if (!ReplaceFile(Job.File, tilde)) return true;
    Pause();
    if (!AppendH264(Job.File, tilde)) {
        // The cleaned copy failed: the original goes back under its own name.
        if (rtl::FileExists(tilde)) ReplaceFile(tilde, Job.File);
        return true;
    }
    Pause();
    // With 0 seconds the file is only cut to its stream start and not converted.
    if (Job.Seconds >= 1) {
        const int r = Convert(Job.File, Job.Format);
        // Running the job again after this is possible: the file has its own name and now begins
        // with the stream.
        if (r < 0) return false;
        if (r > 0) {
            Converted = true;
            // The recording goes only after its conversion has succeeded.
            DeleteFileWait(Job.File);
        }
    }
    return true;
}

void TH264FilePocessor::StopQueue() {
    // The names are gathered under the mutex but deleted after it is released, because
    // DeleteFileWait can sleep between its attempts.
    std::vector<std::string> gone;
    {
        std::lock_guard<std::mutex> l(fQueueSync);
        if (!fOutput.empty()) gone.push_back(fOutput);
        if (!fJoinTarget.empty()) gone.push_back(fJoinTarget);
        // Covers the current job and those still waiting, with their "~" files; the files of jobs
        // already counted are left alone.
        for (size_t k = static_cast<size_t>(std::max(0, fDone)); k < fJobs.size(); ++k) {
            gone.push_back(fJobs[k].File);
            gone.push_back(fJobs[k].File + "~");
        }
        fOutput.clear();
    }
    for (const auto& f : gone) DeleteFileWait(f);
    ResetQueue();
    // Has to follow ResetQueue, which sets the state to Running. CancelAll waits for this value,
    // so the files have been dealt with when it returns true.
    fStopState.store(TStopState::Stopped);
    TraceLine(0, "TH264FilePocessor.Execute", "stopped");
}

// Taking and releasing the mutex makes sure the worker is either before its test of the wait
// condition or already asleep; otherwise the wake-up could fall between the two and be lost.
void TH264FilePocessor::TerminatedSet() {
    { std::lock_guard<std::mutex> l(fQueueSync); }
    fWake.notify_all();
}

// Waits for a job, runs it without the mutex and then counts it. The stop state is looked at
// before and after the job, so StopQueue runs on this thread and not while a job uses the files.
void TH264FilePocessor::Execute() {
    while (!Terminated()) {
        TConvertJob job;
        bool merge = false;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> l(fQueueSync);
            fWake.wait(l, [this] {
                return Terminated() || fStopState.load() == TStopState::Asked ||
                       (fStopState.load() == TStopState::Running && fDone < static_cast<int>(fJobs.size()));
            });
            if (Terminated()) break;
            if (fStopState.load() != TStopState::Asked) {
                // A copy, since ResetQueue may clear the list while the job runs.
                job = fJobs[static_cast<size_t>(fDone)];
                merge = fMerge;
                generation = fGeneration;
            }
        }
        if (fStopState.load() == TStopState::Asked) {
            StopQueue();
            SyncRefresh();
            continue;
        }
        bool converted = false;
        bool done = true;
        try {
            done = RunJob(job, merge, converted);
        } catch (const std::exception& e) {
            // done is still true here, so a job that throws is counted and not repeated.
            TraceLine(0, "TH264FilePocessor.Execute", e.what());
        }
        if (Terminated()) break;
        if (fStopState.load() == TStopState::Asked) {
            StopQueue();
            SyncRefresh();
            continue;
        }
        bool finished;
        {
            std::lock_guard<std::mutex> l(fQueueSync);
            // Counting the old job now would skip the first job of the new queue.
            if (generation != fGeneration) {
                finished = true;  // the queue was reset meanwhile: the job is no longer counted
            } else if (!done && ++fStartFailures < kStartAttempts) {
                finished = false;
            } else {
                // The attempts are used up: the job is counted as done so that the queue can go
                // on, and its file stays.
                if (!done) fStatusLine = "The converter does not start: " + job.File + " is kept";
                fStartFailures = 0;
                ++fDone;
                fProgressPos = fProgressMax;
                finished = true;
            }
        }
        // Leaves some time before the next attempt to start the converter.
        if (!finished) Pause();
        SyncRefresh();
    }
}

// ---- module ---------------------------------------------------------------------------

void DlgFileConvertInitialization() {
    gOwnedConverter = std::make_unique<TH264FilePocessor>();
    gFileConverter = gOwnedConverter.get();
}

void DlgFileConvertFinalization() {
    // Cleared before the object goes, so that nobody finds it through the pointer while its
    // destructor waits for the thread.
    gFileConverter = nullptr;
    gOwnedConverter.reset();
}
