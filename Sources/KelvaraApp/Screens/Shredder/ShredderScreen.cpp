/*
 * Assembles the Shredder screen: a page header with a slot for the armed/disarmed switch, and one
 * scroll area that stacks the review card, statistics row, rules card, consent card and history
 * card. `arrange` decides which cards show. Consent shows only before approval, statistics and
 * rules only after, and review only while its queue is non-empty. `arrange` reruns on every
 * settings or review change and rebuilds the header switch. The consent card and statistics row
 * rebuild their contents from `ShredderTexts` whenever their signals fire. `showEvent` plays the
 * entrance effect once, on the first show.
 */
#include "KelvaraApp/Screens/Shredder/ShredderScreen.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderControls.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderHistoryCard.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderReviewCard.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderRulesCard.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "KelvaraApp/Style/Widgets/ChalkAppear.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <map>

namespace kelvara {

namespace {

// The chalk colour the texts name; "dust" and anything unknown draw as secondary text.
QColor named(const QString& name) {
    // Built on the first call; each entry points to the `Chalk` function that makes that colour. A
    // missing name such as "dust" falls through to `Chalk::dust()` below.
    static const std::map<QString, QColor (*)()> sticks{
        {"pink", Chalk::pink},   {"mint", Chalk::mint},   {"sky", Chalk::sky},     {"lemon", Chalk::lemon},
        {"lilac", Chalk::lilac}, {"coral", Chalk::coral}, {"apple", Chalk::apple}, {"sand", Chalk::sand}};
    const auto found = sticks.find(name);
    return found == sticks.end() ? Chalk::dust() : found->second();
}

// A symbol drawn at the text's size, centred in a fixed-width column so the lines' texts align.
QLabel* symbolLabel(const std::string& symbol, const QColor& colour, int side, int column, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Drawn at the parent's device pixel ratio so the symbol stays sharp on high-density screens.
    label->setPixmap(Symbols::pixmap(symbol, side, colour, parent->devicePixelRatioF()));
    // With a 12-pixel symbol in a 16-pixel column, every promise's text starts at the same x
    // whatever the symbol's own width.
    label->setFixedWidth(column);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

const char* const subtitle =
    "Always on, always watching your download folders. The second a file you already "
    "have lands again, it's gone — and still restorable.";

} // namespace

// ---- Consent card ---------------------------------------------------------------------------------------

ShredderConsentCard::ShredderConsentCard(ShredderModel& model, AppModel& core, QWidget* parent)
    : QWidget(parent), model_(model), core_(core) {
    auto* column = Card::fill(this, {Chalk::pink(), "consent", 16, true, false, 1.4}, 18, 14);
    QWidget* panel = column->parentWidget();

    auto* title = new QHBoxLayout;
    title->setSpacing(12);
    title->addWidget(new ChalkIcon("scissors", Chalk::pink(), 44, "arm", panel));
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    words->addWidget(chalkLabel("Arm the Shredder", Fonts::rounded(18, QFont::Bold), Chalk::ink(), panel));
    words->addWidget(chalkLabel("One approval now. No prompts later — that's the whole point.",
                                Fonts::rounded(12), Chalk::dust(), panel));
    title->addLayout(words);
    title->addStretch(1);
    column->addLayout(title);

    // Filled by `rebuild`; the header above and the footer below are built once.
    lines_ = new QVBoxLayout;
    lines_->setSpacing(8);
    column->addLayout(lines_);

    auto* footer = new QHBoxLayout;
    watched_ = chalkLabel({}, Fonts::rounded(11), Chalk::dust(), panel);
    footer->addWidget(watched_);
    footer->addStretch(1);
    auto* arm = new ChalkButton("Arm the Shredder", "bolt.fill", Chalk::pink(), true, panel);
    // The click only asks the model; this card hides once `arrange` sees `approved` become true.
    connect(arm, &QAbstractButton::clicked, this, [this] { model_.armShredder(); });
    footer->addWidget(arm);
    column->addLayout(footer);

    // Rebuilt on settings changes and on config changes, because the quarantine promise shows the
    // retention days from the app config.
    connect(&model_, &ShredderModel::shredderChanged, this, &ShredderConsentCard::rebuild);
    connect(&core_, &AppModel::configChanged, this, &ShredderConsentCard::rebuild);
    rebuild();
}

void ShredderConsentCard::rebuild() {
    // Drops the old promise lines so each rebuild starts from an empty list.
    clearLayout(lines_);
    const auto& settings = model_.shredder();
    for (const auto& promise :
         ShredderTexts::consentPromises(settings, core_.config().quarantineRetentionDays)) {
        auto* line = new QWidget(this);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(9);
        // The symbol is top-aligned so it stays beside the first line when the text wraps.
        row->addWidget(symbolLabel(promise.icon.toStdString(), named(promise.colour), 12, 16, line), 0,
                       Qt::AlignTop);
        auto* text = chalkLabel(promise.text, Fonts::rounded(11.5), Chalk::dust(), line);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        lines_->addWidget(line);
    }
    watched_->setText(ShredderTexts::watchedLine(settings.folders));
}

// ---- Statistics row -------------------------------------------------------------------------------------

ShredderStatsRow::ShredderStatsRow(ShredderModel& model, QWidget* parent)
    : QWidget(parent), model_(model), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(14);
    // Three signals, because the tiles depend on the stats, on whether the watcher runs and on
    // whether it is enabled, as the "Watcher" tile shows.
    connect(&model_, &ShredderModel::shredStatsChanged, this, &ShredderStatsRow::rebuild);
    connect(&model_, &ShredderModel::shredderRunningChanged, this, &ShredderStatsRow::rebuild);
    connect(&model_, &ShredderModel::shredderChanged, this, &ShredderStatsRow::rebuild);
    rebuild();
}

void ShredderStatsRow::rebuild() {
    // Drops the old tiles first, since every rebuild creates new cards.
    clearLayout(row_);
    const auto tiles =
        ShredderTexts::statTiles(model_.shredStats(), model_.shredderRunning(), model_.shredder().enabled);
    for (const auto& tile : tiles) {
        const QColor colour = named(tile.colour);
        // The tile's colour comes from its name in the texts; "dust" (the watcher while not live)
        // has no entry and draws as secondary text.
        auto* panel = new Card({colour, tile.title.toStdString(), 14, true, false, 1.2}, this);
        panel->setAccessibleName(tile.title);
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(4);
        column->addWidget(chalkLabel(tile.title.toUpper(),
                                     Fonts::tracked(Fonts::rounded(9, QFont::Bold), 0.9),
                                     Chalk::withOpacity(Chalk::dust(), 0.75), panel));
        auto* figure = new QHBoxLayout;
        figure->setSpacing(4);
        // The tiles' own rounded face: each figure stands alone, with nothing to line up with.
        auto* value = chalkLabel(tile.value, Fonts::rounded(21, QFont::Bold), colour, panel);
        // The figure and unit labels are named "value" and "unit", so they can be found inside a
        // tile by name.
        value->setObjectName("value");
        figure->addWidget(value, 0, Qt::AlignBaseline);
        // Tiles with an empty unit, such as "Space reclaimed" and "Watcher", show their figure
        // alone.
        if (!tile.unit.isEmpty()) {
            auto* unit = chalkLabel(tile.unit, Fonts::rounded(10.5), Chalk::dust(), panel);
            unit->setObjectName("unit");
            figure->addWidget(unit, 0, Qt::AlignBaseline);
        }
        figure->addStretch(1);
        column->addLayout(figure);
        // Stretch 1 on every tile makes them share the row's width equally.
        row_->addWidget(panel, 1);
    }
}

void ShredderStatsRow::appear() {
    // The tile's position is its stagger index, so tiles enter one after another from the left.
    // The check skips any layout item that is not a widget.
    for (int i = 0; i < row_->count(); ++i) {
        if (QWidget* tile = row_->itemAt(i)->widget()) {
            ChalkAppear::apply(tile, i);
        }
    }
}

// ---- Screen ---------------------------------------------------------------------------------------------

ShredderScreen::ShredderScreen(ShredderModel& model, AppModel& core, Workspace& workspace, QWidget* parent)
    : QWidget(parent), model_(model), switchSlot_(new QWidget(this)), scroll_(new QScrollArea(this)) {
    setObjectName("ShredderScreen");
    // The slot's layout is where `rebuildSwitch` adds the header switch; zero margins keep the
    // switch flush with the header.
    auto* slotLayout = new QHBoxLayout(switchSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(new PageHeader("The Shredder", subtitle, "scissors", switchSlot_, this));

    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus); // Tab goes to the cards' controls, and the page follows it
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The viewport and the inner widget do not paint a background, so the page's own backdrop
    // shows behind the cards.
    scroll_->viewport()->setAutoFillBackground(false);
    auto* cards = new QWidget;
    cards->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(24, 0, 24, 24);
    column->setSpacing(16);
    review_ = new ShredderReviewCard(model, workspace, cards);
    consent_ = new ShredderConsentCard(model, core, cards);
    stats_ = new ShredderStatsRow(model, cards);
    rules_ = new ShredderRulesCard(model, core, workspace, cards);
    history_ = new ShredderHistoryCard(model, cards);
    // The layout order differs from the creation order. Before approval the visible stack is
    // review, consent, history; after it, review, statistics, rules, history.
    for (QWidget* card :
         {static_cast<QWidget*>(review_), static_cast<QWidget*>(stats_), static_cast<QWidget*>(rules_),
          static_cast<QWidget*>(consent_), static_cast<QWidget*>(history_)}) {
        column->addWidget(card);
    }
    column->addStretch(1);
    scroll_->setWidget(cards);
    page->addWidget(scroll_, 1);

    // `arrange` runs on settings and review changes and once now, so the first show already has
    // the right cards and switch.
    connect(&model_, &ShredderModel::shredderChanged, this, &ShredderScreen::arrange);
    connect(&model_, &ShredderModel::shredReviewChanged, this, &ShredderScreen::arrange);
    arrange();
}

void ShredderScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // `appeared_` limits the entrance to the first show; later shows of the screen skip it.
    if (!appeared_) {
        appeared_ = true;
        // Index 0 goes to the review card if it is visible, otherwise to the consent card.
        ChalkAppear::apply(review_->isVisible() ? static_cast<QWidget*>(review_) : consent_, 0);
        if (stats_->isVisible()) {
            stats_->appear();
        }
        ChalkAppear::apply(rules_, 1);
        // A history taller than the window enters without the effect: each of its frames would paint the
        // whole card, most of it out of sight, into a picture.
        if (history_->sizeHint().height() <= window()->height()) {
            ChalkAppear::apply(history_, 2);
        }
    }
}

// The review card depends only on the queue; the other three cards depend only on `approved`.
void ShredderScreen::arrange() {
    const auto& settings = model_.shredder();
    review_->setVisible(!model_.shredReview().empty());
    consent_->setVisible(!settings.approved);
    stats_->setVisible(settings.approved);
    rules_->setVisible(settings.approved);
    rebuildSwitch();
}

// Before approval there is no switch, and any existing one is removed. After approval the switch
// is kept while its text matches `enabled` and replaced when it does not. For example, disarming
// makes `wanted` "Disarmed", so an "Armed" button is hidden, deleted later and replaced by a new
// "Disarmed" one.
void ShredderScreen::rebuildSwitch() {
    const auto& settings = model_.shredder();
    const QString wanted = settings.enabled ? "Armed" : "Disarmed";
    if (!settings.approved) {
        if (switch_) {
            switch_->hide();
            switch_->deleteLater();
            switch_ = nullptr;
        }
        return;
    }
    // Comparing the text avoids replacing the button on `shredderChanged` signals that did not
    // change `enabled`.
    if (switch_ && switch_->text() == wanted) {
        return;
    }
    if (switch_) {
        switch_->hide();
        switch_->deleteLater(); // it may be the button whose click got us here
    }
    switch_ = settings.enabled ? new ChalkButton("Armed", "bolt.fill", Chalk::pink(), true, switchSlot_)
                               : new ChalkButton("Disarmed", "pause.fill", Chalk::dust(), false, switchSlot_);
    switchSlot_->layout()->addWidget(switch_);
    // The value at the moment of the click decides, not the one the button was made with.
    connect(switch_, &QAbstractButton::clicked, this,
            [this] { model_.setShredderEnabled(!model_.shredder().enabled); });
}

} // namespace kelvara

// Gives the screen registry a factory for the shredder sidebar item that builds the screen from
// the `ShredderModel` and the context's app model and workspace.
KELVARA_SCREEN(kelvara::SidebarItem::shredder, kelvara::ShredderModel,
               [](const kelvara::ScreenContext& context, kelvara::ShredderModel& shredder) {
                   return new kelvara::ShredderScreen(shredder, context.model, context.workspace);
               })
