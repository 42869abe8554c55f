#pragma once

#include <type_traits>
#include <utility>

namespace kelvara {

// Assigns a published value and announces it: every assignment notifies, equal or not. Each model calls
// it from its own setters and refreshes, so screens repaint on the signal of the value they read.
template <class Model, class T>
void publish(Model& model, T& field, std::type_identity_t<T> value, void (Model::*signal)()) {
    field = std::move(value);
    Q_EMIT(model.*signal)();
}

} // namespace kelvara
