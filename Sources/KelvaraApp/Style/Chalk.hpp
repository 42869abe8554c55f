#pragma once

#include "VoradezEdad/Core/Models.hpp"

#include <QColor>

#include <array>
#include <string_view>

namespace kelvara::Chalk {

// The blackboard palette, sRGB.
QColor board();
QColor boardDeep();
QColor panel();
QColor ink();
QColor dust(); // ink at 0.55: secondary text
QColor pink();
QColor mint();
QColor sky();
QColor lemon();
QColor lilac();
QColor coral();
QColor apple();
QColor sand();

// The eight chalk sticks; stick(for:) indexes into this order, so it never changes.
const std::array<QColor, 8>& sticks();

// A stable accent for any name without a colour of its own: djb2 over the UTF-8 bytes, mod 8.
QColor stick(std::string_view name);
std::size_t stickIndex(std::string_view name) noexcept;

// The fixed accent of a cleanup category.
QColor color(vz::CleanCategory category);

// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, double opacity);

} // namespace kelvara::Chalk
