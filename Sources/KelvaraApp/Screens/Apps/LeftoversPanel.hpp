#pragma once

#include "VoradezEdad/Core/Models.hpp"

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeView;

namespace kelvara {

class AppModel;
class ScanResults;
class ResultListDelegate;
class ResultListModel;

// A compact scan, review and remove panel over a fixed list of categories of the apps area's leftovers, for
// the uninstaller's leftovers tab. It scans without ticking anything and removes without asking: what is
// removed is exactly what the user ticked here.
class LeftoversPanel : public QWidget {
    Q_OBJECT
public:
    LeftoversPanel(AppModel* model, ScanResults* leftovers, std::vector<vz::CleanCategory> categories,
                   QString emptyText, QWidget* parent = nullptr);

    // The panel's ticked items, in list order; ticks elsewhere in the app do not count here.
    std::vector<vz::ScanItem> selectedItems() const;

    QTreeView* list() const { return list_; }
    ResultListModel* results() const { return results_; }
    ResultListDelegate* delegate() const { return delegate_; }

Q_SIGNALS:
    void revealRequested(const QString& path);

private:
    void refresh();
    void scan();
    void removeSelected();

    QPointer<AppModel> model_;
    QPointer<ScanResults> leftovers_;
    std::vector<vz::CleanCategory> categories_;
    QStackedWidget* states_;
    QWidget* scanningPage_;
    QWidget* notScannedPage_;
    QWidget* cleanPage_;
    QWidget* listPage_;
    QTreeView* list_;
    ResultListModel* results_;
    ResultListDelegate* delegate_;
    QLabel* selectedSize_;
    QPushButton* removeButton_;
};

} // namespace kelvara
