#pragma once

#include "KelvaraApp/Model/SidebarItem.hpp"
#include "KelvaraApp/Screens/Shared/CleanConfirmation.hpp"
#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <QAction>
class QLabel;
#include <QLineEdit>

class QPushButton;
class QStackedWidget;
class QTreeView;

namespace kelvara {

class ChalkBar;
class ChalkButton;
class AppModel;
class CleanupModel;
class ResultListDelegate;
class ResultListModel;

// The screen of a cleanup section: scan its categories, browse and filter what was found, tick items or
// whole categories, and clean the ticked ones after a confirmation naming how each will be disposed of.
// Results, selection, scans, cleans and the plan the confirmation states live in the cleanup model; this
// screen keeps the expanded categories, the filter and the open confirmation.
class CleanupScreen : public QWidget {
    Q_OBJECT
public:
    CleanupScreen(AppModel* model, CleanupModel* cleanup, SidebarItem section, QWidget* parent = nullptr);
    ~CleanupScreen() override;

    static QString subtitle(SidebarItem section);

    // The section's ticked items, category by category, whatever the filter hides.
    std::vector<vz::ScanItem> selectedItems() const;

    QTreeView* list() const { return list_; }
    ResultListModel* results() const { return results_; }
    ResultListDelegate* delegate() const { return delegate_; }
    QLineEdit* filterField() const { return filter_.data(); }
    // The confirmation while it is open (it opens once the cleaner's plan for the ticked items arrived).
    ChalkConfirmation* confirmation() const { return confirmation_; }

Q_SIGNALS:
    void revealRequested(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The screen's pages and the list's footer.
    QWidget* makeScanningPage();
    QWidget* makeListPage();
    QWidget* makeFooter();
    void refresh();
    void refreshFooter();
    void focusAfterClean();
    void reapplyExpanded();
    void toggleExpanded(const QModelIndex& index);
    void scan();
    void askToClean();
    void confirm(CleanConfirmation confirmation);
    // Items left the lists: the open confirmation names only those still listed, or closes with nothing
    // left to clean.
    void followLists();
    void restate(CleanConfirmation confirmation);
    void placeFilter();

    QPointer<AppModel> model_;
    QPointer<CleanupModel> cleanup_;
    SidebarItem section_;
    std::vector<vz::CleanCategory> categories_;
    std::set<vz::CleanCategory> expanded_;
    std::set<vz::CleanCategory> errorsShown_; // failed categories opened once, so their error is seen

    QPushButton* scanButton_;
    QStackedWidget* states_;
    QWidget* scanningPage_;
    QWidget* emptyPage_;
    QWidget* cleanPage_;
    QWidget* listPage_;
    QTreeView* list_;
    ResultListModel* results_;
    ResultListDelegate* delegate_;
    QPointer<QLineEdit> filter_;     // owned by the toolbar once placed there
    QPointer<QAction> filterAction_; // the filter's place in the window's toolbar, when it has one
    QLabel* selectedCount_;
    ChalkBar* progress_;
    QLabel* selectedSize_;
    ChalkButton* cleanButton_;
    QPointer<ChalkConfirmation> confirmation_;
    std::shared_ptr<CleanConfirmation> asked_; // what the open confirmation says and would clean
    bool planning_ = false;                    // the plan of a confirmation is on its way
    bool leftWhilePlanning_ = false;           // and items left the lists meanwhile
    std::uint64_t restatements_ = 0;           // only the newest plan of what is left is shown
};

} // namespace kelvara
