#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"

#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace kelvara {

namespace {

constexpr int symbolSide = 40;

} // namespace

ChalkConfirmation::ChalkConfirmation(const std::string& symbol, const QColor& tint, const QString& title,
                                     const QString& message, QWidget* parent)
    : QMessageBox(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    restate(title, message);
    setIconPixmap(Symbols::pixmap(symbol, symbolSide, tint, devicePixelRatioF()));
    if (auto* heading = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        heading->setFont(Fonts::rounded(15, QFont::Bold));
    }
    cancel_ = addButton(QMessageBox::Cancel);
    cancel_->setIcon(QIcon());
    cancel_->setAccessibleName(QStringLiteral("Cancel"));
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addItem(new QSpacerItem(messageWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

QPushButton* ChalkConfirmation::setAction(const QString& label, bool destructive, bool permanent) {
    const ButtonRole role = destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole;
    if (action_ == nullptr) {
        action_ = addButton(label, role);
        action_->setIcon(QIcon());
    } else {
        // The same button, so a focus on it stays where the user put it.
        action_->setText(label);
        if (buttonRole(action_) != role) {
            const bool focused = focusWidget() == action_;
            removeButton(action_);
            addButton(action_, role);
            action_->show();
            if (focused) {
                action_->setFocus();
            }
        }
    }
    setDefaultButton(permanent ? cancel_ : action_);
    // Return answers the default even while the action has the focus; Space still presses it.
    action_->setAutoDefault(!permanent);
    setEscapeButton(cancel_);
    return action_;
}

void ChalkConfirmation::restate(const QString& title, const QString& message) {
    setWindowTitle(title);
    setText(title);
    setInformativeText(message);
    // A name holding "<b>" is a name, not markup, in the question and in the message under it. The box
    // hands its format to the question's label only; the message's label is made by the line above.
    setTextFormat(Qt::PlainText);
    if (auto* said = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        said->setTextFormat(Qt::PlainText);
    }
}

} // namespace kelvara
