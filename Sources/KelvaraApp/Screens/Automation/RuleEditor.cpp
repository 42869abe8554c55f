/*
 * Edits one schedule rule in a modal dialog. RuleForm holds the trigger and the idle and app
 * conditions as flat fields: load fills it from a ScheduleRule and built turns it back into one.
 * RuleEditor keeps an untouched copy of the rule, a working copy and a form; the sections' widgets
 * write the trigger, idle and app fields into form_, and the name, power, categories, risk,
 * preview and notify fields straight into rule_. showKind shows only the rows the chosen trigger
 * kind uses. Save is enabled only while a category is ticked, and saving passes built(original_,
 * rule_, form_) to the callback before the dialog accepts.
 */
#include "KelvaraApp/Screens/Automation/RuleEditor.hpp"

#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "VoradezEdad/Base/Saturating.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {

namespace {

using FormKind = RuleForm::Kind;
using Trigger = vz::ScheduleTrigger;

// Turns a stepper's double into the whole-number text shown in its caption, using
// vz::saturatingTruncate.
QString ruleNumber(double value) {
    return QString::number(vz::saturatingTruncate(value));
}

// Strips only spaces and tabs from both ends; a string of nothing else gives an empty string.
// Example: "  a b\t" has first = 2 and last = 4, so substr(2, 3) gives "a b".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Splits at commas, trims each piece and drops empty ones. Example: "a,,b" gives "a", then an
// empty piece at start 2 that is dropped, then "b" after the last comma, so the result is {"a",
// "b"}.
std::vector<std::string> appList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Using <= lets the piece after a trailing comma be read; it is empty and dropped, and the
    // npos check below ends the loop.
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string piece =
            trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) {
            out.push_back(piece);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

// Builds the trigger from only the fields that the chosen kind uses, so stale values in the other
// fields are ignored.
Trigger triggerOf(const RuleForm& form) {
    switch (form.kind) {
    case FormKind::daily:
        return Trigger::daily(form.hour, form.minute);
    case FormKind::weekly:
        return Trigger::weekly(form.weekday, form.hour, form.minute);
    case FormKind::monthly:
        return Trigger::monthly(form.day, form.hour, form.minute);
    case FormKind::hours:
        return Trigger::everyHours(form.hours);
    case FormKind::percent:
        return Trigger::diskFreeBelowPercent(form.threshold);
    case FormKind::gb:
        return Trigger::diskFreeBelowGB(form.threshold);
    case FormKind::forecast:
        // The forecast stepper works in whole days, so the shared threshold is truncated here.
        return Trigger::forecastFullWithinDays(vz::saturatingTruncate(form.threshold));
    }
    // Reached only if kind holds a value outside the listed enumerators; the form falls back to a
    // weekly trigger.
    return Trigger::weekly(form.weekday, form.hour, form.minute);
}

} // namespace

// This order is also the kind picker's item order, so a picker index maps straight into this
// array. Reordering it changes which kind each index selects.
const std::array<FormKind, 7>& RuleForm::allKinds() {
    static const std::array<FormKind, 7> kinds{FormKind::daily,   FormKind::weekly,  FormKind::monthly,
                                               FormKind::hours,   FormKind::percent, FormKind::gb,
                                               FormKind::forecast};
    return kinds;
}

// These texts are the picker's items, and kindFromLabel maps them back, so each label must stay
// distinct.
std::string RuleForm::label(FormKind kind) {
    switch (kind) {
    case FormKind::daily:
        return "Daily";
    case FormKind::weekly:
        return "Weekly";
    case FormKind::monthly:
        return "Monthly";
    case FormKind::hours:
        return "Every N hours";
    case FormKind::percent:
        return "Free space below %";
    case FormKind::gb:
        return "Free space below GB";
    case FormKind::forecast:
        return "Forecast: full within";
    }
    return {};
}

// Linear search over the seven labels; any text that matches none of them gives nullopt.
std::optional<FormKind> RuleForm::kindFromLabel(const std::string& text) {
    for (FormKind kind : allKinds()) {
        if (label(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

// Tests the trigger's alternatives in turn. A trigger that matches none of them leaves every form
// field at its default.
RuleForm RuleForm::load(const vz::ScheduleRule& rule) {
    RuleForm form;
    const Trigger& t = rule.trigger;
    if (const auto* daily = t.as<Trigger::Daily>()) {
        form.kind = FormKind::daily;
        form.hour = daily->hour;
        form.minute = daily->minute;
    } else if (const auto* weekly = t.as<Trigger::Weekly>()) {
        form.kind = FormKind::weekly;
        form.weekday = weekly->weekday;
        form.hour = weekly->hour;
        form.minute = weekly->minute;
    } else if (const auto* monthly = t.as<Trigger::Monthly>()) {
        form.kind = FormKind::monthly;
        form.day = monthly->day;
        form.hour = monthly->hour;
        form.minute = monthly->minute;
    } else if (const auto* every = t.as<Trigger::EveryHours>()) {
        form.kind = FormKind::hours;
        form.hours = every->hours;
    } else if (const auto* percent = t.as<Trigger::DiskFreeBelowPercent>()) {
        form.kind = FormKind::percent;
        // Percent, gigabytes and forecast days all land in the one threshold field; days become a
        // double here and are truncated again in triggerOf.
        form.threshold = percent->percent;
    } else if (const auto* gb = t.as<Trigger::DiskFreeBelowGB>()) {
        form.kind = FormKind::gb;
        form.threshold = gb->gigabytes;
    } else if (const auto* forecast = t.as<Trigger::ForecastFullWithinDays>()) {
        form.kind = FormKind::forecast;
        form.threshold = static_cast<double>(forecast->days);
    }
    form.idleOn = rule.conditions.minIdleMinutes.has_value();
    // A rule without an idle condition still gets 10 minutes, so ticking the idle box later starts
    // the stepper at 10.
    form.idle = rule.conditions.minIdleMinutes.value_or(10);
    const auto& apps = rule.conditions.skipIfAppsRunning;
    // Joins the app IDs with ", ", which appList splits back. Example: {"a", "b"} becomes "a, b".
    for (std::size_t i = 0; i < apps.size(); ++i) {
        form.skipApps += (i == 0 ? "" : ", ") + apps[i];
    }
    return form;
}

// edited carries the dialog's direct changes (name, categories, risk and so on). Only the trigger
// and the conditions are rebuilt from the form, and original is used only to compare triggers.
vz::ScheduleRule RuleForm::built(const vz::ScheduleRule& original, vz::ScheduleRule edited,
                                 const RuleForm& form, vz::Date now) {
    edited.trigger = triggerOf(form);
    // An idle value typed while the box was off is dropped here.
    edited.conditions.minIdleMinutes = form.idleOn ? std::optional<std::int64_t>(form.idle) : std::nullopt;
    edited.conditions.skipIfAppsRunning = appList(form.skipApps);
    // The scheduler measures from the last run (or the creation): a new trigger starts afresh.
    if (!(edited.trigger == original.trigger)) {
        edited.createdAt = now;
        edited.lastRun = std::nullopt;
    }
    return edited;
}

// form_ loads from rule_, not from the moved-from parameter; this relies on rule_ being
// initialised before form_, which follows member declaration order.
RuleEditor::RuleEditor(vz::ScheduleRule rule, OnSave onSave, QWidget* parent)
    : QDialog(parent), original_(rule), rule_(std::move(rule)), form_(RuleForm::load(rule_)),
      onSave_(std::move(onSave)) {
    setWindowTitle(QStringLiteral("Rule"));
    // Window-modal: it blocks only its parent window, not the whole application.
    setWindowModality(Qt::WindowModal);
    // The sheet on the panel colour, its check boxes a step lighter, so their outlines read on it.
    QPalette sheet = palette();
    sheet.setColor(QPalette::Window, Chalk::panel());
    sheet.setColor(QPalette::Base, Chalk::panel().lighter(150));
    setPalette(sheet);
    // The size is fixed; taller content scrolls inside the scroll area set up below.
    setFixedSize(540, 640);

    auto* content = new QWidget;
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(16, 16, 16, 16);
    form->setSpacing(12);

    auto* nameRow = new QFormLayout;
    // A stored name's control and direction characters show as visible marks, as everywhere; the stored
    // name stays as it is until the user edits the field, and then the name is what the field shows.
    auto* name = new QLineEdit(editableName(rule_.name), content);
    name->setAccessibleName(QStringLiteral("Name"));
    // textEdited fires only on user edits, not on setText, so replacing the text here does not
    // re-enter this handler. The cursor is clamped because the rewritten text may be shorter than
    // the old cursor position.
    connect(name, &QLineEdit::textEdited, this, [this, name](const QString& text) {
        const QString shown = editableName(text.toStdString());
        if (shown != text) {
            const int cursor = name->cursorPosition();
            name->setText(shown);
            name->setCursorPosition(std::min(cursor, int(shown.size())));
        }
        rule_.name = shown.toStdString();
    });
    nameRow->addRow(QStringLiteral("Name"), name);
    form->addLayout(nameRow);
    form->addWidget(whenSection());
    form->addWidget(onlyIfSection());
    form->addWidget(whatSection());
    form->addStretch(1);

    auto* scroll = chalkScrollArea(content, this, ScrollGround::Window);

    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    // Save is the default button so Enter saves; Cancel is not auto-default, so focusing it does
    // not take Enter.
    save_->setDefault(true);
    save_->setAutoDefault(true);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject); // Escape rejects as well
    connect(save_, &QPushButton::clicked, this, &RuleEditor::saveAndClose);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 10, 16, 14);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(scroll, 1);
    column->addLayout(buttons);

    // Brings row visibility and the Save button in line with the loaded rule before the dialog is
    // first shown.
    showKind();
    refreshSave();
}

QWidget* RuleEditor::whenSection() {
    auto* box = new QGroupBox(QStringLiteral("When"));
    auto* rows = new QFormLayout(box);
    rows->addRow(QStringLiteral("Trigger"), makeKindPicker(box));

    QWidget* weekdayRow = makeWeekdayRow(box);
    // Each stepper is parented to the group box and writes its value back into form_ through its
    // store callback.
    auto* dayOfMonth = formStepper([](double v) { return QStringLiteral("Day of month: ") + ruleNumber(v); },
                                   {1, 28, 1}, static_cast<double>(form_.day),
                                   [this](double v) { form_.day = vz::saturatingTruncate(v); }, box);
    auto* hours = formStepper(
        [](double v) { return QStringLiteral("Every ") + ruleNumber(v) + QStringLiteral(" hours"); },
        {1, 168, 1}, static_cast<double>(form_.hours),
        [this](double v) { form_.hours = vz::saturatingTruncate(v); }, box);
    // The three thresholds share one number.
    auto storeThreshold = [this](double v) {
        form_.threshold = v;
    };
    // All three threshold steppers start from the same threshold value; when the kind changes,
    // showKind re-shows that value on the stepper that becomes visible.
    auto* percent = formStepper(
        [](double v) { return QStringLiteral("Below ") + ruleNumber(v) + QStringLiteral("% free"); },
        {1, 50, 1}, form_.threshold, storeThreshold, box);
    auto* gb = formStepper(
        [](double v) { return QStringLiteral("Below ") + ruleNumber(v) + QStringLiteral(" GB free"); },
        {1, 500, 5}, form_.threshold, storeThreshold, box);
    auto* forecast = formStepper(
        [](double v) {
            return QStringLiteral("Predicted full within ") + ruleNumber(v) + QStringLiteral(" days");
        },
        {1, 90, 1}, form_.threshold, storeThreshold, box);
    timeRow_ = makeTimeRow(box);

    // Daily has no row of its own here; it uses only the time row, which showKind handles
    // separately.
    kindRows_ = {{FormKind::weekly, weekdayRow},
                 {FormKind::monthly, dayOfMonth},
                 {FormKind::hours, hours},
                 {FormKind::percent, percent},
                 {FormKind::gb, gb},
                 {FormKind::forecast, forecast}};
    // Every row is added up front; showKind decides which of them are visible.
    for (QWidget* row : {weekdayRow, static_cast<QWidget*>(dayOfMonth), static_cast<QWidget*>(hours),
                         static_cast<QWidget*>(percent), static_cast<QWidget*>(gb),
                         static_cast<QWidget*>(forecast), timeRow_}) {
        rows->addRow(row);
    }
    return box;
}

// Shows the starting value truncated to a whole number, then connects valueChanged to store so
// each later step is written back.
Stepper* RuleEditor::formStepper(Stepper::Text text, Stepper::Range range, double value,
                                 std::function<void(int)> store, QWidget* parent) {
    auto* stepper = new Stepper(std::move(text), range, parent);
    stepper->showValue(vz::saturatingTruncate(value));
    connect(stepper, &Stepper::valueChanged, this, std::move(store));
    return stepper;
}

QComboBox* RuleEditor::makeKindPicker(QWidget* box) {
    kindPicker_ = new QComboBox(box);
    kindPicker_->setAccessibleName(QStringLiteral("Trigger"));
    // Items are added in allKinds order, so a combo index equals a position in that array.
    for (FormKind kind : RuleForm::allKinds()) {
        kindPicker_->addItem(QString::fromStdString(RuleForm::label(kind)));
    }
    const auto kinds = RuleForm::allKinds();
    // The index is set before the handler is connected, so this first selection does not call
    // showKind; the constructor calls it itself.
    kindPicker_->setCurrentIndex(
        static_cast<int>(std::find(kinds.begin(), kinds.end(), form_.kind) - kinds.begin()));
    connect(kindPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        form_.kind = RuleForm::allKinds()[static_cast<std::size_t>(index)];
        showKind();
    });
    return kindPicker_;
}

QWidget* RuleEditor::makeWeekdayRow(QWidget* box) {
    // Weekday names from the locale; Qt counts from Monday, the rule from Sunday.
    auto* weekday = new QComboBox(box);
    weekday->setAccessibleName(QStringLiteral("Day"));
    for (int n = 1; n <= 7; ++n) {
        // QLocale numbers days from 1 = Monday to 7 = Sunday. Item 0 asks for day 7 (Sunday) and
        // item n − 1 asks for day n − 1, so item index i is rule weekday i + 1.
        weekday->addItem(QLocale().dayName(n == 1 ? 7 : n - 1, QLocale::LongFormat));
    }
    if (form_.weekday >= 1 && form_.weekday <= 7) {
        // Rule weekday 1 to 7 becomes index 0 to 6.
        weekday->setCurrentIndex(static_cast<int>(form_.weekday - 1));
    } else {
        weekday->setCurrentIndex(-1); // a hand-edited weekday outside the week: none shown, kept
    }
    connect(weekday, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A -1 index means nothing is selected; it is ignored so the stored weekday stays as it
        // was.
        if (index >= 0) {
            form_.weekday = index + 1;
        }
    });
    auto* weekdayRow = new QWidget(box);
    auto* weekdayLayout = new QFormLayout(weekdayRow);
    weekdayLayout->setContentsMargins(0, 0, 0, 0);
    weekdayLayout->addRow(QStringLiteral("Day"), weekday);
    return weekdayRow;
}

// Hour and minute are shared by the daily, weekly and monthly kinds, and showKind hides this row
// for the others.
QWidget* RuleEditor::makeTimeRow(QWidget* box) {
    auto* row = new QWidget(box);
    auto* time = new QHBoxLayout(row);
    time->setContentsMargins(0, 0, 0, 0);
    time->setSpacing(18);
    time->addWidget(formStepper([](double v) { return QStringLiteral("Hour ") + ruleNumber(v); }, {0, 23, 1},
                                static_cast<double>(form_.hour),
                                [this](double v) { form_.hour = vz::saturatingTruncate(v); }, box));
    time->addWidget(formStepper(
        [](double v) {
            // The minute is zero-padded to two digits, for example 5 gives "Minute 05".
            return QStringLiteral("Minute %1").arg(vz::saturatingTruncate(v), 2, 10, QLatin1Char('0'));
        },
        {0, 59, 5}, static_cast<double>(form_.minute),
        [this](double v) { form_.minute = vz::saturatingTruncate(v); }, box));
    return row;
}

QWidget* RuleEditor::onlyIfSection() {
    auto* box = new QGroupBox(QStringLiteral("Only if"));
    auto* rows = new QFormLayout(box);

    auto* power =
        new QCheckBox(QStringLiteral("Plugged into power (ignored for low-space emergencies)"), box);
    // The power condition has no form field; it is written straight into rule_.
    power->setChecked(rule_.conditions.requireACPower);
    connect(power, &QCheckBox::toggled, this, [this](bool on) { rule_.conditions.requireACPower = on; });
    rows->addRow(power);

    auto* idle = new QCheckBox(QStringLiteral("Mac has been idle"), box);
    idle->setChecked(form_.idleOn);
    idleStepper_ = new Stepper(
        [](double v) { return QStringLiteral("for at least ") + ruleNumber(v) + QStringLiteral(" minutes"); },
        {1, 120, 1}, box);
    // The stepper keeps its value while hidden, so switching the box off and on again restores the
    // earlier minutes.
    idleStepper_->showValue(form_.idle);
    idleStepper_->setVisible(form_.idleOn);
    connect(idleStepper_, &Stepper::valueChanged, this,
            [this](double v) { form_.idle = vz::saturatingTruncate(v); });
    connect(idle, &QCheckBox::toggled, this, [this](bool on) {
        form_.idleOn = on;
        idleStepper_->setVisible(on);
    });
    rows->addRow(idle);
    rows->addRow(idleStepper_);

    // The raw text is stored as typed and only split into app IDs by appList when the rule is
    // built.
    auto* apps = new QLineEdit(QString::fromStdString(form_.skipApps), box);
    apps->setAccessibleName(QStringLiteral("Skip while these apps run (bundle IDs, comma-separated)"));
    apps->setPlaceholderText(QStringLiteral("com.example.app, com.example.other"));
    connect(apps, &QLineEdit::textChanged, this,
            [this](const QString& text) { form_.skipApps = text.toStdString(); });
    rows->addRow(new QLabel(QStringLiteral("Skip while these apps run (bundle IDs, comma-separated)"), box));
    rows->addRow(apps);
    return box;
}

QWidget* RuleEditor::whatSection() {
    auto* box = new QGroupBox(QStringLiteral("What"));
    auto* rows = new QVBoxLayout(box);
    rows->setSpacing(4);
    // Lists categories by group, skipping the apps group, the securityThreats category and any
    // group left with nothing to offer.
    for (vz::CategoryGroup group : vz::allCategoryGroups) {
        if (group == vz::CategoryGroup::apps) {
            continue; // application categories belong to the uninstaller
        }
        std::vector<vz::CleanCategory> offered;
        for (vz::CleanCategory category : vz::allCleanCategories()) {
            if (vz::group(category) == group && category != vz::CleanCategory::securityThreats) {
                offered.push_back(category);
            }
        }
        if (offered.empty()) {
            continue;
        }
        rows->addSpacing(6);
        rows->addWidget(chalkLabel(QString::fromStdString(vz::rawValue(group)), scaledFont(box, 0.85, true),
                                   Chalk::dust(), box));
        for (vz::CleanCategory category : offered) {
            // "&" would mark a shortcut letter in a check box's text.
            const QString name = QString::fromStdString(vz::displayName(category));
            auto* toggle = new QCheckBox(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")), box);
            // The accessible name keeps the single "&", because only the visible text would treat
            // it as a shortcut mark.
            toggle->setAccessibleName(name);
            // Ticked when the category is already in the rule.
            toggle->setChecked(std::find(rule_.categories.begin(), rule_.categories.end(), category) !=
                               rule_.categories.end());
            connect(toggle, &QCheckBox::toggled, this,
                    [this, category](bool on) { toggleCategory(category, on); });
            rows->addWidget(toggle);
        }
    }

    rows->addSpacing(8);
    auto* riskRow = new QFormLayout;
    auto* risk = new QComboBox(box);
    risk->setAccessibleName(QStringLiteral("Remove items up to"));
    for (vz::Risk r : vz::allRisks) {
        risk->addItem(QString::fromStdString(vz::label(r)));
    }
    // The picker's items follow allRisks, so the current risk's position there is its index.
    risk->setCurrentIndex(static_cast<int>(
        std::find(vz::allRisks.begin(), vz::allRisks.end(), rule_.maxRisk) - vz::allRisks.begin()));
    connect(risk, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 (no selection) leaves the stored risk unchanged.
        if (index >= 0) {
            rule_.maxRisk = vz::allRisks[static_cast<std::size_t>(index)];
        }
    });
    riskRow->addRow(QStringLiteral("Remove items up to"), risk);
    rows->addLayout(riskRow);

    auto* preview = new QCheckBox(QStringLiteral("Preview only (report, don't remove)"), box);
    // Preview and notify write straight into rule_, just like the power condition.
    preview->setChecked(rule_.dryRun);
    connect(preview, &QCheckBox::toggled, this, [this](bool on) { rule_.dryRun = on; });
    auto* notify = new QCheckBox(QStringLiteral("Notify me when done"), box);
    notify->setChecked(rule_.notify);
    connect(notify, &QCheckBox::toggled, this, [this](bool on) { rule_.notify = on; });
    rows->addWidget(preview);
    rows->addWidget(notify);
    return box;
}

void RuleEditor::showKind() {
    // Only the calendar kinds use an hour and minute.
    const bool timed =
        form_.kind == FormKind::daily || form_.kind == FormKind::weekly || form_.kind == FormKind::monthly;
    timeRow_->setVisible(timed);
    for (const auto& [kind, row] : kindRows_) {
        row->setVisible(kind == form_.kind);
        // The three thresholds share one number: the one now shown picks it up.
        if (auto* threshold = qobject_cast<Stepper*>(row);
            threshold && (kind == FormKind::percent || kind == FormKind::gb || kind == FormKind::forecast)) {
            // Re-shown as a whole number, so a threshold loaded with a fraction reads truncated
            // here.
            threshold->showValue(vz::saturatingTruncate(form_.threshold));
        }
    }
}

// Ticking appends the category and unticking removes every copy of it; Save is then re-checked
// either way.
void RuleEditor::toggleCategory(vz::CleanCategory category, bool on) {
    auto& list = rule_.categories;
    if (on) {
        list.push_back(category);
    } else {
        list.erase(std::remove(list.begin(), list.end(), category), list.end());
    }
    refreshSave();
}

void RuleEditor::refreshSave() {
    // A rule must clean at least one category, so Save is off while the list is empty.
    save_->setEnabled(!rule_.categories.empty());
}

void RuleEditor::saveAndClose() {
    // Refuses an empty category list, in line with refreshSave.
    if (rule_.categories.empty()) {
        return;
    }
    // With no callback set, the dialog still accepts; the edits simply go nowhere.
    if (onSave_) {
        // The current time becomes the new createdAt whenever built finds that the trigger
        // changed.
        onSave_(RuleForm::built(original_, rule_, form_, std::chrono::system_clock::now()));
    }
    accept();
}

} // namespace kelvara
