/*
 * Builds one pillar tile as a column of symbol, bold title and a wrapping sentence. The card's
 * tint and the icon's colour both come from the chalk stick named by the title. `tight` shrinks
 * the margins, spacing, icon and fonts so that six pillars fit a short window.
 */
#include "KelvaraApp/Screens/SmartCare/SmartCarePillar.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"

#include <QVBoxLayout>

namespace kelvara {

Pillar::Pillar(bool tight, std::string icon, QString title, QString text, std::function<void()> open,
               QWidget* parent)
    : HoverCard({{Chalk::stick(title.toStdString()), title.toStdString(), 14, true, true, 1.2}, 1.8},
                std::move(open), parent) {
    setAccessibleName(title);
    // Looked up again with the same title as the card's panel tint, so the icon always matches the
    // card around it.
    const QColor color = Chalk::stick(title.toStdString());
    const int margin = tight ? 11 : 16;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(tight ? 5 : 8);
    column->addWidget(new ChalkIcon(std::move(icon), color, tight ? 24 : 32, title.toStdString()), 0,
                      Qt::AlignLeft);
    column->addWidget(chalkLabel(title, Fonts::rounded(tight ? 12.5 : 13.5, QFont::Bold), Chalk::ink()));
    // Wrapped at its one size, never shrunk: every pillar's sentence reads at the size of its neighbours'.
    auto* sentence =
        chalkLabel(text, Fonts::rounded(tight ? 10.5 : 11.5), Chalk::dust(), nullptr, {.wraps = true});
    sentence->setObjectName(QStringLiteral("pillarText"));
    sentence->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignored across means the sentence's own width hint never widens the grid column.
    // Height-for-width lets the layout give it as many lines as the width needs, and stretch 1
    // hands it any spare height under the title.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    policy.setHeightForWidth(true);
    sentence->setSizePolicy(policy);
    column->addWidget(sentence, 1);
}

} // namespace kelvara
