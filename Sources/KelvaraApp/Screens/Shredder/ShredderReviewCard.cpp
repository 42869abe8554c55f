/*
 * Builds the card that lists the duplicates the Shredder held back for a decision. The constructor
 * lays out a header and an empty rows layout, then `rebuild` fills one row per queued candidate
 * from `model_.shredReview()`, capped at `ShredderTexts::reviewRowLimit`, and runs again on every
 * `shredReviewChanged`. Each row's buttons only pass their candidate to the model (`keepBoth`,
 * `approve`) or its path to the workspace (`reveal`). The card never edits the queue itself, so
 * rows change only when the model's signal brings a new rebuild.
 */
#include "KelvaraApp/Screens/Shredder/ShredderReviewCard.hpp"

#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderControls.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/LinkButton.hpp"
#include "KelvaraApp/Style/Widgets/SymbolButton.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara {

ShredderReviewCard::ShredderReviewCard(ShredderModel& model, Workspace& workspace, QWidget* parent)
    : QWidget(parent), model_(model), workspace_(workspace) {
    // `Card::fill` hands back the column inside the card; its parent widget is the panel that the
    // header's labels belong to.
    auto* column = Card::fill(this, {Chalk::lemon(), "reviewcard", 16, true, false, 1.4}, 16, 10);
    QWidget* panel = column->parentWidget();

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ChalkIcon("questionmark.folder", Chalk::lemon(), 28, "review", panel));
    header->addWidget(chalkLabel("Needs your call", Fonts::rounded(14, QFont::Bold), Chalk::ink(), panel));
    // Left blank here; `rebuild` writes the count each time the queue changes.
    count_ = chalkLabel({}, Fonts::rounded(11), Chalk::dust(), panel);
    header->addWidget(count_);
    header->addStretch(1);
    column->addLayout(header);

    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    column->addLayout(rows_);

    // Connected before the first rebuild, so the card shows the current queue now and follows
    // every later change.
    connect(&model_, &ShredderModel::shredReviewChanged, this, &ShredderReviewCard::rebuild);
    rebuild();
}

// Counts the rows actually built, which is capped at the row limit, not the length of the queue.
int ShredderReviewCard::rowCount() const {
    return rows_->count();
}

void ShredderReviewCard::rebuild() {
    // Drops the previous build's rows so a rebuild does not add a second set below them.
    clearLayout(rows_);
    const auto& queue = model_.shredReview();
    // The count line uses the full queue size while the rows stop at the limit, so a queue longer
    // than the limit still reports its true number.
    count_->setText(ShredderTexts::reviewCountLine(queue.size()));
    const std::size_t shown = std::min(queue.size(), ShredderTexts::reviewRowLimit);
    for (std::size_t i = 0; i < shown; ++i) {
        // A copy of the candidate, which the button lambdas below capture in turn, so a click
        // still carries its candidate after the queue has been replaced.
        const vz::ShredCandidate candidate = queue[i];
        auto* row = new QWidget(this);
        // The row is named by the candidate's full path, which gives each row a distinct name.
        row->setObjectName(QString::fromStdString(candidate.path));
        row->setAccessibleName(shownName(candidate.name()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        // The badge is the path's last extension in lower case, for example ".mp4" for "Clip.MP4".
        line->addWidget(typeBadge(ShredderTexts::typeBadge(candidate.path), Chalk::lemon(), row));
        auto* words = new QVBoxLayout;
        words->setSpacing(1);
        words->addWidget(
            cardLine(shownName(candidate.name()), Qt::ElideMiddle, Fonts::rounded(12.5), Chalk::ink(), row));
        words->addWidget(cardLine(ShredderTexts::sameBytesLine(candidate), Qt::ElideRight,
                                  Fonts::rounded(10.5), Chalk::dust(), row));
        line->addLayout(words, 1);
        auto* reveal = new SymbolButton("magnifyingglass.circle", Chalk::dust(), "Show me both", 20, 2, row);
        // The twin lies in the same folder, so the window that shows the copy shows it too.
        connect(reveal, &QAbstractButton::clicked, this,
                [this, path = candidate.path] { workspace_.reveal({QString::fromStdString(path)}); });
        line->addWidget(reveal);
        auto* keep = new LinkButton("Keep both", 11, LinkButton::Look::chalk, row);
        // The row is not removed here; it disappears when the model changes the queue and the card
        // rebuilds.
        connect(keep, &QAbstractButton::clicked, this, [this, candidate] { model_.keepBoth(candidate); });
        line->addWidget(keep);
        auto* shred = new ChalkButton("Shred the copy", "scissors", Chalk::pink(), false, row);
        // The click returns at once; the model's toast and refresh tell the outcome.
        connect(shred, &QAbstractButton::clicked, this, [this, candidate] { model_.approve(candidate); });
        line->addWidget(shred);
        rows_->addWidget(row);
    }
}

} // namespace kelvara
