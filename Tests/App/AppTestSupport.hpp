#pragma once

// What the app's tests share: waiting on the model without sleeping, and a clock for the model's timers.

#include "KelvaraApp/Model/AppModel.hpp"
#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>

class QWidget;

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::test {

// Runs the event loop until `done` holds; false when it did not within the guard (a hung test fails
// instead of blocking CI; no test relies on the guard's length).
bool processUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds guard = std::chrono::seconds(120));

// Runs the event loop until the future has finished (the model publishes on this thread).
template <class T>
bool await(const QFuture<T>& future, std::chrono::milliseconds guard = std::chrono::seconds(120)) {
    return processUntil([&] { return future.isFinished(); }, guard);
}

// Lets every queued call that is already posted run.
void drainEvents();
// The open menu or popup once the system has made it the window keys go to; null before. Keys sent to a
// popup earlier close it before its activation is handled, and that late activation then leaves the app
// without a focused window, which no user's keys can do.
QWidget* activatedPopup();
// Waits for everything on the thread pool and lets what it posted run: a new model's start-up reads
// (settings, lists) are published by then.
void settle();

// The operations in flight as the texts of their keys ("scan:logs,userCaches") and their labels.
std::map<std::string, std::string> opsText(const OperationTable& ops);

// The model's timers on a clock the test moves: nothing fires until `advance` passes its due time.
class FakeTimers {
public:
    // Give this to AppModel::setDeferForTesting.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> defer();
    // Moves the clock forward, running every timer that comes due, in due order.
    void advance(std::chrono::milliseconds step);
    std::chrono::milliseconds now() const { return now_; }
    std::size_t pending() const { return timers_.size(); }

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::size_t order;
        std::function<void()> body;
    };
    std::chrono::milliseconds now_{0};
    std::size_t made_ = 0;
    std::vector<Timer> timers_;
};

// The support folder replaced by a file while this lives, as a full or failing disk refuses every write
// there; the folder comes back when it goes.
class BlockedSupportFolder {
public:
    explicit BlockedSupportFolder(std::string folder);
    ~BlockedSupportFolder();
    BlockedSupportFolder(const BlockedSupportFolder&) = delete;
    BlockedSupportFolder& operator=(const BlockedSupportFolder&) = delete;

private:
    std::string folder_;
};

// A model test's world: a fixture home, fake tools in front of every tool (none is found unless a test
// adds it), an empty administrator queue, and models whose timers run on the test's clock.
class ModelTest : public ::testing::Test {
protected:
    ModelTest();
    ~ModelTest() override;

    // A model over the fixture home; its agent folder is `agentFolder()`.
    std::unique_ptr<AppModel> makeModel();
    // The folder the models expect kelvara-agent in (empty until a test puts an agent there).
    std::string agentFolder() const { return home.root() + "/app"; }

    vz::test::TestHome home;
    vz::test::FakeTools tools{home.root() + "/tools"};
    FakeTimers timers;
};

} // namespace kelvara::test
