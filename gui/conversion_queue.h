#pragma once
// The main window's queue: converts rows of the source list one after the
// other, each through the same planner and run as the preview window's
// Convert, and keeps each row's state, progress, speed and time left for the
// window to show. A row that fails ends with its message and the next one
// starts; the Stop ends the running row and the queue. A row whose Resume
// setting is 1 goes on from the volumes an earlier run left whole.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/conversion_run.h"
#include "base/output_file.h"

namespace qorva {

struct VobItem;

// What the queue says of one row.
struct QueueRow {
    VobItem* item = nullptr;
    std::string state;  // "waiting", "converting", "done", "complete", "failed: ...", "stopped"
    int percent = 0;
    double framesPerSecond = 0;
    double secondsLeft = -1;  // -1: not known
};

// It is also the prompt of its rows: a message that only informs (an error)
// becomes the row's state instead of a box that would hold the queue up;
// questions go to the user.
class ConversionQueue : public QObject, public ConvertHost, public UserPrompt {
public:
    // `changed` is called on the window's thread whenever a row's figures change.
    ConversionQueue(Engines& engines, LameSettings lame, std::function<void(const QueueRow&)> changed);
    ~ConversionQueue() override;

    // Where the questions of the rows' conversions are shown.
    UserPrompt* prompt = nullptr;

    // Converts `items` in this order; false when a queue runs already.
    bool start(const std::vector<VobItem*>& items);
    // Ends the running row (its file stays whole, as after a Stop) and the queue.
    void stop();
    bool running() const { return active_; }
    const std::vector<QueueRow>& rows() const { return rows_; }

    // ConvertHost, on the window's thread.
    void post(std::function<void()> handler) override;
    bool onHostThread() const override;
    void progressStart(std::int64_t total) override { total_ = total; }
    void convertState(int, const char*) override {}
    void redraw() override {}
    int messageBox(std::string_view text, std::string_view caption, unsigned style) override;
    int show(std::string_view text, std::string_view caption, unsigned style) override;
    void finished() override;

private:
    // Starts rows until one runs or none is left.
    void startNext();
    // Plans and starts the conversion of row `k`; false after its state says why not.
    bool startRow(QueueRow& row);
    void endRow(QueueRow& row, std::string state);
    void poll();

    Engines& engines_;
    LameSettings lame_;
    std::function<void(const QueueRow&)> changed_;
    std::vector<QueueRow> rows_;
    std::size_t next_ = 0;
    bool active_ = false;
    bool stopped_ = false;
    std::unique_ptr<ConversionSource> source_;
    std::unique_ptr<ConversionRun> run_;
    OutputLock lock_;
    ConvertState state_;
    std::int64_t total_ = 0;
    std::string lastMessage_;
    std::chrono::steady_clock::time_point started_{};
    QTimer poll_;
};

}  // namespace qorva
