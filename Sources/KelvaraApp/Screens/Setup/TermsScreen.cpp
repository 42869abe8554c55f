/*
 * Builds the "Terms & Privacy" screen: a tab bar, a centred readable column holding the selected
 * document, and a footer with the publisher notice and links. Each document is a static array of
 * pieces, each a block kind and its text; `document()` turns an array into a stack of labels, and
 * a contact piece expands into the publisher's name, email and web links read from `Publisher`.
 * Every link goes through the workspace rather than Qt opening it. `setTab` rebuilds both tab
 * buttons and calls `showDocument`, which swaps the widget held in `documentSlot_`, so the
 * constructor must create `tabBar_` and `documentSlot_` before its final `setTab` call.
 */
#include "KelvaraApp/Screens/Setup/TermsScreen.hpp"

#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Screens/Setup/Publisher.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/Hairline.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <QCalendar>
#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace kelvara {

namespace {

// The kind picks the font, colour and spacing in `document()`; for `contact` the text is ignored
// and the whole contact block is inserted.
enum class Block { title, meta, head, para, bullet, contact };

// The text is UTF-8, read with `fromUtf8`; contact pieces carry an empty string.
struct Piece {
    Block block;
    const char* text;
};

// Plain wording of what the program does with the user's files and data.
const Piece termsDocument[] = {
    {Block::title, "Terms of Use"},
    {Block::meta, "Last updated 1 December 2026"},
    {Block::para,
     "These terms are an agreement between you and the publisher about using the app on your own "
     "Mac. Using the app means you accept them."},
    {Block::head, "What the app does"},
    {Block::para,
     "It looks through folders on your Mac for files that can be removed, shows each one with the "
     "reason it was found, and removes only what you confirm or what a rule you set up allows."},
    {Block::bullet,
     "Anything that is not a cache first goes to a quarantine you can restore from for the number "
     "of days your settings name."},
    {Block::bullet, "Items that need administrator rights are removed only after you enter your password."},
    {Block::bullet, "Every removal is written to an activity log on your Mac."},
    {Block::head, "Your part"},
    {Block::para, "Keep backups of what matters to you. Read what a clean will remove before you confirm it, "
                  "and restore from the quarantine if something went that you still need."},
    {Block::head, "No warranty"},
    {Block::para,
     "The app is provided as it is. To the extent the law allows, the publisher is not liable for "
     "data lost through removals you confirmed or rules you set up."},
    {Block::head, "Contact"},
    {Block::contact, ""},
};

// The same shape as the terms: a title, a meta line, headings with their paragraphs or bullets,
// and a contact heading and block at the end.
const Piece privacyDocument[] = {
    {Block::title, "Privacy"},
    {Block::meta, "Last updated 1 December 2026"},
    {Block::para, "The app works on your Mac and keeps what it learns there."},
    {Block::head, "What it reads"},
    {Block::bullet, "File names, sizes and dates in the folders it scans, to find what can be removed."},
    {Block::bullet,
     "The lists of installed apps, background items, processes and memory use, to show them to "
     "you."},
    {Block::head, "What it keeps"},
    {Block::para,
     "Settings, rules, the activity log, the quarantine and space history stay in the app's folder "
     "in your Library. Nothing of it leaves your Mac."},
    {Block::head, "What it sends"},
    {Block::para,
     "Nothing but requests for update feeds: the app asks the feeds your installed apps name, and "
     "its own, whether newer versions exist. Those requests carry no personal data beyond what any "
     "web request carries."},
    {Block::head, "Contact"},
    {Block::contact, ""},
};

// Every piece of document text goes through here. Plain-text format keeps a "<" or "&" in the
// wording from being read as markup, and word wrap lets the text reflow to the column's width.
QLabel* termsText(const QString& content, const QFont& font, const QColor& color, QWidget* parent) {
    auto* shown = new QLabel(content, parent);
    shown->setFont(font);
    setTextColor(shown, color);
    shown->setWordWrap(true);
    shown->setTextFormat(Qt::PlainText);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return shown;
}

// A bullet or a separator dot, named for a reader by what it does ("Bullet", or "," for a pause between
// two links): as a bare label it would be read out as a lone "·" between the sentences.
QLabel* ornament(const QFont& font, const QColor& color, const QString& says, QWidget* parent) {
    // A one-glyph label; turning word wrap off keeps that glyph from being laid out as a wrapping
    // paragraph.
    auto* dot = termsText(QStringLiteral("\u00B7"), font, color, parent);
    dot->setWordWrap(false);
    dot->setAccessibleName(says);
    return dot;
}

// A link in sky chalk whose click goes through the workspace (never straight to the desktop).
QLabel* termsLink(const QString& label, const QString& target, double points, Workspace& workspace,
                  QWidget* parent) {
    // Both the target and the label are HTML-escaped, so an "&" or a quote cannot break the anchor
    // (for example "a&b" becomes "a&amp;b"). The colour is set inline so the link shows in sky
    // rather than the palette's link colour.
    auto* shown = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none;\">%3</a>")
                                 .arg(target.toHtmlEscaped(), Chalk::sky().name(), label.toHtmlEscaped()),
                             parent);
    shown->setFont(Fonts::rounded(points, QFont::DemiBold));
    shown->setTextFormat(Qt::RichText);
    // With external opening off, a click only emits `linkActivated`, which the connection below
    // hands to the workspace. That connection is bound to `parent`, so the workspace must outlive
    // `parent`.
    shown->setOpenExternalLinks(false);
    shown->setAccessibleName(label);
    shown->setCursor(Qt::PointingHandCursor);
    QObject::connect(shown, &QLabel::linkActivated, parent,
                     [&workspace](const QString& url) { workspace.openUrl(QUrl(url)); });
    return shown;
}

// For example "mailto:" followed by the contact address; the same target serves the contact block
// and the footer.
QString mailTarget() {
    return QStringLiteral("mailto:") + QString::fromUtf8(Publisher::contact);
}

// The name in bold, then an "Email" row with one link and a "Web" row with two links separated by
// a dot ornament; each row ends in a stretch, so the links stay at the left.
QWidget* contactBlock(Workspace& workspace, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* rows = new QVBoxLayout(block);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(5);
    rows->addWidget(termsText(QString::fromUtf8(Publisher::name), Fonts::rounded(12.5, QFont::Bold),
                              Chalk::ink(), block));
    auto* mail = new QHBoxLayout;
    mail->setSpacing(6);
    mail->addWidget(termsText(QStringLiteral("Email"), Fonts::rounded(12), Chalk::dust(), block));
    mail->addWidget(termsLink(QString::fromUtf8(Publisher::contact), mailTarget(), 12, workspace, block));
    mail->addStretch(1);
    rows->addLayout(mail);
    auto* web = new QHBoxLayout;
    web->setSpacing(6);
    web->addWidget(termsText(QStringLiteral("Web"), Fonts::rounded(12), Chalk::dust(), block));
    web->addWidget(termsLink(QString::fromUtf8(Publisher::domain), QString::fromUtf8(Publisher::site), 12,
                             workspace, block));
    // The ornament takes the block's own font and text colour rather than the document's, and is
    // announced as a comma.
    web->addWidget(
        ornament(block->font(), block->palette().color(QPalette::WindowText), QStringLiteral(","), block));
    const QString page = QString::fromUtf8(Publisher::productPage);
    web->addWidget(termsLink(QUrl(page).toString(QUrl::RemoveScheme).mid(2), page, 12, workspace, block));
    web->addStretch(1);
    rows->addLayout(web);
    return block;
}

// Taking the array by reference lets N come from its type, so the range-for covers either document
// without a separate count.
template <std::size_t N>
QWidget* document(const Piece (&pieces)[N], Workspace& workspace, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* blocks = new QVBoxLayout(page);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(14);
    // One body colour for paragraphs and bullets alike: ink at 88% opacity.
    const QColor body = Chalk::withOpacity(Chalk::ink(), 0.88);
    for (const Piece& piece : pieces) {
        const QString content = QString::fromUtf8(piece.text);
        switch (piece.block) {
        case Block::title: {
            auto* title = termsText(content, Fonts::rounded(24, QFont::Bold), Chalk::ink(), page);
            // The title gets 2 extra pixels below; headings get 10 above, on top of the 14-pixel
            // spacing, to open each section.
            title->setContentsMargins(0, 0, 0, 2);
            blocks->addWidget(title);
            break;
        }
        case Block::meta:
            blocks->addWidget(termsText(content, Fonts::rounded(11), Chalk::dust(), page));
            break;
        case Block::head: {
            auto* head = termsText(content, Fonts::rounded(14.5, QFont::Bold), Chalk::lemon(), page);
            head->setContentsMargins(0, 10, 0, 0);
            blocks->addWidget(head);
            break;
        }
        case Block::para:
            blocks->addWidget(termsText(content, Fonts::rounded(12.5), body, page));
            break;
        case Block::bullet: {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            // Aligned to the top, the dot sits beside the first line of a bullet that wraps, and
            // stretch 1 hands all the remaining width to the text.
            row->addWidget(
                ornament(Fonts::rounded(13, QFont::Bold), Chalk::pink(), QStringLiteral("Bullet"), page), 0,
                Qt::AlignTop);
            row->addWidget(termsText(content, Fonts::rounded(12.5), body, page), 1);
            blocks->addLayout(row);
            break;
        }
        case Block::contact:
            blocks->addWidget(contactBlock(workspace, page));
            break;
        }
    }
    return page;
}

// The publisher notice, with the year read again each time the page is shown and at every midnight while
// it is (the app may run across New Year).
class YearNotice : public QLabel {
public:
    // The text is set once here and read again on every show; the timer is single-shot and is
    // armed only in `follow`.
    explicit YearNotice(QWidget* parent) : QLabel(TermsScreen::publisherNotice(), parent) {
        setFont(Fonts::rounded(11));
        setTextColor(this, Chalk::dust());
        midnight_.setSingleShot(true);
        connect(&midnight_, &QTimer::timeout, this, [this] { follow(); });
    }

protected:
    // Reading the year again on each show covers time that passed while the screen was hidden.
    void showEvent(QShowEvent* event) override {
        follow();
        QLabel::showEvent(event);
    }

private:
    void follow() {
        setText(TermsScreen::publisherNotice());
        const QDateTime now = QDateTime::currentDateTime();
        // Waits for milliseconds to the next local midnight, but never less than one second, so a
        // reading taken just before midnight, or a zero or negative gap, cannot fire again at
        // once: at 23:59:59.500 the gap is 500, raised to 1000.
        midnight_.start(std::max<qint64>(1000, now.msecsTo(QDateTime(now.date().addDays(1), QTime(0, 0)))));
    }

    QTimer midnight_;
};

// The readable column's widest; on a wide window it stays this wide, centred.
constexpr int readableWidth = 760;

} // namespace

// Builds the tab bar, the centred column with its empty document slot and the footer, then adds
// the paging shortcuts, and only then calls `setTab`, which needs the bar and the slot.
TermsScreen::TermsScreen(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), workspace_(context.workspace) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(24, 20, 24, 12);
    bar->setSpacing(8);
    tabBar_ = bar;
    // The stretch goes in first, so `setTab`'s `insertWidget` at positions 0 and 1 keeps both
    // buttons at the left, ahead of it.
    bar->addStretch(1);
    column->addLayout(bar);

    auto* page = new QWidget;
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(24, 0, 24, 32);
    auto* readable = new QWidget(page);
    readable->setObjectName(QStringLiteral("readableColumn"));
    readable->setMaximumWidth(readableWidth);
    // Once the column reaches `readableWidth`, the two zero-factor stretches share the extra width
    // equally, which centres it.
    centring->addStretch(0);
    centring->addWidget(readable, 1);
    centring->addStretch(0);
    auto* stack = new QVBoxLayout(readable);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    // The slot is nested in the column's layout, so its `parentWidget()` is the readable column;
    // `showDocument` parents each document there.
    documentSlot_ = new QVBoxLayout;
    documentSlot_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(documentSlot_);
    stack->addSpacing(14);
    stack->addWidget(hairline(Chalk::withOpacity(Chalk::dust(), 0.25), readable));
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 2, 0, 0);
    footer->setSpacing(14);
    footer->addWidget(new YearNotice(readable));
    footer->addWidget(termsLink(QString::fromUtf8(Publisher::domain), QString::fromUtf8(Publisher::site), 11,
                                workspace_, readable));
    footer->addWidget(termsLink(QString::fromUtf8(vz::AppInfo::name),
                                QString::fromUtf8(Publisher::productPage), 11, workspace_, readable));
    footer->addWidget(
        termsLink(QString::fromUtf8(Publisher::contact), mailTarget(), 11, workspace_, readable));
    footer->addStretch(1);
    stack->addLayout(footer);
    // The final stretch keeps the footer directly under the document instead of pushing it to the
    // bottom of a tall window.
    stack->addStretch(1);
    // The document sits on the window's plain ground, the board's grid kept out of the text.
    auto* scroll = chalkScrollArea(page, this, ScrollGround::Window);
    column->addWidget(scroll, 1);
    // The document holds no control between its first and last lines, and its area is no Tab stop: Page
    // Up and Page Down read it from wherever the focus is on this screen.
    const auto pageBy = [scroll](int pages) {
        QScrollBar* bar = scroll->verticalScrollBar();
        // The scroll bar clamps the new value to its range, so paging past either end stops there;
        // `pageStep` is about one visible height.
        bar->setValue(bar->value() + pages * bar->pageStep());
    };
    for (const auto& [key, pages] :
         {std::pair{QKeySequence::MoveToNextPage, 1}, std::pair{QKeySequence::MoveToPreviousPage, -1}}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // The shortcuts fire only while the focus is on this screen or one of its children, so
        // they don't reach other screens.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [pageBy, pages] { pageBy(pages); });
    }
    // The first call creates both tab buttons and the terms document.
    setTab(Tab::terms);
}

QString TermsScreen::publisherNotice() {
    // For example "© " followed by the current year and the publisher's name; it is read fresh on
    // every call.
    return QStringLiteral("© %1 %2").arg(QDate::currentDate().year()).arg(QString::fromUtf8(Publisher::name));
}

void TermsScreen::setTab(Tab tab) {
    tab_ = tab;
    // The selected tab is a prominent lilac button, the other a plain dust one: made anew on each switch.
    const char* titles[] = {"Terms of Use", "Privacy"};
    const char* icons[] = {"doc.text", "hand.raised"};
    for (int index = 0; index < 2; ++index) {
        // The old buttons exist from the second call on. A click on one of them calls `setTab`
        // during its own `clicked` signal, so it is hidden at once but deleted only later, never
        // while that signal runs.
        if (tabs_[index] != nullptr) {
            tabBar_->removeWidget(tabs_[index]);
            tabs_[index]->hide();
            tabs_[index]->deleteLater();
        }
        // The selected button is index 0 exactly when the tab is terms: for privacy, index 0 gives
        // true == false (not selected) and index 1 gives false == false (selected).
        const bool selected = (index == 0) == (tab == Tab::terms);
        tabs_[index] = new ChalkButton(QString::fromUtf8(titles[index]), icons[index],
                                       selected ? Chalk::lilac() : Chalk::dust(), selected, this);
        // Inserting at the button's own index puts terms first and privacy second, both before the
        // stretch.
        tabBar_->insertWidget(index, tabs_[index]);
        connect(tabs_[index], &ChalkButton::clicked, this,
                [this, index] { setTab(index == 0 ? Tab::terms : Tab::privacy); });
    }
    showDocument();
}

void TermsScreen::showDocument() {
    // Null only on the first call. The old document is detached, hidden and deleted later, and a
    // fresh one is built for the current tab, so no widget is kept between switches.
    if (document_ != nullptr) {
        documentSlot_->removeWidget(document_);
        document_->hide();
        document_->deleteLater();
    }
    QWidget* parent = documentSlot_->parentWidget();
    document_ = tab_ == Tab::terms ? document(termsDocument, workspace_, parent)
                                   : document(privacyDocument, workspace_, parent);
    documentSlot_->addWidget(document_);
}

// Registers the screen for the legal sidebar item; the factory ignores the model argument and uses
// only the context.
KELVARA_SCREEN(SidebarItem::legal, AppModel,
               [](const ScreenContext& c, AppModel&) { return new TermsScreen(c); });

} // namespace kelvara
