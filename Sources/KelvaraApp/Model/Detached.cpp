#include "KelvaraApp/Model/Detached.hpp"

namespace kelvara {

QThreadPool& workPool() {
    // Kept to the end of the process: the quit path waits for it with a grace of its own, and a pool
    // destroyed among the static objects would wait without one.
    static QThreadPool* const pool = new QThreadPool;
    return *pool;
}

QThreadPool& startPool() {
    // Its own threads: the work on `workPool` waits for what runs here, so nothing here may queue there.
    static QThreadPool* const pool = new QThreadPool;
    return *pool;
}

} // namespace kelvara
