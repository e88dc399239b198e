#pragma once
// A small pool of worker threads that runs one job over the macroblock rows
// of a picture: the calling thread and the workers take rows in turn from a
// shared counter until none is left. Results must not depend on which thread
// ran a row (each row writes only its own records), so the output is the
// same whatever the number of threads.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qorva {

class RowPool {
public:
    RowPool() = default;
    ~RowPool() { stop(); }
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;

    // threads: total threads including the caller; 0 = one per core.
    void start(int threads);
    void stop();
    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls job(row) once for every row 0..rows-1, spread over the threads;
    // returns when all are done.
    void run(int rows, const std::function<void(int)>& job);

private:
    void work();
    void takeRows();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* job_ = nullptr;
    int rows_ = 0;
    std::atomic<int> next_{0};
    int busy_ = 0;                 // workers still in the current job
    unsigned generation_ = 0;      // counts jobs, so a worker joins each once
    bool quit_ = false;
};

}  // namespace qorva
