// Hashes a folder of camera-size photos (about 12 megapixels) the way the similar-photos scanner does
// and compares with decoding the same files at full size with the same libraries.
//
// Usage: photo_bench [--jpeg N] [--png N] [--heic N] [--no-thumbnail] [--dir PATH] [--keep | --make]
//        photo_bench --hash FILE...
//   defaults: 32 JPEG, 4 PNG, 4 HEIC (HEIC only where libheif has an HEVC encoder)
//   --no-thumbnail  HEIC files without the small embedded picture cameras add, so the whole picture
//                   is decoded
//   --make          only writes the photos into --dir (kept) and stops
//   --hash          hashes the given files as the scanner does, on all cores, and prints each hash: a
//                   whole program for a process timer, beside e.g. ImageMagick's
//                   `convert FILE... -colorspace Gray -thumbnail 64x64 null:`

#include "VoradezEdad/Base/ParallelFor.hpp"
#include "VoradezEdad/Scanning/Scanners/SimilarPhotosScanner.hpp"

#include <libheif/heif.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// 4032 x 3024 is 12,192,768 pixels, about 12 megapixels; one RGB frame of this size takes
// 36,578,304 bytes.
constexpr int photoWidth = 4032;
constexpr int photoHeight = 3024;

// Pixels are packed rows of width * 3 bytes in R, G, B order with no padding, so pixel (x, y)
// starts at (y * width + x) * 3.
struct Image {
    int width;
    int height;
    std::vector<std::uint8_t> rgb;
};

// A scene with smooth shapes and sensor-like noise, so that files come out at camera sizes.
Image scene(int seed) {
    // The buffer size is computed in std::size_t, and the vector starts zero-filled before every
    // byte is overwritten below.
    Image image{photoWidth, photoHeight,
                std::vector<std::uint8_t>(static_cast<std::size_t>(photoWidth) * photoHeight * 3)};
    // Multiplying by seed + 1 keeps the xorshift state nonzero even for seed 0; a zero state would
    // stay zero and give no grain at all.
    std::uint64_t noise = 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(seed + 1);
    // The phase shifts every wave, so each seed gives a different scene and photo0 and photo1 do
    // not compress alike.
    const double phase = seed * 0.9;
    for (int y = 0; y < photoHeight; ++y) {
        const double v = static_cast<double>(y) / photoHeight;
        for (int x = 0; x < photoWidth; ++x) {
            const double u = static_cast<double>(x) / photoWidth;
            // Base brightness is 120 plus waves of amplitude 60, 30 and 20, so it stays within
            // roughly 10 to 230 before tint and grain.
            const double base = 120 + 60 * std::sin(6.0 * u + phase) * std::cos(4.0 * v - phase) +
                                30 * std::sin(40.0 * u * v + phase) + 20 * std::cos(25.0 * (u - v));
            // One xorshift step (13, 7, 17) per pixel; the state runs on across rows, so the grain
            // does not repeat from row to row.
            noise ^= noise << 13;
            noise ^= noise >> 7;
            noise ^= noise << 17;
            // noise % 17 is 0 to 16, so grain is -8 to +8: fine noise that keeps JPEG and PNG
            // files near camera sizes.
            const int grain = static_cast<int>(noise % 17) - 8;
            std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * photoWidth + x) * 3;
            // Red rises by up to 25 across the width and blue falls by up to 25 down the height;
            // clamping before the cast keeps values such as 258.3 from wrapping.
            p[0] = static_cast<std::uint8_t>(std::clamp(base + 25 * u + grain, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(base + grain, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(base - 25 * v + grain, 0.0, 255.0));
        }
    }
    return image;
}

void writeJpeg(const std::string& path, const Image& image) {
    tjhandle encoder = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // A pitch of 0 tells turbojpeg the rows are width * 3 bytes apart; the file uses 4:2:0 chroma
    // subsampling at quality 92.
    tjCompress2(encoder, image.rgb.data(), image.width, 0, image.height, TJPF_RGB, &buffer, &size, TJSAMP_420,
                92, 0);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(size));
    // The buffer was allocated by turbojpeg, so it is freed with tjFree and not with delete.
    tjFree(buffer);
    tjDestroy(encoder);
}

void writePng(const std::string& path, const Image& image) {
    // The simplified libpng API needs the struct zeroed and its version set; a row stride of 0
    // means rows follow on from width and format.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr);
}

// As cameras store them: the picture with a small embedded thumbnail, unless `withThumbnail` is false.
bool writeHeic(const std::string& path, const Image& image, bool withThumbnail) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // Without an HEVC encoder no file is written, and the false return leaves the job unmarked in
    // main.
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return false;
    }
    heif_encoder_set_lossy_quality(encoder, 70);
    // Quality 70 with the fastest preset keeps generation of large HEIC files short; it affects
    // only how the files are made, not the timing.
    heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
    heif_image* picture = nullptr;
    heif_image_create(image.width, image.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, image.width, image.height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    // Rows are copied one at a time because libheif's plane stride can be wider than width * 3.
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3, image.width * 3,
                    plane + static_cast<std::ptrdiff_t>(y) * stride);
    }
    heif_image_handle* handle = nullptr;
    heif_image_handle* thumbnail = nullptr;
    // The && chain stops at the first failure; the 320-pixel thumbnail is encoded only when asked
    // for, and the file is written only after both encodes succeed.
    bool ok =
        heif_context_encode_image(context, picture, encoder, nullptr, &handle).code == heif_error_Ok &&
        (!withThumbnail ||
         heif_context_encode_thumbnail(context, picture, handle, encoder, nullptr, 320, &thumbnail).code ==
             heif_error_Ok) &&
        heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
    heif_image_handle_release(thumbnail);
    heif_image_handle_release(handle);
    heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

// Reads the whole file into memory; main also calls it and drops the result, only to pull files
// into the page cache.
std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The baseline: the whole picture decoded at full size, nothing more (no grey conversion, no
// scaling), so the ratio is if anything understated.
bool fullDecode(const std::string& path) {
    // The extension match is case-sensitive: only ".jpg" and ".png" take the first two branches,
    // and anything else is decoded as HEIF.
    const std::string extension = fs::path(path).extension().string();
    if (extension == ".jpg") {
        const auto data = readAll(path);
        tjhandle decoder = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        // If the header cannot be read, width and height stay 0, the pixel vector is empty and the
        // && skips the decode.
        bool ok = tjDecompressHeader3(decoder, data.data(), data.size(), &width, &height, &subsampling,
                                      &colorspace) == 0;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
        ok = ok && tjDecompress2(decoder, data.data(), data.size(), pixels.data(), width, 0, height, TJPF_RGB,
                                 0) == 0;
        tjDestroy(decoder);
        return ok;
    }
    if (extension == ".png") {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
            return false;
        }
        // The format is set after begin_read so that libpng converts to 8-bit RGB; PNG_IMAGE_SIZE
        // then sizes the buffer from that format.
        png.format = PNG_FORMAT_RGB;
        std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
        const bool ok = png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) != 0;
        png_image_free(&png);
        return ok;
    }
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    // Decodes the primary image, not the embedded thumbnail, to interleaved RGB at full size.
    const bool ok =
        heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok;
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return ok;
}

// Runs the files one after another on this thread; a failure is reported on stderr, but its time
// still counts.
double secondsFor(const std::vector<std::string>& files, bool (*work)(const std::string&)) {
    const auto start = Clock::now();
    for (const std::string& file : files) {
        if (!work(file)) {
            std::cerr << "failed: " << file << "\n";
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool ourHash(const std::string& path) {
    return vz::SimilarPhotosScanner::dHash(path).has_value();
}

// The hashes of the given files, on all cores, one line each: "<hash in hex> <pixels> <path>".
int hashAsProgram(const std::vector<std::string>& files) {
    // There is one slot per file, and each index is written by a single task, so the results need
    // no lock and print in input order.
    std::vector<std::optional<std::pair<std::uint64_t, std::int64_t>>> hashes(files.size());
    vz::parallelFor(files.size(),
                    [&](std::size_t i) { hashes[i] = vz::SimilarPhotosScanner::dHash(files[i]); });
    int status = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (hashes[i]) {
            // The hash prints as 16 zero-padded hex digits, followed by the second value of the
            // pair and the path.
            std::printf("%016llx %lld %s\n", static_cast<unsigned long long>(hashes[i]->first),
                        static_cast<long long>(hashes[i]->second), files[i].c_str());
        } else {
            // A file with no hash prints as "- - path" and makes the exit status 1, after every
            // other file has been printed.
            std::printf("- - %s\n", files[i].c_str());
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // --hash is recognised only as the first argument; every argument after it is taken as a file,
    // even one starting with "--".
    if (argc >= 2 && std::string(argv[1]) == "--hash") {
        return hashAsProgram(std::vector<std::string>(argv + 2, argv + argc));
    }
    int jpegCount = 32;
    int pngCount = 4;
    int heicCount = 4;
    std::string dir;
    bool keep = false;
    bool makeOnly = false;
    bool heicThumbnail = true;
    // An unknown flag, or a count flag with no value after it, prints usage and exits with 2;
    // std::atoi turns a non-number into 0 photos.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--jpeg" && i + 1 < argc) {
            jpegCount = std::atoi(argv[++i]);
        } else if (arg == "--png" && i + 1 < argc) {
            pngCount = std::atoi(argv[++i]);
        } else if (arg == "--heic" && i + 1 < argc) {
            heicCount = std::atoi(argv[++i]);
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--make") {
            makeOnly = true;
        } else if (arg == "--no-thumbnail") {
            heicThumbnail = false;
        } else {
            std::cerr << "usage: photo_bench [--jpeg N] [--png N] [--heic N] [--no-thumbnail] [--dir PATH] "
                         "[--keep | --make]\n"
                         "       photo_bench --hash FILE...\n";
            return 2;
        }
    }
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/photo-bench-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, which is why the string's own writable buffer is
        // passed.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
    }
    fs::create_directories(dir);

    // Generation: a few distinct scenes, each written in every format asked for.
    std::map<std::string, std::vector<std::string>> byFormat;
    struct Job {
        std::string path;
        int seed;
    };
    std::vector<Job> jobs;
    // Photo i uses seed i in every format, so photo0.jpg, photo0.png and photo0.heic show the same
    // scene.
    for (int i = 0; i < jpegCount; ++i) {
        jobs.push_back({dir + "/photo" + std::to_string(i) + ".jpg", i});
    }
    for (int i = 0; i < pngCount; ++i) {
        jobs.push_back({dir + "/photo" + std::to_string(i) + ".png", i});
    }
    const bool heicPossible = heif_have_encoder_for_format(heif_compression_HEVC) != 0;
    for (int i = 0; heicPossible && i < heicCount; ++i) {
        jobs.push_back({dir + "/photo" + std::to_string(i) + ".heic", i});
    }
    std::cout << "Generating " << jobs.size() << " photos of " << photoWidth << " x " << photoHeight << " in "
              << dir << " ..." << std::flush;
    // char is used rather than bool because std::vector<bool> packs bits, and tasks on different
    // threads would then write the same byte.
    std::vector<char> written(jobs.size(), 0);
    // Each task builds its own 36 MB frame, so peak memory grows with the number of tasks running
    // at once.
    vz::parallelFor(jobs.size(), [&](std::size_t i) {
        const Image image = scene(jobs[i].seed);
        const std::string extension = fs::path(jobs[i].path).extension().string();
        if (extension == ".jpg") {
            writeJpeg(jobs[i].path, image);
        } else if (extension == ".png") {
            writePng(jobs[i].path, image);
        } else if (!writeHeic(jobs[i].path, image, heicThumbnail)) {
            return;
        }
        written[i] = 1;
    });
    std::int64_t totalBytes = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (written[i] != 0) {
            // The map key is the extension without its dot, so the table prints the formats in
            // sorted order: heic, jpg, png.
            byFormat[fs::path(jobs[i].path).extension().string().substr(1)].push_back(jobs[i].path);
            totalBytes += static_cast<std::int64_t>(fs::file_size(jobs[i].path));
        }
    }
    std::cout << " done, " << totalBytes / (1024 * 1024) << " MiB";
    if (!heicPossible) {
        std::cout << " (no HEVC encoder: no HEIC)";
    }
    std::cout << "\n";
    // --make returns before the timing and before the removal at the end, so the files stay
    // whatever --keep says.
    if (makeOnly) {
        return 0;
    }

    // Warm the cache, then time one thread per format, ours against full decoding.
    std::vector<std::string> all;
    // Reading each file once first means the timings measure decoding rather than disk reads.
    for (const auto& [format, files] : byFormat) {
        for (const std::string& file : files) {
            readAll(file);
            all.push_back(file);
        }
    }
    // getloadavg fills the one-minute load; if it fails, the table shows 0.0.
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf("\nCores: %u, load average %.1f, warm cache, one thread\n",
                std::thread::hardware_concurrency(), load[0]);
    std::printf("%-6s %6s %10s %14s %16s %8s\n", "format", "files", "MiB/file", "ours photos/s",
                "full decode /s", "ratio");
    double oursAll = 0;
    double fullAll = 0;
    for (const auto& [format, files] : byFormat) {
        std::int64_t bytes = 0;
        for (const std::string& file : files) {
            bytes += static_cast<std::int64_t>(fs::file_size(file));
        }
        const double ours = secondsFor(files, ourHash);
        const double full = secondsFor(files, fullDecode);
        oursAll += ours;
        fullAll += full;
        // Example: 4 files taking 0.2 s with dHash and 2.0 s fully decoded print 20.0 and 2.0
        // photos/s and a ratio of 10.0x; a format only enters the map with at least one file, so
        // files.size() is never 0.
        std::printf("%-6s %6zu %10.2f %14.1f %16.1f %7.1fx\n", format.c_str(), files.size(),
                    static_cast<double>(bytes) / files.size() / (1024 * 1024), files.size() / ours,
                    files.size() / full, full / ours);
    }
    // The totals divide all photos by the summed times, so formats with many files weigh more than
    // an average of the rows would.
    std::printf("%-6s %6zu %10s %14.1f %16.1f %7.1fx\n", "all", all.size(), "", all.size() / oursAll,
                all.size() / fullAll, fullAll / oursAll);

    // All cores, as the scanner runs.
    const auto start = Clock::now();
    // The hashes are thrown away; only the wall time over all files on all cores is kept.
    vz::parallelFor(all.size(), [&](std::size_t i) { ourHash(all[i]); });
    const double parallel = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("\nours on all cores: %.1f photos/s\n", all.size() / parallel);

    // Without --keep the folder is removed, including a folder given with --dir.
    if (!keep) {
        fs::remove_all(dir);
    }
    return 0;
}
