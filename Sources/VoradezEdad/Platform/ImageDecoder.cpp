#include "VoradezEdad/Platform/ImageDecoder.hpp"

#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/ExifOrientation.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Platform/SharedLibrary.hpp"

#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

namespace vz::ImageDecoder {

namespace {

// ---- Grey pixels --------------------------------------------------------------------------------------

// Rec. 601 luma in fixed point; the weights add up to 256.
inline std::uint8_t luma(unsigned r, unsigned g, unsigned b) noexcept {
    return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

// Straight (not premultiplied) RGBA: transparent parts are drawn over black.
void greyFromRGBA(const std::uint8_t* rgba, int width, std::uint8_t* grey) noexcept {
    for (int x = 0; x < width; ++x, rgba += 4) {
        const unsigned y = luma(rgba[0], rgba[1], rgba[2]);
        grey[x] = static_cast<std::uint8_t>((y * rgba[3] + 127) / 255);
    }
}

// Reduces rows as they arrive by a whole factor, each target pixel the mean of its block (the blocks
// at the right and bottom edges may be smaller), so that a large image needs only one row in memory.
class BoxReducer {
public:
    BoxReducer(int width, int height, int factor)
        : width_(width), height_(height), factor_(std::max(1, factor)) {
        out_.width = (width_ + factor_ - 1) / factor_;
        out_.height = (height_ + factor_ - 1) / factor_;
        out_.pixels.resize(static_cast<std::size_t>(out_.width) * static_cast<std::size_t>(out_.height));
        sums_.assign(static_cast<std::size_t>(out_.width), 0);
    }

    // The factor that leaves at least `minLongSide` pixels on the longer side.
    static int factorFor(int width, int height, int minLongSide) noexcept {
        return std::max(1, std::max(width, height) / std::max(1, minLongSide));
    }

    void addRow(const std::uint8_t* grey) {
        if (row_ >= height_) {
            return;
        }
        for (int block = 0, x = 0; block < out_.width; ++block) {
            const int end = std::min(width_, x + factor_);
            std::uint64_t sum = 0;
            for (; x < end; ++x) {
                sum += grey[x];
            }
            sums_[static_cast<std::size_t>(block)] += sum;
        }
        ++row_;
        ++rowsInBand_;
        if (rowsInBand_ == factor_ || row_ == height_) {
            emit();
        }
    }

    bool complete() const noexcept { return row_ == height_; }
    GreyImage finish() { return std::move(out_); }

private:
    void emit() {
        std::uint8_t* target =
            out_.pixels.data() + static_cast<std::size_t>(outRow_) * static_cast<std::size_t>(out_.width);
        for (int block = 0; block < out_.width; ++block) {
            const auto columns = static_cast<std::uint64_t>(std::min(factor_, width_ - block * factor_));
            const std::uint64_t count = columns * static_cast<std::uint64_t>(rowsInBand_);
            target[block] =
                static_cast<std::uint8_t>((sums_[static_cast<std::size_t>(block)] + count / 2) / count);
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        rowsInBand_ = 0;
        ++outRow_;
    }

    int width_;
    int height_;
    int factor_;
    int row_ = 0;
    int rowsInBand_ = 0;
    int outRow_ = 0;
    std::vector<std::uint64_t> sums_;
    GreyImage out_;
};

// The most pixels held in memory at once for one picture (a quarter of a gigabyte in grey).
constexpr std::int64_t maxDecodedPixels = std::int64_t{1} << 28;

bool sensibleSize(std::int64_t width, std::int64_t height) noexcept {
    // Beyond this the header is damaged or hostile; no camera comes near it.
    constexpr std::int64_t maxSide = 1 << 20;
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide;
}

// ---- JPEG ---------------------------------------------------------------------------------------------

// The functions of libturbojpeg this file calls, bound when first needed; `loaded` false when the library
// or one of them is missing, and then no JPEG file can be read.
struct TurboJpeg {
    bool loaded = false;
    decltype(&tjInitDecompress) initDecompress = nullptr;
    decltype(&tjDecompressHeader3) decompressHeader3 = nullptr;
    decltype(&tjGetScalingFactors) getScalingFactors = nullptr;
    decltype(&tjDecompress2) decompress2 = nullptr;
    decltype(&tjGetErrorCode) getErrorCode = nullptr;
    decltype(&tjDestroy) destroy = nullptr;
};

const TurboJpeg& turboJpeg() {
    return SharedLibrary::loadOnce<TurboJpeg>(SharedLibrary::turbojpeg, [](void* library, TurboJpeg& t) {
        using SharedLibrary::bind;
        return bind(library, t.initDecompress, "tjInitDecompress") &&
               bind(library, t.decompressHeader3, "tjDecompressHeader3") &&
               bind(library, t.getScalingFactors, "tjGetScalingFactors") &&
               bind(library, t.decompress2, "tjDecompress2") &&
               bind(library, t.getErrorCode, "tjGetErrorCode") && bind(library, t.destroy, "tjDestroy");
    });
}

struct TjFree {
    void operator()(void* handle) const noexcept { turboJpeg().destroy(handle); }
};

std::optional<Thumbnail> jpegThumbnail(std::span<const std::uint8_t> data, int minLongSide) {
    const TurboJpeg& tj = turboJpeg();
    if (!tj.loaded) {
        return std::nullopt;
    }
    std::unique_ptr<void, TjFree> decoder(tj.initDecompress());
    if (!decoder) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tj.decompressHeader3(decoder.get(), data.data(), data.size(), &width, &height, &subsampling,
                             &colorspace) != 0 ||
        !sensibleSize(width, height)) {
        return std::nullopt;
    }
    // The smallest scale the decoder offers that still leaves `minLongSide` pixels: the discrete
    // cosine transform is then computed at that size, which is where nearly all the time goes.
    int factorCount = 0;
    const tjscalingfactor* factors = tj.getScalingFactors(&factorCount);
    tjscalingfactor chosen{1, 1};
    int chosenLong = std::max(width, height);
    for (int i = 0; factors != nullptr && i < factorCount; ++i) {
        const tjscalingfactor factor = factors[i];
        if (factor.num > factor.denom) {
            continue;
        }
        const int scaledLong = TJSCALED(std::max(width, height), factor);
        if (scaledLong >= minLongSide && scaledLong < chosenLong) {
            chosen = factor;
            chosenLong = scaledLong;
        }
    }
    const int scaledWidth = TJSCALED(width, chosen);
    const int scaledHeight = TJSCALED(height, chosen);
    if (static_cast<std::int64_t>(scaledWidth) * scaledHeight > maxDecodedPixels) {
        return std::nullopt;
    }
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const int format = cmyk ? TJPF_CMYK : TJPF_GRAY;
    const std::size_t pixelSize = cmyk ? 4 : 1;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(scaledWidth) *
                                     static_cast<std::size_t>(scaledHeight) * pixelSize);
    if (tj.decompress2(decoder.get(), data.data(), data.size(), pixels.data(), scaledWidth, 0, scaledHeight,
                       format, TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) != 0 &&
        tj.getErrorCode(decoder.get()) != TJERR_WARNING) { // a warning (a cut-off file) still gives a picture
        return std::nullopt;
    }
    GreyImage grey{scaledWidth, scaledHeight, {}};
    if (cmyk) {
        // The decoder hands over CMYK as Adobe applications store it, inverted.
        grey.pixels.resize(static_cast<std::size_t>(scaledWidth) * static_cast<std::size_t>(scaledHeight));
        for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
            const std::uint8_t* p = pixels.data() + i * 4;
            const unsigned k = p[3];
            grey.pixels[i] = luma(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
        }
    } else {
        grey.pixels = std::move(pixels);
    }
    const int orientation = ExifOrientation::fromJpeg(data).value_or(1);
    return Thumbnail{oriented(grey, orientation), width, height};
}

// ---- PNG ----------------------------------------------------------------------------------------------

// What the PNG reader fills in. It lives outside the function that calls setjmp, so that nothing
// with a destructor is skipped when libpng jumps back on an error.
struct PngOutcome {
    int minLongSide = 64;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int orientation = 1;
    std::optional<BoxReducer> reducer;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> grey;
    std::vector<std::uint8_t> whole;
    std::vector<png_bytep> rows;
    bool rowsRead = false;
};

// The functions of libpng this file calls, bound when first needed; `loaded` false when the library or
// one of them is missing, and then no PNG file can be read.
struct Png {
    bool loaded = false;
    decltype(&png_create_read_struct) createReadStruct = nullptr;
    decltype(&png_create_info_struct) createInfoStruct = nullptr;
    decltype(&png_destroy_read_struct) destroyReadStruct = nullptr;
    decltype(&png_set_longjmp_fn) setLongjmpFn = nullptr;
    decltype(&png_longjmp) longjmp = nullptr;
    decltype(&png_init_io) initIo = nullptr;
    decltype(&png_read_info) readInfo = nullptr;
    decltype(&png_get_image_width) getImageWidth = nullptr;
    decltype(&png_get_image_height) getImageHeight = nullptr;
    decltype(&png_get_eXIf_1) getExif = nullptr;
    decltype(&png_get_color_type) getColorType = nullptr;
    decltype(&png_get_valid) getValid = nullptr;
    decltype(&png_set_expand) setExpand = nullptr;
    decltype(&png_set_strip_16) setStrip16 = nullptr;
    decltype(&png_set_gray_to_rgb) setGrayToRgb = nullptr;
    decltype(&png_set_filler) setFiller = nullptr;
    decltype(&png_set_interlace_handling) setInterlaceHandling = nullptr;
    decltype(&png_read_update_info) readUpdateInfo = nullptr;
    decltype(&png_get_rowbytes) getRowbytes = nullptr;
    decltype(&png_read_image) readImage = nullptr;
    decltype(&png_read_row) readRow = nullptr;
    decltype(&png_read_end) readEnd = nullptr;
};

const Png& libpng() {
    return SharedLibrary::loadOnce<Png>(SharedLibrary::png, [](void* library, Png& p) {
        using SharedLibrary::bind;
        return bind(library, p.createReadStruct, "png_create_read_struct") &&
               bind(library, p.createInfoStruct, "png_create_info_struct") &&
               bind(library, p.destroyReadStruct, "png_destroy_read_struct") &&
               bind(library, p.setLongjmpFn, "png_set_longjmp_fn") &&
               bind(library, p.longjmp, "png_longjmp") && bind(library, p.initIo, "png_init_io") &&
               bind(library, p.readInfo, "png_read_info") &&
               bind(library, p.getImageWidth, "png_get_image_width") &&
               bind(library, p.getImageHeight, "png_get_image_height") &&
               bind(library, p.getExif, "png_get_eXIf_1") &&
               bind(library, p.getColorType, "png_get_color_type") &&
               bind(library, p.getValid, "png_get_valid") && bind(library, p.setExpand, "png_set_expand") &&
               bind(library, p.setStrip16, "png_set_strip_16") &&
               bind(library, p.setGrayToRgb, "png_set_gray_to_rgb") &&
               bind(library, p.setFiller, "png_set_filler") &&
               bind(library, p.setInterlaceHandling, "png_set_interlace_handling") &&
               bind(library, p.readUpdateInfo, "png_read_update_info") &&
               bind(library, p.getRowbytes, "png_get_rowbytes") &&
               bind(library, p.readImage, "png_read_image") && bind(library, p.readRow, "png_read_row") &&
               bind(library, p.readEnd, "png_read_end");
    });
}

[[noreturn]] void pngError(png_structp png, png_const_charp) {
    libpng().longjmp(png, 1);
    // png_longjmp never comes back; the compiler cannot see that through the table's pointer.
    std::abort();
}
void pngWarning(png_structp, png_const_charp) {} // damaged ancillary chunks do not matter here

void pngOrientation(png_structp png, png_infop info, PngOutcome& out) {
    png_uint_32 count = 0;
    png_bytep exif = nullptr;
    if (libpng().getExif(png, info, &count, &exif) != 0 && exif != nullptr) {
        if (const auto value = ExifOrientation::fromExif({exif, count})) {
            out.orientation = *value;
        }
    }
}

bool readPng(FILE* file, PngOutcome& out) {
    const Png& lib = libpng();
    if (!lib.loaded) {
        return false;
    }
    png_structp png = lib.createReadStruct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = lib.createInfoStruct(png);
    if (info == nullptr) {
        lib.destroyReadStruct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(*lib.setLongjmpFn(png, std::longjmp, sizeof(std::jmp_buf)))) {
        lib.destroyReadStruct(&png, &info, nullptr);
        return out.rowsRead; // a fault after the pixels (in the trailing chunks) still leaves a picture
    }
    lib.initIo(png, file);
    lib.readInfo(png, info);
    const png_uint_32 width = lib.getImageWidth(png, info);
    const png_uint_32 height = lib.getImageHeight(png, info);
    if (!sensibleSize(width, height)) {
        lib.destroyReadStruct(&png, &info, nullptr);
        return false;
    }
    out.width = width;
    out.height = height;
    pngOrientation(png, info, out);

    // Everything becomes 8-bit RGBA.
    const int colorType = lib.getColorType(png, info);
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || lib.getValid(png, info, PNG_INFO_tRNS) != 0;
    lib.setExpand(png);
    lib.setStrip16(png);
    lib.setGrayToRgb(png);
    if (!alpha) {
        lib.setFiller(png, 0xFF, PNG_FILLER_AFTER);
    }
    const int passes = lib.setInterlaceHandling(png);
    lib.readUpdateInfo(png, info);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    if (lib.getRowbytes(png, info) != rowBytes) {
        lib.destroyReadStruct(&png, &info, nullptr);
        return false;
    }
    out.reducer.emplace(
        static_cast<int>(width), static_cast<int>(height),
        BoxReducer::factorFor(static_cast<int>(width), static_cast<int>(height), out.minLongSide));
    out.grey.resize(width);
    if (passes > 1) {
        // Interlaced rows arrive in several passes: the whole picture is needed before any row is final.
        out.whole.resize(rowBytes * height);
        out.rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) {
            out.rows[y] = out.whole.data() + rowBytes * y;
        }
        lib.readImage(png, out.rows.data());
        for (png_uint_32 y = 0; y < height; ++y) {
            greyFromRGBA(out.rows[y], static_cast<int>(width), out.grey.data());
            out.reducer->addRow(out.grey.data());
        }
    } else {
        out.row.resize(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            lib.readRow(png, out.row.data(), nullptr);
            greyFromRGBA(out.row.data(), static_cast<int>(width), out.grey.data());
            out.reducer->addRow(out.grey.data());
        }
    }
    out.rowsRead = true;
    lib.readEnd(png, info); // an eXIf chunk may follow the pixels
    pngOrientation(png, info, out);
    lib.destroyReadStruct(&png, &info, nullptr);
    return true;
}

std::optional<Thumbnail> pngThumbnail(int fd, int minLongSide) {
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    const std::unique_ptr<FILE, int (*)(FILE*)> owner(file, std::fclose); // closes the descriptor too
    PngOutcome out;
    out.minLongSide = minLongSide;
    const bool read = readPng(file, out);
    if (!read || !out.reducer || !out.reducer->complete()) {
        return std::nullopt;
    }
    return Thumbnail{oriented(out.reducer->finish(), out.orientation), out.width, out.height};
}

// ---- TIFF ---------------------------------------------------------------------------------------------

int silentTiffHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The functions of libtiff this file calls, bound when first needed; `loaded` false when the library or
// one of them is missing, and then no TIFF file can be read.
struct Tiff {
    bool loaded = false;
    decltype(&TIFFOpenOptionsAlloc) openOptionsAlloc = nullptr;
    decltype(&TIFFOpenOptionsSetErrorHandlerExtR) openOptionsSetErrorHandler = nullptr;
    decltype(&TIFFOpenOptionsSetWarningHandlerExtR) openOptionsSetWarningHandler = nullptr;
    decltype(&TIFFOpenOptionsFree) openOptionsFree = nullptr;
    decltype(&TIFFFdOpenExt) fdOpenExt = nullptr;
    decltype(&TIFFClose) close = nullptr;
    decltype(&TIFFGetField) getField = nullptr;
    decltype(&TIFFGetFieldDefaulted) getFieldDefaulted = nullptr;
    decltype(&TIFFRGBAImageOK) rgbaImageOK = nullptr;
    decltype(&TIFFRGBAImageBegin) rgbaImageBegin = nullptr;
    decltype(&TIFFRGBAImageGet) rgbaImageGet = nullptr;
    decltype(&TIFFRGBAImageEnd) rgbaImageEnd = nullptr;
    decltype(&TIFFIsTiled) isTiled = nullptr;
};

const Tiff& libtiff() {
    return SharedLibrary::loadOnce<Tiff>(SharedLibrary::tiff, [](void* library, Tiff& t) {
        using SharedLibrary::bind;
        return bind(library, t.openOptionsAlloc, "TIFFOpenOptionsAlloc") &&
               bind(library, t.openOptionsSetErrorHandler, "TIFFOpenOptionsSetErrorHandlerExtR") &&
               bind(library, t.openOptionsSetWarningHandler, "TIFFOpenOptionsSetWarningHandlerExtR") &&
               bind(library, t.openOptionsFree, "TIFFOpenOptionsFree") &&
               bind(library, t.fdOpenExt, "TIFFFdOpenExt") && bind(library, t.close, "TIFFClose") &&
               bind(library, t.getField, "TIFFGetField") &&
               bind(library, t.getFieldDefaulted, "TIFFGetFieldDefaulted") &&
               bind(library, t.rgbaImageOK, "TIFFRGBAImageOK") &&
               bind(library, t.rgbaImageBegin, "TIFFRGBAImageBegin") &&
               bind(library, t.rgbaImageGet, "TIFFRGBAImageGet") &&
               bind(library, t.rgbaImageEnd, "TIFFRGBAImageEnd") && bind(library, t.isTiled, "TIFFIsTiled");
    });
}

std::optional<Thumbnail> tiffThumbnail(int fd, const std::string& path, int minLongSide) {
    const Tiff& lib = libtiff();
    if (!lib.loaded) {
        ::close(fd);
        return std::nullopt;
    }
    TIFFOpenOptions* options = lib.openOptionsAlloc();
    if (options == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    lib.openOptionsSetErrorHandler(options, silentTiffHandler, nullptr);
    lib.openOptionsSetWarningHandler(options, silentTiffHandler, nullptr);
    // "m": no memory mapping, so a file cut short while it is read cannot stop the process.
    TIFF* tiff = lib.fdOpenExt(fd, path.c_str(), "rm", options);
    lib.openOptionsFree(options);
    if (tiff == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::unique_ptr<TIFF, void (*)(TIFF*)> owner(tiff, lib.close); // closes the descriptor too

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    lib.getField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    lib.getField(tiff, TIFFTAG_IMAGELENGTH, &height);
    lib.getFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    if (!sensibleSize(width, height)) {
        return std::nullopt;
    }
    char message[1024] = {};
    if (lib.rgbaImageOK(tiff, message) == 0) {
        return std::nullopt;
    }
    TIFFRGBAImage image{};
    if (lib.rgbaImageBegin(&image, tiff, 0, message) == 0) {
        return std::nullopt;
    }
    std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> imageOwner(&image, lib.rgbaImageEnd);
    // Rows as stored, top first; the orientation is applied to the small picture afterwards, where
    // turning by a quarter is as cheap as mirroring.
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;

    // Whole strips or rows of tiles at a time, so that nothing is decoded twice.
    std::uint32_t band = 0;
    if (lib.isTiled(tiff) != 0) {
        lib.getField(tiff, TIFFTAG_TILELENGTH, &band);
    } else {
        lib.getFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &band);
    }
    band = std::clamp<std::uint32_t>(band, 1, height);
    if (static_cast<std::int64_t>(width) * band > maxDecodedPixels) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * band);
    std::vector<std::uint8_t> grey(width);
    BoxReducer reducer(static_cast<int>(width), static_cast<int>(height),
                       BoxReducer::factorFor(static_cast<int>(width), static_cast<int>(height), minLongSide));
    for (std::uint32_t y = 0; y < height; y += band) {
        const std::uint32_t rows = std::min(band, height - y);
        image.row_offset = static_cast<int>(y);
        image.col_offset = 0;
        if (lib.rgbaImageGet(&image, raster.data(), width, rows) == 0) {
            return std::nullopt;
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t* source = raster.data() + static_cast<std::size_t>(r) * width;
            // The raster's colours are already multiplied by their alpha, as if drawn over black.
            for (std::uint32_t x = 0; x < width; ++x) {
                grey[x] = luma(TIFFGetR(source[x]), TIFFGetG(source[x]), TIFFGetB(source[x]));
            }
            reducer.addRow(grey.data());
        }
    }
    return Thumbnail{oriented(reducer.finish(), orientation), width, height};
}

// ---- WebP ---------------------------------------------------------------------------------------------

// The EXIF chunk of a WebP container, if any.
std::optional<int> webpOrientation(std::span<const std::uint8_t> data) {
    std::size_t at = 12;
    while (at + 8 <= data.size()) {
        const std::uint32_t size =
            static_cast<std::uint32_t>(data[at + 4]) | static_cast<std::uint32_t>(data[at + 5]) << 8 |
            static_cast<std::uint32_t>(data[at + 6]) << 16 | static_cast<std::uint32_t>(data[at + 7]) << 24;
        if (size > data.size() - at - 8) {
            return std::nullopt;
        }
        if (std::memcmp(data.data() + at, "EXIF", 4) == 0) {
            return ExifOrientation::fromExif(data.subspan(at + 8, size));
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// The functions of libwebp this file calls, bound when first needed; `loaded` false when the library or
// one of them is missing, and then no WebP file can be read. (WebPInitDecoderConfig and WebPGetFeatures
// are the header's inline wrappers of the two functions that take the interface version.)
struct Webp {
    bool loaded = false;
    decltype(&WebPInitDecoderConfigInternal) initDecoderConfig = nullptr;
    decltype(&WebPGetFeaturesInternal) getFeatures = nullptr;
    decltype(&WebPDecode) decode = nullptr;
    decltype(&WebPFreeDecBuffer) freeDecBuffer = nullptr;
};

const Webp& libwebp() {
    return SharedLibrary::loadOnce<Webp>(SharedLibrary::webp, [](void* library, Webp& w) {
        using SharedLibrary::bind;
        return bind(library, w.initDecoderConfig, "WebPInitDecoderConfigInternal") &&
               bind(library, w.getFeatures, "WebPGetFeaturesInternal") &&
               bind(library, w.decode, "WebPDecode") && bind(library, w.freeDecBuffer, "WebPFreeDecBuffer");
    });
}

std::optional<Thumbnail> webpThumbnail(std::span<const std::uint8_t> data, int minLongSide) {
    const Webp& lib = libwebp();
    WebPDecoderConfig config;
    if (!lib.loaded || lib.initDecoderConfig(&config, WEBP_DECODER_ABI_VERSION) == 0 ||
        lib.getFeatures(data.data(), data.size(), &config.input, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK) {
        return std::nullopt;
    }
    const int width = config.input.width;
    const int height = config.input.height;
    if (!sensibleSize(width, height)) {
        return std::nullopt;
    }
    // The decoder scales while it writes its output; twice the smallest size keeps the averaging of
    // the last step meaningful.
    const int longSide = std::max(width, height);
    const int target = std::max(1, minLongSide) * 2;
    if (longSide > target) {
        config.options.use_scaling = 1;
        config.options.scaled_width =
            std::max(1, static_cast<int>(static_cast<std::int64_t>(width) * target / longSide));
        config.options.scaled_height =
            std::max(1, static_cast<int>(static_cast<std::int64_t>(height) * target / longSide));
    }
    const bool alpha = config.input.has_alpha != 0;
    config.output.colorspace = alpha ? MODE_YUVA : MODE_YUV; // the luma plane is the grey picture
    if (lib.decode(data.data(), data.size(), &config) != VP8_STATUS_OK) {
        lib.freeDecBuffer(&config.output);
        return std::nullopt;
    }
    const WebPYUVABuffer& planes = config.output.u.YUVA;
    GreyImage grey{config.output.width, config.output.height, {}};
    grey.pixels.resize(static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height));
    for (int y = 0; y < grey.height; ++y) {
        const std::uint8_t* luma = planes.y + static_cast<std::ptrdiff_t>(y) * planes.y_stride;
        const std::uint8_t* opacity = alpha && planes.a != nullptr
                                          ? planes.a + static_cast<std::ptrdiff_t>(y) * planes.a_stride
                                          : nullptr;
        std::uint8_t* target =
            grey.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(grey.width);
        for (int x = 0; x < grey.width; ++x) {
            target[x] =
                opacity != nullptr ? static_cast<std::uint8_t>((luma[x] * opacity[x] + 127) / 255) : luma[x];
        }
    }
    lib.freeDecBuffer(&config.output);
    return Thumbnail{oriented(grey, webpOrientation(data).value_or(1)), width, height};
}

// ---- HEIF ---------------------------------------------------------------------------------------------

// The functions of libheif this file calls, bound when first needed; `loaded` false when the library or
// one of them is missing, and then no file reads as a HEIF picture.
struct Heif {
    bool loaded = false;
    decltype(&heif_check_filetype) checkFiletype = nullptr;
    decltype(&heif_context_alloc) contextAlloc = nullptr;
    decltype(&heif_context_free) contextFree = nullptr;
    decltype(&heif_context_get_primary_image_handle) contextGetPrimaryImageHandle = nullptr;
    decltype(&heif_context_read_from_reader) contextReadFromReader = nullptr;
    decltype(&heif_decode_image) decodeImage = nullptr;
    decltype(&heif_image_get_bits_per_pixel_range) imageGetBitsPerPixelRange = nullptr;
    decltype(&heif_image_get_height) imageGetHeight = nullptr;
    decltype(&heif_image_get_plane_readonly) imageGetPlaneReadonly = nullptr;
    decltype(&heif_image_get_width) imageGetWidth = nullptr;
    decltype(&heif_image_handle_get_height) imageHandleGetHeight = nullptr;
    decltype(&heif_image_handle_get_nclx_color_profile) imageHandleGetNclxColorProfile = nullptr;
    decltype(&heif_image_handle_get_number_of_thumbnails) imageHandleGetNumberOfThumbnails = nullptr;
    decltype(&heif_image_handle_get_list_of_thumbnail_IDs) imageHandleGetListOfThumbnailIDs = nullptr;
    decltype(&heif_image_handle_get_thumbnail) imageHandleGetThumbnail = nullptr;
    decltype(&heif_image_handle_get_width) imageHandleGetWidth = nullptr;
    decltype(&heif_image_handle_release) imageHandleRelease = nullptr;
    decltype(&heif_image_has_channel) imageHasChannel = nullptr;
    decltype(&heif_image_release) imageRelease = nullptr;
    decltype(&heif_init) init = nullptr;
    decltype(&heif_nclx_color_profile_free) nclxColorProfileFree = nullptr;
};

const Heif& heif() {
    return SharedLibrary::loadOnce<Heif>(SharedLibrary::heif, [](void* library, Heif& h) {
        using SharedLibrary::bind;
        const bool bound =
            bind(library, h.checkFiletype, "heif_check_filetype") &&
            bind(library, h.contextAlloc, "heif_context_alloc") &&
            bind(library, h.contextFree, "heif_context_free") &&
            bind(library, h.contextGetPrimaryImageHandle, "heif_context_get_primary_image_handle") &&
            bind(library, h.contextReadFromReader, "heif_context_read_from_reader") &&
            bind(library, h.decodeImage, "heif_decode_image") &&
            bind(library, h.imageGetBitsPerPixelRange, "heif_image_get_bits_per_pixel_range") &&
            bind(library, h.imageGetHeight, "heif_image_get_height") &&
            bind(library, h.imageGetPlaneReadonly, "heif_image_get_plane_readonly") &&
            bind(library, h.imageGetWidth, "heif_image_get_width") &&
            bind(library, h.imageHandleGetHeight, "heif_image_handle_get_height") &&
            bind(library, h.imageHandleGetNclxColorProfile, "heif_image_handle_get_nclx_color_profile") &&
            bind(library, h.imageHandleGetNumberOfThumbnails, "heif_image_handle_get_number_of_thumbnails") &&
            bind(library, h.imageHandleGetListOfThumbnailIDs,
                 "heif_image_handle_get_list_of_thumbnail_IDs") &&
            bind(library, h.imageHandleGetThumbnail, "heif_image_handle_get_thumbnail") &&
            bind(library, h.imageHandleGetWidth, "heif_image_handle_get_width") &&
            bind(library, h.imageHandleRelease, "heif_image_handle_release") &&
            bind(library, h.imageHasChannel, "heif_image_has_channel") &&
            bind(library, h.imageRelease, "heif_image_release") && bind(library, h.init, "heif_init") &&
            bind(library, h.nclxColorProfileFree, "heif_nclx_color_profile_free");
        // Once for the life of the process: where the decoders come as plug-ins, this loads them.
        return bound && h.init(nullptr).code == heif_error_Ok;
    });
}

// libheif reads through our descriptor, so that it fetches only the boxes it needs (with an embedded
// thumbnail, not the full picture's data) and leaves the access date alone.
struct HeifSource {
    int fd;
    std::int64_t size;
    std::int64_t position = 0;
};

const heif_reader& heifReader() {
    static const heif_reader reader{
        1,
        [](void* user) -> std::int64_t { return static_cast<HeifSource*>(user)->position; },
        [](void* data, std::size_t size, void* user) -> int {
            auto* source = static_cast<HeifSource*>(user);
            auto* bytes = static_cast<std::uint8_t*>(data);
            while (size > 0) {
                const ssize_t got = ::pread(source->fd, bytes, size, source->position);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    return 1;
                }
                bytes += got;
                size -= static_cast<std::size_t>(got);
                source->position += got;
            }
            return 0;
        },
        [](std::int64_t position, void* user) -> int {
            auto* source = static_cast<HeifSource*>(user);
            if (position < 0 || position > source->size) {
                return 1;
            }
            source->position = position;
            return 0;
        },
        [](std::int64_t target, void* user) -> heif_reader_grow_status {
            return target > static_cast<HeifSource*>(user)->size ? heif_reader_grow_status_size_beyond_eof
                                                                 : heif_reader_grow_status_size_reached;
        },
    };
    return reader;
}

struct HeifContextFree {
    void operator()(heif_context* context) const noexcept { heif().contextFree(context); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* handle) const noexcept { heif().imageHandleRelease(handle); }
};
struct HeifImageFree {
    void operator()(heif_image* image) const noexcept { heif().imageRelease(image); }
};
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleFree>;
using HeifImage = std::unique_ptr<heif_image, HeifImageFree>;

std::atomic<std::uint64_t> heifDecodes{0};

// One plane of a decoded picture, 8 to 16 bits a sample, as 8-bit grey rows.
class PlaneRows {
public:
    PlaneRows(const heif_image* image, heif_channel channel) {
        plane_ = heif().imageGetPlaneReadonly(image, channel, &stride_);
        bits_ = heif().imageGetBitsPerPixelRange(image, channel);
        width_ = heif().imageGetWidth(image, channel);
        if (bits_ > 8) {
            row_.resize(static_cast<std::size_t>(std::max(0, width_)));
        }
    }

    bool usable(int width) const noexcept {
        return plane_ != nullptr && bits_ >= 1 && bits_ <= 16 && width_ == width;
    }

    const std::uint8_t* row(int y) {
        const std::uint8_t* start = plane_ + static_cast<std::ptrdiff_t>(y) * stride_;
        if (bits_ <= 8) {
            return start;
        }
        for (int x = 0; x < width_; ++x) {
            std::uint16_t value = 0;
            std::memcpy(&value, start + 2 * x, 2);
            row_[static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(std::min(255, value >> (bits_ - 8)));
        }
        return row_.data();
    }

private:
    const std::uint8_t* plane_ = nullptr;
    int stride_ = 0;
    int bits_ = 0;
    int width_ = 0;
    std::vector<std::uint8_t> row_;
};

// Whether the picture's colour description says its luma spans 16 to 235 (video range) rather than
// the whole byte.
bool hasVideoRange(heif_image_handle* handle) {
    heif_color_profile_nclx* profile = nullptr;
    if (heif().imageHandleGetNclxColorProfile(handle, &profile).code != heif_error_Ok || profile == nullptr) {
        return false; // without a description the decoder takes the whole byte
    }
    const bool video = profile->full_range_flag == 0;
    heif().nclxColorProfileFree(profile);
    return video;
}

// The decoded picture's grey values, reduced as the rows go by. It is decoded once, in the decoder's
// own colour form for photos (luma at full size, colour at a quarter), whose luma plane is the grey:
// no conversion to colour pixels, which would cost a second picture's memory and time. Transparent
// parts count as black.
std::optional<GreyImage> heifGrey(heif_image_handle* handle, int minLongSide) {
    heif_image* decoded = nullptr;
    heifDecodes.fetch_add(1, std::memory_order_relaxed);
    if (heif().decodeImage(handle, &decoded, heif_colorspace_YCbCr, heif_chroma_420, nullptr).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    const HeifImage image(decoded);
    const int width = heif().imageGetWidth(decoded, heif_channel_Y);
    const int height = heif().imageGetHeight(decoded, heif_channel_Y);
    PlaneRows luma(decoded, heif_channel_Y);
    if (!sensibleSize(width, height) || !luma.usable(width)) {
        return std::nullopt;
    }
    std::optional<PlaneRows> alpha;
    if (heif().imageHasChannel(decoded, heif_channel_Alpha) != 0) {
        alpha.emplace(decoded, heif_channel_Alpha);
        if (!alpha->usable(width)) {
            return std::nullopt;
        }
    }
    const bool video = hasVideoRange(handle);
    BoxReducer reducer(width, height, BoxReducer::factorFor(width, height, minLongSide));
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = luma.row(y);
        if (!video && !alpha) {
            reducer.addRow(row);
            continue;
        }
        const std::uint8_t* opacity = alpha ? alpha->row(y) : nullptr;
        for (int x = 0; x < width; ++x) {
            // Video range is stretched to the whole byte, as the decoder does when it makes colours.
            unsigned value = row[x];
            if (video) {
                value = static_cast<unsigned>(std::clamp((static_cast<int>(value) - 16) * 255 / 219, 0, 255));
            }
            grey[static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(opacity != nullptr ? (value * opacity[x] + 127) / 255 : value);
        }
        reducer.addRow(grey.data());
    }
    return reducer.finish();
}

std::optional<Thumbnail> heifThumbnail(int fd, std::int64_t fileSize, int minLongSide) {
    if (!heif().loaded) {
        return std::nullopt;
    }
    HeifSource source{fd, fileSize};
    std::unique_ptr<heif_context, HeifContextFree> context(heif().contextAlloc());
    if (!context ||
        heif().contextReadFromReader(context.get(), &heifReader(), &source, nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle* primaryHandle = nullptr;
    if (heif().contextGetPrimaryImageHandle(context.get(), &primaryHandle).code != heif_error_Ok) {
        return std::nullopt;
    }
    HeifHandle primary(primaryHandle);
    const int width = heif().imageHandleGetWidth(primaryHandle);
    const int height = heif().imageHandleGetHeight(primaryHandle);
    if (!sensibleSize(width, height)) {
        return std::nullopt;
    }

    // The smallest embedded thumbnail that is large enough spares decoding the full picture.
    HeifHandle best;
    const int thumbnailCount = heif().imageHandleGetNumberOfThumbnails(primaryHandle);
    if (thumbnailCount > 0) {
        std::vector<heif_item_id> ids(static_cast<std::size_t>(thumbnailCount));
        const int listed = heif().imageHandleGetListOfThumbnailIDs(primaryHandle, ids.data(), thumbnailCount);
        int bestLong = 0;
        for (int i = 0; i < listed; ++i) {
            heif_image_handle* thumbnailHandle = nullptr;
            if (heif()
                    .imageHandleGetThumbnail(primaryHandle, ids[static_cast<std::size_t>(i)],
                                             &thumbnailHandle)
                    .code != heif_error_Ok) {
                continue;
            }
            HeifHandle candidate(thumbnailHandle);
            const int longSide = std::max(heif().imageHandleGetWidth(thumbnailHandle),
                                          heif().imageHandleGetHeight(thumbnailHandle));
            if (longSide >= minLongSide && (!best || longSide < bestLong)) {
                best = std::move(candidate);
                bestLong = longSide;
            }
        }
    }
    std::optional<GreyImage> grey;
    if (best) {
        grey = heifGrey(best.get(), minLongSide);
    }
    if (!grey) {
        grey = heifGrey(primaryHandle, minLongSide);
    }
    if (!grey) {
        return std::nullopt;
    }
    // libheif has already turned and mirrored the picture as the file's transformations say.
    return Thumbnail{std::move(*grey), width, height};
}

// ---- Format by content --------------------------------------------------------------------------------

enum class Format { jpeg, png, tiff, webp, heif, unknown };

Format sniff(const std::uint8_t* head, std::size_t size) {
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return Format::jpeg;
    }
    if (size >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
        return Format::png;
    }
    if (size >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
                      std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)) {
        return Format::tiff;
    }
    if (size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) {
        return Format::webp;
    }
    if (size >= 12 && heif().loaded &&
        heif().checkFiletype(head, static_cast<int>(size)) == heif_filetype_yes_supported) {
        return Format::heif;
    }
    return Format::unknown;
}

// Far above any camera's photo; a bigger JPEG or WebP file is not decoded in memory.
constexpr std::int64_t maxEncodedBytes = 128 * 1024 * 1024;

// Memory for the bytes of one JPEG or WebP file, not cleared first: every byte handed out is written by
// the read. What a thread read last is kept for its next photo, so that the pages are not fresh again
// (a fresh page costs a fault at its first write, a large share of a small decode); a file larger
// than `keptBytes` gets memory of its own.
class EncodedBuffer {
public:
    static constexpr std::size_t keptBytes = 16 * 1024 * 1024;

    std::uint8_t* room(std::size_t size) {
        if (size > keptBytes) {
            own_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            return own_.get();
        }
        thread_local std::unique_ptr<std::uint8_t[]> kept;
        thread_local std::size_t keptSize = 0;
        if (keptSize < size) {
            kept.reset();
            kept = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            keptSize = size;
        }
        return kept.get();
    }

private:
    std::unique_ptr<std::uint8_t[]> own_;
};

// The file of `size` bytes (as it was opened) whose first bytes, `head`, were already read from `fd`:
// they are copied and the rest is read from where the descriptor stands, up to that size. Absent when
// a read fails or the file is too large to decode in memory.
std::optional<std::span<const std::uint8_t>> readRest(int fd, std::span<const std::uint8_t> head,
                                                      std::int64_t size, EncodedBuffer& buffer) {
    if (size > maxEncodedBytes) {
        return std::nullopt;
    }
    const std::size_t room = std::max(static_cast<std::size_t>(size), head.size());
    std::uint8_t* bytes = buffer.room(room);
    std::copy(head.begin(), head.end(), bytes);
    std::size_t filled = head.size();
    while (filled < room) {
        const ssize_t got = ::read(fd, bytes + filled, room - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break; // cut short since it was opened: what is there is decoded, as with a damaged file
        }
        filled += static_cast<std::size_t>(got);
    }
    return std::span<const std::uint8_t>(bytes, filled);
}

std::optional<Thumbnail> decode(const std::string& path, int minLongSide) {
    // Opened once: the format is told from the first bytes, which a JPEG or WebP file keeps as the
    // start of its bytes in memory, so each of its bytes is read once.
    std::int64_t size = 0;
    Descriptor file{FileReader::open(path, size)};
    if (file.fd < 0) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 64> head{};
    ssize_t got = 0;
    do {
        got = ::read(file.fd, head.data(), head.size());
    } while (got < 0 && errno == EINTR);
    const std::size_t headSize = got > 0 ? static_cast<std::size_t>(got) : 0;
    const Format format = sniff(head.data(), headSize);
    switch (format) {
    case Format::png:
    case Format::tiff:
        // Their readers start from the descriptor's place.
        if (::lseek(file.fd, 0, SEEK_SET) != 0) {
            return std::nullopt;
        }
        return format == Format::png ? pngThumbnail(file.release(), minLongSide)
                                     : tiffThumbnail(file.release(), path, minLongSide);
    case Format::heif:
        return size > 0 ? heifThumbnail(file.fd, size, minLongSide) : std::nullopt;
    case Format::jpeg:
    case Format::webp: {
        EncodedBuffer buffer;
        const auto data = readRest(file.fd, std::span(head.data(), headSize), size, buffer);
        if (!data) {
            return std::nullopt;
        }
        return format == Format::jpeg ? jpegThumbnail(*data, minLongSide) : webpThumbnail(*data, minLongSide);
    }
    case Format::unknown:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<Thumbnail> thumbnail(const std::string& path, int minLongSide) {
    try {
        return decode(path, minLongSide);
    } catch (const std::exception&) {
        return std::nullopt; // out of memory for this one picture: it counts as unreadable, like a damaged
                             // one
    }
}

std::uint64_t heifDecodesForTesting() noexcept {
    return heifDecodes.load(std::memory_order_relaxed);
}

GreyImage areaResize(const GreyImage& image, int width, int height) {
    GreyImage out{std::max(0, width), std::max(0, height), {}};
    out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
    if (image.width < 1 || image.height < 1 || out.pixels.empty()) {
        return out;
    }
    // For each target column (and row), the source pixels it covers and the share of each.
    struct Tap {
        int source;
        double weight;
    };
    auto taps = [](int sourceCount, int targetCount) {
        std::vector<std::vector<Tap>> all(static_cast<std::size_t>(targetCount));
        const double scale = static_cast<double>(sourceCount) / targetCount;
        for (int t = 0; t < targetCount; ++t) {
            const double begin = t * scale;
            const double end = (t + 1) * scale;
            double total = 0;
            for (int s = static_cast<int>(begin); s < sourceCount && s < end; ++s) {
                const double share = std::min<double>(end, s + 1) - std::max<double>(begin, s);
                if (share > 0) {
                    all[static_cast<std::size_t>(t)].push_back({s, share});
                    total += share;
                }
            }
            for (Tap& tap : all[static_cast<std::size_t>(t)]) {
                tap.weight /= total;
            }
        }
        return all;
    };
    const auto columns = taps(image.width, out.width);
    const auto rows = taps(image.height, out.height);
    std::vector<double> across(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* source =
            image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
        for (int x = 0; x < out.width; ++x) {
            double sum = 0;
            for (const Tap& tap : columns[static_cast<std::size_t>(x)]) {
                sum += source[tap.source] * tap.weight;
            }
            across[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) +
                   static_cast<std::size_t>(x)] = sum;
        }
    }
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            double sum = 0;
            for (const Tap& tap : rows[static_cast<std::size_t>(y)]) {
                sum += across[static_cast<std::size_t>(tap.source) * static_cast<std::size_t>(out.width) +
                              static_cast<std::size_t>(x)] *
                       tap.weight;
            }
            out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) +
                       static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(std::clamp(sum + 0.5, 0.0, 255.0));
        }
    }
    return out;
}

GreyImage oriented(const GreyImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) {
        return image;
    }
    const int w = image.width;
    const int h = image.height;
    const bool swaps = orientation >= 5; // the quarter turns and the transpositions
    GreyImage out{swaps ? h : w, swaps ? w : h, {}};
    out.pixels.resize(image.pixels.size());
    for (int dy = 0; dy < out.height; ++dy) {
        for (int dx = 0; dx < out.width; ++dx) {
            int sx = dx;
            int sy = dy;
            switch (orientation) {
            case 2:
                sx = w - 1 - dx;
                break; // mirrored left to right
            case 3:
                sx = w - 1 - dx;
                sy = h - 1 - dy;
                break; // half turn
            case 4:
                sy = h - 1 - dy;
                break; // mirrored top to bottom
            case 5:
                sx = dy;
                sy = dx;
                break; // transposed
            case 6:
                sx = dy;
                sy = h - 1 - dx;
                break; // to be turned clockwise
            case 7:
                sx = w - 1 - dy;
                sy = h - 1 - dx;
                break; // transversed
            case 8:
                sx = w - 1 - dy;
                sy = dx;
                break; // to be turned anticlockwise
            default:
                break;
            }
            out.pixels[static_cast<std::size_t>(dy) * static_cast<std::size_t>(out.width) +
                       static_cast<std::size_t>(dx)] =
                image.pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) +
                             static_cast<std::size_t>(sx)];
        }
    }
    return out;
}

} // namespace vz::ImageDecoder
