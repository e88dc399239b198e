#pragma once
// The conversion worker: one thread that pulls decoded frames and their sound
// from the decoder session, fits each picture to the working size, hands it to
// the output session of the item's type, splits volumes by size and reports
// progress. It never touches the user interface itself and never waits on it
// for a frame: it publishes its progress and the latest preview picture as
// state the host polls (a window, several times a second), posts the changes
// of its state to the host's thread without waiting, and waits only for the
// answer to a question an engine asks while it runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/picture_fit.h"
#include "base/services.h"
#include "base/settings.h"
#include "decoder/decoder_mode.h"
#include "decoder/decoder_session.h"
#include "dvd/stream_table.h"
#include "dvd/title_time.h"

namespace qorva {

class FitFrameBuffer;

// The working planes of one frame: the picture as the output receives it.
struct WorkingPicture {
    const std::uint8_t* plane[3] = {};  // Y, U, V at strides equal to their widths
    int width = 0, height = 0;
    int chromaFormat = 1;  // 1 4:2:0, 3 4:4:4
};

// One clip of the clip list. Entry 0 is the whole title ("Convert All").
struct ClipInfo {
    int startSector = 0;
    int endSector = 0;
    // Times in the title, in seconds. The preview window's clips are whole
    // seconds; the command line's may have fractions (10.5-12.25), and the
    // frames of a clip are counted from the fractional length.
    double startSeconds = 0;
    double endSeconds = 0;
    std::uint8_t checked = 0;   // 1 = selected
    std::string caption;        // up to 100 characters
};

// One output type: how the worker opens, feeds, splits and closes it.
class OutputSession {
public:
    virtual ~OutputSession() = default;
    // 2 for a two-pass output, else 1.
    virtual int passCount() const { return 1; }
    // What the decoder decodes for `pass`.
    virtual DecoderMode decoderMode(int /*pass*/) const { return DecoderMode::VideoAndAudio; }
    // The extension of the volume names after the first (".mpg", ".avi").
    virtual const char* volumeExtension() const { return ".mpg"; }
    // Opens the output as `fileName` for pass `pass` of `passCount`. 1, or 0
    // after the message (or quietly when the user declined).
    virtual int open(const std::string& fileName, int passCount, int pass) = 0;
    // One frame; the picture is null when the decoder runs audio only. 1
    // while the output goes on; 0 after a failure or stop, with the output
    // already closed.
    virtual int putFrame(const WorkingPicture* picture, const std::int16_t* pcm, int count) = 0;
    // Size of the current volume in MiB (0 while no volume is open).
    virtual double writtenMegabytes() const = 0;
    // The number of the current volume, from 1.
    virtual int volumeNumber() const { return 1; }
    // The next open() starts with volume `number` of the set named after
    // its file name (a resumed conversion); 1 again after that open.
    virtual void startAtVolume(int /*number*/) {}
    // The files one volume of this output is: `name`, and for an AVI whose
    // sound is stored to WAV the WAV beside it.
    virtual std::vector<std::string> volumeFiles(const std::string& name) const { return {name}; }
    // Ends the current volume and opens the next. 1 when it is open; 0 with
    // the output closed.
    virtual int nextVolume() = 0;
    // 1 when the output is complete; 0 after the message of what failed
    // (the last bytes are written here: a full disk shows up now).
    virtual int close() = 0;
};

// Where the worker's messages go. post() is called from the worker's
// thread; the handlers run on the host's thread. A host with a window polls
// ConvertWorker::status() and takePreview() for the progress and the
// picture; only a host without one (handlesOnAnyThread) is also called for
// them, on the worker's thread.
class ConvertHost {
public:
    virtual ~ConvertHost() = default;
    // Runs `handler` on the host's thread as soon as it can.
    virtual void post(std::function<void()> handler) = 0;
    virtual bool onHostThread() const = 0;
    // True for a host without a window, whose handlers may run on the
    // worker's thread while the host's own thread only waits for the end:
    // the worker then calls them directly instead of a round trip between
    // the threads for every frame.
    virtual bool handlesOnAnyThread() const { return false; }

    // A host without a window: paint the frame; `status` is the status
    // text, or null (custom chapters) to leave the status as it is.
    virtual void showFrame(const WorkingPicture& /*picture*/, const char* /*status*/) {}
    // A host without a window: frames done and the slider position 0..500.
    virtual void progress(std::int64_t /*framesDone*/, int /*position*/) {}
    // The gauge runs from 0 to `total`.
    virtual void progressStart(std::int64_t total) = 0;
    // 0 idle with the button caption `text`, 2 busy with it, 1 "Convert
    // complete" in the status panel.
    virtual void convertState(int state, const char* text) = 0;
    // Show the decoder's current frame again.
    virtual void redraw() = 0;
    // Show the box and return the button pressed (the worker waits for it).
    virtual int messageBox(std::string_view text, std::string_view caption, unsigned style) = 0;
    // After the worker's last act (not a handshake: nothing waits).
    virtual void finished() {}
};

// The window's state the worker reads and writes while it runs.
struct ConvertState {
    std::atomic<int> decoderOpen{0};
    std::atomic<int> outputOk{0};
    std::atomic<std::int64_t> seekSector{0};
    std::atomic<int> previewEnabled{1};
};

// What one conversion converts: the item's settings and clips, the output
// name, and what the window learnt when it opened the source.
struct ConvertJob {
    OutputSettings output;
    InputSettings input;
    std::vector<ClipInfo> clips;      // entry 0 "Convert All"
    std::string outputName;           // the item's output file name
    const StreamTitle* title = nullptr;  // the title of Pgc (its cells); null: none selected
    double titleSeconds = 0;          // from DecoderSession::open
    int sourceChroma = 1;
    int sourceWidth = 0, sourceHeight = 0;  // of the decoded pictures
    int width = 0, height = 0;        // the working picture size; 0: the decoded pictures as they are
    FitAspect aspect;                 // the source's and the output's display aspect (Ratio 5)
    // The display aspect of the working picture (0:0 not known: square samples).
    int aspectNum = 0, aspectDen = 0;
    // Interlaced pictures kept as they are (Deinterlace 0) from a source whose
    // top field comes first: the MPEG-2 output is flagged top field first.
    bool topFieldFirst = false;
    // Whole title only: where to start (seconds, 0 the beginning) and the
    // most frames to convert (-1 all).
    double startSeconds = 0;
    std::int64_t frameLimit = -1;
};

// ---- the derived values, free so that they can be checked alone ----

// s x the output frame rate, truncated (10 s at 29.97 fps gives 299).
std::int64_t secondsToFrames(double seconds, int frameRateIndex);
// The frames of a clip of s seconds: as secondsToFrames, but a product short
// of a whole number by a rounding error of a fractional length counts as
// whole (10.2-10.6 at 25 fps is 10 frames).
std::int64_t clipFrames(double seconds, int frameRateIndex);
// The name of volume v (from 0): the output name for 0, else the name cut at
// its file name's last "." followed by "_%02d" (v + 1) and the extension.
std::string volumeFileName(const std::string& outputName, int volume, const char* extension);
// The threads a conversion computes on for the Threads setting (0: one per
// core). With more than one the decoder runs ahead on a thread of its own and
// the encoder's row work is shared by as many threads: the decoder waits for
// free slots about half the time, and rows are taken from a shared counter,
// so a row thread that finds its core busy leaves its rows to the others.
int conversionThreads(int threadsSetting);
inline bool decodeAheadWanted(int threadsSetting) { return conversionThreads(threadsSetting) > 1; }
inline int encoderRowThreads(int threadsSetting) { return conversionThreads(threadsSetting); }
// The checked clips as non-overlapping ranges, merged in list order.
std::vector<ClipInfo> mergeCheckedClips(const std::vector<ClipInfo>& clips);

// The host side of the handshake for a host without a window system (the
// command line, tests): handlers queue up and run() runs them on the calling
// thread until quit().
class HandlerQueue {
public:
    void post(std::function<void()> handler);
    void run();
    void quit();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> queue_;
    bool quit_ = false;
};

// A host without a window: the worker calls its handlers on the worker's own
// thread, and the thread that made it waits in run() until the worker has
// finished (and runs what is still posted to it); the questions go to the
// front end's prompt of the thread that made it. Subclasses draw the progress.
class QueueHost : public ConvertHost {
public:
    void post(std::function<void()> handler) override { queue_.post(std::move(handler)); }
    bool onHostThread() const override { return std::this_thread::get_id() == thread_; }
    bool handlesOnAnyThread() const override { return true; }
    void run() { queue_.run(); }
    void showFrame(const WorkingPicture&, const char*) override {}
    void redraw() override {}
    int messageBox(std::string_view text, std::string_view caption, unsigned style) override {
        return prompt_ ? prompt_->show(text, caption, style) : safeAnswer(style);
    }
    void finished() override { queue_.quit(); }

private:
    HandlerQueue queue_;
    std::thread::id thread_ = std::this_thread::get_id();
    UserPrompt* prompt_ = runContext().prompt;
};

// What the worker publishes as it goes, for the host to poll.
struct ConvertStatus {
    std::int64_t framesDone = 0;
    std::int64_t total = 0;     // of the gauge (both passes of a two-pass output)
    int position = 0;           // the slider, 0..500
    std::string text;           // "Converting frame n / total"; empty for custom chapters
    std::uint64_t previews = 0; // preview pictures published so far
};

// A copy of the latest preview picture.
struct PreviewPicture {
    std::vector<std::uint8_t> plane[3];
    int width = 0, height = 0;
    int chromaFormat = 1;
    WorkingPicture view() const;  // its planes as a working picture
};

// A manual-reset event: the worker resets it, posts, and waits for it.
class ReplyEvent {
public:
    void reset();
    void set();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

class ConvertWorker {
public:
    ConvertWorker(DecoderSession& decoder, ConvertHost& host, ConvertState& state);
    ~ConvertWorker();
    ConvertWorker(const ConvertWorker&) = delete;
    ConvertWorker& operator=(const ConvertWorker&) = delete;

    // Starts the worker thread on `job` with `output` (both must stay alive
    // until the worker has finished), under the calling thread's stop token
    // and progress sink. False when one is running already.
    bool start(const ConvertJob& job, OutputSession& output);
    // Waits for the thread to end (the host must keep handling messages
    // until finished() has been called, or this waits forever).
    void join();
    bool running() const { return running_.load(); }

    // What the run has done so far (from any thread).
    ConvertStatus status() const;
    // Copies the latest preview picture when it is newer than the one
    // numbered `seen` (0: none yet), and moves `seen` on. False when there
    // is none newer.
    bool takePreview(std::uint64_t& seen, PreviewPicture& picture) const;

    // Figures of the last run.
    std::int64_t framesDone() const { return framesDone_; }
    // The last run failed: an output that did not open (or a question
    // answered No), a failed put or volume switch, a decoder error. A stop
    // asked by the user is not a failure.
    bool failed() const { return failed_.load(); }

private:
    void body();
    void wholeTitle();
    void checkedClips();
    void customChapters();
    bool openOutput(int passCount, int pass, int volume, std::int64_t sector);
    // One frame; `k` the frame's index for the preview cadence.
    void frameStep(std::int64_t k, bool whole, bool chapters, std::int64_t total, std::int64_t clipStartFrame,
                   std::int64_t titleFrames);
    // The picture the output gets: fitted to the working size into `fitted`
    // (given whenever there is a working size), or the decoded one as it
    // is; null when the fit failed.
    const WorkingPicture* workingPicture(const FrameDescriptor& f, int w, int h, WorkingPicture& direct,
                                         const FitFrameBuffer* fitted, WorkingPicture& fittedPicture);
    // Decodes the next frame into a frame made ahead (on the decoding thread).
    void decodeAhead(struct AheadFrame& frame);
    // Stops decoding ahead before the worker touches the decoder itself.
    void haltAhead();
    int sliderPosition(std::int64_t k, bool whole, std::int64_t total, std::int64_t clipStartFrame,
                       std::int64_t titleFrames) const;
    // The decoder's place after the frame just put: for the overlap's step back.
    // `stepBack`: the whole title, which repeats OverLap seconds after a switch.
    void checkVolumeSize(double limitMegabytes, std::int64_t sector, int seconds, bool stepBack);
    void seekTo(std::int64_t sector);
    bool allocatePlanes();
    void releasePlanes();
    void ending(bool complete);
    // Marks the run failed unless the user asked to stop.
    void noteFailure();
    void closeOutput();

    // A change of state for the host: handled on its thread without waiting
    // (at once by a host without a window).
    void notify(std::function<void()> handler);
    // Publishes the preview picture (and hands it to a host without a window).
    void publishPicture(const WorkingPicture& picture, const char* status);
    void publishProgress(std::int64_t done, int position);
    void startProgress(std::int64_t total);
    // Posts to the host and waits until it has handled it: questions only.
    void handshake(std::function<void()> handler);
    int messageBoxHook(std::string_view text, std::string_view caption, unsigned style);

    class Prompt;

    DecoderSession& decoder_;
    ConvertHost& host_;
    ConvertState& state_;
    ConvertJob job_;
    RunContext context_;
    OutputSession* output_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    ReplyEvent reply_;

    struct Planes;
    Planes* planes_ = nullptr;
    std::unique_ptr<class DecodeAhead> ahead_;  // while decoding runs on a thread of its own
    const RunContext* runContext_ = nullptr;   // the worker's, for the decoding thread
    std::int64_t framesDone_ = 0;
    int rateIndex_ = 2;
    std::atomic<bool> failed_{false};

    mutable std::mutex statusMutex_;  // guards status_ and preview_
    ConvertStatus status_;
    PreviewPicture preview_;
};

}  // namespace qorva
