/*
 * Runs a producer on a thread of its own that fills a ring of `depth` frame slots ahead of the
 * reader. head_ is the oldest frame made and ready_ counts the frames made, both guarded by
 * mutex_. halt() stops the thread, drops the frames made and resets the ring, so the next call to
 * next() starts over.
 */
#include "app/decode_ahead.h"

namespace qorva {

DecodeAhead::DecodeAhead(int depth, Produce produce) : produce_(std::move(produce)) {
    for (int i = 0; i < depth; ++i) slots_.push_back(std::make_unique<AheadFrame>());
}

DecodeAhead::~DecodeAhead() { halt(); }

AheadFrame& DecodeAhead::next() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A thread starts only when none is joinable. After the thread ends the run it stays joinable
    // until halt(), so no second one starts.
    if (!thread_.joinable() && !ended_ && ready_ == 0) {
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    changed_.wait(lock, [this] { return ready_ > 0; });
    return *slots_[head_];
}

void DecodeAhead::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The frame that ended the run stays: the worker may ask for it again.
    if (ready_ == 0 || !slots_[head_]->open) return;
    head_ = (head_ + 1) % slots_.size();
    --ready_;
    changed_.notify_all();
}

void DecodeAhead::halt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    head_ = ready_ = 0;
    stop_ = ended_ = false;
}

void DecodeAhead::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // stop_ is checked only here, so halt() waits for the frame being made.
        changed_.wait(lock, [this] { return stop_ || ready_ < slots_.size(); });
        if (stop_) return;
        AheadFrame& frame = *slots_[(head_ + ready_) % slots_.size()];
        // The slot lies outside the frames the worker reads: made unlocked.
        lock.unlock();
        produce_(frame);
        lock.lock();
        ++ready_;
        changed_.notify_all();
        if (!frame.open) {
            ended_ = true;
            return;
        }
    }
}

}  // namespace qorva
