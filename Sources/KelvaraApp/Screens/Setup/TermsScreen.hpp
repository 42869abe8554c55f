#pragma once

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace kelvara {

class ChalkButton;
class Workspace;
struct ScreenContext;

// "Terms & Privacy": two tabs over one readable column (at most 760 points wide, centred) and a footer with
// the publisher notice and links.
class TermsScreen : public QWidget {
    Q_OBJECT
public:
    enum class Tab { terms, privacy };

    explicit TermsScreen(const ScreenContext& context, QWidget* parent = nullptr);
    Tab tab() const { return tab_; }
    void setTab(Tab tab);
    // The notice under both documents, with the year of today's date.
    static QString publisherNotice();

private:
    void showDocument();

    Workspace& workspace_;
    Tab tab_ = Tab::terms;
    QHBoxLayout* tabBar_;
    ChalkButton* tabs_[2] = {nullptr, nullptr};
    QWidget* document_ = nullptr;
    QVBoxLayout* documentSlot_;
};

} // namespace kelvara
