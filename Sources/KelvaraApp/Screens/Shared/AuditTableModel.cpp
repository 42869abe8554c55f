#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/PlainText.hpp"

#include "VoradezEdad/Platform/DateFormat.hpp"

#include <QColor>
#include <QIcon>
#include <QStringList>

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

} // namespace

QString auditOutcome(const vz::AuditEntry& entry) {
    if (entry.success) {
        return {};
    }
    // The reason may quote a path or a tool's output.
    return entry.message ? outcomeWord(entry) + QStringLiteral(": ") + shownName(*entry.message)
                         : outcomeWord(entry);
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

QString AuditTableModel::rowText(int row) const {
    if (row < 0 || row >= rowCount()) {
        return {};
    }
    QStringList parts;
    for (int column = 0; column < columnCount_; ++column) {
        parts << index(row, column).data().toString();
    }
    // Whole: the Item column shows the path shortened and cut to fit, the outcome cut to what is left.
    parts[item] = shownName(entries_[row].target);
    if (const QString outcome = auditOutcome(entries_[row]); !outcome.isEmpty()) {
        parts << outcome;
    }
    return parts.join(QLatin1Char('\t'));
}

} // namespace kelvara
