/*
 * Builds the first-run dialog at a fixed size: a gradient band holding the title and subtitle, a
 * two-page stack (the welcome highlights, then the permission rows in a scroll area over a note),
 * a hairline, and a bar with Back, a hint and the main button. follow() rewrites the band's texts,
 * the visibility of Back, the main button's label and the hint from the current page and the Full
 * Disk Access state. It runs on every page change and on every permissionsChanged. The main button
 * moves from the welcome page to the permissions page and checks permissions; on the permissions
 * page it completes onboarding, checks again and accepts. Permissions are first checked one
 * event-loop turn after construction.
 */
#include "KelvaraApp/Screens/Setup/OnboardingSheet.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Screens/Setup/PermissionRow.hpp"
#include "KelvaraApp/Shell/OnboardingPresenter.hpp"
#include "KelvaraApp/Shell/Toast.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/Hairline.hpp"
#include "KelvaraApp/Style/Widgets/LinkButton.hpp"
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvara {

namespace {

// Converts the UTF-8 application name each time it is called.
QString appName() {
    return QString::fromUtf8(vz::AppInfo::name);
}

// The band over both pages: the accent colour running into purple under the sparkles, title and subtitle.
class HeaderBand : public QWidget {
public:
    // The fixed height keeps the band from growing with the dialog; the page stack takes all the
    // spare height.
    explicit HeaderBand(QWidget* parent) : QWidget(parent) { setFixedHeight(190); }

protected:
    // Paints a diagonal gradient from the accent colour at the top left to a fixed purple at the
    // bottom right; the accent is read again on every paint.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, SystemColors::accent());
        gradient.setColorAt(1, QColor(191, 90, 242));
        painter.fillRect(rect(), gradient);
    }
};

struct Highlight {
    const char* symbol;
    QString title;
    QString text;
};

// The first highlight takes quarantineRetentionDays from the configuration, so 30 reads "undo for
// 30 days"; the third takes the app name. The vector's order is the welcome page's order.
std::vector<Highlight> highlights(const vz::AppConfig& config) {
    return {
        {"checkmark.shield", QStringLiteral("Nothing disappears by surprise"),
         QStringLiteral(
             "Every item says why it's safe. Anything that isn't a cache goes to a quarantine you can "
             "undo for %1 days.")
             .arg(config.quarantineRetentionDays)},
        {"calendar.badge.clock", QStringLiteral("It cleans while you're away"),
         QStringLiteral(
             "Rules run when your Mac is idle and plugged in — or the moment free space drops below "
             "your limit.")},
        {"chart.line.uptrend.xyaxis", QStringLiteral("It sees the problem coming"),
         QStringLiteral(
             "%1 tracks your free space and tells you the date your disk will fill up, then clears the "
             "way before it does.")
             .arg(appName())},
        {"hammer", QStringLiteral("It knows developer junk"),
         QStringLiteral(
             "Xcode, simulators, Docker and dependency folders in projects you've stopped touching.")},
    };
}

// Centred, wrapping white text at the given opacity; the band's labels are made empty here and
// filled by follow().
QLabel* whiteLabel(const QString& text, const QFont& font, double opacity, QWidget* parent) {
    auto* shown = new QLabel(text, parent);
    shown->setFont(font);
    shown->setWordWrap(true);
    shown->setAlignment(Qt::AlignHCenter);
    setTextColor(shown, Chalk::withOpacity(Qt::white, opacity));
    return shown;
}

} // namespace

// The order matters: makeBand sets title_ and subtitle_, makeGrantPage sets note_, and
// makeButtonBar sets back_ and main_. The connects and showPage(0) below need all of them.
OnboardingSheet::OnboardingSheet(AppModel& model, SetupModel& setup, QWidget* parent)
    : QDialog(parent), model_(model), setup_(setup) {
    setWindowTitle(appName());
    setFixedSize(640, 720);
    // The application's palette gives the sheet the board's colours; it only has to paint them.
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeBand());
    pages_ = new QStackedWidget(this);
    // Welcome is added first and grants second, so they take the indices 0 and 1 that showPage and
    // page() rely on.
    pages_->addWidget(makeWelcomePage());
    pages_->addWidget(makeGrantPage());
    column->addWidget(pages_, 1);
    column->addWidget(hairline(Chalk::withOpacity(Chalk::ink(), 0.15), this));
    column->addLayout(makeButtonBar());

    // The sheet is modal over the main window, whose toast it hides: what a grant says (a failure above
    // all) is shown here too, over the pages, where the user is looking.
    toast_ = new Toast(model_, pages_);
    connect(back_, &QPushButton::clicked, this, [this] { showPage(0); });
    connect(main_, &QPushButton::clicked, this, &OnboardingSheet::advance);
    connect(&setup_, &SetupModel::permissionsChanged, this, &OnboardingSheet::follow);
    // showPage(0) calls follow(), which fills the texts that makeBand and makeButtonBar left
    // empty.
    showPage(0);
    // Deferred by one event-loop turn, so the check starts after the constructor has returned.
    QTimer::singleShot(0, this, [this] { setup_.checkPermissions(); });
}

QWidget* OnboardingSheet::makeBand() {
    auto* band = new HeaderBand(this);
    auto* bandColumn = new QVBoxLayout(band);
    bandColumn->setContentsMargins(30, 30, 30, 30);
    bandColumn->setSpacing(10);
    bandColumn->addWidget(Standard::symbol("sparkles", 42, Qt::white, band), 0, Qt::AlignHCenter);
    title_ = whiteLabel({}, Standard::font(Standard::TextStyle::title, QFont::Bold), 1, band);
    subtitle_ = whiteLabel({}, Standard::font(Standard::TextStyle::body), 0.9, band);
    bandColumn->addWidget(title_);
    bandColumn->addWidget(subtitle_);
    return band;
}

// The four promises, each with its symbol.
QWidget* OnboardingSheet::makeWelcomePage() {
    auto* welcome = new QWidget(pages_);
    auto* promises = new QVBoxLayout(welcome);
    promises->setContentsMargins(28, 28, 28, 28);
    promises->setSpacing(18);
    // The configuration is read once, here; a later change to the retention days does not update
    // the page.
    for (const Highlight& highlight : highlights(model_.config())) {
        auto* row = new QHBoxLayout;
        row->setSpacing(14);
        auto* icon = Standard::symbol(highlight.symbol, 24, SystemColors::accent(), welcome);
        // A fixed width lines up the title columns of all rows, whatever each symbol's width.
        icon->setFixedWidth(34);
        icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(chalkLabel(highlight.title, Standard::font(Standard::TextStyle::headline),
                                    Chalk::ink(), welcome, Standard::labelLook));
        texts->addWidget(chalkLabel(highlight.text, Standard::font(Standard::TextStyle::body),
                                    SystemColors::secondary(), welcome, Standard::wrappedLabelLook));
        row->addLayout(texts, 1);
        promises->addLayout(row);
    }
    promises->addStretch(1);
    return welcome;
}

// One row per permission. The five rows are taller than the page: they scroll, and the note stays in sight
// under them.
QWidget* OnboardingSheet::makeGrantPage() {
    auto* grants = new QWidget;
    auto* grantColumn = new QVBoxLayout(grants);
    grantColumn->setContentsMargins(24, 24, 24, 24);
    grantColumn->setSpacing(12);
    grantColumn->addWidget(new PermissionRows(setup_, grants));
    // The stretch keeps the rows at the top when they are shorter than the viewport.
    grantColumn->addStretch(1);
    auto* scroll = chalkScrollArea(grants, pages_);
    auto* grantPage = new QWidget(pages_);
    auto* grantStack = new QVBoxLayout(grantPage);
    grantStack->setContentsMargins(0, 0, 0, 0);
    grantStack->setSpacing(0);
    grantStack->addWidget(scroll, 1);
    note_ = chalkLabel(QStringLiteral("You can change any of this later in Setup & Permissions."),
                       Standard::font(Standard::TextStyle::caption), SystemColors::secondary(), grantPage,
                       Standard::labelLook);
    note_->setContentsMargins(24, 6, 24, 12);
    // Added after the scroll area and outside it, so the note never scrolls away.
    grantStack->addWidget(note_);
    return grantPage;
}

// "Back", the hint and the main button.
QHBoxLayout* OnboardingSheet::makeButtonBar() {
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 16, 16, 16);
    bar->setSpacing(14); // the hint reads as a note beside the button, not as its label
    back_ = new LinkButton(QStringLiteral("Back"), 13, LinkButton::Look::standard, this);
    bar->addWidget(back_);
    bar->addStretch(1);
    hint_ = chalkLabel({}, Standard::font(Standard::TextStyle::caption), SystemColors::secondary(), this,
                       Standard::labelLook);
    bar->addWidget(hint_);
    main_ = Standard::button({}, this, true, SystemColors::accent());
    main_->setFont(Standard::font(Standard::TextStyle::body, QFont::DemiBold));
    main_->setMinimumHeight(32);
    // As the default button, Return on the sheet triggers the main button.
    main_->setDefault(true);
    main_->setAutoDefault(true);
    bar->addWidget(main_);
    return bar;
}

int OnboardingSheet::page() const {
    return pages_->currentIndex();
}

QString OnboardingSheet::hint() const {
    return hint_->text();
}

QWidget* OnboardingSheet::note() const {
    return note_;
}

QWidget* OnboardingSheet::hintLabel() const {
    return hint_;
}

QWidget* OnboardingSheet::mainButton() const {
    return main_;
}

// Every page change goes through here, so the texts and the hint always match the page shown.
void OnboardingSheet::showPage(int page) {
    pages_->setCurrentIndex(page);
    follow();
}

void OnboardingSheet::follow() {
    const bool welcome = page() == 0;
    title_->setText(welcome ? QStringLiteral("Welcome to %1").arg(appName())
                            : QStringLiteral("One setup, then never again"));
    subtitle_->setText(
        welcome
            ? QStringLiteral("A Mac cleaner that explains itself, cleans on a schedule, and can undo "
                             "anything.")
            : QStringLiteral("Grant these now and %1 won't interrupt you mid-task again.").arg(appName()));
    back_->setVisible(!welcome);
    main_->setText(welcome ? QStringLiteral("Set up") : QStringLiteral("Start using %1").arg(appName()));
    // A Full Disk Access kind missing from the permissions map counts as not granted.
    const auto found = setup_.permissions().find(vz::PermissionKind::fullDisk);
    const bool fullDisk =
        found != setup_.permissions().end() && found->second == vz::PermissionState::granted;
    // The hint shows only on the permissions page without Full Disk Access: shown for denied or
    // absent, empty once it is granted, and always empty on the welcome page.
    hint_->setText(!welcome && !fullDisk ? QStringLiteral("Full Disk Access is what makes the scan complete.")
                                         : QString());
}

// From the welcome page, it shows the grants and checks permissions so the rows show the current
// states.
void OnboardingSheet::advance() {
    if (page() == 0) {
        showPage(1);
        setup_.checkPermissions();
        return;
    }
    // This is the sheet's only call to completeOnboarding; closing the sheet in any other way
    // skips it.
    setup_.completeOnboarding();
    setup_.checkPermissions();
    accept();
}

namespace {
// Initialising this namespace-scope constant runs registerOnboarding during static initialisation;
// the factory ignores the Workspace it is given.
const bool onboardingRegistered =
    registerOnboarding([](AppModel& model, SetupModel& setup, Workspace&, QWidget* parent) -> QDialog* {
        return new OnboardingSheet(model, setup, parent);
    });
} // namespace

} // namespace kelvara
