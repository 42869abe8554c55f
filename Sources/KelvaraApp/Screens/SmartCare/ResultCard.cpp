#include "KelvaraApp/Screens/SmartCare/ResultCard.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvara {
namespace {

// Room around the panel for its lift and its shadow (radius 14, 5 points down).
constexpr int kBleedX = 8;
constexpr int kBleedTop = 6;
constexpr int kBleedBottom = 14;
constexpr int kInset = 18;

} // namespace

ResultCard::ResultCard(std::string icon, QColor tint, QString title, QString value, QString detail,
                       QString hint, std::function<void()> open, QWidget* action, QWidget* parent)
    : HoverCard({{tint, title.toStdString(), 16, true, false, 1.4},
                 1.9,
                 true,
                 QMargins(kBleedX, kBleedTop, kBleedX, kBleedBottom)},
                std::move(open), parent) {
    setAccessibleName(title);
    setAccessibleDescription(hint);
    setToolTip(hint);
    setMinimumHeight(minimumCardHeight + kBleedTop + kBleedBottom);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset + kBleedX, kInset + kBleedTop, kInset + kBleedX, kInset + kBleedBottom);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ChalkIcon(std::move(icon), tint, 30, title.toStdString()));
    header->addWidget(chalkLabel(title, Fonts::rounded(14, QFont::Bold), Chalk::ink()));
    header->addStretch(1);
    // The trailing chevron is the card's own sign, a drawing and not a button of its own: the card takes the
    // click, and a reader meets the card.
    chevron_ = new QLabel(this);
    chevron_->setFixedSize(12, 12);
    chevron_->setAlignment(Qt::AlignCenter);
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    header->addWidget(chevron_);
    followHover(false);
    column->addLayout(header);

    // The figure in the cards' own rounded face: one figure a card, nothing to line up with.
    auto* figure = chalkLabel(value, Fonts::rounded(24, QFont::Bold), Chalk::ink());
    figure->setObjectName(QStringLiteral("figure"));
    column->addWidget(figure);
    // One detail: two lines at most, a name too long for them cut in the middle (whole in its tooltip):
    // a process or item name from outside never widens the card. Several (a line per update source): each
    // on its own line, cut at its end, so that no line takes another's place or loses its start.
    const QStringList lines = detail.split(QLatin1Char('\n'));
    auto* detailLines = new QVBoxLayout;
    detailLines->setSpacing(2);
    for (const QString& line : lines) {
        auto* details = new ElidedLabel(line, lines.size() == 1 ? Qt::ElideMiddle : Qt::ElideRight);
        details->setMaximumLines(lines.size() == 1 ? 2 : 1);
        details->setFont(Fonts::rounded(11.5));
        setTextColor(details, Chalk::dust());
        detailLines->addWidget(details);
    }
    column->addLayout(detailLines);
    column->addStretch(1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    if (action != nullptr) {
        footer->addWidget(action);
    }
    hint_ = chalkLabel(hint, Fonts::rounded(10.5), Chalk::dust());
    hint_->setVisible(false);
    footer->addWidget(hint_);
    footer->addStretch(1);
    column->addLayout(footer);
    connect(this, &HoverCard::hoveringChanged, this, &ResultCard::followHover);
}

void ResultCard::followHover(bool hovering) {
    if (hint_ != nullptr) {
        hint_->setVisible(hovering && !hint_->text().isEmpty());
    }
    chevron_->setPixmap(Symbols::pixmap("chevron.right", 10,
                                        hovering ? Chalk::dust() : Chalk::withOpacity(Chalk::dust(), 0.35),
                                        devicePixelRatioF()));
}

} // namespace kelvara
