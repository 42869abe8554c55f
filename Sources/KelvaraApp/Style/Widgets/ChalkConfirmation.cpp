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
    setTextFormat(Qt::PlainText); // a name holding "<b>" is a name, not markup
    setWindowTitle(title);
    setText(title);
    setInformativeText(message);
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
    if (action_ != nullptr) {
        removeButton(action_);
        action_->deleteLater();
    }
    action_ = addButton(label, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    action_->setIcon(QIcon());
    setDefaultButton(permanent ? cancel_ : action_);
    if (permanent) {
        // Return answers the default even while the action has the focus; Space still presses it.
        action_->setAutoDefault(false);
    }
    setEscapeButton(cancel_);
    return action_;
}

} // namespace kelvara
