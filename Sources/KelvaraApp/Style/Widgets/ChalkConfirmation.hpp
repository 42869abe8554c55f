#pragma once

#include <QColor>
#include <QMessageBox>

#include <string>

class QPushButton;

namespace kelvara {

// Every question the app asks before it acts: the section's symbol in its colour where a stock box shows a
// clip-art sign, the question as the title, what will happen under it in plain text, then the one action and
// Cancel, drawn by the chalk style (no button icons; the destructive action in red). Escape answers Cancel.
// Return answers the action unless it cannot be undone: then Cancel is the default, so a stray Return never
// deletes anything for good.
class ChalkConfirmation : public QMessageBox {
    Q_OBJECT
public:
    // The width the message's lines get before they wrap, so "system-level" is never split at its hyphen.
    static constexpr int messageWidth = 440;

    ChalkConfirmation(const std::string& symbol, const QColor& tint, const QString& title,
                      const QString& message, QWidget* parent = nullptr);

    // The action's button: red with the destructive role, else the plain accept role. `permanent` makes
    // Cancel the default button. Asked again, it relabels the same button.
    QPushButton* setAction(const QString& label, bool destructive, bool permanent);
    // Asks the open question anew when what it is about changed (with `setAction` for its button).
    void restate(const QString& title, const QString& message);
    QPushButton* action() const { return action_; }
    QPushButton* cancel() const { return cancel_; }

private:
    QPushButton* action_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace kelvara
