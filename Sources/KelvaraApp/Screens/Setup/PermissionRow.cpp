/*
 * Draws one card per permission kind: an icon, a title with a REQUIRED badge for required kinds, a
 * detail text, and a side column holding a state pill, a spinner and an action button. setState
 * redraws all of these from three inputs: the state, a busy flag and whether the permission exists
 * on this system. PermissionRows builds one row per kind in vz::allPermissionKinds and wires each
 * button to the model's grant. It marks that row busy until the grant's future completes. Its
 * follow() pushes the model's permissions map into every row on each permissionsChanged and after
 * each grant.
 */
#include "KelvaraApp/Screens/Setup/PermissionRow.hpp"

#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/CapsuleBadge.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvara {

namespace {

using State = vz::PermissionState;

struct PillLook {
    const char* symbol;
    QColor color;
};

// Granted is green and denied is red; unknown, off and any value outside the enum all share the
// grey dashed circle.
PillLook pillLook(State state) {
    switch (state) {
    case State::granted:
        return {"checkmark.circle.fill", SystemColors::green()};
    case State::denied:
        return {"xmark.circle.fill", SystemColors::red()};
    case State::unknown:
    case State::off:
        break;
    }
    return {"circle.dashed", SystemColors::secondary()};
}

} // namespace

PermissionRow::PermissionRow(vz::PermissionKind kind, std::function<void()> action, QWidget* parent)
    : Card(14, SystemColors::fill(0.4), parent), kind_(kind) {
    setAccessibleName(QString::fromStdString(vz::title(kind)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(34);
    icon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(chalkLabel(QString::fromStdString(vz::title(kind)),
                                   Standard::font(Standard::TextStyle::headline), Chalk::ink(), this,
                                   Standard::labelLook));
    // Only required kinds get a badge; for the others no badge is made, which is why setState
    // checks for one.
    if (vz::required(kind)) {
        QFont font = Standard::font(Standard::TextStyle::caption, QFont::Bold);
        font.setPointSizeF(9);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        badge_ = new CapsuleBadge(QStringLiteral("REQUIRED"),
                                  {SystemColors::orange(), font, 0.18, 0, QMargins(5, 2, 5, 2)}, this);
        titleRow->addWidget(badge_, 0, Qt::AlignVCenter);
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    texts->addWidget(chalkLabel(QString::fromStdString(vz::detail(kind)),
                                Standard::font(Standard::TextStyle::callout), SystemColors::secondary(), this,
                                Standard::wrappedLabelLook));
    row->addLayout(texts, 1);
    row->addSpacing(8);

    auto* side = new QWidget(this);
    // A fixed width lines up the side columns of all rows.
    side->setFixedWidth(120);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* pill = new QHBoxLayout;
    pill->setSpacing(4);
    pill->addStretch(1);
    pillIcon_ = new QLabel(side);
    pillWord_ = new QLabel(side);
    pillWord_->setFont(Standard::font(Standard::TextStyle::caption, QFont::Bold));
    pill->addWidget(pillIcon_);
    pill->addWidget(pillWord_);
    column->addLayout(pill);
    spinner_ = new Spinner(16, side);
    column->addWidget(spinner_, 0, Qt::AlignRight);
    // adminBatch is offered as "How it works"; every other kind is offered as "Grant".
    button_ = Standard::button(kind == vz::PermissionKind::adminBatch ? QStringLiteral("How it works")
                                                                      : QStringLiteral("Grant"),
                               side);
    // Three rows say "Grant": each names the permission it asks for.
    button_->setAccessibleName(button_->text() + QStringLiteral(": ") +
                               QString::fromStdString(vz::title(kind)));
    column->addWidget(button_, 0, Qt::AlignRight);
    column->addStretch(1);
    row->addWidget(side, 0, Qt::AlignTop);
    // The action is moved into the connection and called on every click.
    connect(button_, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    // Starts as unknown and not busy; existsHere takes its default until PermissionRows::follow()
    // supplies real values.
    setState(State::unknown, false);
}

// Redraws the row from its three inputs. For example, denied, not busy and existing shows a red
// pill, the label of denied, a visible button and no edge. Granted shows a green icon, a green
// edge and no button. When the permission does not exist here, the row reads "Not on this system"
// and hides the spinner, badge and button whatever the state.
void PermissionRow::setState(vz::PermissionState state, bool busy, bool existsHere) {
    state_ = state;
    const bool granted = state == State::granted;
    icon_->setPixmap(Symbols::pixmap(
        vz::icon(kind_), 24, granted ? SystemColors::green() : SystemColors::accent(), devicePixelRatioF()));
    const PillLook look = pillLook(state);
    pillIcon_->setPixmap(Symbols::pixmap(look.symbol, 12, look.color, devicePixelRatioF()));
    pillWord_->setText(existsHere ? QString::fromStdString(vz::label(state))
                                  : QStringLiteral("Not on this system"));
    setTextColor(pillWord_, look.color);
    spinner_->setVisible(busy && existsHere);
    if (badge_ != nullptr) {
        badge_->setVisible(existsHere); // nothing to require where the system has no such permission
    }
    button_->setVisible(!busy && !granted && existsHere);
    setEdge(granted ? Chalk::withOpacity(SystemColors::green(), 0.35) : QColor());
}

// Each row's action captures its own kind, so a click grants exactly that permission.
PermissionRows::PermissionRows(SetupModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    for (const vz::PermissionKind kind : vz::allPermissionKinds) {
        auto* row = new PermissionRow(
            kind,
            [this, kind] {
                // The mark is set before follow() so the clicked row shows its spinner and hides
                // its button while the grant runs.
                working_ = kind;
                follow();
                QPointer<PermissionRows> self(this);
                // The step goes on in the model when this view goes; only a living view clears its mark.
                // The step's future finishes on the main thread, where this continuation runs.
                model_.grant(kind).then([self] {
                    if (self) {
                        self->working_.reset();
                        self->follow();
                    }
                });
            },
            this);
        rows_.push_back(row);
        column->addWidget(row);
    }
    connect(&model_, &SetupModel::permissionsChanged, this, &PermissionRows::follow);
    follow();
}

// A kind missing from the map is shown as unknown. Only the row of working_ is busy. Only Full
// Disk Access can be reported as absent, through fullDiskAccessExists(); every other kind is
// treated as existing.
void PermissionRows::follow() {
    for (PermissionRow* row : rows_) {
        const auto found = model_.permissions().find(row->kind());
        row->setState(found == model_.permissions().end() ? State::unknown : found->second,
                      working_ == row->kind(),
                      row->kind() != vz::PermissionKind::fullDisk || SetupModel::fullDiskAccessExists());
    }
}

} // namespace kelvara
