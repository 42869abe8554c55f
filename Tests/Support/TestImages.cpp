/*
 * Makes synthetic images and image files for tests. patternImage gives seeded, repeatable RGB
 * content, and resized and rotatedClockwise transform it. The writers encode it as JPEG
 * (optionally with an Exif orientation), PNG (optionally interlaced), TIFF with an orientation
 * tag, WebP or HEIF, creating parent folders first. An RgbImage is packed three bytes per pixel,
 * row after row, so every row starts at width*3 times its index; each encoder call relies on this.
 * writeHeif reports a missing HEVC encoder by returning false, where the other writers throw on
 * failure.
 */
#include "Support/TestImages.hpp"

#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vz::test {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer, turns leak detection off for this object's lifetime. Other builds get an
// empty struct, so the caller compiles the same either way.
struct LeakCheckPause {
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
};
#else
struct LeakCheckPause {};
#endif

void makeParent(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

std::uint8_t clampByte(double value) {
    // Clamps to 0–255 and then rounds half away from zero: 300.2 becomes 255, -4 becomes 0, and
    // 127.5 becomes 128.
    return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, value))));
}

} // namespace

RgbImage patternImage(int width, int height, int seed) {
    RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // The seed sets the frequencies and the phase. Seed 5 gives fx 3, fy 4.5 and phase 8.5. The
    // same seed always gives the same pixels.
    const double fx = 1.0 + seed % 3;
    const double fy = 1.5 + (seed * 7) % 4;
    const double phase = seed * 1.7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            const double v = static_cast<double>(y) / height;
            const double base =
                128 + 70 * std::sin(2 * M_PI * fx * u + phase) * std::cos(2 * M_PI * fy * v - phase) +
                40 * std::sin(2 * M_PI * (u + v) * (1 + seed % 2));
            std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            p[0] = clampByte(base + 20 * std::sin(phase + u * 3));
            p[1] = clampByte(base);
            p[2] = clampByte(base - 20 * std::cos(phase + v * 3));
        }
    }
    return image;
}

RgbImage resized(const RgbImage& image, int width, int height) {
    RgbImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        // Each output pixel averages the source block [x0,x1)×[y0,y1). Shrinking 10 pixels to 4,
        // x=1 covers sources 2 to 4. The max keeps at least one source pixel when enlarging: with
        // 2 pixels to 4, x=1 takes source 0 alone.
        const int y0 = y * image.height / height;
        const int y1 = std::max(y0 + 1, (y + 1) * image.height / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = x * image.width / width;
            const int x1 = std::max(x0 + 1, (x + 1) * image.width / width);
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int sy = y0; sy < y1; ++sy) {
                    for (int sx = x0; sx < x1; ++sx) {
                        sum += image.rgb[(static_cast<std::size_t>(sy) * image.width + sx) * 3 + c];
                    }
                }
                out.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    clampByte(sum / ((y1 - y0) * (x1 - x0)));
            }
        }
    }
    return out;
}

RgbImage rotatedClockwise(const RgbImage& image) {
    RgbImage out{image.height, image.width, std::vector<std::uint8_t>(image.rgb.size())};
    for (int dy = 0; dy < out.height; ++dy) {
        for (int dx = 0; dx < out.width; ++dx) {
            // Output (dx,dy) takes source (dy, height-1-dx). The source's bottom-left pixel
            // therefore becomes the output's top-left.
            const int sx = dy;
            const int sy = image.height - 1 - dx;
            for (int c = 0; c < 3; ++c) {
                out.rgb[(static_cast<std::size_t>(dy) * out.width + dx) * 3 + c] =
                    image.rgb[(static_cast<std::size_t>(sy) * image.width + sx) * 3 + c];
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> jpegBytes(const RgbImage& image, int quality, std::optional<int> exifOrientation) {
    tjhandle encoder = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means the rows are tightly packed. Chroma is subsampled 4:2:0, and turbojpeg
    // allocates the buffer, which is released with tjFree.
    if (tjCompress2(encoder, image.rgb.data(), image.width, 0, image.height, TJPF_RGB, &buffer, &size,
                    TJSAMP_420, quality, 0) != 0) {
        tjDestroy(encoder);
        throw std::runtime_error("JPEG compression failed");
    }
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(encoder);
    if (exifOrientation) {
        // APP1 "Exif" with a big-endian TIFF structure holding the orientation tag alone.
        const std::vector<std::uint8_t> payload{
            'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
            8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, static_cast<std::uint8_t>(*exifOrientation),
            0,   0,   0,   0,    0,    0};
        // The two-byte length counts itself and the payload. Its high byte is 0 because the
        // payload is short.
        std::vector<std::uint8_t> segment{0xFF, 0xE1, 0, static_cast<std::uint8_t>(payload.size() + 2)};
        segment.insert(segment.end(), payload.begin(), payload.end());
        // Offset 2 falls just after the start-of-image marker, so this segment comes before every
        // segment the encoder wrote.
        bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    }
    return bytes;
}

std::string writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    makeParent(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string writeJpeg(const std::string& path, const RgbImage& image, int quality,
                      std::optional<int> exifOrientation) {
    return writeBytes(path, jpegBytes(image, quality, exifOrientation));
}

std::string writePng(const std::string& path, const RgbImage& image, bool interlaced) {
    makeParent(path);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    if (!interlaced) {
        // A row stride of 0 lets libpng derive the stride from the width and the RGB format.
        if (png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) == 0) {
            throw std::runtime_error("PNG writing failed");
        }
        return path;
    }
    // Interlacing goes through the lower-level writer, where the IHDR can request Adam7.
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    png_init_io(writer, file);
    png_set_IHDR(writer, info, png.width, png.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        // The row pointers point into the image's own buffer. The const_cast only satisfies
        // libpng's non-const parameter type.
        rows[static_cast<std::size_t>(y)] =
            const_cast<png_bytep>(image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3);
    }
    png_set_rows(writer, info, rows.data());
    png_write_png(writer, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&writer, &info);
    std::fclose(file);
    return path;
}

std::string writeTiff(const std::string& path, const RgbImage& image, int orientation) {
    makeParent(path);
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        throw std::runtime_error("TIFF writing failed");
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(orientation));
    // Rows are grouped 16 to a strip, and scanlines are written in order with sample 0 because the
    // samples are stored contiguously.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    for (int y = 0; y < image.height; ++y) {
        TIFFWriteScanline(
            tiff, const_cast<std::uint8_t*>(image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3),
            static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tiff);
    return path;
}

std::string writeWebp(const std::string& path, const RgbImage& image) {
    std::uint8_t* output = nullptr;
    const std::size_t size =
        WebPEncodeRGB(image.rgb.data(), image.width, image.height, image.width * 3, 85, &output);
    if (size == 0) {
        throw std::runtime_error("WebP encoding failed");
    }
    std::vector<std::uint8_t> bytes(output, output + size);
    // The encoder's buffer is freed once its bytes are copied into the vector.
    WebPFree(output);
    return writeBytes(path, bytes);
}

bool writeHeif(const std::string& path, const RgbImage& image, bool withThumbnail) {
    // Without an HEVC encoder in libheif, this returns false before any file is made, and the test
    // can react to that.
    if (heif_have_encoder_for_format(heif_compression_HEVC) == 0) {
        return false;
    }
    makeParent(path);
    // The HEVC encoder keeps a few buffers for the life of the process.
    [[maybe_unused]] LeakCheckPause pause;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 80);
    heif_image* picture = nullptr;
    heif_image_create(image.width, image.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, image.width, image.height, 8);
    int stride = 0;
    // libheif chooses the stride and it can exceed width*3, so rows are copied one at a time at
    // their own offsets.
    std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3, image.width * 3,
                    plane + static_cast<std::ptrdiff_t>(y) * stride);
    }
    heif_image_handle* handle = nullptr;
    bool ok = heif_context_encode_image(context, picture, encoder, nullptr, &handle).code == heif_error_Ok;
    if (ok && withThumbnail) {
        heif_image_handle* thumbnail = nullptr;
        // The thumbnail fits within 160 pixels on each side.
        ok =
            heif_context_encode_thumbnail(context, picture, handle, encoder, nullptr, 160, &thumbnail).code ==
            heif_error_Ok;
        heif_image_handle_release(thumbnail);
    }
    // The file is written only if every encode succeeded. The handles, image, encoder and context
    // are released in every case.
    ok = ok && heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
    heif_image_handle_release(handle);
    heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

} // namespace vz::test
