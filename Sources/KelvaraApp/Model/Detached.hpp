#pragma once

#include "VoradezEdad/Platform/Heap.hpp"
#include "VoradezEdad/Removal/StepSettle.hpp"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvara {

// The pool every model's work runs on: reads, scans, cleans, frees. Not Qt's global pool, which the painter
// uses to split large fills and waits for: work queued there would hold up the window's paint.
QThreadPool& workPool();
// The pool of the start's own work, which settles what a killed process left before anything is scanned,
// cleaned or read from the quarantine: the work on `workPool` waits until that has ended.
QThreadPool& startPool();

// Runs `body` on the main thread in its turn (after the events already queued), while `owner` exists.
// Safe to call from any thread: the queued call goes through the application object, which outlives the
// model, and the weak pointer is only read on the main thread.
template <class Owner, class Body>
void onMainThread(const QPointer<Owner>& owner, Body body) {
    // While the application shuts down it waits for the pool; what finishes then has nobody to tell.
    QCoreApplication* const app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [owner, body = std::move(body)]() mutable {
            if (owner) {
                body(*owner);
            }
        },
        Qt::QueuedConnection);
}

// Runs `work` (a copy of everything it needs, never the model) on `pool`, then hands its result to
// `publish` on the main thread, in its turn: never inside the call that asked, however fast the work was.
// The future finishes after `publish` returned, with its result; when the model is gone by then nothing is
// published and the future finishes cancelled. `priority` orders the pool's queue.
template <class Owner, class Work, class Publish>
auto detachedOn(QThreadPool& pool, Owner* owner, Work work, Publish publish, int priority = 0) {
    using Raw = std::invoke_result_t<Work&>;
    using Result = std::invoke_result_t<Publish&, Raw>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QPointer<Owner> self(owner);
    pool.start(
        [work = std::move(work), publish = std::move(publish), promise, self,
         gated = &pool != &startPool()]() mutable {
            if (gated) {
                vz::StepSettle::await();
            }
            auto raw = std::make_shared<Raw>(work());
            QCoreApplication* const app = QCoreApplication::instance();
            if (app == nullptr) {
                return; // shutting down: the promise, dropped unfinished, ends cancelled
            }
            QMetaObject::invokeMethod(
                app,
                [raw, publish = std::move(publish), promise, self]() mutable {
                    if (!self) {
                        promise->future().cancel();
                    } else if constexpr (std::is_void_v<Result>) {
                        publish(std::move(*raw));
                    } else {
                        promise->addResult(publish(std::move(*raw)));
                    }
                    promise->finish();
                },
                Qt::QueuedConnection);
        },
        priority);
    return future;
}

// The same on the work pool (scans and cleans ask for a higher `priority`, as the user waits for them).
template <class Owner, class Work, class Publish>
auto detached(Owner* owner, Work work, Publish publish, int priority = 0) {
    return detachedOn(workPool(), owner, std::move(work), std::move(publish), priority);
}

// Once `first` has finished (also cancelled), runs `next` on the main thread; the future returned finishes
// when the future `next` gives has finished. Watchers, not continuations: they belong to `owner`, so when it
// goes nothing more runs, and the future returned ends cancelled.
template <class Owner>
QFuture<void> andThen(Owner* owner, QFuture<void> first, std::function<QFuture<void>()> next) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();
    auto* waiting = new QFutureWatcher<void>(owner);
    QObject::connect(waiting, &QFutureWatcherBase::finished, owner, [owner, waiting, promise, next] {
        waiting->deleteLater();
        auto* second = new QFutureWatcher<void>(owner);
        QObject::connect(second, &QFutureWatcherBase::finished, owner, [second, promise] {
            second->deleteLater();
            promise->finish();
        });
        second->setFuture(next());
    });
    waiting->setFuture(first);
    return result;
}

// Hands the newest of a stream of values that worker threads post (progress, status lines) to `deliver`
// on the main thread, at most once a frame however fast they come: a value posted while another waits
// replaces it, and the last one always arrives, a frame later at most. Nothing is delivered once `close`
// was called on the main thread, or once the owner is gone.
template <class Owner, class T>
class Coalesced : public std::enable_shared_from_this<Coalesced<Owner, T>> {
public:
    using Deliver = std::function<void(Owner&, T)>;

    static std::shared_ptr<Coalesced> make(Owner* owner, Deliver deliver) {
        return std::shared_ptr<Coalesced>(new Coalesced(owner, std::move(deliver)));
    }

    // Any thread.
    void post(T value) {
        {
            const std::lock_guard lock(mutex_);
            latest_ = std::move(value);
            if (waiting_) {
                return; // the delivery in wait takes this value
            }
            waiting_ = true;
        }
        QCoreApplication* const app = QCoreApplication::instance();
        if (app != nullptr) {
            QMetaObject::invokeMethod(
                app, [self = this->shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
        }
    }

    // Main thread: nothing more is delivered.
    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }

    // Main thread: delivers the value in wait at once, if any, then closes.
    void flush() {
        std::optional<T> value;
        {
            const std::lock_guard lock(mutex_);
            value.swap(latest_);
            closed_ = true;
        }
        if (value && owner_) {
            deliver_(*owner_, std::move(*value));
        }
    }

private:
    static constexpr std::chrono::milliseconds frame{16};

    Coalesced(Owner* owner, Deliver deliver) : owner_(owner), deliver_(std::move(deliver)) {}

    void deliver() {
        std::optional<T> value;
        {
            const std::lock_guard lock(mutex_);
            value.swap(latest_);
            if (!value || closed_ || !owner_) {
                waiting_ = false;
                return;
            }
        }
        deliver_(*owner_, std::move(*value));
        // What arrives in the meantime waits for the next frame.
        QTimer::singleShot(frame, QCoreApplication::instance(),
                           [self = this->shared_from_this()] { self->deliver(); });
    }

    QPointer<Owner> owner_;
    Deliver deliver_;
    std::mutex mutex_;
    std::optional<T> latest_;
    bool waiting_ = false;
    bool closed_ = false;
};

// Gives the memory that frees left behind back to the system. Frees that end together share a trim,
// which walks the whole heap: one asked for while another runs makes that one go round again.
inline void returnFreedMemory() {
    static std::atomic<bool> asked{false};
    static std::atomic<bool> trimming{false};
    asked.store(true);
    while (asked.load() && !trimming.exchange(true)) {
        while (asked.exchange(false)) {
            vz::Heap::returnFreed();
        }
        trimming.store(false);
    }
}

// Lets the thread pool destroy `value`: freeing hundreds of thousands of items takes the main thread
// longer than a frame, and giving their memory back to the system longer still.
template <class T>
void releaseOnPool(T value) {
    auto held = std::make_shared<T>(std::move(value));
    workPool().start([held]() mutable {
        held.reset();
        returnFreedMemory();
    });
}

// Once `first` has finished (also cancelled), runs `next` on the main thread while `owner` exists; the
// future returned carries what `next` returns. When the owner goes first, nothing runs and the future ends
// cancelled (a continuation with the owner as its context would run without it).
template <class Owner, class Next>
auto afterwards(Owner* owner, QFuture<void> first, Next next) {
    using Result = std::invoke_result_t<Next&>;
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> result = promise->future();
    auto* waiting = new QFutureWatcher<void>(owner);
    QObject::connect(waiting, &QFutureWatcherBase::finished, owner,
                     [waiting, promise, next = std::move(next)]() mutable {
                         waiting->deleteLater();
                         if constexpr (std::is_void_v<Result>) {
                             next();
                         } else {
                             promise->addResult(next());
                         }
                         promise->finish();
                     });
    waiting->setFuture(first);
    return result;
}

// Priority of the work the user waits for (scans and cleans).
inline constexpr int userInitiated = 1;

} // namespace kelvara
