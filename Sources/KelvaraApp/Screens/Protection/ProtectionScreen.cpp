/*
 * Builds the Protection screen: a header holding a "Show all" switch and a Scan button, above a
 * body that follow() throws away and rebuilds each time the switch flips, the model's persistence
 * list changes or its loading state changes. The body is one of four things: a scanning
 * placeholder while loading, an empty-scan state when the model holds no items, a "Nothing
 * suspicious" notice when Show all is off and every item is info, or a list with one row per shown
 * item. Whichever one appears, a login-items reading failure is framed above it. Each row's Reveal
 * hands its path to the workspace, and its Remove opens one confirmation; only if that
 * confirmation is accepted is the kept item passed to the model's remove.
 */
#include "KelvaraApp/Screens/Protection/ProtectionScreen.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Screens/Shared/ReadingFailures.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Screens/Shared/WidgetRows.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Shell/SectionStyle.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/Hairline.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"
#include "KelvaraApp/Style/Widgets/Switch.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara {

namespace {

using Style = Standard::TextStyle;

// How one severity is drawn: the symbol name and colour used for the row's leading icon and its
// severity label.
struct SeverityLook {
    const char* symbol;
    QColor color;
    const char* says; // what the symbol tells a screen reader
};

// Maps each of the four severities to its look; the return after the switch covers any value
// outside them.
SeverityLook severityLook(vz::Severity severity) {
    switch (severity) {
    case vz::Severity::info:
        return {"info.circle", SystemColors::secondary(), "Information"};
    case vz::Severity::low:
        return {"exclamationmark.circle", SystemColors::yellow(), "Low concern"};
    case vz::Severity::medium:
        return {"exclamationmark.triangle", SystemColors::orange(), "Medium concern"};
    case vz::Severity::high:
        return {"xmark.octagon", SystemColors::red(), "High concern"};
    }
    // Reached only by a value none of the cases name, such as an integer cast to the enum; it is
    // drawn as information.
    return {"info.circle", SystemColors::secondary(), "Information"};
}

} // namespace

// core_ is read only for the disposal settings when confirming a removal, and workspace_ only to
// reveal a row's file.
ProtectionScreen::ProtectionScreen(const ScreenContext& context, ProtectionModel& protection, QWidget* parent)
    : QWidget(parent), model_(protection), core_(context.model), workspace_(context.workspace) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* trailing = new QWidget;
    auto* controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(12);
    // The switch and button are parented to the trailing widget that PageHeader receives, so they
    // sit in the header and never in the rebuilt body.
    showAllSwitch_ = new Switch(QStringLiteral("Show all"), Switch::Look::labelled, trailing);
    scan_ = new HeaderButton(QStringLiteral("Scan"), "magnifyingglass", trailing);
    controls->addWidget(showAllSwitch_);
    controls->addWidget(scan_);
    column->addWidget(new PageHeader(
        QStringLiteral("Protection"),
        QStringLiteral("Everything that starts by itself: launch agents, daemons, login items and browser "
                       "extensions. %1 alerts you when a new one appears.")
            .arg(QString::fromUtf8(vz::AppInfo::name)),
        "shield.lefthalf.filled", trailing));

    // showAll_ must be set before follow(), because makeBody reads it to filter the list.
    connect(showAllSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        showAll_ = on;
        follow();
    });
    // Scan only asks the model to load; the screen changes when the model's loading and
    // persistence signals call follow().
    connect(scan_, &QPushButton::clicked, this, [this] { model_.loadPersistence(); });
    connect(&model_, &ProtectionModel::persistenceChanged, this, &ProtectionScreen::follow);
    connect(&model_, &ProtectionModel::persistenceLoadingChanged, this, &ProtectionScreen::follow);
    // Runs only after scan_ exists and the layout is set, because follow() disables scan_ and adds
    // the body to this layout.
    follow();

    // The last inspection stays until the user asks for a new one. Checked a turn after opening the
    // section has started its own load, so the two never inspect twice.
    QTimer::singleShot(0, this, [this] {
        QTimer::singleShot(0, this, [this] {
            // An existing list or a load already running is left as it is, so this only fills a
            // screen that has nothing yet.
            if (model_.persistence().empty() && !model_.persistenceLoading()) {
                model_.loadPersistence();
            }
        });
    });
}

// The text tells where the file goes under each configured disposal; quarantine and any value
// outside the enum share the last text.
QString ProtectionScreen::removalMessage(vz::Disposal disposal) {
    switch (disposal) {
    case vz::Disposal::trash:
        return QStringLiteral(
            "The job is stopped and its file goes to the Trash (system-level items need your "
            "password and are deleted).");
    case vz::Disposal::deleteNow:
        return QStringLiteral("The job is stopped and its file is deleted (system-level items need your "
                              "password).");
    case vz::Disposal::quarantine:
        // Leaves the switch so quarantine uses the same text as the fallback below.
        break;
    }
    return QStringLiteral("The job is stopped and its file goes to quarantine (system-level items need your "
                          "password and are deleted).");
}

// Looks the dialog up by the object name confirmRemoval gives it, among this widget's children at
// any depth; returns nullptr when none is found.
ChalkConfirmation* ProtectionScreen::confirmation() const {
    return findChild<ChalkConfirmation*>(QStringLiteral("removalConfirmation"));
}

// Scan stays disabled while a load runs, so a second load cannot be started from here during one.
void ProtectionScreen::follow() {
    scan_->setEnabled(!model_.persistenceLoading());
    if (body_ != nullptr) {
        layout()->removeWidget(body_);
        body_->hide();
        // deleteLater defers the deletion to the event loop, so a body whose own button starts
        // this rebuild (the empty state's scan) is not destroyed while its click handler is still
        // running.
        body_->deleteLater();
    }
    // Added with stretch 1 as the layout's last item, so the new body sits under the header and
    // takes all the height left.
    body_ = withLoginItemsFailure(makeBody());
    static_cast<QVBoxLayout*>(layout())->addWidget(body_, 1);
}

QWidget* ProtectionScreen::withLoginItemsFailure(QWidget* body) {
    const auto& failure = model_.loginItemsFailure();
    // No notice is shown while loading, because the placeholder stands in for any list and the
    // failure may be stale.
    if (model_.persistenceLoading() || !failure) {
        return body;
    }
    // Login items that could not be read are not "none": said above whatever the list shows.
    auto* framed = new QWidget(this);
    auto* column = new QVBoxLayout(framed);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QWidget* notice = readingFailures(
        {QStringLiteral("Couldn't read the login items: ") + QString::fromStdString(*failure)}, framed);
    notice->setContentsMargins(24, 4, 24, 8);
    column->addWidget(notice);
    // Reparented into the frame, so that when follow() later deletes body_ (the frame), the list
    // goes with it.
    body->setParent(framed);
    column->addWidget(body, 1);
    return framed;
}

// Chooses the body in a fixed order: loading first, then no items at all, then no items left after
// filtering, and only then the list.
QWidget* ProtectionScreen::makeBody() {
    if (model_.persistenceLoading()) {
        return new ScanningPlaceholder(QStringLiteral("Checking background items and code signatures…"),
                                       this);
    }
    const auto& all = model_.persistence();
    if (all.empty()) {
        return new EmptyScanState(
            SidebarItem::security, [this] { model_.loadPersistence(); }, this);
    }
    // Pointers into the model's vector are used only within this call; each row copies its item
    // before the call returns.
    std::vector<const vz::PersistenceItem*> visible;
    for (const auto& item : all) {
        // With Show all on, every item passes; with it off, only items rated above info pass.
        if (showAll_ || item.severity != vz::Severity::info) {
            visible.push_back(&item);
        }
    }
    // Reached only when items exist but all are info and Show all is off; for example, 12 such
    // items read "12 background items checked."
    if (visible.empty()) {
        return new ContentUnavailable(
            "checkmark.shield", QStringLiteral("Nothing suspicious"),
            QStringLiteral("%1 background items checked. Turn on “Show all” to see them.").arg(all.size()),
            this);
    }
    // One place in the Tab round however many items are listed: the Reveal and Remove of the item last
    // worked, the arrows reach the others'.
    auto* list = widgetRowList(QStringLiteral("Background items"), ScrollGround::Window, this);
    list->setObjectName(QStringLiteral("backgroundItems"));
    for (const vz::PersistenceItem* item : visible) {
        // Inserting at the current count appends each row, so rows keep the model's order.
        insertWidgetRow(list, list->count(), makeRow(*item, list), QString::fromStdString(item->path),
                        shownName(item->label));
    }
    return list;
}

// Lays out one row: the severity icon, then a column with the label, its kind, the program, the
// findings and the facts, then the severity word, Reveal and Remove, all over a hairline.
QWidget* ProtectionScreen::makeRow(const vz::PersistenceItem& item, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setAccessibleName(shownName(item.path));
    // The item's line over the hairline that parts it from the next.
    auto* framed = new QVBoxLayout(row);
    framed->setContentsMargins(24, 0, 24, 0);
    framed->setSpacing(0);
    auto* line = new QHBoxLayout;
    framed->addLayout(line);
    framed->addWidget(hairline(Chalk::withOpacity(Chalk::ink(), 0.1), row));
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(12);
    const SeverityLook look = severityLook(item.severity);
    line->addWidget(Standard::symbol(look.symbol, 20, look.color, row, QString::fromUtf8(look.says)), 0,
                    Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(chalkLabel(shownName(item.label), Standard::font(Style::headline), Chalk::ink(), row,
                                  Standard::nameLook));
    heading->addWidget(chalkLabel(QString::fromStdString(vz::rawValue(item.kind)),
                                  Standard::font(Style::caption), SystemColors::secondary(), row,
                                  Standard::labelLook));
    heading->addStretch(1);
    texts->addLayout(heading);
    // program, signer, teamID and signatureNotChecked are optional; each line or label appears
    // only when its value is present.
    if (item.program) {
        auto* program = new ElidedLabel(shownName(*item.program), Qt::ElideMiddle, row);
        program->setFont(Fonts::mono(10));
        setTextColor(program, SystemColors::secondary());
        texts->addWidget(program);
    }
    // One wrapped bullet per finding; an item with no findings shows none.
    for (const std::string& finding : item.findings) {
        texts->addWidget(chalkLabel(QStringLiteral("• ") + QString::fromStdString(finding),
                                    Standard::font(Style::callout), Chalk::ink(), row,
                                    Standard::wrappedLabelLook));
    }
    auto* facts = new QHBoxLayout;
    facts->setSpacing(10);
    if (item.signer) {
        facts->addWidget(
            Standard::symbol("checkmark.seal", 12, Chalk::ink(), row, QStringLiteral("Signed by")));
        facts->addWidget(chalkLabel(QString::fromStdString(*item.signer), Standard::font(Style::caption),
                                    Chalk::ink(), row, Standard::labelLook));
    }
    if (item.teamID) {
        facts->addWidget(chalkLabel(QStringLiteral("Team ") + QString::fromStdString(*item.teamID),
                                    Standard::font(Style::caption), SystemColors::secondary(), row,
                                    Standard::labelLook));
    }
    if (item.keepAlive) {
        facts->addWidget(chalkLabel(QStringLiteral("Always running"), Standard::font(Style::caption),
                                    SystemColors::orange(), row, Standard::labelLook));
    }
    facts->addStretch(1);
    texts->addLayout(facts);
    if (item.signatureNotChecked) {
        // Not a finding: codesign never answered, so nothing is known of the signature either way.
        texts->addWidget(chalkLabel(
            QStringLiteral("Signature not checked: ") + QString::fromStdString(*item.signatureNotChecked),
            Standard::font(Style::caption), SystemColors::secondary(), row, Standard::wrappedLabelLook));
    }
    line->addLayout(texts, 1);

    auto* severity = chalkLabel(QString::fromStdString(vz::label(item.severity)),
                                Standard::font(Style::caption), look.color, row, Standard::labelLook);
    // Sets the font again to make it bold, replacing the one chalkLabel gave it.
    severity->setFont(Standard::font(Style::caption, QFont::Bold));
    line->addWidget(severity, 0, Qt::AlignTop);
    auto* reveal = new QToolButton(row);
    reveal->setAutoRaise(true);
    // The icon is rendered at the widget's device pixel ratio so it stays sharp on high-density
    // screens.
    reveal->setIcon(QIcon(Symbols::pixmap("magnifyingglass.circle", 18, Chalk::ink(), devicePixelRatioF())));
    reveal->setAccessibleName(QStringLiteral("Reveal ") + shownName(item.label));
    reveal->setToolTip(QStringLiteral("Show in the file manager"));
    line->addWidget(reveal, 0, Qt::AlignTop);
    auto* remove = Standard::button(QStringLiteral("Remove"), row);
    remove->setAccessibleName(QStringLiteral("Remove ") + shownName(item.label));
    line->addWidget(remove, 0, Qt::AlignTop);

    const QString path = QString::fromStdString(item.path);
    connect(reveal, &QToolButton::clicked, this, [this, path] { workspace_.reveal({path}); });
    // The item is captured by value, so the click still holds a whole item after the model's list
    // is reloaded or this row is deleted.
    connect(remove, &QPushButton::clicked, this, [this, item] { confirmRemoval(item); });
    return row;
}

// Only one confirmation at a time: a Remove click while one is open is ignored, and
// pendingRemoval_ keeps the item until the dialog finishes.
void ProtectionScreen::confirmRemoval(const vz::PersistenceItem& item) {
    if (confirmation() != nullptr) {
        return;
    }
    pendingRemoval_ = item;
    auto* dialog = new ChalkConfirmation(
        icon(SidebarItem::security), Chalk::color(SidebarItem::security),
        QStringLiteral("Remove %1?").arg(shownName(item.label)),
        removalMessage(core_.config().disposal(vz::CleanCategory::securityThreats)), this);
    dialog->setObjectName(QStringLiteral("removalConfirmation"));
    QPushButton* confirm = dialog->setAction(QStringLiteral("Remove"), true, true);
    // finished fires however the dialog closes, so the removal depends on which button was
    // clicked, not on the dialog ending.
    connect(dialog, &QMessageBox::finished, this, [this, dialog, confirm] {
        // Cleared at once either way; the removal goes on in the model and reloads the list itself.
        auto item = std::move(pendingRemoval_);
        // Moving out of an optional leaves it engaged with a moved-from value; reset() makes it
        // truly empty.
        pendingRemoval_.reset();
        if (dialog->clickedButton() == confirm && item) {
            model_.remove(*item);
        }
    });
    // open() shows the dialog window-modal and returns at once; the answer arrives only through
    // finished.
    dialog->open();
}

// Registers the security sidebar item with a factory that builds this screen from the context and
// the ProtectionModel.
KELVARA_SCREEN(SidebarItem::security, ProtectionModel,
               [](const ScreenContext& c, ProtectionModel& protection) {
                   return new ProtectionScreen(c, protection);
               });

} // namespace kelvara
