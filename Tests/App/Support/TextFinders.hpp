#pragma once

// Finding texts a screen shows only in part (a caption with a date in it, a path cut in the middle).

#include <QLabel>
#include <QWidget>

namespace kelvara::test {

// The first visible label under `root` whose text contains `part`; null when there is none.
inline QLabel* findLabelContaining(QWidget* root, const QString& part) {
    if (root == nullptr) {
        return nullptr;
    }
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) &&
            (label->text().contains(part) || label->accessibleName().contains(part))) {
            return label;
        }
    }
    return nullptr;
}

} // namespace kelvara::test
