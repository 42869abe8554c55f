#pragma once

#include "KelvaraApp/Style/Widgets/Card.hpp"

#include <QWidget>

#include <cstdint>

namespace vz {
struct BoostReport;
}

namespace kelvara {

// A before → after figure of the last Quick Boost: the label, the old value struck through when it fell,
// and the new one in mint when it fell.
class BoostStat : public QWidget {
    Q_OBJECT
public:
    BoostStat(const QString& label, std::int64_t before, std::int64_t after, QWidget* parent = nullptr);
};

// The outcome of the last Quick Boost: its headline, the steps that ran and memory and swap before and
// after.
class BoostPanel : public Card {
    Q_OBJECT
public:
    explicit BoostPanel(const vz::BoostReport& report, QWidget* parent = nullptr);
};

} // namespace kelvara
