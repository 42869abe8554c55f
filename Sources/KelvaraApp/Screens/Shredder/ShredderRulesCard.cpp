/*
 * Builds the card that tunes what the Shredder removes on its own: two switches and four steppers
 * for the rules, the skip-extension chips with their add row, the keep-newest switch and the
 * settle stepper, and a line of watched folders with "Add folder" and "Sweep now". A control's
 * change goes through `edit`, which copies the model's settings, changes one field, publishes the
 * copy and saves it. The model's `shredderChanged` then brings `refresh`, which writes every value
 * back into the controls and rebuilds the chips only when the list differs. `refreshBusy` follows
 * the app's running operations to show the sweep as busy. The `make*` functions must run before
 * `refresh`, which uses every control pointer they set.
 */
#include "KelvaraApp/Screens/Shredder/ShredderRulesCard.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderControls.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/Hairline.hpp"
#include "KelvaraApp/Style/Widgets/LinkButton.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "KelvaraApp/Style/Widgets/Switch.hpp"
#include "KelvaraApp/Style/Widgets/TintedButton.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara {

namespace T = ShredderTexts;

namespace {

// A switch followed by its label.
QHBoxLayout* switchRow(Switch* control, QLayout* label) {
    // The switch is centred on its label column, and the trailing stretch keeps the pair against
    // the left edge.
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(control, 0, Qt::AlignVCenter);
    row->addLayout(label);
    row->addStretch(1);
    return row;
}

// A stepper of the card: its sentence in the chalk face at `points`, then its two buttons.
Stepper* chalkStepper(Stepper::Text text, Stepper::Range range, double points, const char* name,
                      QWidget* parent) {
    // Each stepper's sentence is a function of its value from `ShredderTexts`, such as
    // `installersLabel`, so the text follows the number.
    auto* stepper = new Stepper(std::move(text), range, parent);
    stepper->setObjectName(name);
    stepper->setFont(Fonts::rounded(points));
    // The buttons right after the sentence, as the card's other lines end.
    stepper->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return stepper;
}

// Stacks the given labels in order with `spacing` between them. The title and hint use 1; single
// labels use 0.
QVBoxLayout* labelColumn(std::initializer_list<QWidget*> labels, int spacing) {
    auto* column = new QVBoxLayout;
    column->setSpacing(spacing);
    for (QWidget* label : labels) {
        column->addWidget(label);
    }
    return column;
}

// Spaces and tabs only (or nothing): "Add" has nothing to add.
bool onlyBlanks(const QString& text) {
    // An empty string counts as blank, because `all_of` over no characters is true. "  \t" is
    // blank; " mp4" is not. Other whitespace, such as a newline, counts as text.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == ' ' || c == '\t'; });
}

} // namespace

ShredderRulesCard::ShredderRulesCard(ShredderModel& model, AppModel& core, Workspace& workspace,
                                     QWidget* parent)
    : QWidget(parent), model_(model), core_(core), workspace_(workspace) {
    auto* column = Card::fill(this, {Chalk::sky(), "rules", 16, true, false, 1.4}, 18, 14);
    QWidget* panel = column->parentWidget();
    column->addWidget(chalkLabel("Rules", Fonts::rounded(14, QFont::Bold), Chalk::ink(), panel));
    // The parts are added in the order they appear: rules, a hairline, the skip list, a hairline,
    // then the folder row.
    makeRules(panel, column);
    column->addWidget(hairline(Chalk::withOpacity(Chalk::dust(), 0.18), panel));
    column->addLayout(makeSkipList(panel));
    column->addWidget(hairline(Chalk::withOpacity(Chalk::dust(), 0.18), panel));
    column->addLayout(makeFolderRow(panel));

    connect(&model_, &ShredderModel::shredderChanged, this, &ShredderRulesCard::refresh);
    connect(&core_, &AppModel::opsChanged, this, &ShredderRulesCard::refreshBusy);
    // Both refreshes run once here so the controls show the current settings and sweep state
    // before any signal arrives.
    refresh();
    refreshBusy();
    // The field starts empty, and `textChanged` only fires on a change, so the Add button's
    // starting state has to be set by hand.
    add_->setEnabled(false);
}

void ShredderRulesCard::makeRules(QWidget* panel, QVBoxLayout* column) {
    const QString dedupeTitle = "Shred duplicate downloads in real time";
    dedupe_ = new Switch(dedupeTitle, Switch::Look::bare, panel, Chalk::pink());
    column->addLayout(switchRow(
        dedupe_,
        labelColumn({chalkLabel(dedupeTitle, Fonts::rounded(12.5, QFont::DemiBold), Chalk::ink(), panel),
                     chalkLabel("Hashes each new file and compares it with what's already there.",
                                Fonts::rounded(11), Chalk::dust(), panel)},
                    1)));
    // `clicked` fires on user clicks only, not on the `setChecked` calls in `refresh`. Refreshing
    // the switch therefore never writes the settings back.
    connect(dedupe_, &QAbstractButton::clicked, this,
            [this](bool on) { edit([on](auto& s) { s.dedupeDownloads = on; }); });

    installers_ = chalkStepper(T::installersLabel, T::dayRange, 12, "installersStepper", panel);
    trash_ = chalkStepper(T::trashLabel, T::dayRange, 12, "trashStepper", panel);
    screenshots_ = chalkStepper(T::screenshotsLabel, T::dayRange, 12, "screenshotsStepper", panel);
    sizeLimit_ = chalkStepper(T::sizeLimitLabel, T::sizeRange, 12, "sizeLimitStepper", panel);
    // Added in this order, so the four steppers stand one under another below the dedupe switch.
    for (Stepper* stepper : {installers_, trash_, screenshots_, sizeLimit_}) {
        column->addWidget(stepper);
    }
    // Each stepper writes exactly one settings field through `edit`; the other fields keep the
    // model's values at the moment of the change.
    connect(installers_, &Stepper::valueChanged, this,
            [this](int v) { edit([v](auto& s) { s.shredInstallersAfterDays = v; }); });
    connect(trash_, &Stepper::valueChanged, this,
            [this](int v) { edit([v](auto& s) { s.emptyTrashAfterDays = v; }); });
    connect(screenshots_, &Stepper::valueChanged, this,
            [this](int v) { edit([v](auto& s) { s.tidyScreenshotsAfterDays = v; }); });
    connect(sizeLimit_, &Stepper::valueChanged, this,
            [this](int v) { edit([v](auto& s) { s.maxAutoSizeMB = v; }); });

    const QString quarantineTitle = "Keep everything restorable";
    quarantine_ = new Switch(quarantineTitle, Switch::Look::bare, panel, Chalk::mint());
    column->addLayout(switchRow(
        quarantine_, labelColumn({chalkLabel(quarantineTitle, Fonts::rounded(12), Chalk::ink(), panel)}, 0)));
    connect(quarantine_, &QAbstractButton::clicked, this,
            [this](bool on) { edit([on](auto& s) { s.quarantineFirst = on; }); });
}

QVBoxLayout* ShredderRulesCard::makeSkipList(QWidget* panel) {
    auto* skip = new QVBoxLayout;
    skip->setSpacing(7);
    skip->addWidget(
        chalkLabel("Never shred these types", Fonts::rounded(12, QFont::DemiBold), Chalk::ink(), panel));
    auto* about = chalkLabel("Renders, exports and drafts often repeat byte-for-byte. These are detected and "
                             "parked for you instead.",
                             Fonts::rounded(10.5), Chalk::dust(), panel);
    about->setWordWrap(true);
    skip->addWidget(about);
    chips_ = new FlowRow(panel);
    skip->addWidget(chips_);
    skip->addLayout(makeAddRow(panel));

    // Left blank here; `refresh` sets it from `keepNewest`, so it reads either "Keep the newest
    // copy" or "Keep the copy you had first".
    keepNewestLabel_ = chalkLabel({}, Fonts::rounded(11.5), Chalk::ink(), panel);
    keepNewest_ = new Switch("Keep the newest copy", Switch::Look::bare, panel, Chalk::lilac());
    skip->addLayout(switchRow(keepNewest_, labelColumn({keepNewestLabel_}, 0)));
    connect(keepNewest_, &QAbstractButton::clicked, this,
            [this](bool on) { edit([on](auto& s) { s.keepNewest = on; }); });

    // The settle stepper uses a smaller face (11.5) than the rule steppers (12), matching the skip
    // list's text.
    settle_ = chalkStepper(T::settleLabel, T::settleRange, 11.5, "settleStepper", panel);
    skip->addWidget(settle_);
    connect(settle_, &Stepper::valueChanged, this,
            [this](int v) { edit([v](auto& s) { s.settleSeconds = v; }); });
    return skip;
}

QHBoxLayout* ShredderRulesCard::makeAddRow(QWidget* panel) {
    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(7);
    // Its text goes to the model unchanged in `submitExtension`; the field does not check what it
    // sends.
    field_ = new QLineEdit(panel);
    field_->setPlaceholderText("add an extension, e.g. mp4");
    field_->setAccessibleName("add an extension, e.g. mp4");
    field_->setFont(Fonts::rounded(11));
    field_->setMaximumWidth(260);
    add_ = new TintedButton("Add", Chalk::sky(), TintedButton::Fill::outlined, panel);
    add_->setFont(Fonts::rounded(11, QFont::DemiBold));
    addRow->addWidget(field_, 1);
    addRow->addWidget(add_);
    addRow->addStretch(1);
    // Return is not guarded: blanks alone still clear the field, and the model ignores them.
    connect(field_, &QLineEdit::returnPressed, this, &ShredderRulesCard::submitExtension);
    connect(add_, &QPushButton::clicked, this, &ShredderRulesCard::submitExtension);
    // Add is enabled only while the field holds at least one character that is not a space or a
    // tab.
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { add_->setEnabled(!onlyBlanks(text)); });
    return addRow;
}

QHBoxLayout* ShredderRulesCard::makeFolderRow(QWidget* panel) {
    auto* bottom = new QHBoxLayout;
    folders_ = chalkLabel({}, Fonts::rounded(11), Chalk::dust(), panel);
    folders_->setTextFormat(Qt::PlainText); // shown verbatim
    bottom->addWidget(folders_, 1);
    // The label ends in a single ellipsis character, not three dots.
    addFolder_ = new LinkButton(QString::fromUtf8("Add folder\u2026"), 11.5, LinkButton::Look::chalk, panel);
    connect(addFolder_, &QAbstractButton::clicked, this, &ShredderRulesCard::addFolder);
    bottom->addWidget(addFolder_);
    sweep_ = new ChalkButton("Sweep now", "wind", Chalk::sky(), false, panel);
    // The click only asks the model to sweep; the button's busy look comes from `refreshBusy` once
    // the operation is running.
    connect(sweep_, &QAbstractButton::clicked, this, [this] { model_.shredNow(); });
    bottom->addWidget(sweep_);
    return bottom;
}

// Publishing comes before saving, so `saveShredder`, which is given no settings, runs after the
// model already holds the edited copy.
void ShredderRulesCard::edit(const std::function<void(vz::ShredderSettings&)>& change) {
    vz::ShredderSettings settings = model_.shredder();
    change(settings);
    model_.setShredder(std::move(settings));
    model_.saveShredder();
}

// Sends the raw text, blanks included, and clears the field whether or not the model accepts it.
void ShredderRulesCard::submitExtension() {
    const QString typed = field_->text();
    model_.skipExtension(typed.toStdString());
    field_->clear();
}

// A cancelled dialog yields an empty result and adds nothing.
void ShredderRulesCard::addFolder() {
    const auto chosen = workspace_.chooseFolder({QString(), "Watch", QString()});
    if (chosen) {
        model_.addShredderFolder(chosen->toStdString());
    }
}

// Pushes every setting into its control. Switches are set with `setChecked`, which does not emit
// `clicked`, so this never loops back into `edit`.
void ShredderRulesCard::refresh() {
    const auto& s = model_.shredder();
    dedupe_->setChecked(s.dedupeDownloads);
    installers_->showValue(s.shredInstallersAfterDays);
    trash_->showValue(s.emptyTrashAfterDays);
    screenshots_->showValue(s.tidyScreenshotsAfterDays);
    sizeLimit_->showValue(s.maxAutoSizeMB);
    quarantine_->setChecked(s.quarantineFirst);
    keepNewest_->setChecked(s.keepNewest);
    keepNewestLabel_->setText(T::keepNewestLabel(s.keepNewest));
    settle_->showValue(s.settleSeconds);
    folders_->setText(T::foldersLine(s.folders));
    refreshChips();
}

// Rebuilds the chips only when the skip list differs from the one last shown, or when the row
// count the `FlowRow` reports differs from what `T::flowRows` gives for that list. Otherwise the
// existing chips stay as they are.
void ShredderRulesCard::refreshChips() {
    const auto& list = model_.shredder().skipExtensions;
    if (list == shownChips_ && chips_->rowCount() == int(T::flowRows(list).size())) {
        return;
    }
    shownChips_ = list;
    std::vector<QWidget*> chips;
    for (const auto& extension : list) {
        // One chip per extension, in the list's order, created without a parent and handed to
        // `setItems` below.
        auto* chip = new ExtensionChip(QString::fromStdString(extension));
        // Removal goes to the model; its `shredderChanged` then brings `refresh`, and the shorter
        // list rebuilds the chips.
        connect(chip, &ExtensionChip::removeRequested, this,
                [this](const QString& ext) { model_.unskipExtension(ext.toStdString()); });
        chips.push_back(chip);
    }
    chips_->setItems(std::move(chips));
}

// The sweep button shows busy exactly while the app model reports the `shredderSweep` operation as
// running.
void ShredderRulesCard::refreshBusy() {
    sweep_->setBusy(core_.running(OperationKey::shredderSweep()));
}

} // namespace kelvara
