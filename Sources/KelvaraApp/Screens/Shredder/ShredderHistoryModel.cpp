/*
 * Presents the ShredderModel's shred events as a flat list, capped at
 * ShredderTexts::historyRowLimit rows, with one role for each piece a history row shows. It keeps
 * no copy: every call reads the events from the model, and each change resets the whole list.
 */
#include "KelvaraApp/Screens/Shredder/ShredderHistoryModel.hpp"

#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"

#include <algorithm>
#include <chrono>

namespace kelvara {

ShredderHistoryModel::ShredderHistoryModel(ShredderModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {
    // A reload replaces the whole list; an unchanged one is not published, so nothing is redrawn for it.
    connect(&model_, &ShredderModel::shredEventsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

const vz::ShredEvent* ShredderHistoryModel::event(const QModelIndex& index) const {
    // Checked against the capped count, so rows past the limit give null just as invalid indexes
    // do.
    if (!index.isValid() || index.row() >= rowCount()) {
        return nullptr;
    }
    return &model_.shredEvents()[static_cast<std::size_t>(index.row())];
}

int ShredderHistoryModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        // A flat list: no row has children.
        return 0;
    }
    return static_cast<int>(std::min(model_.shredEvents().size(), ShredderTexts::historyRowLimit));
}

QVariant ShredderHistoryModel::data(const QModelIndex& index, int role) const {
    const vz::ShredEvent* e = event(index);
    if (e == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shownName(e->name());
    case ReasonRole:
        return QString::fromStdString(e->reason);
    case AgeRole:
        // Worked out against the current time at each call, so the age is as fresh as the latest
        // paint.
        return QString::fromStdString(vz::DateFormat::relative(e->date, std::chrono::system_clock::now()));
    case SizeTextRole:
        return QString::fromStdString(vz::ByteFormat::string(e->size));
    case RuleRole:
        return QString::fromStdString(e->rule);
    case RestorableRole:
        // Restorable only when the event says so and names a quarantine session to restore from.
        return e->restorable && e->quarantineSession.has_value();
    default:
        return {};
    }
}

} // namespace kelvara
