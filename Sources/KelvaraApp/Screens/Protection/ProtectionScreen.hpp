#pragma once

#include "KelvaraApp/Model/ProtectionModel.hpp"

#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"

#include <QWidget>

#include <optional>

class QCheckBox;
class QPushButton;

namespace kelvara {

class AppModel;
class Workspace;
struct ScreenContext;

// Everything that starts by itself, rated: by default the items above "info", all of them with "Show all".
// A row reveals its file or, after a confirmation, removes the item through the model.
class ProtectionScreen : public QWidget {
    Q_OBJECT
public:
    ProtectionScreen(const ScreenContext& context, ProtectionModel& protection, QWidget* parent = nullptr);

    // The confirmation's message: where the item's file really goes, by the disposal the settings give
    // background items.
    static QString removalMessage(vz::Disposal disposal);
    // The open confirmation, if any.
    ChalkConfirmation* confirmation() const;

private:
    void follow();
    QWidget* makeBody();
    QWidget* withLoginItemsFailure(QWidget* body);
    QWidget* makeRow(const vz::PersistenceItem& item, QWidget* parent);
    void confirmRemoval(const vz::PersistenceItem& item);

    ProtectionModel& model_;
    AppModel& core_;
    Workspace& workspace_;
    bool showAll_ = false;
    std::optional<vz::PersistenceItem> pendingRemoval_;
    QCheckBox* showAllSwitch_;
    QPushButton* scan_;
    QWidget* body_ = nullptr;
};

} // namespace kelvara
