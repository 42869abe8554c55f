#pragma once

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Screens/Apps/AppListing.hpp"

#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace kelvara {

class AppListModel;
class PlanListModel;
class UninstallResultSheet;
class Workspace;
struct ScreenContext;

// The Uninstaller: the installed applications at the left, the chosen one's removal plan at the right,
// the leftovers of deleted applications on a second tab, and the result sheet of the last uninstall.
class UninstallerScreen : public QWidget {
    Q_OBJECT
public:
    UninstallerScreen(const ScreenContext& context, AppsModel& apps, QWidget* parent = nullptr);

    // Starts loading the plan of `app` with the current "Deep find"; a load that ends after the selection
    // or "Deep find" changed is dropped.
    void load(const vz::InstalledApp& app);

    const std::optional<vz::InstalledApp>& selectedApp() const { return selectedApp_; }
    const std::vector<vz::ScanItem>& plan() const;
    const IdentifierSet& planSelection() const;
    void setPlanSelection(IdentifierSet ticked);
    bool loadingPlan() const { return loadingPlan_; }
    // The ticked plan items, in plan order.
    std::vector<vz::ScanItem> selectedItems() const;

    QListView* appList() const { return appList_; }
    QListView* planList() const { return planList_; }
    QLineEdit* searchField() const { return search_; }
    QComboBox* sortPicker() const { return sort_; }
    QSplitter* splitter() const { return splitter_; }
    QPushButton* refreshButton() const { return refresh_; }
    // The open result sheet and exterminate confirmation, or null.
    UninstallResultSheet* resultSheet() const;
    ChalkConfirmation* exterminateConfirmation() const;

private:
    QWidget* makeHeaderControls();
    QWidget* makeTabSwitch();
    QWidget* makeAppPane();
    QWidget* makePlanPane();
    QHBoxLayout* makePlanHeader(QWidget* plan);
    QWidget* makeRunningPage();
    QWidget* makePlanList();
    QWidget* makeFooter();

    void refreshList();
    void choose(const QModelIndex& index);
    void showPane();
    void showFooter();
    void selectAllOrNone();
    void runUninstall(vz::UninstallMode mode, const vz::InstalledApp& app, std::vector<vz::ScanItem> items);
    void confirmExterminate();
    void followReport();

    AppsModel& model_;
    AppModel& core_;
    Workspace& workspace_;

    // View state.
    std::string searchText_;
    AppSort sortOrder_ = AppSort::size;
    std::optional<vz::InstalledApp> selectedApp_;
    bool loadingPlan_ = false;
    bool deepFind_ = true;
    std::uint64_t planLoads_ = 0; // tags each plan load; only the newest may land

    QPushButton* refresh_;
    QStackedWidget* body_;
    QSplitter* splitter_;
    QLineEdit* search_;
    QComboBox* sort_;
    QStackedWidget* listArea_;
    QListView* appList_;
    AppListModel* apps_;
    bool restoringSelection_ = false;

    QStackedWidget* pane_;
    QLabel* appIcon_;
    QLabel* appName_;
    QLabel* bundleID_;
    QCheckBox* deep_;
    QStackedWidget* middle_;
    QLabel* stage_;
    QWidget* loadingBox_;
    QPointer<QWidget> loadingPlaceholder_;
    QPushButton* selectToggle_;
    QLabel* foundCount_;
    QListView* planList_;
    PlanListModel* planModel_;
    QLabel* selectionLine_;
    QLabel* undoNote_;
    QLabel* selectedSize_;
    QPushButton* exterminate_;
    QPushButton* uninstall_;

    QPointer<UninstallResultSheet> sheet_;
    QPointer<ChalkConfirmation> confirmation_;
};

} // namespace kelvara
