#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <queue>
#include <vector>

namespace tandrel::detail {

// The pending work of one queue: tasks ready now (FIFO) and delayed tasks ordered by deadline,
// ties in submission order. Not thread-safe; the owning queue guards it.
class TaskSchedule {
public:
    void push(Task task) { ready_.push_back(std::move(task)); }
    void pushAt(DispatchTime deadline, Task task) { delayed_.push(Delayed{deadline, nextSeq_++, std::move(task)}); }

    // Moves every delayed task whose deadline is at or before now to the ready list.
    void promoteDue(DispatchTime now)
    {
        while (!delayed_.empty() && delayed_.top().deadline <= now) {
            ready_.push_back(std::move(const_cast<Delayed&>(delayed_.top()).task));
            delayed_.pop();
        }
    }
    std::optional<Task> popReady()
    {
        if (ready_.empty())
            return std::nullopt;
        Task task = std::move(ready_.front());
        ready_.pop_front();
        return task;
    }
    bool hasReady() const { return !ready_.empty(); }
    std::optional<DispatchTime> nextDeadline() const
    {
        if (delayed_.empty())
            return std::nullopt;
        return delayed_.top().deadline;
    }
    void clear()
    {
        ready_.clear();
        delayed_ = {};
    }
    std::size_t readyCount() const { return ready_.size(); }
    std::size_t delayedCount() const { return delayed_.size(); }

private:
    struct Delayed {
        DispatchTime deadline;
        std::uint64_t seq;
        Task task;
        bool operator>(const Delayed& other) const
        {
            return deadline != other.deadline ? deadline > other.deadline : seq > other.seq;
        }
    };
    std::deque<Task> ready_;
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
    std::uint64_t nextSeq_ = 0;
};

} // namespace tandrel::detail
