#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/PlainText.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"

#include <QColor>
#include <QIcon>
#include <string_view>
#include <vector>

namespace kelvara {

// The system's red, as failures are marked everywhere.
QColor failureRed() {
    return SystemColors::red();
}

QString capitalizedWords(const QString& text) {
    QString out = text.toLower();
    bool startOfWord = true;
    for (auto& ch : out) {
        if (ch.isLetterOrNumber()) {
            if (startOfWord) {
                ch = ch.toUpper();
            }
            startOfWord = false;
        } else {
            startOfWord = true;
        }
    }
    return out;
}

namespace {

// A skip is an item the clean chose to leave; anything else is an action that did not happen.
QString outcomeWord(const vz::AuditEntry& entry) {
    return entry.action == "skip" ? QStringLiteral("Left in place") : QStringLiteral("Failed");
}

// The outcome with its reason as `spell` gives it: shown or as recorded.
QString outcomeText(const vz::AuditEntry& entry, QString (*spell)(std::string_view)) {
    if (entry.success) {
        return {};
    }
    return entry.message ? outcomeWord(entry) + QStringLiteral(": ") + spell(*entry.message)
                         : outcomeWord(entry);
}

QString recorded(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString auditOutcome(const vz::AuditEntry& entry) {
    // The reason may quote a path or a tool's output.
    return outcomeText(entry, [](std::string_view reason) { return shownName(reason); });
}

int AuditTableModel::columnWidth(Column column) {
    switch (column) {
    case when:
        return 140;
    case action:
        return 120;
    case size:
        return 80;
    case source:
        return 160;
    default:
        return 0;
    }
}

AuditTableModel::AuditTableModel(AppModel* model, QObject* parent)
    : QAbstractTableModel(parent), model_(model), entries_(model->audit()) {
    connect(model, &AppModel::auditChanged, this, [this, model] {
        beginResetModel();
        entries_ = model->audit();
        endResetModel();
    });
}

int AuditTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int AuditTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant AuditTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    static const char* const titles[] = {"When", "Action", "Item", "Size", "Source"};
    return section >= 0 && section < columnCount_ ? QString(titles[section]) : QVariant();
}

QVariant AuditTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !model_ || index.row() >= rowCount()) {
        return {};
    }
    const auto& entry = entries_[index.row()];
    if (role == OutcomeRole) {
        return auditOutcome(entry);
    }
    switch (index.column()) {
    case when:
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(vz::DateFormat::abbreviatedDateTime(entry.date));
        }
        break;
    case action:
        if (role == Qt::DisplayRole) {
            return capitalizedWords(QString::fromStdString(entry.action));
        }
        if (role == Qt::DecorationRole) {
            const QColor tint = entry.success ? Chalk::ink() : failureRed();
            return QIcon(Symbols::pixmap(entry.success ? "checkmark.circle" : "xmark.circle", 14, tint, 2));
        }
        if (role == Qt::ForegroundRole && !entry.success) {
            return failureRed();
        }
        if (role == Qt::AccessibleTextRole) {
            // The mark and its colour say it to the eye only.
            const QString done = capitalizedWords(QString::fromStdString(entry.action));
            return entry.success ? done : done + QStringLiteral(", ") + outcomeWord(entry);
        }
        break;
    case item:
        if (role == Qt::DisplayRole) {
            return shownPath(entry.target, model_->paths().home);
        }
        if (role == Qt::AccessibleTextRole && !entry.success) {
            return shownPath(entry.target, model_->paths().home) + QStringLiteral(", ") + auditOutcome(entry);
        }
        if (role == Qt::AccessibleDescriptionRole && !entry.success) {
            return auditOutcome(entry);
        }
        if (role == Qt::ToolTipRole) {
            // A failure's reason quotes the path it failed on.
            return plainToolTip(shownName(entry.message.value_or(entry.target)));
        }
        break;
    case size:
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(vz::ByteFormat::string(entry.size));
        }
        if (role == Qt::TextAlignmentRole) {
            return int(Qt::AlignRight | Qt::AlignVCenter);
        }
        break;
    case source:
        if (role == Qt::DisplayRole) {
            return shownName(entry.trigger.label());
        }
        if (role == Qt::ToolTipRole) {
            // Whole in the tooltip where the column cuts a long rule's name.
            return plainToolTip(shownName(entry.trigger.label()));
        }
        if (role == Qt::ForegroundRole) {
            return Chalk::dust();
        }
        break;
    }
    return {};
}

std::string AuditTableModel::rowText(int row) const {
    if (row < 0 || row >= rowCount()) {
        return {};
    }
    const auto& entry = entries_[row];
    // The path, the rule's name and the reason whole and as recorded: the cells show them shortened, cut
    // to fit and wrapped in the marks that keep a name from reordering the row, and a terminal or a search
    // the row is pasted into would take those marks as part of the name.
    std::vector<std::string> parts{index(row, when).data().toString().toStdString(),
                                   index(row, action).data().toString().toStdString(), entry.target,
                                   index(row, size).data().toString().toStdString(), entry.trigger.label()};
    if (!entry.success) {
        parts.push_back(outcomeText(entry, recorded).toStdString());
    }
    return vz::Text::joined(parts, "\t");
}

} // namespace kelvara
