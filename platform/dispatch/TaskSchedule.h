#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <cstdint>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace tandrel::detail {

// The pending work of one queue: tasks ready now (FIFO) and delayed tasks ordered by deadline,
// ties in submission order. Not thread-safe; the owning queue guards it.
class TaskSchedule {
public:
    void push(Task task) { ready_.push(std::move(task)); }
    void pushAt(DispatchTime deadline, Task task, DispatchQueue::DelayedTaskKey key = {})
    {
        delayed_.push_back(Delayed { deadline, nextSeq_++, std::move(task), key });
        std::push_heap(delayed_.begin(), delayed_.end(), std::greater<> {});
    }
    // Gives the waiting task posted with `key` a new deadline, as if posted now; false when none
    // waits. (A linear search: a queue holds a handful of delayed tasks.)
    bool moveDelayed(DispatchQueue::DelayedTaskKey key, DispatchTime deadline)
    {
        if (key.owner == nullptr)
            return false;
        const auto it = std::find_if(delayed_.begin(), delayed_.end(), [&](const Delayed& d) { return d.key == key; });
        if (it == delayed_.end())
            return false;
        it->deadline = deadline;
        it->seq = nextSeq_++;
        std::make_heap(delayed_.begin(), delayed_.end(), std::greater<> {});
        return true;
    }

    // Moves every delayed task whose deadline is at or before now to the ready list.
    void promoteDue(DispatchTime now)
    {
        while (!delayed_.empty() && delayed_.front().deadline <= now) {
            std::pop_heap(delayed_.begin(), delayed_.end(), std::greater<> {});
            ready_.push(std::move(delayed_.back().task));
            delayed_.pop_back();
        }
    }
    std::optional<Task> popReady()
    {
        if (ready_.empty())
            return std::nullopt;
        return ready_.pop();
    }
    bool hasReady() const { return !ready_.empty(); }
    std::optional<DispatchTime> nextDeadline() const
    {
        if (delayed_.empty())
            return std::nullopt;
        return delayed_.front().deadline;
    }
    void clear()
    {
        ready_.clear();
        delayed_.clear();
    }
    std::size_t readyCount() const { return ready_.size(); }
    std::size_t delayedCount() const { return delayed_.size(); }

private:
    struct Delayed {
        DispatchTime deadline;
        std::uint64_t seq;
        Task task;
        DispatchQueue::DelayedTaskKey key;
        bool operator>(const Delayed& other) const
        {
            return deadline != other.deadline ? deadline > other.deadline : seq > other.seq;
        }
    };
    // A ring that grows and never shrinks: queuing allocates only while the queue is longer than
    // ever before (a deque would allocate and free a block every few tasks).
    class ReadyRing {
    public:
        void push(Task task)
        {
            if (count_ == tasks_.size())
                grow();
            tasks_[(head_ + count_) % tasks_.size()] = std::move(task);
            ++count_;
        }
        Task pop()
        {
            Task task = std::move(tasks_[head_]);
            tasks_[head_] = nullptr;
            head_ = (head_ + 1) % tasks_.size();
            --count_;
            return task;
        }
        bool empty() const { return count_ == 0; }
        std::size_t size() const { return count_; }
        void clear()
        {
            while (count_ > 0)
                pop();
        }

    private:
        void grow()
        {
            std::vector<Task> larger(std::max<std::size_t>(16, 2 * tasks_.size()));
            for (std::size_t i = 0; i < count_; ++i)
                larger[i] = std::move(tasks_[(head_ + i) % tasks_.size()]);
            tasks_ = std::move(larger);
            head_ = 0;
        }

        std::vector<Task> tasks_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
    };

    ReadyRing ready_;
    std::vector<Delayed> delayed_; // a min-heap on (deadline, seq)
    std::uint64_t nextSeq_ = 0;
};

} // namespace tandrel::detail
