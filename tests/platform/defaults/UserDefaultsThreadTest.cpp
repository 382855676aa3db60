/*
 * Puts the in-memory and file stores under the same concurrent load. writeFromManyThreads joins
 * all its threads before it returns, so expectEveryWrite reads a store at rest. The file case runs
 * that check on a second, read-only store opened on the same directory, so it tests what was
 * persisted.
 */
#include "platform/defaults/FileUserDefaults.h"
#include "platform/defaults/InMemoryUserDefaults.h"

#include "tests/platform/defaults/DefaultsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tandrel {
namespace {

using testing::LogCapture;
using testing::TemporaryDirectory;

constexpr int kWriters = 4;
constexpr int kKeysPerWriter = 25;

std::string keyFor(int writer, int index) { return "writer" + std::to_string(writer) + ".key" + std::to_string(index); }

// Writers on several threads while a reader walks the whole store: every change lands.
void writeFromManyThreads(UserDefaults& store)
{
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing) {
            for (const auto& [key, value] : store.dictionaryRepresentation())
                ASSERT_TRUE(value.as<std::int64_t>()) << key;
        }
    });
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&store, writer] {
            for (int index = 0; index < kKeysPerWriter; ++index) {
                store.set(keyFor(writer, index), index);
                // All writers contend for this key, while keyFor gives each its own names, so a
                // lost update shows up as a missing key.
                store.set("shared", writer);
            }
        });
    }
    for (auto& thread : writers)
        thread.join();
    // Cleared only once the writers are joined, so the reader is not stopped mid-load; joining it
    // too keeps the captured flag alive while it runs.
    writing = false;
    reader.join();
}

void expectEveryWrite(const UserDefaults& store)
{
    const auto values = store.dictionaryRepresentation();
    // 4 writers with 25 keys each, plus "shared", make 101.
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kWriters * kKeysPerWriter + 1));
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int index = 0; index < kKeysPerWriter; ++index)
            EXPECT_EQ(store.integerForKey(keyFor(writer, index)), index);
    }
}

TEST(UserDefaultsThreadTest, InMemoryStoreTakesChangesFromAnyThread)
{
    InMemoryUserDefaults store;
    writeFromManyThreads(store);
    expectEveryWrite(store);
}

TEST(UserDefaultsThreadTest, FileStoreWritesChangesFromAnyThread)
{
    TemporaryDirectory directory;
    LogCapture log;
    auto store = FileUserDefaults::open("com.example.Threads", DefaultsAccess::readWrite, directory.path()).value();
    writeFromManyThreads(*store);
    // The file holds the last state, with every key, whichever thread wrote last.
    auto reloaded = FileUserDefaults::open("com.example.Threads", DefaultsAccess::readOnly, directory.path()).value();
    expectEveryWrite(*reloaded);
    // The last writer varies between runs, so the stores are compared with each other.
    EXPECT_EQ(reloaded->integerForKey("shared"), store->integerForKey("shared"));
    EXPECT_EQ(log.errorCount(), 0u);
}

} // namespace
} // namespace tandrel
