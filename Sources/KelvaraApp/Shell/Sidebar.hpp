#pragma once

#include "KelvaraApp/Model/SidebarItem.hpp"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

class QListView;
class QPainter;
class QTimer;

namespace kelvara {

class AppModel;
class DiskGauge;
class MoreBelowHint;
class WordmarkBar;

// The sidebar's rows: each group's header (none for the first), the sections, and a little empty footer, so
// the last section does not sit on the list's edge. The wordmark stands above the list.
class SidebarListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { header, section, footer };
    enum Role { KindRole = Qt::UserRole + 1, SectionRole };

    explicit SidebarListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Kind kind(const QModelIndex& index) const;
    std::optional<SidebarItem> section(const QModelIndex& index) const;
    QModelIndex indexOf(SidebarItem section) const;

private:
    struct Row {
        Kind kind;
        QString text;
        std::optional<SidebarItem> section;
    };
    std::vector<Row> rows_;
};

// Paints the rows: upper-cased headers, and each section's icon, title, busy spinner and, for the
// Shredder while its watcher runs, the "Watcher live" dot.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    SidebarDelegate(const AppModel& model, const int& spinStep, QObject* parent = nullptr);

    struct RowLayout {
        QRectF icon, title, spinner, dot;
    };
    static RowLayout rowLayout(const QRectF& rect);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    const AppModel& model_;
    const int& spinStep_;
};

// The sidebar column: the wordmark, the list of sections, under it the hint that more lies below (a strip of
// its own while it shows, so it never lies over a row), and the disk gauge.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(AppModel& model, QWidget* parent = nullptr);

    // A row spins while a scan covers one of its categories (whoever started it), for the Uninstaller
    // during any uninstall, and for the Shredder during a sweep.
    static bool spins(const AppModel& model, SidebarItem section);
    // The Shredder's "Watcher live" dot.
    static bool showsWatcherDot(const AppModel& model, SidebarItem section);
    // The sidebar's own flat background, which the chevron strip paints under itself too.
    static void paintBackground(QPainter& painter, const QRect& rect);

    QListView* list() const { return list_; }
    SidebarListModel* rows() const { return rows_; }
    DiskGauge* gauge() const { return gauge_; }
    WordmarkBar* wordmark() const { return wordmark_; }
    MoreBelowHint* moreBelowHint() const { return hint_; }

Q_SIGNALS:
    // Return on a section: it is open, and the keys go on into its screen.
    void entered();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followSection();
    void keepCurrentInSight();
    void followBusy();
    void userSelected();
    void followScroll();

    AppModel& model_;
    SidebarListModel* rows_;
    QListView* list_;
    WordmarkBar* wordmark_;
    MoreBelowHint* hint_;
    DiskGauge* gauge_;
    QTimer* spin_;
    int spinStep_ = 0;
    bool following_ = false;
};

} // namespace kelvara
