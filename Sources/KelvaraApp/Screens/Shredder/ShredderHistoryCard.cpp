#include "KelvaraApp/Screens/Shredder/ShredderHistoryCard.hpp"

#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderControls.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "KelvaraApp/Style/Widgets/ChalkAppear.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/Hairline.hpp"
#include "KelvaraApp/Style/Widgets/LinkButton.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace kelvara {

namespace T = ShredderTexts;

ShredderHistoryCard::ShredderHistoryCard(ShredderModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = Card::fill(this, {Chalk::lilac(), "history", 16, true, false, 1.4}, 18, 10);
    QWidget* panel = column->parentWidget();

    auto* header = new QHBoxLayout;
    header->addWidget(chalkLabel("Shredder History", Fonts::rounded(14, QFont::Bold), Chalk::ink(), panel));
    header->addStretch(1);
    header->addWidget(chalkLabel("Newest first", Fonts::rounded(10.5), Chalk::dust(), panel));
    column->addLayout(header);

    empty_ = chalkLabel({}, Fonts::rounded(12), Chalk::dust(), panel);
    empty_->setContentsMargins(0, 14, 0, 14);
    column->addWidget(empty_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    column->addLayout(rows_);

    connect(&model_, &ShredderModel::shredEventsChanged, this, &ShredderHistoryCard::rebuild);
    connect(&model_, &ShredderModel::shredderChanged, this,
            [this] { empty_->setText(T::historyEmptyText(model_.shredder().approved)); });
    rebuild();
}

void ShredderHistoryCard::rebuild() {
    clearLayout(rows_);
    const auto& events = model_.shredEvents();
    empty_->setText(T::historyEmptyText(model_.shredder().approved));
    empty_->setVisible(events.empty());
    const auto now = std::chrono::system_clock::now();
    const std::size_t shown = std::min(events.size(), T::historyRowLimit);
    separatorCount_ = 0;
    for (std::size_t i = 0; i < shown; ++i) {
        const vz::ShredEvent event = events[i];
        auto* row = new QWidget(this);
        row->setObjectName("historyRow");
        row->setAccessibleName(QString::fromStdString(event.name()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 5, 0, 5);
        line->setSpacing(10);
        line->addWidget(new ChalkIcon(T::historyIcon(event.rule).toStdString(), Chalk::stick(event.rule), 26,
                                      event.rule, row));
        auto* words = new QVBoxLayout;
        words->setSpacing(1);
        words->addWidget(cardLine(QString::fromStdString(event.name()), Qt::ElideMiddle, Fonts::rounded(12.5),
                                  Chalk::ink(), row));
        words->addWidget(cardLine(QString::fromStdString(event.reason), Qt::ElideRight, Fonts::rounded(10.5),
                                  Chalk::dust(), row));
        line->addLayout(words, 1);
        line->addWidget(chalkLabel(QString::fromStdString(vz::DateFormat::relative(event.date, now)),
                                   Fonts::rounded(10.5), Chalk::dust(), row));
        line->addWidget(makeSizeText(event.size, row));
        if (event.restorable && event.quarantineSession) {
            auto* restore = new LinkButton("Restore", 11, LinkButton::Look::chalk, row);
            restore->setObjectName("restore");
            connect(restore, &QAbstractButton::clicked, this, [this, event] { model_.restore(event); });
            line->addWidget(restore);
        } else {
            auto* gone = chalkLabel("gone", Fonts::rounded(10), Chalk::withOpacity(Chalk::dust(), 0.6), row);
            gone->setObjectName("gone");
            line->addWidget(gone);
        }
        rows_->addWidget(row);
        ChalkAppear::apply(row, T::historyAppearIndex(i));
        if (i + 1 < shown) {
            QWidget* line = hairline(Chalk::withOpacity(Chalk::dust(), 0.12), this);
            line->setObjectName("separator");
            rows_->addWidget(line);
            ++separatorCount_;
        }
    }
    rowCount_ = int(shown);
}

} // namespace kelvara
