/*
 * Drives ServiceBrowser through a backend whose reports are made by hand, and checks what reaches
 * the handlers, in which order and on which queue. A test starts a browser, takes the sink its
 * backend was given, reports into it, and drains the serial queue before reading the recorded
 * events. The record is shared, so the start and stop counts can still be read after the browser
 * and its backend are gone. It has a single sink slot, which holds the sink of the latest start
 * until a stop clears it.
 */
#include "platform/dnssd/ServiceBrowser.h"

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/SerialQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A backend the test reports through by hand; counts its start and stop calls.
class HandSource final : public BrowseSource {
public:
    // The part of the backend that the fixture can still reach once the browser owns the
    // HandSource. The mutex is taken for changes to the sink and the counts.
    struct Record {
        std::mutex lock;
        std::shared_ptr<BrowseSink> sink;
        int starts = 0;
        int stops = 0;
    };
    explicit HandSource(std::shared_ptr<Record> record)
        : record_(std::move(record))
    {
    }
    void start(std::shared_ptr<BrowseSink> sink) override
    {
        std::lock_guard guard(record_->lock);
        record_->sink = std::move(sink);
        ++record_->starts;
    }
    // Drops only the record's reference. A test that copied the sink earlier can go on reporting,
    // which is how the late reports are made.
    void stop() override
    {
        std::lock_guard guard(record_->lock);
        record_->sink.reset();
        ++record_->stops;
    }

private:
    std::shared_ptr<Record> record_;
};

// What the handlers saw, in order, on the queue.
struct Seen {
    // Handlers append on the queue while the test reads from its own thread.
    std::mutex lock;
    std::vector<std::string> events;
    void add(std::string event)
    {
        std::lock_guard guard(lock);
        events.push_back(std::move(event));
    }
    // Returns a copy, so the matcher works on a list that no handler can change.
    std::vector<std::string> get()
    {
        std::lock_guard guard(lock);
        return events;
    }
};

std::string kindName(BrowserStateKind kind)
{
    switch (kind) {
    case BrowserStateKind::setup:
        return "setup";
    case BrowserStateKind::ready:
        return "ready";
    case BrowserStateKind::waiting:
        return "waiting";
    case BrowserStateKind::failed:
        return "failed";
    case BrowserStateKind::cancelled:
        return "cancelled";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "?";
}

BrowseResult result(const std::string& name)
{
    return BrowseResult { BonjourServiceEndpoint { name, "_raop._tcp", "local.", std::nullopt }, std::nullopt };
}

class ServiceBrowserTest : public ::testing::Test {
protected:
    // Browsers of the test body cancel when they go, queueing a last delivery into `seen_`.
    void TearDown() override { drain(); }

    // Builds a browser over a new HandSource on the shared record. The label starts each event, so
    // two browsers can be told apart in one list: results named one and two are recorded as "A
    // results one two".
    std::unique_ptr<ServiceBrowser> makeBrowser(const std::string& label)
    {
        auto browser = std::make_unique<ServiceBrowser>(std::make_unique<HandSource>(record_));
        browser->setStateUpdateHandler(
            [this, label](const BrowserState& state) { seen_.add(label + " " + kindName(state.kind)); });
        browser->setBrowseResultsChangedHandler([this, label](const std::vector<BrowseResult>& results) {
            EXPECT_TRUE(queue_->isCurrent());
            std::string names;
            for (const auto& r : results)
                names += " " + r.endpoint.name;
            seen_.add(label + " results" + names);
        });
        return browser;
    }
    // Waits until everything queued so far has run.
    void drain()
    {
        DispatchSemaphore done;
        // Relies on the serial queue: the signal runs behind the deliveries queued before it.
        queue_->async([&] { done.signal(); });
        ASSERT_TRUE(done.waitFor(10s));
    }
    // Copies the pointer under the lock; the caller's copy keeps the sink alive after stop clears
    // the slot.
    std::shared_ptr<BrowseSink> sink()
    {
        std::lock_guard guard(record_->lock);
        return record_->sink;
    }

    std::shared_ptr<SerialQueue> queue_ = SerialQueue::create("com.quillmarsh.Tandrel.test.browser");
    std::shared_ptr<HandSource::Record> record_ = std::make_shared<HandSource::Record>();
    // As the last member it is destroyed first, so the drain in TearDown has to run the remaining
    // deliveries before that.
    Seen seen_;
};

TEST_F(ServiceBrowserTest, DeliversOnTheQueueInOrderAndNothingAfterCancelButCancelled)
{
    auto browser = makeBrowser("A");
    browser->start(queue_);
    browser->start(queue_); // a second start does nothing
    // Taken before the cancel, because stop empties the slot and the late reports still need a
    // sink.
    auto backend = sink();
    ASSERT_TRUE(backend);
    backend->reportState(BrowserState { BrowserStateKind::ready });
    backend->reportResults({ result("one"), result("two") });
    backend->reportResults({ result("two") });
    drain();
    // The drain above let the three reports run first; still queued at this point, they would be
    // stale and dropped.
    browser->cancel();
    // A report that races with the cancel, from a backend that has not noticed yet, is dropped.
    backend->reportResults({ result("late") });
    backend->reportState(BrowserState { BrowserStateKind::failed, "late", -1 });
    // A repeated cancel adds neither a second stop nor a second `cancelled`.
    browser->cancel();
    drain();
    EXPECT_THAT(seen_.get(), ElementsAre("A ready", "A results one two", "A results two", "A cancelled"));
    EXPECT_EQ(record_->starts, 1);
    EXPECT_EQ(record_->stops, 1);
}

TEST_F(ServiceBrowserTest, ABrowserStartedAfterACancelReportsBehindIt)
{
    auto first = makeBrowser("A");
    first->start(queue_);
    // Hold the queue so that both browsers' deliveries wait in it together.
    DispatchSemaphore gate;
    queue_->async([&] { gate.wait(); });
    sink()->reportState(BrowserState { BrowserStateKind::ready });
    first->cancel();
    auto second = makeBrowser("B");
    second->start(queue_);
    // The slot now holds B's sink, since B started after A's cancel had cleared it.
    sink()->reportState(BrowserState { BrowserStateKind::ready });
    gate.signal();
    drain();
    // The first browser's ready was queued before its cancel and is stale when it runs.
    EXPECT_THAT(seen_.get(), ElementsAre("A cancelled", "B ready"));
}

TEST_F(ServiceBrowserTest, DestructionStopsTheBackendAndHandlersCanBeReplaced)
{
    auto browser = makeBrowser("A");
    browser->start(queue_);
    // Set after start and still used for the next report, so start does not fix the handlers for
    // good.
    browser->setBrowseResultsChangedHandler([this](const std::vector<BrowseResult>&) { seen_.add("replaced"); });
    sink()->reportResults({ result("x") });
    drain();
    // Destruction without an explicit cancel acts like one: the backend is stopped once and
    // `cancelled` is still delivered.
    browser.reset();
    drain();
    EXPECT_EQ(record_->stops, 1);
    EXPECT_THAT(seen_.get(), ElementsAre("replaced", "A cancelled"));
}

TEST_F(ServiceBrowserTest, CancelBeforeStartNeverStartsTheBackend)
{
    auto browser = makeBrowser("A");
    // The cancel is final even before a start: the start that follows has no effect, and no
    // `cancelled` is delivered.
    browser->cancel();
    browser->start(queue_);
    drain();
    EXPECT_EQ(record_->starts, 0);
    EXPECT_THAT(seen_.get(), ::testing::IsEmpty());
}

TEST_F(ServiceBrowserTest, ReportsFromManyThreadsWhileHandlersChangeAndTheBrowserCancels)
{
    auto browser = makeBrowser("A");
    browser->start(queue_);
    auto backend = sink();
    // Atomic because the handler counts on the queue while the test thread reads.
    std::atomic<int> delivered { 0 };
    std::vector<std::thread> reporters;
    for (int t = 0; t < 3; ++t) {
        // Three threads with 200 reports each run against 50 handler changes and a cancel. How
        // many reports get through depends on timing, so the test only requires that the count
        // stops growing.
        reporters.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                backend->reportResults({ result("r") });
        });
    }
    for (int i = 0; i < 50; ++i)
        browser->setBrowseResultsChangedHandler([&](const std::vector<BrowseResult>&) { ++delivered; });
    browser->cancel();
    for (auto& reporter : reporters)
        reporter.join();
    // With the reporters joined, nothing new can be queued, so the count read after this drain is
    // final.
    drain();
    const int afterCancel = delivered.load();
    backend->reportResults({ result("r") });
    drain();
    EXPECT_EQ(delivered.load(), afterCancel);
}

} // namespace
} // namespace tandrel
