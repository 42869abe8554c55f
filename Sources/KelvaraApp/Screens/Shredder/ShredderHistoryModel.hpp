#pragma once

// The rows of the Shredder's history card: the newest events the Shredder model loaded, at most
// `ShredderTexts::historyRowLimit`, read from the model's list when shown and never copied.

#include "VoradezEdad/Shredder/ShredEvent.hpp"

#include <QAbstractListModel>

namespace kelvara {

class ShredderModel;

class ShredderHistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ReasonRole = Qt::UserRole + 1,
        AgeRole, // relative to the moment the row is drawn
        SizeTextRole,
        RuleRole,
        RestorableRole, // bool: quarantined, so "Restore" is offered
    };

    explicit ShredderHistoryModel(ShredderModel& model, QObject* parent = nullptr);

    // The event of a row; null for an invalid index.
    const vz::ShredEvent* event(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    ShredderModel& model_;
};

} // namespace kelvara
