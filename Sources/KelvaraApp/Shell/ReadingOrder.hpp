#pragma once

#include <functional>

class QRect;
class QWidget;

namespace kelvara {

// Whether `b` is read before `a` (both in one window's coordinates): above it in the same column, or left of
// it on the same line. Controls in different columns and rows are not ordered against each other.
bool readBefore(const QRect& b, const QRect& a);

// Puts the tab stops now shown in `window` in the order a reader meets them: top to bottom, left to right,
// keeping the order they were made in wherever the layout does not decide (a list is one stop). What a
// scroll area holds is read as one block where the area stands, however far it is scrolled. Called before
// each Tab, so rows and buttons that came and went since are in their place.
void orderTabsAsRead(QWidget* window);

// The first tab stop under `root` in reading order (of those `allowed` lets through, where given); null when
// it has none.
QWidget* firstTabStop(QWidget* root, const std::function<bool(QWidget*)>& allowed = {});

} // namespace kelvara
