/*
 * Runs a set of decoding ports, each fed either from a named source or from a FIFO that the caller
 * fills. A port goes from idle to opened with OpenStream, gets its decoder thread with Play, takes
 * data through InputData, and is brought down by Stop and CloseStream. The port lock guards input
 * and output settings and the thread lock guards the decoder thread pointer; where both are held,
 * the thread lock is taken first. FFmpeg's network and log setup is shared by the whole process
 * and follows the number of living instances.
 */
#include "channels/mh264.h"

#include <QGuiApplication>
#include <QScreen>

#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "channels/mh264_decoder.h"
#include "core/TTrace.h"
#include "platform/rtl/Format.h"

TPlayH264* gPlayH264 = nullptr;

namespace {
// Guards the instance count together with the FFmpeg setup and teardown that depend on it, so that
// one instance cannot tear down what another is just setting up.
std::mutex gInstanceLock;
int gInstances = 0;
std::atomic<int> gStreamNumber{0};
constexpr int kTraceDecoder = 20;

// FFmpeg's messages go to the trace instead of the console.
void LogToTrace(void* avcl, int level, const char* fmt, va_list vl) {
    // FFmpeg's level numbers grow with detail, so this drops verbose and debug messages.
    if (level > AV_LOG_INFO) return;
    char line[1024];
    int prefix = 1;
    // Longer messages are cut to the buffer. The prefix flag is set anew for each message, so each
    // one names its FFmpeg context if it has one.
    av_log_format_line2(avcl, level, fmt, vl, line, sizeof(line), &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) TraceLine(kTraceDecoder, "FFmpeg: " + text);
}

using Lock = std::lock_guard<TCriticalSection>;
}  // namespace

TPlayH264::TPlayH264(void* /*owner*/)
    : fPorts(std::make_unique<TAllPortsData>()), fRender(std::make_unique<TRender>()) {
    {
        std::lock_guard<std::mutex> l(gInstanceLock);
        if (gInstances == 0) {
            avformat_network_init();
            av_log_set_callback(&LogToTrace);
        }
        ++gInstances;
    }
    // Without a GUI application the cast gives null and the screen size keeps its initial values.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = app->primaryScreen()) {
            fScreenWidth = s->size().width();
            fScreenHeight = s->size().height();
        }
    fRenderPos = -1;
    fRenderTimer = std::make_unique<THiResTimer>();
    // The callback uses this object, so the timer is enabled last, once the ports and the renderer
    // exist.
    fRenderTimer->SetOnTimer([this](void* sender) { OnRenderTimer(sender); });
    fRenderTimer->SetIntervalMS(83);
    fRenderTimer->SetResolutionMS(1);
    fRenderTimer->SetTimerEnabled(true);
}

TPlayH264::~TPlayH264() {
    // The timer goes first, because its callback reads both the renderer and the ports.
    fRenderTimer->SetOnTimer(nullptr);
    fRenderTimer.reset();
    // A client should have stopped its ports; any still running is stopped and joined here.
    for (int i = 0; i < TPortData::kPortCount; ++i)
        if (fPorts->GetPortState(i) >= port_state::kWaiting) Stop(i);
    fPorts.reset();
    std::lock_guard<std::mutex> l(gInstanceLock);
    if (--gInstances == 0) {
        av_log_set_callback(&av_log_default_callback);
        avformat_network_deinit();
    }
}

int TPlayH264::InstanceCount() {
    std::lock_guard<std::mutex> l(gInstanceLock);
    return gInstances;
}

// The render target's size counts if there is one, otherwise the size of the primary screen.
void TPlayH264::OutputSize(int& width, int& height) const {
    if (fRender->Target()) GetOutputSize(fRender->Target(), width, height);
    else {
        width = fScreenWidth;
        height = fScreenHeight;
    }
}

// A fifoSize of 0 or less opens a named source; a larger one builds an FFmpeg input that reads
// from a FIFO of that size. The result is the port's state, and the reason for a failure is left
// in the port's error.
uint8_t TPlayH264::OpenStream(int32_t port, const std::string& name, int32_t fifoSize) {
    TPortPtr p = fPorts->GetPort(port);
    if (!p) return fPorts->GetPortState(port);
    uint8_t state = p->GetPortStateValue();
    // An open or running port is left as it is. The caller gets its present state, with error 1
    // set on the port.
    if (state != port_state::kIdle) {
        p->SetPortError(1);
        return state;
    }
    {
        Lock l(p->fPortLock);
        p->SetPortError(0);
        p->FreeInput();  // leftovers of an earlier open
        if (fifoSize <= 0) {
            std::error_code ec;
            bool known = name.rfind("@", 0) == 0 || name.rfind("dshow:", 0) == 0 || name.rfind("http:", 0) == 0 ||
                         name.rfind("https:", 0) == 0;
            // Names with one of the prefixes above are taken unchecked. Anything else must be a
            // file that can be opened for reading, or the port gets error 9.
            if (!known && !name.empty()) {
                FILE* f = std::fopen(name.c_str(), "rb");
                if (f) {
                    known = true;
                    std::fclose(f);
                }
            }
            if (known) p->fInputName = name + std::string(1, '\0');
            else p->SetPortError(9);
        } else {
            p->fFormatCtx.reset(avformat_alloc_context());
            if (p->fFormatCtx) {
                p->fFifo = std::make_unique<TFIFOBuffer>(fifoSize, p->fFormatCtx->probesize);
                p->fFifoRaw = p->fFifo.get();
                ffmpeg::TBufferPtr transfer = p->fFifo->TakeTransferArea();
                if (transfer) {
                    // The callbacks receive the address of the port's fFifoRaw, so that member
                    // must stay in place as long as the input lives. If the allocation fails, the
                    // transfer area is still owned here and is freed on leaving the block.
                    p->fAvio.reset(avio_alloc_context(transfer.get(), p->fFifo->TransferSize(), 0, &p->fFifoRaw,
                                                      &AvioRead, nullptr, &AvioSeek));
                    if (p->fAvio) static_cast<void>(transfer.release());  // the input frees it from here
                }
            }
            if (p->fFormatCtx && p->fAvio) {
                p->fFormatCtx->pb = p->fAvio.get();
                p->fFormatCtx->flags |= AVFMT_FLAG_CUSTOM_IO;  // the port owns and frees the input
                // The running number keeps the names of buffer streams distinct even when callers
                // pass the same name, as in "@BufStm1.x" and "@BufStm2.x".
                p->fInputName = rtl::Format("@BufStm%d.%s", gStreamNumber.fetch_add(1) + 1, name);
            } else {
                p->FreeInput();
                p->SetPortError(3);
            }
        }
        if (p->fError == 0) p->SetPortState(port_state::kOpened);
        state = p->GetPortStateValue();
    }
    // Done after the lock above is released, as both setters take the port lock themselves. The
    // rectangle's edges are inclusive, hence the minus 1.
    if (state == port_state::kOpened) {
        int w = 0, h = 0;
        OutputSize(w, h);
        SetOutputRect(port, TRectL{0, 0, w - 1, h - 1});
        SetPictureOutput(port, true);
        fRender->SetRenderFlag();
    }
    return state;
}

uint8_t TPlayH264::CloseStream(int32_t port) {
    TPortPtr p = fPorts->GetPort(port);
    if (!p) return fPorts->GetPortState(port);
    if (p->GetPortStateValue() > port_state::kIdle) Stop(port);
    // The decoder thread must have ended before its input is freed below.
    p->JoinDecoder();
    Lock l(p->fPortLock);
    p->FreeInput();
    return p->GetPortStateValue();
}

uint8_t TPlayH264::Play(int32_t port, int32_t dataWaitMs) {
    TPortPtr p = fPorts->GetPort(port);
    if (!p) return fPorts->GetPortState(port);
    if (p->GetPortStateValue() != port_state::kOpened) return p->GetPortStateValue();
    p->JoinDecoder();  // a thread of an earlier run that has ended
    int w = 0, h = 0;
    OutputSize(w, h);
    {
        // Thread lock first, then port lock. The state is tested again under the locks, since
        // another caller may have changed it after the first test.
        std::lock_guard<std::mutex> tl(p->fThreadLock);
        Lock l(p->fPortLock);
        if (p->GetPortStateValue() != port_state::kOpened) return p->GetPortStateValue();
        if (p->fFifo) p->fFifo->SetDataWait(dataWaitMs);
        // A terminate flag left from an earlier run would otherwise reach the new decoder, so the
        // flags are cleared before the thread is created.
        p->fPortEvent.ClearFlag(Tmh264Event::kTerminate | Tmh264Event::kTimeout);
        p->fDecoderThread = std::make_unique<TDecoderThread>(p.get(), w, h);
    }
    // Read before the decoder is let go, so the result does not depend on how far the thread has
    // already come.
    const uint8_t state = p->GetPortStateValue();
    {
        std::lock_guard<std::mutex> tl(p->fThreadLock);
        if (p->fDecoderThread) p->fDecoderThread->Resume();
    }
    return state;
}

uint8_t TPlayH264::Stop(int32_t port) {
    TPortPtr p = fPorts->GetPort(port);
    if (!p) return fPorts->GetPortState(port);
    const uint8_t state = p->GetPortStateValue();
    // No decoder is at work in these states. An opened port falls back to idle, yet the result is
    // the state it had before the call.
    if (state < port_state::kWaiting) {
        if (state == port_state::kOpened) p->SetPortState(port_state::kIdle);
        p->JoinDecoder();
        return state;
    }
    {
        // The lock keeps the thread object from being replaced while it is told to end. It is
        // released before the wait below, which lasts until the decoder has left its running
        // states.
        std::lock_guard<std::mutex> tl(p->fThreadLock);
        if (p->fDecoderThread) p->fDecoderThread->TerminateDecoder();
    }
    while (p->GetPortStateValue() > port_state::kOpened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    p->JoinDecoder();
    return p->GetPortStateValue();
}

int32_t TPlayH264::InputData(int32_t port, const void* data, int32_t count) { return InputData(port, data, count, 0); }

// Returns the free room after the write, or -1 if the port is not open, has no FIFO, the count is
// negative or not all bytes were written. A time of 0 means that the block carries none.
int32_t TPlayH264::InputData(int32_t port, const void* data, int32_t count, double time) {
    TPortPtr p = fPorts->GetPort(port);  // kept alive while we write, even if freed meanwhile
    if (!p || p->GetPortStateValue() < port_state::kOpened) return -1;
    int32_t result = -1;
    {
        Lock l(p->fPortLock);
        if (p->fFifo && count >= 0) {
            // The position before the write is that of the block's first byte, which ties the time
            // to a place in the stream.
            const uint64_t at = p->fFifo->TotalWritten();
            int32_t written = p->fFifo->WriteData(data, count);
            if (time != 0 && written > 0) {
                // The list is bounded: when it is full, the oldest time gives way to the new one.
                if (p->fInputTimes.size() >= TPortData::kInputTimes) p->fInputTimes.pop_front();
                p->fInputTimes.emplace_back(at, time);
            }
            if (written == count) result = p->fFifo->GetFree();
        }
    }
    // Raised after the port lock is released, and also when the write failed.
    p->fPortEvent.SetFlag(Tmh264Event::kData);
    return result;
}

int32_t TPlayH264::GetFreeSpace(int32_t port) {
    TPortPtr p = fPorts->GetPort(port);
    if (!p || p->GetPortStateValue() < port_state::kOpened) return 0;
    Lock l(p->fPortLock);
    // A full FIFO and a port fed from a named source both give 0.
    return p->fFifo ? p->fFifo->GetFree() : 0;
}

bool TPlayH264::SetPictureOutput(int32_t port, bool on) {
    TPortPtr p = fPorts->GetPort(port);
    if (!p || p->GetPortStateValue() < port_state::kIdle) return false;
    Lock l(p->fPortLock);
    if (p->fPictureOutput != on) p->fPictureOutput = on;
    return true;
}

bool TPlayH264::SetOutputRect(int32_t port, const TRectL& r) {
    // Negative edges are refused, as are rectangles less than two pixels wide or high.
    if (!(0 <= r.Left && r.Left < r.Right && 0 <= r.Top && r.Top < r.Bottom)) return false;
    TPortPtr p = fPorts->GetPort(port);
    if (!p || p->GetPortStateValue() < port_state::kIdle) return false;
    Lock l(p->fPortLock);
    p->fOutputLeft = r.Left;
    p->fOutputTop = r.Top;
    // Both edges belong to the picture: 0 to 1919 is a width of 1920.
    p->fOutputWidth = r.Right - r.Left + 1;
    p->fOutputHeight = r.Bottom - r.Top + 1;
    // Once the picture buffers exist the output cannot exceed them.
    if (p->fVideo.buffers[0]) {
        p->fOutputWidth = std::min(p->fOutputWidth, p->fBufferWidth);
        p->fOutputHeight = std::min(p->fOutputHeight, p->fBufferHeight);
    }
    return true;
}

bool TPlayH264::SetMotionSink(int32_t port, std::shared_ptr<TSoftMotionSink> sink) {
    TPortPtr p = fPorts->GetPort(port);
    if (!p) return false;
    Lock l(p->fPortLock);
    p->fMotionSink = std::move(sink);
    return true;
}

void TPlayH264::OnRenderTimer(void*) {
    (void)THiResTimer::GetTickUS();
    // Counts each timer step, whether or not anything can be rendered.
    fRenderSteps.fetch_add(1);
    if (!fRender->CanRender(fPorts.get())) return;
    // No render target is ever attached in this station: nothing to draw.
}
