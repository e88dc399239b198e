#include "gui/conversion_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "base/lang.h"
#include "base/services.h"
#include "gui/main_window.h"

namespace qorva {

ConversionQueue::ConversionQueue(Engines& engines, LameSettings lame, std::function<void(const QueueRow&)> changed)
    : engines_(engines), lame_(lame), changed_(std::move(changed)) {
    poll_.setInterval(250);
    connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
}

ConversionQueue::~ConversionQueue() {
    // The worker may wait for an answer from this thread: its messages are
    // handled until it has ended.
    stopped_ = true;
    if (run_) process().stop.request();
    while (run_) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

bool ConversionQueue::start(const std::vector<VobItem*>& items) {
    if (active_) return false;
    rows_.clear();
    for (VobItem* item : items) rows_.push_back({item, "waiting"});
    next_ = 0;
    stopped_ = false;
    active_ = true;
    for (const QueueRow& r : rows_) changed_(r);
    startNext();
    return true;
}

void ConversionQueue::stop() {
    if (!active_) return;
    stopped_ = true;
    if (run_) process().stop.request();
}

void ConversionQueue::startNext() {
    while (next_ < rows_.size() && !stopped_)
        if (startRow(rows_[next_++])) return;
    active_ = false;
    for (QueueRow& r : rows_)
        if (r.state == "waiting") endRow(r, "not converted");
    if (!rows_.empty()) changed_(rows_.back());
}

bool ConversionQueue::startRow(QueueRow& row) {
    const VobItem& item = *row.item;
    lastMessage_.clear();
    forgetLastError();
    // The row's messages are its state: the questions still go to the user.
    const RunScope scope(RunContext{runContext().stop, this, nullptr});
    source_ = std::make_unique<ConversionSource>(engines_.decoder());
    // A row's title was settled when it was added.
    if (!source_->open({item.sourcePath}, 0, item.input, std::nullopt)) {
        endRow(row, "failed: " + (lastMessage_.empty() ? "the source cannot be opened" : lastMessage_));
        return false;
    }
    PlanRequest request;
    request.settings = {item.input, item.output, lame_};
    request.given = item.given;
    request.type = item.output.MpegStream;
    if (item.output.SplitMode == 6) request.chapterVolumes = item.output.chapterVolumes;
    request.outputPath = item.output.LastOutput;
    PlanResult planned = planConversion(request, source_->facts());
    if (!planned.plan) {
        endRow(row, "failed: " + planned.refusal);
        return false;
    }
    ConversionPlan& plan = *planned.plan;
    if (std::string why = claimOutputs(plan, lock_); !why.empty()) {
        endRow(row, "failed: " + why);
        return false;
    }
    ResumePoint point = planResume(plan, source_->facts());
    if (!point.refusal.empty() || point.state.complete) {
        lock_.release();
        endRow(row, point.refusal.empty() ? "complete" : "failed: " + point.refusal);
        return false;
    }
    if (!confirmConversion(plan, point.keep) || !source_->prepare(plan)) {
        lock_.release();
        endRow(row, "failed: " + (lastMessage_.empty() ? std::string("not confirmed") : lastMessage_));
        return false;
    }
    process().stop.clear();
    total_ = 0;
    state_.decoderOpen = 1;
    run_ = std::make_unique<ConversionRun>(engines_, plan, std::move(point.state));
    row.state = "converting";
    changed_(row);
    started_ = std::chrono::steady_clock::now();
    poll_.start();
    run_->start(*this, state_);
    return true;
}

void ConversionQueue::endRow(QueueRow& row, std::string state) {
    row.state = std::move(state);
    if (row.state == "done" || row.state == "complete") row.percent = 100;
    row.secondsLeft = -1;
    changed_(row);
}

void ConversionQueue::poll() {
    if (!run_ || next_ == 0) return;
    QueueRow& row = rows_[next_ - 1];
    const ConvertStatus s = run_->status();
    const std::int64_t total = s.total > 0 ? s.total : total_;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    row.percent = total > 0 ? static_cast<int>(std::min<std::int64_t>(100, s.framesDone * 100 / total)) : 0;
    row.framesPerSecond = secs > 0 ? static_cast<double>(s.framesDone) / secs : 0;
    row.secondsLeft = row.framesPerSecond > 0 && total > s.framesDone
                          ? static_cast<double>(total - s.framesDone) / row.framesPerSecond
                          : -1;
    changed_(row);
}

void ConversionQueue::post(std::function<void()> handler) {
    QMetaObject::invokeMethod(this, [h = std::move(handler)] { h(); }, Qt::QueuedConnection);
}

bool ConversionQueue::onHostThread() const { return QThread::currentThread() == thread(); }

int ConversionQueue::messageBox(std::string_view text, std::string_view caption, unsigned style) {
    return show(text, caption, style);
}

int ConversionQueue::show(std::string_view text, std::string_view caption, unsigned style) {
    if (buttonsOf(style) == MB_OK) {
        if (lastMessage_.empty() || (style & 0xF0) == MB_ICONERROR) lastMessage_ = std::string(text);
        return IDOK;
    }
    return prompt ? prompt->show(text, caption, style) : safeAnswer(style);
}

void ConversionQueue::finished() {
    poll_.stop();
    if (!run_ || next_ == 0) return;
    run_->join();
    poll();
    QueueRow& row = rows_[next_ - 1];
    const bool failed = run_->failed();
    const bool stopped = process().stop.requested();
    if (!failed && !stopped) removeOlderSet(run_->plan(), run_->figures(), run_->startTime());
    run_.reset();
    source_.reset();
    lock_.release();
    const std::string why = lastMessage_.substr(0, lastMessage_.find('\n'));
    endRow(row, failed ? "failed" + (why.empty() ? std::string() : ": " + why) : stopped ? "stopped" : "done");
    // The next row after this one's ending has been handled.
    QMetaObject::invokeMethod(this, [this] { startNext(); }, Qt::QueuedConnection);
}

}  // namespace qorva
