#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace kelvara {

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

// Runs `work` (a copy of everything it needs, never the model) on the thread pool, then hands its result
// to `publish` on the main thread. The future finishes after `publish` returned, with its result; when the
// model is gone by then nothing is published and the future finishes cancelled. `priority` orders the pool's
// queue (scans and cleans ask for more, as the user waits for them).
template <class Owner, class Work, class Publish>
auto detached(Owner* owner, Work work, Publish publish, int priority = 0) {
    using Raw = std::invoke_result_t<Work&>;
    using Result = std::invoke_result_t<Publish&, Raw>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QPointer<Owner> self(owner);
    QThreadPool::globalInstance()->start(
        [work = std::move(work), publish = std::move(publish), promise, self]() mutable {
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

// Priority of the work the user waits for (scans and cleans).
inline constexpr int userInitiated = 1;

} // namespace kelvara
