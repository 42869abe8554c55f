// Every screen as a screen reader meets it: each control a person can use carries a name they would say,
// never a symbol's identifier, and the lists tell their rows and check states.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/SidebarItem.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QAccessible>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace kelvara::test {
namespace {

bool interactive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::SpinBox:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::EditableText:
        return true;
    default:
        return false;
    }
}

// "shippingbox", "exclamationmark.triangle.fill": a drawing's identifier rather than words.
bool symbolIdentifier(const QString& name) {
    static const QRegularExpression dotted(QStringLiteral("^[a-z0-9]+(\\.[a-z0-9]+)+$"));
    return Symbols::has(name.toStdString()) || dotted.match(name).hasMatch();
}

// Every visible interactive element under `node` without a name a person would say, as "role 'name'".
void collectUnnamed(QAccessibleInterface* node, QStringList& faults, int depth = 0) {
    if (node == nullptr || depth > 60 || node->state().invisible) {
        return;
    }
    const QString name = node->text(QAccessible::Name).trimmed();
    if (interactive(node->role()) && (name.isEmpty() || symbolIdentifier(name))) {
        QString where;
        if (QObject* object = node->object()) {
            where = QString::fromLatin1(object->metaObject()->className()) + " " + object->objectName();
        }
        faults << QStringLiteral("role %1 '%2' (%3)").arg(int(node->role())).arg(name, where);
    }
    for (int k = 0; k < node->childCount(); ++k) {
        collectUnnamed(node->child(k), faults, depth + 1);
    }
}

class AccessibilityTest : public GuiTest {};

TEST_F(AccessibilityTest, EveryInteractiveElementOfEveryScreenHasANameAPersonWouldSay) {
    window();
    for (const SidebarItem section : allSidebarItems) {
        model().setSection(section);
        drainEvents();
        QStringList faults;
        collectUnnamed(QAccessible::queryAccessibleInterface(&window()), faults);
        EXPECT_TRUE(faults.isEmpty()) << rawValue(section) << ":\n  " << faults.join("\n  ").toStdString();
    }
}

TEST(SymbolIdentifier, TellsAnIdentifierFromWords) {
    struct Case {
        const char* name;
        bool identifier;
    };
    const Case cases[] = {
        {"shippingbox", true},       {"exclamationmark.triangle.fill", true}, {"Restore", false},
        {"Quit Safari", false},      {"Restore com.example.browser", false},  {"trash.circle", true},
        {"Reveal in Finder", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(symbolIdentifier(c.name), c.identifier) << c.name;
    }
}

} // namespace
} // namespace kelvara::test
