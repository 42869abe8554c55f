/*
 * Builds a column of warning lines, one per string: an orange triangle held to the top beside a
 * wrapping callout label in ink. An empty list gives an empty box.
 */
#include "KelvaraApp/Screens/Shared/ReadingFailures.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvara {

QWidget* readingFailures(const QStringList& lines, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("readingFailures"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (const QString& text : lines) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(Standard::symbol("exclamationmark.triangle", 14, SystemColors::orange(), box), 0,
                        Qt::AlignTop);
        line->addWidget(chalkLabel(text, Standard::font(Standard::TextStyle::callout), Chalk::ink(), box,
                                   Standard::wrappedLabelLook),
                        1);
        column->addLayout(line);
    }
    return box;
}

} // namespace kelvara
