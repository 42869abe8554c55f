#pragma once

#include <QObject>

namespace kelvara {

class AppModel;

// The cleanup area: scans and their results, the selection, cleans, the quarantine and the activity log, and
// the leftovers of deleted applications.
class CleanupModel : public QObject {
    Q_OBJECT

public:
    explicit CleanupModel(AppModel& core, QObject* parent = nullptr);
    ~CleanupModel() override;

private:
    AppModel& core_;
};

} // namespace kelvara
