/*
 * Builds and shows the strip that asks for Full Disk Access or, once the grant arrives, says it
 * was granted. The constructor lays out a badge, two text lines and two buttons, then funnels
 * every relevant model signal into follow(). follow() rewrites the badge, texts and button
 * visibility from the model's flags and lets wanted() decide whether the strip shows at all.
 * paintEvent draws the rounded, shadowed panel behind the layout, tinted green or orange by the
 * same granted_ flag that follow() sets.
 */
#include "KelvaraApp/Shell/FullDiskAccessBanner.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/LinkButton.hpp"
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvara {

namespace {

// Space around the rounded row: 16 at the sides and 10 above, as the board leaves for every strip.
constexpr int outerSide = 16;
// The painted box starts at outerTop, so the layout's top margin below adds 10 more for padding
// inside it.
constexpr int outerTop = 10;

} // namespace

FullDiskAccessBanner::FullDiskAccessBanner(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), permissions_(model.setupModel()) {
    setObjectName(QStringLiteral("fullDiskAccessBanner"));
    auto* row = new QHBoxLayout(this);
    // Inside the painted box this leaves 14 at the sides and 10 above and below, since the box
    // reaches the widget's bottom edge.
    row->setContentsMargins(outerSide + 14, outerTop + 10, outerSide + 14, 10);
    row->setSpacing(14);
    badge_ = new QLabel(this);
    // Matches the 38-point badge pixmap drawn in follow(), so the label never scales it.
    badge_->setFixedSize(38, 38);
    row->addWidget(badge_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setFont(Fonts::rounded(13, QFont::DemiBold));
    subtitle_ = new QLabel(this);
    subtitle_->setFont(Fonts::rounded(11));
    setTextColor(subtitle_, SystemColors::secondary());
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    notNow_ = new LinkButton(QStringLiteral("Not now"), 11, LinkButton::Look::standard, this);
    openSettings_ = Standard::button(QStringLiteral("Open Settings"), this, true, SystemColors::orange());
    openSettings_->setFont(Fonts::rounded(11, QFont::Medium));
    row->addWidget(notNow_, 0, Qt::AlignVCenter);
    row->addWidget(openSettings_, 0, Qt::AlignVCenter);

    // Dismissed for this run only: the next start asks again while access is still missing.
    connect(notNow_, &QPushButton::clicked, this, [this] { permissions_.setFullDiskBannerDismissed(true); });
    connect(openSettings_, &QPushButton::clicked, this,
            [this] { permissions_.openFullDiskAccessSettings(); });
    // Each of these flags feeds wanted() or the granted look, so any change re-runs follow().
    for (auto signal : {&SetupModel::hasFullDiskAccessChanged, &SetupModel::justGrantedFullDiskChanged,
                        &SetupModel::fullDiskBannerDismissedChanged}) {
        connect(&permissions_, signal, this, &FullDiskAccessBanner::follow);
    }
    // Completed onboarding is read from the config, so a config change can also bring the strip
    // into view.
    connect(&model_, &AppModel::configChanged, this, &FullDiskAccessBanner::follow);
    // The first call sets texts and visibility before the widget is ever shown.
    follow();
}

bool FullDiskAccessBanner::wanted(const AppModel& model) {
    const SetupModel& permissions = model.setupModel();
    // Where the system has no Full Disk Access there is nothing to ask for.
    return permissions.justGrantedFullDisk() ||
           (!permissions.hasFullDiskAccess() && model.config().hasCompletedOnboarding &&
            !permissions.fullDiskBannerDismissed() && SetupModel::fullDiskAccessExists());
}

void FullDiskAccessBanner::follow() {
    granted_ = permissions_.justGrantedFullDisk();
    const QColor tint = granted_ ? SystemColors::green() : SystemColors::orange();
    badge_->setPixmap(Standard::badge(granted_ ? "checkmark.shield.fill" : "lock.shield", tint,
                                      Chalk::withOpacity(SystemColors::orange(), 0.18), 38, 17,
                                      devicePixelRatioF()));
    title_->setText(granted_ ? QStringLiteral("Full Disk Access granted")
                             : QStringLiteral("Unlock the full scan"));
    subtitle_->setText(
        granted_ ? QStringLiteral("Scans now see everything. This banner is gone for good.")
                 : QStringLiteral("Give %1 Full Disk Access and scans stop missing Mail, Safari and "
                                  "container caches.")
                       .arg(QString::fromUtf8(vz::AppInfo::name)));
    // Once granted there is nothing to ask or put off, so both buttons go and only the thank-you
    // remains.
    notNow_->setVisible(!granted_);
    openSettings_->setVisible(!granted_);
    const bool show = wanted(model_);
    setVisible(show);
    if (show) {
        // This runs on every follow() while the strip is visible, not only when it first appears.
        permissions_.watchFullDiskAccess();
    }
    update();
}

void FullDiskAccessBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-point insets put the 1-point border on pixel centres. The bottom gets no outer gap,
    // so the panel reaches the widget's foot.
    const QRectF box = QRectF(rect()).adjusted(outerSide + 0.5, outerTop + 0.5, -outerSide - 0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    // The shadow is the same shape moved 2 points down in black at alpha 31 of 255. It is filled
    // first so the panel covers all but its lower edge.
    painter.fillPath(shape.translated(0, 2), QColor(0, 0, 0, 31));
    painter.fillPath(shape, Chalk::panel());
    const QColor edge = granted_ ? SystemColors::green() : SystemColors::orange();
    // The border is the state's tint at 28% opacity, so it turns green the moment granted_ flips.
    painter.setPen(QPen(Chalk::withOpacity(edge, 0.28), 1));
    painter.drawPath(shape);
}

} // namespace kelvara
