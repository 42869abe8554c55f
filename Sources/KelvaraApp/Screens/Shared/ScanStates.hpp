#pragma once

#include "KelvaraApp/Model/SidebarItem.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QStackedWidget;
class QVariantAnimation;

namespace kelvara {

class AppModel;
class ScanResults;

// The live one-line progress of a running scan of `scans`: a pulsing magnifying glass, the category in its
// colour while one is set, and the path being looked at with the home shortened and the beginning cut first.
// It keeps its 18 points of height while idle, so the screen does not jump when a scan starts or ends.
class ScanTicker : public QWidget {
    Q_OBJECT
public:
    ScanTicker(AppModel& model, ScanResults& scans, bool compact, QWidget* parent = nullptr);

    // The status as shown: the home as "~", and five or more pieces cut to a prefix and the last three.
    static QString shortened(const std::string& status, const std::string& home);
    QString shownText() const { return text_; }
    bool showsCategory() const { return category_.has_value(); }
    // Room for the category and a shortened path; a centring layout gives it this width, so it must have one.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    AppModel& model_;
    ScanResults& scans_;
    bool compact_;
    QString text_;
    QString leaving_;    // the previous status, moving out at the top while the new one rises in
    double arrival_ = 1; // 0 ... 1 of that exchange
    QVariantAnimation* exchange_;
    std::optional<vz::CleanCategory> category_;
    double pulse_ = 1;
    QVariantAnimation* pulsing_;
};

// A large spinner and a caption in place of a list that is loading. A reader meets it by its caption, also
// when it holds the focus of a control that went while the list loads (`turnToPage`).
class ScanningPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit ScanningPlaceholder(const QString& text, QWidget* parent = nullptr);
};

// The neutral empty state: an icon tile, a title and a sentence, which a reader meets as its name and
// description.
class ContentUnavailable : public QWidget {
    Q_OBJECT
public:
    ContentUnavailable(const std::string& icon, const QString& title, const QString& message,
                       QWidget* parent = nullptr);
    // For a page whose sentence follows what is known, as the Updater's tip follows the tools found.
    void setMessage(const QString& message);

private:
    QLabel* message_;
};

// The invitation to a section's first scan: "Ready to scan <title>" and a "Scan now" button.
class EmptyScanState : public QWidget {
    Q_OBJECT
public:
    EmptyScanState(SidebarItem section, std::function<void()> action, QWidget* parent = nullptr);
};

// Turns `states` to `page`. Where the focus is on the page going away, or on a control of the same screen
// that keeps it dimmed while what it started runs, the new page's first stop takes it (or, with none, the
// page itself, which then says what it shows by its name) before the old page hides: Qt would hand it on
// from the hiding control through the window's next stops, and a reader would hear each.
void turnToPage(QStackedWidget* states, QWidget* page);

} // namespace kelvara
