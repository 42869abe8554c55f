#include "AppTestSupport.hpp"

#include "KelvaraApp/Model/Detached.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"

#include <QApplication>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kelvara::test {

bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds guard) {
    if (done()) {
        return true;
    }
    // The loop sleeps in the event dispatcher between checks; queued calls from the pool wake it.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(2);
    QTimer::singleShot(guard, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

BlockedSupportFolder::BlockedSupportFolder(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::rename(folder_, folder_ + ".away");
    std::ofstream(folder_) << "in the folder's way";
}

BlockedSupportFolder::~BlockedSupportFolder() {
    std::filesystem::remove(folder_);
    std::filesystem::rename(folder_ + ".away", folder_);
}

void drainEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QWidget* activatedPopup() {
    QWidget* popup = QApplication::activePopupWidget();
    return popup != nullptr && popup->windowHandle() != nullptr &&
                   QGuiApplication::focusWindow() == popup->windowHandle()
               ? popup
               : nullptr;
}

std::function<void(std::chrono::milliseconds, std::function<void()>)> FakeTimers::defer() {
    return [this](std::chrono::milliseconds delay, std::function<void()> body) {
        timers_.push_back({now_ + delay, made_++, std::move(body)});
    };
}

void FakeTimers::advance(std::chrono::milliseconds step) {
    const auto target = now_ + step;
    for (;;) {
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == timers_.end() || next->due > target) {
            break;
        }
        now_ = next->due;
        auto body = std::move(next->body);
        timers_.erase(next);
        body();
    }
    now_ = target;
}

ModelTest::ModelTest() {
    vz::AdminQueue::shared().clear();
    // The administrator session keeps its pipes in the support folder of the home it is given; without
    // one it would make them in the real home of whoever runs the tests.
    vz::PrivilegedSession::Options options;
    options.home = home.home();
    vz::PrivilegedSession::shared().setOptionsForTesting(options);
}

ModelTest::~ModelTest() {
    // Anything a model left queued would reach the next test's models.
    drainEvents();
    vz::AdminQueue::shared().clear();
    vz::PrivilegedSession::shared().setOptionsForTesting({});
}

std::unique_ptr<AppModel> ModelTest::makeModel() {
    auto model = std::make_unique<AppModel>(home.paths(), agentFolder());
    model->setDeferForTesting(timers.defer());
    EXPECT_TRUE(await(model->started()));
    settle();
    return model;
}

void settle() {
    // What a model starts reading on the pool publishes through queued calls, which may start more.
    do {
        workPool().waitForDone();
        drainEvents();
    } while (workPool().activeThreadCount() > 0);
}

std::map<std::string, std::string> opsText(const OperationTable& ops) {
    std::map<std::string, std::string> texts;
    for (const auto& [key, label] : ops) {
        texts[key.text()] = label;
    }
    return texts;
}

} // namespace kelvara::test
