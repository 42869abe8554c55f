#pragma once

#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Base/Dates.hpp"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kelvara {

// The form's own fields for what the rule does not hold directly: the trigger's kind and numbers, the
// idle switch and minutes, and the app list as text.
struct RuleForm {
    enum class Kind { daily, weekly, monthly, hours, percent, gb, forecast };

    Kind kind = Kind::weekly;
    std::int64_t hour = 3;
    std::int64_t minute = 0;
    std::int64_t weekday = 1; // 1 Sunday ... 7 Saturday
    std::int64_t day = 1;
    std::int64_t hours = 24;
    double threshold = 10; // percent free, gigabytes free or days until full
    bool idleOn = true;
    std::int64_t idle = 10;
    std::string skipApps;

    bool operator==(const RuleForm&) const = default;

    // The picker's labels, in its order.
    static const std::array<Kind, 7>& allKinds();
    static std::string label(Kind kind);
    static std::optional<Kind> kindFromLabel(const std::string& label);

    // The form as it opens on `rule`; fields the trigger does not name keep their start values.
    static RuleForm load(const vz::ScheduleRule& rule);
    // The rule Save hands on: `edited` (the rule with the form's direct edits) with the trigger, idle
    // minimum and app list from `form`. A trigger that differs from `original`'s starts the schedule
    // afresh at `now`.
    static vz::ScheduleRule built(const vz::ScheduleRule& original, vz::ScheduleRule edited,
                                  const RuleForm& form, vz::Date now);
};

// The sheet that creates or edits one rule. It writes nothing: Save hands the finished rule to
// `onSave` and closes; Cancel or Escape closes and discards.
class RuleEditor : public QDialog {
    Q_OBJECT
public:
    using OnSave = std::function<void(const vz::ScheduleRule&)>;
    RuleEditor(vz::ScheduleRule rule, OnSave onSave, QWidget* parent = nullptr);

    const RuleForm& form() const { return form_; }
    const vz::ScheduleRule& rule() const { return rule_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QWidget* whenSection();
    // The pieces of the "When" section: a stepper of the form, the trigger's picker, the weekday and the
    // time of day.
    Stepper* formStepper(Stepper::Text text, Stepper::Range range, double value,
                         std::function<void(int)> store, QWidget* parent);
    QComboBox* makeKindPicker(QWidget* box);
    QWidget* makeWeekdayRow(QWidget* box);
    QWidget* makeTimeRow(QWidget* box);
    QWidget* onlyIfSection();
    QWidget* whatSection();
    void showKind();
    void toggleCategory(vz::CleanCategory category, bool on);
    void refreshSave();
    void saveAndClose();

    const vz::ScheduleRule original_;
    vz::ScheduleRule rule_;
    RuleForm form_;
    OnSave onSave_;

    QComboBox* kindPicker_ = nullptr;
    std::map<RuleForm::Kind, QWidget*> kindRows_;
    QWidget* timeRow_ = nullptr;
    Stepper* idleStepper_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace kelvara
