/*
 * Defines the fixed palette as sRGB colours, built anew on each call, and maps names and cleanup
 * categories onto its accents. `sticks` fixes the order of the eight accents, and `stickIndex`
 * hashes a name into a position in that order. `color` gives each category one accent, and
 * `withOpacity` scales the alpha of any colour.
 */
#include "KelvaraApp/Style/Chalk.hpp"

#include <cstdint>

namespace kelvara::Chalk {

QColor board() {
    return QColor::fromRgbF(0.118f, 0.145f, 0.145f);
}
QColor boardDeep() {
    return QColor::fromRgbF(0.086f, 0.106f, 0.108f);
}
QColor panel() {
    return QColor::fromRgbF(0.149f, 0.18f, 0.18f);
}
QColor ink() {
    return QColor::fromRgbF(0.953f, 0.941f, 0.906f);
}
QColor dust() {
    return QColor::fromRgbF(0.953f, 0.941f, 0.906f, 0.55f);
}
QColor pink() {
    return QColor::fromRgbF(1.0f, 0.56f, 0.78f);
}
QColor mint() {
    return QColor::fromRgbF(0.48f, 0.91f, 0.75f);
}
QColor sky() {
    return QColor::fromRgbF(0.49f, 0.78f, 1.0f);
}
QColor lemon() {
    return QColor::fromRgbF(1.0f, 0.87f, 0.48f);
}
QColor lilac() {
    return QColor::fromRgbF(0.79f, 0.65f, 1.0f);
}
QColor coral() {
    return QColor::fromRgbF(1.0f, 0.62f, 0.48f);
}
QColor apple() {
    return QColor::fromRgbF(0.66f, 0.93f, 0.47f);
}
QColor sand() {
    return QColor::fromRgbF(0.98f, 0.78f, 0.62f);
}

// The array is built once, on first use. Its order is part of the contract, because the values
// `stickIndex` returns are positions in it.
const std::array<QColor, 8>& sticks() {
    static const std::array<QColor, 8> list{pink(),  mint(),  sky(),   lemon(),
                                            lilac(), coral(), apple(), sand()};
    return list;
}

std::size_t stickIndex(std::string_view name) noexcept {
    // The hash starts at 5381 and does h = h * 33 + byte for each byte. The unsigned 64-bit
    // arithmetic wraps without undefined behaviour, and reading bytes as unsigned char adds
    // non-ASCII UTF-8 bytes as 128–255. For "a": 5381 * 33 + 97 = 177670, and 177670 % 8 = 6,
    // which is apple.
    std::uint64_t h = 5381;
    for (unsigned char byte : name) {
        h = h * 33 + byte;
    }
    return static_cast<std::size_t>(h % 8);
}

QColor stick(std::string_view name) {
    return sticks()[stickIndex(name)];
}

// Twenty-three categories share the eight accents, so several categories get the same colour, for
// example userCaches, iosUpdates, simulators and docker all get sky.
QColor color(vz::CleanCategory category) {
    using enum vz::CleanCategory;
    switch (category) {
    case userCaches:
        return sky();
    case logs:
        return lilac();
    case crashReports:
        return coral();
    case trash:
        return sand();
    case savedAppState:
        return mint();
    case mailDownloads:
        return lemon();
    case iosBackups:
        return pink();
    case iosUpdates:
        return sky();
    case oldDownloads:
        return lemon();
    case installers:
        return coral();
    case largeOldFiles:
        return lilac();
    case xcode:
        return mint();
    case simulators:
        return sky();
    case projectArtifacts:
        return apple();
    case packageCaches:
        return lemon();
    case docker:
        return sky();
    case duplicates:
        return pink();
    case similarPhotos:
        return lilac();
    case cloudLocalCopies:
        return mint();
    case securityThreats:
        return coral();
    case appBundle:
        return sand();
    case appLeftovers:
        return pink();
    case orphanedLeftovers:
        return lilac();
    }
    // Reached only for a value outside the listed enumerators. The switch has no default, so the
    // compiler can flag an enumerator left without a case.
    return ink();
}

QColor withOpacity(QColor color, double opacity) {
    // The alpha is multiplied, so an already translucent colour gets fainter still. Dust at 0.55
    // with opacity 0.5 ends at 0.275.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

} // namespace kelvara::Chalk
