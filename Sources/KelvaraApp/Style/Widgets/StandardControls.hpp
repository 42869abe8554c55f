#pragma once

// The desktop's text styles and standard buttons, as the setup, protection, performance and maintenance
// screens use them on the board (they are not drawn in chalk): one mapping of the platform's text styles to
// fonts, bordered buttons, and the small symbol pictures those screens show. Their labels, links and
// switches are the shared ones of Style/Widgets.

#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/TintedButton.hpp"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include <string>

class QLabel;
class QWidget;

namespace kelvara::Standard {

enum class TextStyle { title, title2, title3, headline, body, callout, caption, caption2 };
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);

// These screens' labels: one line, wrapped, or a name on one line cut in its middle.
inline constexpr LabelLook labelLook{.wraps = false};
inline constexpr LabelLook wrappedLabelLook{.wraps = true};
inline constexpr LabelLook nameLook{.elides = Qt::ElideMiddle};

// A symbol drawn at `side` points in `color`, as a label. A screen reader meets it by what it `says`
// ("Asks for your password"); one that only decorates words beside it says nothing and is passed over.
QLabel* symbol(const std::string& name, int side, const QColor& color, QWidget* parent = nullptr,
               const QString& says = QString());

// A bordered button in ink, or filled with `tint` when `prominent` (a `TintedButton`).
TintedButton* button(const QString& text, QWidget* parent = nullptr, bool prominent = false,
                     const QColor& tint = QColor());

// A round badge of `side` points filled with `fill`, the symbol centred at `symbolPoints` in `tint`.
QPixmap badge(const std::string& symbolName, const QColor& tint, const QColor& fill, int side,
              int symbolPoints, double devicePixelRatio);

} // namespace kelvara::Standard
