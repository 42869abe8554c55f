#pragma once

// The item models and row painters of the uninstaller's two lists: the applications and the removal plan.
// Both lists can be long, so they are views over these models rather than a widget per row.

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"

#include <QAbstractListModel>
#include <QIcon>
#include <QLabel>
#include <QStyledItemDelegate>

#include <map>
#include <vector>

namespace kelvara {

class Workspace;

// Secondary text as the apps screens show it: dimmed, `scale` times the usual size.
QLabel* secondaryLabel(const QString& text, double scale, QWidget* parent = nullptr);

// The desktop's icon for an application bundle, else the one its Info.plist names (or a generic one).
QIcon appIcon(const Workspace& workspace, const QString& bundlePath);

enum AppsRole {
    captionRole = Qt::UserRole + 1, // the second line
    sizeRole,                       // bytes, qint64
    pathRole,  // the application's bundle path, or the item's path to reveal ("" for none)
    adminRole, // the item needs administrator rights
    // What Ctrl+C copies, as given: the bundle's or the item's whole path, a command's title.
    copiedRole,
};

class AppListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit AppListModel(Workspace& workspace, QObject* parent = nullptr);
    void setApps(std::vector<vz::InstalledApp> apps);
    const std::vector<vz::InstalledApp>& apps() const { return apps_; }
    // The row of the application at `path`, or -1.
    int rowOf(const std::string& path) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    Workspace& workspace_;
    std::vector<vz::InstalledApp> apps_;
    mutable std::map<std::string, QIcon> icons_;
};

// The plan's items, each with its tick.
class PlanListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setPlan(std::vector<vz::ScanItem> plan, IdentifierSet ticked);
    void setTicked(IdentifierSet ticked);
    const std::vector<vz::ScanItem>& plan() const { return plan_; }
    const IdentifierSet& ticked() const { return ticked_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // A row's tick changed by the user.
    void tickedChanged();

private:
    std::vector<vz::ScanItem> plan_;
    IdentifierSet ticked_;
};

// One application: its icon, its name over the caption, and its size at the right.
class AppRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// One plan item: tick, title over reason, the lock of protected items, size, and the reveal button.
class PlanRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a row's parts lie, for painting and for clicks.
    static QRect checkRect(const QRect& row);
    static QRect revealRect(const QRect& row);
    static QRect lockRect(const QRect& row);

Q_SIGNALS:
    void revealRequested(const QString& path);
};

} // namespace kelvara
