#include "KelvaraApp/Screens/SmartCare/BoostPanel.hpp"

#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkAppear.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "VoradezEdad/Core/Models.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvara {

BoostStat::BoostStat(const QString& label, std::int64_t before, std::int64_t after, QWidget* parent)
    : QWidget(parent) {
    const bool fell = after < before;
    addLabel(label);
    auto* column = static_cast<QVBoxLayout*>(layout());
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    QFont beforeFont = Fonts::rounded(12);
    beforeFont.setStrikeOut(fell);
    row->addWidget(
        chalkLabel(QString::fromStdString(vz::ByteFormat::string(before)), beforeFont, Chalk::dust()));
    auto* arrow = new QLabel;
    arrow->setPixmap(
        Symbols::pixmap("arrow.right", 9, Chalk::withOpacity(Chalk::dust(), 0.6), devicePixelRatioF()));
    row->addWidget(arrow);
    row->addWidget(chalkLabel(QString::fromStdString(vz::ByteFormat::string(after)),
                              Fonts::rounded(12.5, QFont::DemiBold), fell ? Chalk::mint() : Chalk::ink()));
    row->addStretch(1);
    column->addLayout(row);
}

BoostStat::BoostStat(const QString& label, QWidget* parent) : QWidget(parent) {
    addLabel(label);
    layout()->addWidget(chalkLabel(QStringLiteral("Not read"), Fonts::rounded(12), Chalk::dust()));
}

void BoostStat::addLabel(const QString& label) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(chalkLabel(label.toUpper(), Fonts::tracked(Fonts::rounded(9, QFont::Bold), 0.8),
                                 Chalk::withOpacity(Chalk::dust(), 0.7)));
}

BoostPanel::BoostPanel(const vz::BoostReport& report, QWidget* parent)
    : Card(ChalkPaint::Panel{Chalk::lemon(), "boostpanel", 16, true, false, 1.4}, parent) {
    setAccessibleName(QStringLiteral("Quick Boost report"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new ChalkIcon("bolt.fill", Chalk::lemon(), 30, "boost"));
    header->addWidget(
        chalkLabel(QStringLiteral("Quick Boost"), Fonts::rounded(15, QFont::Bold), Chalk::ink()));
    header->addStretch(1);
    header->addWidget(chalkLabel(QString::fromStdString(report.headline()),
                                 Fonts::rounded(13, QFont::DemiBold), Chalk::lemon()));
    column->addLayout(header);

    for (std::size_t place = 0; place < report.steps.size(); ++place) {
        auto* row = new QHBoxLayout;
        row->setSpacing(7);
        // A step that failed or was skipped wears the failure mark, never the check of one that was done.
        const bool failed = report.failed(place);
        QLabel* mark = chalkLabel(failed ? QStringLiteral("\u2715") : QStringLiteral("\u2713"),
                                  Fonts::rounded(11, QFont::Bold), failed ? Chalk::coral() : Chalk::mint());
        // The mark tells the outcome, so a reader hears it in words before the step's line.
        mark->setAccessibleName(failed ? QStringLiteral("Failed") : QStringLiteral("Done"));
        row->addWidget(mark, 0, Qt::AlignTop);
        // A reason may quote a file's name from disk: the line wraps anywhere in a name too long for it, and
        // past three lines it is cut in the middle, whole in its tooltip and accessible name.
        auto* text = new ElidedLabel(QString::fromStdString(report.steps[place]), Qt::ElideMiddle);
        text->setMaximumLines(3);
        text->setFont(Fonts::rounded(11.5));
        setTextColor(text, Chalk::dust());
        row->addWidget(text, 1, Qt::AlignTop);
        column->addLayout(row);
    }

    auto* stats = new QHBoxLayout;
    stats->setContentsMargins(0, 2, 0, 0);
    stats->setSpacing(18);
    // Without both memory samples the figures hold no reading: they say so rather than show zeros.
    const auto stat = [&report](const QString& label, std::int64_t before, std::int64_t after) {
        return report.memoryRead ? new BoostStat(label, before, after) : new BoostStat(label);
    };
    stats->addWidget(stat(QStringLiteral("Memory in use"), report.ramBefore, report.ramAfter));
    stats->addWidget(stat(QStringLiteral("Swap"), report.swapBefore, report.swapAfter));
    stats->addStretch(1);
    column->addLayout(stats);
    ChalkAppear::apply(this, 0);
}

} // namespace kelvara
