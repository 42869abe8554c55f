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
    // A figure that could not be measured: the label over "Not read".
    explicit BoostStat(const QString& label, QWidget* parent = nullptr);

private:
    void addLabel(const QString& label);
};

// The outcome of the last Quick Boost: its headline, the steps that ran and memory and swap before and
// after (or that they were not read, when a memory sample failed).
class BoostPanel : public Card {
    Q_OBJECT
public:
    explicit BoostPanel(const vz::BoostReport& report, QWidget* parent = nullptr);
};

} // namespace kelvara
