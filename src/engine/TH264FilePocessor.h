// TH264FilePocessor: the conversion queue. One worker thread post-processes downloaded
// H.264 record files one job at a time: it cleans a file so that it begins at its first
// sequence parameter set, joins the parts of a channel into one file, and converts files
// with the external converter "ffmpeg/ffmpeg" of the program folder, reading its progress
// from the converter's standard error. The formats come from "ffmpeg/ffmpeg.cfg".
//
// gFileConverter, the one queue, is created suspended by the module initialization and
// stopped and joined by its finalization. The download dialog fills the queue, the status
// window (IConvertStatusWindow, made by the user interface) shows it, the Exit command
// stops it.
//
// The converter runs from an argument vector, never through a shell: file names carry
// channel captions. CommandText() is the converter's call written as a command line, for the
// status line and the trace only.
//
// Threads: the queue's fields are shared between the thread and the main thread under
// fQueueSync, a plain mutex held only while fields are read or changed: never over a
// pause, a Synchronize or a window. The thread waits for work on fWake; AddJob, RequestStop
// and Terminate wake it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/ChildProcess.h"
#include "platform/rtl/TThread.h"

// What the queue asks of the conversion status window and the download dialog (the user
// interface implements it; tests fake it). Every call runs on the main thread.
class IConvertStatusWindow {
public:
    virtual ~IConvertStatusWindow() = default;
    // Shows the window (0: modeless at the top right of the main window's monitor while
    // the queue runs); the modal result, 0 when shown modeless.
    virtual int ShowConvertStatus(int Mode) = 0;
    // The queue's refresh: only when the window exists and is visible, or it is to
    // announce the end.
    virtual void SyncRefreshStatus() = 0;
    // Breaks a running download of the download dialog when that dialog is visible.
    virtual void BreakDownload() = 0;
};
void SetConvertStatusWindow(IConvertStatusWindow* Window);
IConvertStatusWindow* ConvertStatusWindow();

// What the status window shows of the queue (UpdateStatusControls).
struct TConvertStatusInfo {
    std::string FileName = "-";
    std::string Queued = "-";
    std::string Done = "-";
    int TotalMax = 0, TotalPos = 0;
    bool TotalVisible = false;
    int FileMax = 0, FilePos = 0;
    bool FileVisible = false;
    std::string StatusLine;
};

// What GetQueueState answers, with its numbers.
enum class TQueueState : int {
    NoQueue = -1,  // there is no queue object
    Running = 0,   // a job is unfinished
    Finished = 1,  // every job finished and the progress complete
    Empty = 255,   // no job queued
};

// The stop of the queue, with its numbers: Running -> Asked (RequestStop, CancelAll) ->
// Stopped (the thread removed the queue's files); ResetQueue goes back to Running.
enum class TStopState : int { Running = 0, Asked = 1, Stopped = 2 };

// Queue states of UpdateStatusControls.
enum class TConvertStatus : int { NotReady = 0, Ready = 1, Running = 2, Finished = 3 };

// One job: a file to convert or to join. Seconds >= 0 sizes the file's progress; -1 opens
// a join into this file, -2 closes it into this file.
struct TConvertJob {
    int32_t Tag = 0;
    std::string File;
    int32_t Format = 0;
    int32_t Seconds = 0;
};

constexpr int32_t kJobMergeOpen = -1;
constexpr int32_t kJobMergeClose = -2;

// The first 00 00 00 01 67 (a start code and a sequence parameter set header) of a file,
// read in blocks of BlockSize bytes with the last 4 bytes of a block carried into the next,
// so a code across two blocks is found. -1 when the file has none or cannot be read.
int64_t FindH264Start(const std::string& File, size_t BlockSize);
// Appends Source from Offset to the end of Target (created when missing) in pieces of
// (source size div 25 + 1) bytes, the last one shorter, calling OnPiece after each piece.
// False when a read or write failed (what was appended stays; the source is untouched).
bool AppendFrom(const std::string& Target, const std::string& Source, int64_t Offset,
                const std::function<void()>& OnPiece);

class TH264FilePocessor : public rtl::TThread {
public:
    static constexpr unsigned kPauseMs = 1000;
    static constexpr int kStartAttempts = 3;
    static constexpr int kDeleteAttempts = 20;
    static constexpr unsigned kStopQuitMs = 10000;   // "q", then SIGTERM
    static constexpr unsigned kStopKillMs = 2000;    // SIGTERM, then SIGKILL

    // Reads the converter and its description file from the program folder's "ffmpeg"
    // folder; created suspended.
    TH264FilePocessor();
    ~TH264FilePocessor() override;

    // --- Formats ---------------------------------------------------------------------------
    bool Ready() const;
    const std::string& ConverterPath() const { return fConverterPath; }
    int GetFormatCount();
    bool GetFormatCaption(int Index, std::string& Text);
    // The format line last parsed.
    bool LoadFormat(int Index);
    std::string FormatExt() const;
    std::string FormatOptions() const;

    // --- Queue -----------------------------------------------------------------------------
    bool AddJob(const std::string& File, int Format, int Seconds);
    bool SetOptions(const std::string& Resolution, bool Sharpen, bool Merge);
    std::string Resolution() const;
    void ResetQueue();
    TQueueState GetQueueState() const;
    void RequestStop(bool Flag);
    bool IsStopped() const;
    TStopState StopState() const;
    // Requests a stop of unfinished jobs and waits for it on the main thread, serving
    // events and breaking a running download, at most 30 s. Returns whether it stopped.
    bool CancelAll(unsigned TimeoutMs = 30000);
    TConvertStatus UpdateStatusControls(TConvertStatusInfo& Info) const;
    std::vector<TConvertJob> Jobs() const;
    int DoneCount() const;
    std::string StatusLine() const;
    void GetProgress(int& Pos, int& Max) const;

    // --- Steps (public for the status window and the tests) --------------------------------
    // Appends Source from its first start code to Target; false when it had none (nothing
    // added) or the copy failed. The source is deleted unless the copy failed.
    bool AppendH264(const std::string& Target, const std::string& Source);
    // The output name and the converter's argument vector for Source in the format last
    // loaded, with the options set; Command is the call written as a command line.
    void BuildCommandLine(const std::string& Source, std::string& Output, std::string& Command,
                          std::vector<std::string>& Argv) const;
    // The option and filter words of the format last loaded, after resolution and sharpening.
    void BuildOptions(std::string& Options, std::string& Filters) const;
    // Reads one piece of converter output (progress lines); Start is the file progress at
    // the converter's start.
    void ParseConverterOutput(const std::string& Text, int Start);
    // Pause between the steps of a job (tests shorten it).
    void SetPauseMs(unsigned Ms) { fPauseMs.store(Ms); }

    static bool ReplaceFile(const std::string& OldName, const std::string& NewName);
    static bool DeleteFileWait(const std::string& File);
    // Splits a text into words at blanks; double quotes group words and are removed.
    static std::vector<std::string> SplitWords(const std::string& Text);

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    struct TFormatLine {
        std::string Ext, Caption, Options;
    };
    static bool ParseFormatLine(const std::string& Line, TFormatLine& F);
    void Localize();
    bool Pause();
    void SyncRefresh();
    // A job's work; false when it could not be done this time (the converter did not start).
    bool RunJob(const TConvertJob& Job, bool Merge, bool& Converted);
    // Starts the converter for Source; the result is 1 converted, 0 failed, -1 not started.
    int Convert(const std::string& Source, int Format);
    bool RunConverter(const std::vector<std::string>& Argv, const std::string& Folder);
    bool WaitConverter(int Start);
    void CloseConverter();
    void StopQueue();

    mutable std::mutex fQueueSync;
    std::condition_variable fWake;
    std::string fConverterPath;
    std::vector<std::string> fFormats;
    bool fLocalized = false;
    int fFormatIndex = -1;
    TFormatLine fFormat;
    std::string fResolution;
    bool fSharpen = false;
    bool fMerge = false;
    std::vector<TConvertJob> fJobs;
    int fProgressPos = 0, fProgressMax = 0;
    int fDone = 0;
    std::atomic<TStopState> fStopState{TStopState::Running};
    std::string fStatusLine;
    std::string fStdErrText;
    std::string fJoinTarget;
    std::string fOutput;  // the running conversion's output
    int fStartFailures = 0;
    uint64_t fGeneration = 0;  // raised by ResetQueue
    std::unique_ptr<os::TChildProcess> fProcess;  // the running converter (thread only)
    std::atomic<unsigned> fPauseMs{kPauseMs};
};

extern TH264FilePocessor* gFileConverter;

// The module: creates the queue (suspended) and, at the end, stops and joins it.
void DlgFileConvertInitialization();
void DlgFileConvertFinalization();
