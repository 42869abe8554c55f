#include "KelvaraApp/Screens/Automation/SchedulesScreen.hpp"

#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/Counted.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Screens/Automation/RuleEditor.hpp"
#include "KelvaraApp/Screens/Shared/WidgetRows.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"
#include "KelvaraApp/Style/Widgets/Switch.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara {

namespace {

const QString agentOnText =
    QStringLiteral("Runs every 15 minutes, at login and after wake. Uses low CPU and I/O priority.");
const QString agentOffText =
    QStringLiteral("Off. Schedules, forecasts and new-background-item alerts need it.");

// A menu worked by the keys holds their focus, and as it closes Qt gives it back to the control it was asked
// from: a reader would hear of a rule's Edit again as its Delete takes the rule away, before the focus goes
// on. The control is let go unheard as the menu closes; the menu's choice then decides where the focus goes.
class LetGoOnClose : public QObject {
public:
    LetGoOnClose(QMenu& menu, QWidget* asker) : QObject(&menu), asker_(asker) {
        menu.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close && asker_ && !asker_->hasFocus()) {
            asker_->clearFocus(); // not the focus widget: tells no one
        }
        return false;
    }

private:
    QPointer<QWidget> asker_;
};

} // namespace

std::string SchedulesScreen::conditionText(const vz::ScheduleRule& rule) {
    std::vector<std::string> parts;
    const auto& c = rule.conditions;
    if (c.requireACPower) {
        parts.push_back("on power");
    }
    if (c.minIdleMinutes) {
        parts.push_back("idle " + std::to_string(*c.minIdleMinutes) + "m");
    }
    if (!c.skipIfAppsRunning.empty()) {
        const std::size_t apps = c.skipIfAppsRunning.size();
        parts.push_back("not while " + counted(apps, "app runs", "apps run"));
    }
    std::string risk = vz::label(rule.maxRisk);
    std::transform(risk.begin(), risk.end(), risk.begin(), [](unsigned char ch) { return std::tolower(ch); });
    parts.push_back("up to " + risk + " items");
    std::string text = " \u00b7 ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : ", ") + parts[i];
    }
    return text;
}

SchedulesScreen::SchedulesScreen(const ScreenContext&, AutomationModel& automation, QWidget* parent)
    : QWidget(parent), model_(automation) {
    setObjectName(QStringLiteral("schedulesScreen"));

    auto* newRule = new HeaderButton(QStringLiteral("New rule"), "plus");
    newRule_ = newRule;
    connect(newRule, &QPushButton::clicked, this, [this] {
        edit(vz::ScheduleRule("New rule", vz::ScheduleTrigger::weekly(1, 3, 0),
                              {vz::CleanCategory::userCaches}));
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        new PageHeader(QStringLiteral("Schedules"),
                       QStringLiteral("Rules that clean for you: by time, free space or forecast, only "
                                      "when plugged in and idle. Missed runs catch up after sleep."),
                       "calendar.badge.clock", newRule));

    auto* cardBox = new QWidget(this);
    auto* cardMargins = new QVBoxLayout(cardBox);
    cardMargins->setContentsMargins(24, 0, 24, 12);
    cardMargins->addWidget(agentCard());
    column->addWidget(cardBox);

    // One list, one place in the Tab round however many rules it holds: Tab reaches the controls of the rule
    // last worked, the arrows those of the others (as Performance's rows).
    list_ = widgetRowList(QStringLiteral("Rules"), ScrollGround::Board, this);
    list_->setObjectName(QStringLiteral("ruleList"));
    column->addWidget(list_, 1);

    connect(&model_, &AutomationModel::agentInstalledChanged, this, &SchedulesScreen::showAgent);
    connect(&model_, &AutomationModel::rulesChanged, this, &SchedulesScreen::showRules);
    showAgent();
    showRules();
}

QWidget* SchedulesScreen::agentCard() {
    auto* card = new Card(12, this);
    card->setObjectName(QStringLiteral("agentCard"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    agentIcon_ = new QLabel(card);
    agentIcon_->setFixedSize(28, 28);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = chalkLabel(QString(), scaledFont(card, 1.1, true), Chalk::ink(), card);
    title->setText(QStringLiteral("Background agent"));
    agentText_ = chalkLabel(QString(), scaledFont(card, 0.9), Chalk::dust(), card);
    texts->addWidget(title);
    texts->addWidget(agentText_);
    agentSwitch_ = new Switch(QStringLiteral("Background agent"), Switch::Look::bare, card);
    connect(agentSwitch_, &Switch::toggled, this, [this](bool on) {
        // launchctl answers off the window's thread; meanwhile the switch shows what was asked. Once it
        // is over the switch shows the file, also when the model had nothing new to say. The future
        // finishes on the main thread, where this runs.
        QPointer<SchedulesScreen> self(this);
        model_.setAgentEnabled(on).then([self] {
            if (self) {
                self->showAgent();
            }
        });
    });
    row->addWidget(agentIcon_);
    row->addLayout(texts, 1);
    row->addWidget(agentSwitch_);
    return card;
}

void SchedulesScreen::showAgent() {
    const bool on = model_.agentInstalled();
    agentIcon_->setPixmap(Symbols::pixmap(on ? "bolt.circle.fill" : "bolt.slash.circle", 28,
                                          on ? SystemColors::green() : Chalk::dust(), devicePixelRatioF()));
    agentText_->setText(on ? agentOnText : agentOffText);
    agentSwitch_->showState(on);
}

void SchedulesScreen::showRules() {
    const auto& rules = model_.rules();
    // A row stays with its rule while the list changes around it: a switch or button that caused the change
    // is not made anew under its own click, and a control that has the focus keeps it. Where the focused
    // row is gone, the same control of the row now in its place takes the focus.
    const RowFocus focus(list_, menuFocus_ ? menuFocus_.data() : QApplication::focusWidget());
    QStringList keys;
    for (const vz::ScheduleRule& rule : rules) {
        keys << QString::fromStdString(rule.id);
    }
    arrangeWidgetRows(list_, keys, [&](int at) {
        insertWidgetRow(list_, at, new RuleRow(*this), keys[at],
                        shownName(rules[static_cast<std::size_t>(at)].name));
    });
    rows_.clear();
    for (int i = 0; i < list_->count(); ++i) {
        const vz::ScheduleRule& rule = rules[static_cast<std::size_t>(i)];
        auto* row = static_cast<RuleRow*>(list_->itemWidget(list_->item(i)));
        row->showRule(rule, running_ == rule.id, running_.has_value());
        list_->item(i)->setData(Qt::AccessibleTextRole, shownName(rule.name));
        rows_.push_back(row);
    }
    focus.restore();
    // With no rule left, "New rule" takes the focus the last one had.
    if (focus.held() && rows_.empty() && newRule_) {
        newRule_->setFocus(Qt::OtherFocusReason);
    }
}

void SchedulesScreen::runNow(const vz::ScheduleRule& rule) {
    if (running_) {
        return;
    }
    running_ = rule.id;
    showRules();
    model_.runRuleNow(rule).then(this, [this] {
        running_.reset();
        showRules();
    });
}

void SchedulesScreen::edit(const vz::ScheduleRule& rule) {
    if (editor_) {
        return;
    }
    auto* editor = new RuleEditor(
        rule, [this](const vz::ScheduleRule& saved) { save(saved); }, this);
    // However it closes (Save, Cancel, Escape), the sheet and its working copy go.
    connect(editor, &QDialog::finished, editor, &QObject::deleteLater);
    editor_ = editor;
    editor->open();
}

void SchedulesScreen::remove(const std::string& id, QWidget* focused) {
    menuFocus_ = focused;
    model_.removeRule(id); // the rows follow before it returns
    menuFocus_ = nullptr;
}

void SchedulesScreen::setEnabled(const std::string& id, bool enabled) {
    model_.setRuleEnabled(id, enabled);
}

void SchedulesScreen::save(const vz::ScheduleRule& rule) {
    model_.saveRule(rule);
}

RuleRow::RuleRow(SchedulesScreen& screen, QWidget* parent) : QWidget(parent), screen_(screen) {
    setObjectName(QStringLiteral("ruleRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 6, 24, 6);
    row->setSpacing(12);

    switch_ = new Switch(QStringLiteral("Enabled"), Switch::Look::bare, this);
    switch_->setObjectName(QStringLiteral("enabled"));
    connect(switch_, &Switch::toggled, this, [this](bool on) { screen_.setEnabled(rule_.id, on); });

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(8);
    name_ =
        chalkLabel(QString(), scaledFont(this, 1.1, true), Chalk::ink(), this, {.elides = Qt::ElideMiddle});
    preview_ = chalkLabel(QString(), scaledFont(this, 0.75, true), SystemColors::orange(), this);
    preview_->setText(QStringLiteral("PREVIEW ONLY"));
    nameLine->addWidget(name_);
    nameLine->addWidget(preview_);
    nameLine->addStretch(1);
    // The sentences wrap rather than widen the row past the list: "Run now" and "Edit" stay in sight at
    // every window size, with no sideways scrolling.
    lastRun_ = chalkLabel(QString(), scaledFont(this, 0.9), Chalk::dust(), this, {.wraps = true});
    summary_ = chalkLabel(QString(), scaledFont(this, 1.0), Chalk::ink(), this, {.wraps = true});
    categories_ = new ElidedLabel(QString(), Qt::ElideRight, this);
    categories_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); // as wide as its words
    categories_->setFont(lastRun_->font());
    categories_->setPalette(lastRun_->palette());
    texts->addLayout(nameLine);
    texts->addWidget(summary_);
    texts->addWidget(categories_);
    texts->addWidget(lastRun_);

    spinner_ = new Spinner(14, this);
    run_ = new QPushButton(QStringLiteral("Run now"), this);
    edit_ = new QPushButton(QStringLiteral("Edit"), this);
    run_->setObjectName(QStringLiteral("runNow"));
    edit_->setObjectName(QStringLiteral("edit"));
    connect(run_, &QPushButton::clicked, this, [this] { screen_.runNow(rule_); });
    connect(edit_, &QPushButton::clicked, this, [this] { screen_.edit(rule_); });

    row->addWidget(switch_);
    row->addLayout(texts, 1);
    row->addWidget(spinner_);
    row->addWidget(run_);
    row->addWidget(edit_);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* remove = menu.addAction(QStringLiteral("Delete"));
        ChalkStyle::markDestructive(remove);
        QWidget* focused = QApplication::focusWidget();
        const QPointer<QWidget> asker = isAncestorOf(focused) ? focused : nullptr;
        new LetGoOnClose(menu, asker);
        if (menu.exec(mapToGlobal(at)) == remove) {
            screen_.remove(rule_.id, asker);
        } else if (asker &&
                   (QApplication::focusWidget() == &menu || QApplication::focusWidget() == nullptr)) {
            asker->setFocus(Qt::PopupFocusReason); // as Qt gives it back
        }
    });
}

void RuleRow::showRule(const vz::ScheduleRule& rule, bool running, bool anyRunning) {
    rule_ = rule;
    // Every row has these three: each names the rule it acts on.
    const QString subject = QStringLiteral(": ") + shownName(rule.name);
    setAccessibleName(shownName(rule.name));
    switch_->setAccessibleName(QStringLiteral("Enabled") + subject);
    run_->setAccessibleName(run_->text() + subject);
    edit_->setAccessibleName(edit_->text() + subject);
    switch_->showState(rule.enabled);
    name_->setText(shownName(rule.name));
    preview_->setVisible(rule.dryRun);
    summary_->setText(QString::fromStdString(rule.trigger.summary() + SchedulesScreen::conditionText(rule)));
    QStringList names;
    for (vz::CleanCategory category : rule.categories) {
        names << QString::fromStdString(vz::displayName(category));
    }
    categories_->setText(names.join(QStringLiteral(", ")));
    categories_->setToolTip(categories_->text());
    if (rule.lastRun) {
        const std::string when = vz::DateFormat::relative(*rule.lastRun, std::chrono::system_clock::now());
        lastRun_->setText(QString::fromStdString("Last run " + when + ": " + rule.lastResult.value_or("")));
    }
    lastRun_->setVisible(rule.lastRun.has_value());
    spinner_->setVisible(running);
    run_->setEnabled(!anyRunning);
}

bool RuleRow::spinnerShown() const {
    return spinner_->isVisibleTo(this);
}

QString RuleRow::summaryText() const {
    return summary_->text();
}

QString RuleRow::categoriesText() const {
    return categories_->text();
}

QString RuleRow::lastRunText() const {
    return lastRun_->isVisibleTo(this) ? lastRun_->text() : QString();
}

bool RuleRow::previewShown() const {
    return preview_->isVisibleTo(this);
}

KELVARA_SCREEN(SidebarItem::schedules, AutomationModel,
               [](const ScreenContext& c, AutomationModel& automation) {
                   return new SchedulesScreen(c, automation);
               });

} // namespace kelvara
