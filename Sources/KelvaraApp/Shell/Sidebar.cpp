/*
 * Builds the sidebar column: the wordmark, a scrolling list of section rows, a "more below" strip
 * and the disk gauge, top to bottom. SidebarListModel flattens sidebarSections() into header rows,
 * section rows and one trailing footer row; SidebarDelegate paints them from the AppModel, which
 * decides the current row, the busy spinners and the watcher dot. Sidebar keeps the list's
 * selection and the model's section in step both ways, with following_ marking its own changes. A
 * timer advances spinStep_, which the delegate reads by reference, while any section spins, and
 * the column keeps the current row in sight and the list snapped to whole rows.
 */
#include "KelvaraApp/Shell/Sidebar.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Shell/DiskGauge.hpp"
#include "KelvaraApp/Shell/MoreBelowHint.hpp"
#include "KelvaraApp/Shell/SectionStyle.hpp"
#include "KelvaraApp/Shell/Wordmark.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"

#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara {

namespace {

// Every row of the list starts on a multiple of rowHeight.
constexpr double rowHeight = 30, headerHeight = 30, footerHeight = 8;

QFont headerFont() {
    return Fonts::tracked(Fonts::rounded(9.5, QFont::Bold), 1.1);
}
QFont titleFont(bool current) {
    return Fonts::rounded(13, current ? QFont::DemiBold : QFont::Normal);
}

} // namespace

// ---- Rows ----------------------------------------------------------------------------------------------

SidebarListModel::SidebarListModel(QObject* parent) : QAbstractListModel(parent) {
    // A group with a header gives a header row, then one row per item; a group with an empty
    // header adds its items only.
    for (const SidebarSection& group : sidebarSections()) {
        if (!group.header.empty()) {
            rows_.push_back({Kind::header, QString::fromStdString(group.header).toUpper(), std::nullopt});
        }
        for (SidebarItem item : group.items) {
            rows_.push_back({Kind::section, QString::fromStdString(title(item)), item});
        }
    }
    // The footer row is always last and holds no text; it only adds footerHeight of space below
    // the final section.
    rows_.push_back({Kind::footer, QString(), std::nullopt});
}

int SidebarListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const {
    // Out-of-range rows give an empty variant rather than indexing past rows_.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    // The accessible text is the title itself, so a reader speaks the row as it is drawn.
    case Qt::AccessibleTextRole:
        return row.text;
    case KindRole:
        return static_cast<int>(row.kind);
    case SectionRole:
        // Only section rows carry an item; header and footer rows give an invalid variant.
        return row.section ? QVariant(static_cast<int>(*row.section)) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags SidebarListModel::flags(const QModelIndex& index) const {
    if (kind(index) == Kind::section) {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    // The headers cannot be selected, and the arrow keys pass over them.
    return Qt::NoItemFlags;
}

// An invalid or out-of-range index counts as a header: flags makes it unselectable and sizeHint
// gives it header height.
SidebarListModel::Kind SidebarListModel::kind(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return Kind::header;
    }
    return rows_[static_cast<std::size_t>(index.row())].kind;
}

std::optional<SidebarItem> SidebarListModel::section(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return std::nullopt;
    }
    return rows_[static_cast<std::size_t>(index.row())].section;
}

QModelIndex SidebarListModel::indexOf(SidebarItem section) const {
    // Linear scan; header and footer rows hold nullopt and never match. An absent item gives an
    // invalid index, which clears the selection where it is used.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].section == section) {
            return index(static_cast<int>(i));
        }
    }
    return {};
}

// ---- Delegate ------------------------------------------------------------------------------------------

SidebarDelegate::SidebarDelegate(const AppModel& model, const int& spinStep, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), spinStep_(spinStep) {}

// Worked for a 214-wide row at x 0: the pill runs 10 to 204, the icon 20 to 38, the dot 188 to
// 194, the spinner 166 to 178, and the title 48 to 156, which stops 10 short of the spinner.
SidebarDelegate::RowLayout SidebarDelegate::rowLayout(const QRectF& rect) {
    const QRectF row = rect.adjusted(10, 0, -10, 0);
    RowLayout layout;
    const double midY = row.center().y();
    layout.icon = QRectF(row.left() + 10, midY - 7.5, 18, 15);
    layout.dot = QRectF(row.right() - 10 - 6, midY - 3, 6, 6);
    layout.spinner = QRectF(layout.dot.left() - 10 - 12, midY - 6, 12, 12);
    layout.title = QRectF(layout.icon.right() + 10, row.top(),
                          layout.spinner.left() - layout.icon.right() - 20, row.height());
    return layout;
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* rows = qobject_cast<const SidebarListModel*>(index.model());
    // Rows of any other model are sized as sections, 30 high.
    const auto kind = rows ? rows->kind(index) : SidebarListModel::Kind::section;
    double height = rowHeight;
    switch (kind) {
    case SidebarListModel::Kind::header:
        height = headerHeight;
        break;
    case SidebarListModel::Kind::footer:
        height = footerHeight;
        break;
    case SidebarListModel::Kind::section:
        break;
    }
    return QSize(option.rect.width(), static_cast<int>(height));
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const auto* rows = qobject_cast<const SidebarListModel*>(index.model());
    // Paints nothing for an index from another model.
    if (rows == nullptr) {
        return;
    }
    // Saved and restored so this row's pen, brush, font and hints do not leak into the next row
    // painted.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    const QRectF rect = option.rect;
    switch (rows->kind(index)) {
    case SidebarListModel::Kind::footer:
        break;
    case SidebarListModel::Kind::header:
        painter->setFont(headerFont());
        painter->setPen(Chalk::withOpacity(Chalk::dust(), 0.55));
        // The header's text sits at the bottom left of its row, inset 20 at each side, 8 from the
        // top and 2 from the bottom.
        painter->drawText(rect.adjusted(20, 8, -20, -2), Qt::AlignLeft | Qt::AlignBottom,
                          index.data(Qt::DisplayRole).toString());
        break;
    case SidebarListModel::Kind::section: {
        // Dereferenced without a check because the constructor gives every section row an item.
        const SidebarItem item = *rows->section(index);
        // The pill follows the model's section, not the view's selection, so it shows the section
        // that is actually open.
        const bool current = model_.section() == item;
        const QRectF pill = rect.adjusted(10, 1, -10, -1);
        if (current) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Chalk::withOpacity(Chalk::ink(), 0.1));
            painter->drawRoundedRect(pill, 7, 7);
        } else if (option.state & QStyle::State_MouseOver) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Chalk::withOpacity(Chalk::ink(), 0.05));
            painter->drawRoundedRect(pill, 7, 7);
        }
        const RowLayout layout = rowLayout(rect);
        const QColor accent = Chalk::color(item);
        // A 15×15 square centred in the 18×15 icon box, so the glyph is not stretched.
        const QRectF glyph(layout.icon.center().x() - 7.5, layout.icon.center().y() - 7.5, 15, 15);
        Symbols::paint(*painter, glyph, icon(item), accent);
        const bool spinning = Sidebar::spins(model_, item);
        const bool dot = Sidebar::showsWatcherDot(model_, item);
        // The title takes the room the spinner and the dot leave free.
        QRectF titleRect = layout.title;
        // With the 214-wide example: the title ends at 160 beside a spinner, at 182 beside only
        // the dot, else at 194.
        titleRect.setRight(spinning ? layout.spinner.left() - 6
                           : dot    ? layout.dot.left() - 6
                                    : rect.right() - 20);
        painter->setFont(titleFont(current));
        painter->setPen(Chalk::ink());
        // Elided to the title's width, so a long title ends in an ellipsis instead of running
        // under the spinner or the dot.
        painter->drawText(
            titleRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(painter->font())
                .elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));
        if (spinning) {
            // spinStep_ is read by reference, so each tick of the column's timer needs only a
            // repaint to turn the spinner.
            Spinner::paint(*painter, layout.spinner, spinStep_, Chalk::dust());
        }
        // The shredder row can show both marks, the spinner while its sweep runs and the dot while
        // its watcher runs.
        if (dot) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Chalk::apple());
            painter->drawEllipse(layout.dot);
        }
        break;
    }
    }
    painter->restore();
}

bool SidebarDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* rows = qobject_cast<const SidebarListModel*>(index.model());
    const auto item = rows ? rows->section(index) : std::nullopt;
    // The tooltip answers only over the dot, widened 4 px at each side into a 14×14 target.
    if (event->type() == QEvent::ToolTip && item && Sidebar::showsWatcherDot(model_, *item) &&
        rowLayout(option.rect).dot.adjusted(-4, -4, 4, 4).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Watcher live"), view);
        return true;
    }
    // Any other ToolTip event hides what is shown and is taken, so the tip goes once the pointer
    // leaves the dot; other help events go to the base class.
    QToolTip::hideText();
    return event->type() == QEvent::ToolTip ? true
                                            : QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---- Column --------------------------------------------------------------------------------------------

bool Sidebar::spins(const AppModel& model, SidebarItem section) {
    // A section spins while any of its clean categories is being scanned, the uninstaller while
    // any uninstall runs, and the shredder while its sweep runs.
    const CategorySet& scanning = model.cleanupModel().scanningCategories();
    const auto own = categories(section);
    if (std::any_of(own.begin(), own.end(), [&](vz::CleanCategory c) { return scanning.contains(c); })) {
        return true;
    }
    if (section == SidebarItem::uninstaller && model.runningAny(Operation::uninstall)) {
        return true;
    }
    return section == SidebarItem::shredder && model.running(OperationKey::shredderSweep());
}

bool Sidebar::showsWatcherDot(const AppModel& model, SidebarItem section) {
    return section == SidebarItem::shredder && model.shredderModel().shredderRunning();
}

Sidebar::Sidebar(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), rows_(new SidebarListModel(this)), list_(new QListView(this)),
      spin_(new QTimer(this)) {
    setMinimumWidth(214);
    // Its background covers it whole: the window need not fill the area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Above the list, not its first row: a list scrolled to show a lower section never takes it away.
    wordmark_ = new WordmarkBar(this);
    column->addWidget(wordmark_, 0);

    list_->setModel(rows_);
    // The delegate holds the model and spinStep_ by reference and is owned by the list.
    list_->setItemDelegate(new SidebarDelegate(model_, spinStep_, list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No scroll bars show: the list moves by wheel and keys, and the strip below tells when more
    // rows lie further down.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolling per pixel lets followScroll set exact multiples of rowHeight.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A wheel step moves whole rows, so a list that starts on a row boundary stays on one.
    list_->verticalScrollBar()->setSingleStep(static_cast<int>(rowHeight));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setMouseTracking(true);
    list_->setAttribute(Qt::WA_TranslucentBackground);
    showBoardThrough(list_);
    list_->setAccessibleName(QStringLiteral("Sections"));
    // The filter handles Enter, Show and Resize for the list.
    list_->installEventFilter(this);
    column->addWidget(list_, 1);

    // Below the list, not over it: while it shows the list is that much shorter, so no row lies under
    // the chevron. It says "more below" only while there is.
    hint_ = new MoreBelowHint(this);
    hint_->hide();
    column->addWidget(hint_, 0);
    // Both a new value and a new range can start or end the "more below" state, so both recompute
    // the strip.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, &Sidebar::followScroll);
    connect(list_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &Sidebar::followScroll);

    auto* gaugeBox = new QWidget(this);
    gaugeBox->setObjectName(QStringLiteral("gaugeBox"));
    gaugeBox->setAutoFillBackground(true);
    QPalette palette = gaugeBox->palette();
    // fromRgbF makes the mix opaque, so the auto-filled box covers whatever is behind it.
    palette.setColor(QPalette::Window, [] {
        // boardDeep at 0.92 over the sidebar's own background.
        QColor c = Chalk::boardDeep();
        const QColor under = Chalk::board();
        return QColor::fromRgbF(static_cast<float>(c.redF() * 0.92 + under.redF() * 0.08),
                                static_cast<float>(c.greenF() * 0.92 + under.greenF() * 0.08),
                                static_cast<float>(c.blueF() * 0.92 + under.blueF() * 0.08));
    }());
    gaugeBox->setPalette(palette);
    auto* gaugeLayout = new QVBoxLayout(gaugeBox);
    gaugeLayout->setContentsMargins(12, 4, 12, 12);
    gauge_ = new DiskGauge(model_, gaugeBox);
    gaugeLayout->addWidget(gauge_);
    column->addWidget(gaugeBox, 0);

    // 80 ms a step over 12 steps: one full turn of the spinner in 960 ms.
    spin_->setInterval(80);
    connect(spin_, &QTimer::timeout, this, [this] {
        spinStep_ = (spinStep_ + 1) % 12;
        list_->viewport()->update();
    });

    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &Sidebar::userSelected);
    connect(&model_, &AppModel::sectionChanged, this, &Sidebar::followSection);
    connect(&model_.cleanupModel(), &CleanupModel::scanningCategoriesChanged, this, &Sidebar::followBusy);
    connect(&model_, &AppModel::opsChanged, this, &Sidebar::followBusy);
    connect(&model_.shredderModel(), &ShredderModel::shredderRunningChanged, this, &Sidebar::followBusy);
    // Run once now, so the list starts on the model's section and the timer matches the current
    // busy state before any signal arrives.
    followSection();
    followBusy();
}

void Sidebar::followSection() {
    // Set around the select so the selectionChanged it fires is not taken for a user's choice and
    // opened again.
    following_ = true;
    list_->selectionModel()->select(rows_->indexOf(model_.section()), QItemSelectionModel::ClearAndSelect);
    list_->setCurrentIndex(rows_->indexOf(model_.section()));
    following_ = false;
    keepCurrentInSight();
    list_->viewport()->update();
}

// wanted(room) gives 0 when the row's bottom fits within room from the list's top, else scrolls
// the row's bottom to the view's bottom but never past its top. With limit 300 and a row from 330
// to 360, wanted is min(330, 60) = 60; a row from 0 to 30 gives 0.
void Sidebar::keepCurrentInSight() {
    // Scrolled no further than shows the current row whole, so the list stands at its top whenever the
    // row fits there. Before the first layout the list has no height of its own: nothing to do yet.
    const QRect row = list_->visualRect(rows_->indexOf(model_.section()));
    const int limit = list_->viewport()->height();
    if (!row.isValid() || !list_->isVisible() || limit < static_cast<int>(rowHeight)) {
        return;
    }
    QScrollBar* scroll = list_->verticalScrollBar();
    // visualRect is relative to the viewport, so adding the scroll value places the row in the
    // list's whole height.
    const int bottom = row.bottom() + 1 + scroll->value(); // in the list's whole height
    const int top = row.top() + scroll->value();
    const auto wanted = [&](int room) {
        return bottom <= room ? 0 : std::min(top, bottom - room);
    };
    // Read before scrolling, because setValue reaches followScroll through valueChanged and may
    // show the strip.
    const bool hinted = hint_->isVisibleTo(this);
    if (wanted(limit) != scroll->value()) {
        scroll->setValue(wanted(limit));
    }
    // The hint's strip that this scroll brought takes its height from the list, under the row.
    if (!hinted && hint_->isVisibleTo(this) && wanted(limit - hint_->height()) != scroll->value()) {
        scroll->setValue(wanted(limit - hint_->height()));
    }
}

void Sidebar::followBusy() {
    bool any = false;
    for (SidebarItem item : allSidebarItems) {
        // The short-circuit stops calling spins after the first section that spins.
        any = any || spins(model_, item);
    }
    // The repaint runs either way, so a spinner that has stopped is erased.
    any ? spin_->start() : spin_->stop();
    list_->viewport()->update();
}

void Sidebar::userSelected() {
    // Changes made by followSection are skipped, so only the user's choices reach the model.
    if (following_) {
        return;
    }
    const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
    // An emptied selection opens Smart Care; a row with no item opens nothing.
    const auto item =
        selected.isEmpty() ? std::optional(SidebarItem::smartCare) : rows_->section(selected.first());
    if (item) {
        model_.open(*item);
    }
}

bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Return or Enter with no modifier but the keypad's opens the current row's section and
        // emits entered(); the key is taken even on a row with no item. With Ctrl or Shift held it
        // goes on to the list.
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (const auto item = rows_->section(list_->currentIndex())) {
                model_.open(*item);
                Q_EMIT entered();
            }
            return true;
        }
    }
    if (watched == list_ && event->type() == QEvent::Show) {
        // Once the window's first layout has given the list its height.
        QMetaObject::invokeMethod(this, &Sidebar::keepCurrentInSight, Qt::QueuedConnection);
    }
    if (watched == list_ && event->type() == QEvent::Resize) {
        // A current row that was whole in sight stays so when the list shrinks, above the "more below"
        // strip the shorter list may now need (placed once the layout has made room for the strip).
        const int before = static_cast<QResizeEvent*>(event)->oldSize().height();
        // Measured before followScroll can move the list, and counted whole in sight against the
        // height the list had before the resize.
        const QRect row = list_->visualRect(rows_->indexOf(model_.section()));
        followScroll();
        if (row.isValid() && row.top() >= 0 && row.bottom() < before) {
            QMetaObject::invokeMethod(this, &Sidebar::keepCurrentInSight, Qt::QueuedConnection);
        }
    }
    // Every event goes on to the list, including those acted on here, except the Enter taken
    // above.
    return QWidget::eventFilter(watched, event);
}

void Sidebar::followScroll() {
    QScrollBar* scroll = list_->verticalScrollBar();
    // More lies below while the list is not scrolled to its maximum.
    const bool more = scroll->value() < scroll->maximum();
    if (more) {
        // The room of list and strip together, shared so the list ends under a whole row: rows start
        // on multiples of rowHeight, and while the strip shows the list rests on one of them.
        const int room = height() - wordmark_->height() - gauge_->parentWidget()->height();
        const int step = static_cast<int>(rowHeight);
        // Worked: if room minus minimumStrip is 473, rest is 23, so the strip grows by 23 and the
        // list keeps 450 px, fifteen whole rows. A room below minimumStrip gives a negative
        // remainder, which max clamps to 0.
        const int rest = (room - MoreBelowHint::minimumStrip) % step;
        hint_->setFixedHeight(MoreBelowHint::minimumStrip + std::max(0, rest));
        // Rounds to the nearest multiple of 30, capped at the maximum: 44 gives 30 and 46 gives
        // 60.
        const int snapped = std::min(scroll->maximum(), (scroll->value() + step / 2) / step * step);
        // Snapping happens only while the strip already shows; the value it sets calls back here,
        // which then finds it whole and keeps the strip shown.
        if (hint_->isVisible() && snapped != scroll->value()) {
            scroll->setValue(snapped); // comes back here
            return;
        }
    }
    // At the bottom of the list the strip hides; anywhere above, it shows.
    hint_->setVisible(more);
}

void Sidebar::paintBackground(QPainter& painter, const QRect& rect) {
    painter.fillRect(rect, Chalk::board());
    // Deep board at 55% over the board: the sidebar's own tint, beneath the blend the gauge box
    // uses.
    painter.fillRect(rect, Chalk::withOpacity(Chalk::boardDeep(), 0.55));
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Covers the whole widget, which the WA_OpaquePaintEvent set in the constructor requires.
    paintBackground(painter, rect());
}

} // namespace kelvara
