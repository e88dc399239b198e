#include "encoder/row_pool.h"

namespace qorva {

void RowPool::start(int threads) {
    stop();
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    quit_ = false;
    for (int k = 1; k < threads; ++k) workers_.emplace_back([this] { work(); });
}

void RowPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

void RowPool::takeRows() {
    for (int row; (row = next_.fetch_add(1)) < rows_;) (*job_)(row);
}

void RowPool::run(int rows, const std::function<void(int)>& job) {
    if (workers_.empty() || rows < 2) {
        for (int row = 0; row < rows; ++row) job(row);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        rows_ = rows;
        next_ = 0;
        busy_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    takeRows();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    job_ = nullptr;
}

void RowPool::work() {
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
        }
        takeRows();
        std::lock_guard<std::mutex> lock(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

}  // namespace qorva
