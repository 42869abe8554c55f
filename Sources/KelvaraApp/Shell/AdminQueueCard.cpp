/*
 * Warns about protected items waiting for administrator rights and offers to forget them or remove
 * them under one password prompt. The constructor builds a row with a key symbol, a title over a
 * wrapped detail, a Discard link and an Authorise button, and wires both buttons to the model.
 * follow re-reads the count, the byte total and whether a clean runs on each relevant model
 * signal, then updates the texts, the button and the card's visibility. paintEvent draws a tinted
 * orange rounded panel inside the outer margins.
 */
#include "KelvaraApp/Shell/AdminQueueCard.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Counted.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/LinkButton.hpp"
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara {

AdminQueueCard::AdminQueueCard(AppModel& model, QMargins outer, QWidget* parent)
    : QWidget(parent), model_(model), outer_(outer) {
    setObjectName(QStringLiteral("adminQueueCard"));
    auto* row = new QHBoxLayout(this);
    // The layout margins are the outer space plus 16, so the content sits 16 pixels inside the
    // panel that paintEvent draws within outer_.
    row->setContentsMargins(outer + QMargins(16, 16, 16, 16));
    row->setSpacing(14);
    row->addWidget(Standard::symbol("key.horizontal.fill", 24, SystemColors::orange(), this), 0,
                   Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = chalkLabel({}, Standard::font(Standard::TextStyle::headline), Chalk::ink(), this,
                        Standard::labelLook);
    detail_ = chalkLabel({}, Standard::font(Standard::TextStyle::callout), SystemColors::secondary(), this,
                         Standard::wrappedLabelLook);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    auto* discard = new LinkButton(QStringLiteral("Discard"), 12, LinkButton::Look::standard, this);
    authorise_ = Standard::button(QStringLiteral("Authorise once"), this, true, SystemColors::accent());
    row->addWidget(discard, 0, Qt::AlignVCenter);
    row->addWidget(authorise_, 0, Qt::AlignVCenter);

    // The queued items are forgotten, not removed; the card goes as the count drops to 0.
    connect(discard, &QPushButton::clicked, this, [this] { model_.discardAdminQueue(); });
    // Flushing runs the queued removals as a clean, which follow sees through opsChanged to
    // disable this button while it runs.
    connect(authorise_, &QPushButton::clicked, this, [this] { model_.flushAdminQueue(); });
    // The count and the byte total have separate signals; either one changes the texts.
    for (auto signal : {&AppModel::pendingAdminChanged, &AppModel::pendingAdminBytesChanged}) {
        connect(&model_, signal, this, &AdminQueueCard::follow);
    }
    connect(&model_, &AppModel::opsChanged, this, &AdminQueueCard::follow);
    // This first call sets the texts and hides the card when nothing waits yet.
    follow();
}

QString AdminQueueCard::headline(std::int64_t count) {
    // A negative count is clamped to 0 before the unsigned cast, so it cannot wrap to a huge
    // number.
    return QString::fromStdString(counted(static_cast<std::uint64_t>(std::max<std::int64_t>(0, count)),
                                          "protected item", "protected items") +
                                  " waiting");
}

void AdminQueueCard::follow() {
    title_->setText(headline(model_.pendingAdmin()));
    detail_->setText(QStringLiteral("%1 in system folders. One password prompt clears all of them.")
                         .arg(QString::fromStdString(vz::ByteFormat::string(model_.pendingAdminBytes()))));
    // Not while any clean runs, the flush itself included: one prompt at a time.
    authorise_->setEnabled(!model_.runningAny(Operation::clean));
    // Hidden at zero and below; the texts are still kept current.
    setVisible(model_.pendingAdmin() >= 1);
}

void AdminQueueCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the 1-pixel border inside the area left after the outer margins;
    // corners have radius 14.
    shape.addRoundedRect(QRectF(rect().marginsRemoved(outer_)).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(shape, Chalk::withOpacity(SystemColors::orange(), 0.10));
    painter.setPen(QPen(Chalk::withOpacity(SystemColors::orange(), 0.30), 1));
    painter.drawPath(shape);
}

} // namespace kelvara
