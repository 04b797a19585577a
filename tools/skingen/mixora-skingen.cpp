// mixora-skingen: draws a skin from a layout description: writes the skin file NAME.xml and the
// skin bitmap NAME.bmp (NAME from the description's skin line) into a folder.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>

#include "tools/skingen/BmpWriter.h"
#include "tools/skingen/Layout.h"
#include "tools/skingen/SkinBuilder.h"

namespace {

// Layouts bigger than this are refused; ReadLayout asks for one byte more so it can tell a file of
// exactly this size from a larger one.
constexpr std::streamsize kMaxLayoutBytes = 1 << 20;

void Usage(std::FILE* to)
{
    std::fprintf(to,
        "usage: mixora-skingen LAYOUT FOLDER [--png FILE]\n"
        "Draws the skin described by LAYOUT and writes NAME.xml and NAME.bmp into FOLDER, NAME being\n"
        "the skin name of the description. --png also writes the whole bitmap as a PNG to look at,\n"
        "with the layout's sample texts shown in the text controls and pads.\n"
        "The same description always gives the same files on one machine (text needs the\n"
        "\"DejaVu Sans\" face).\n");
}

bool ReadLayout(const char* path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The buffer holds the cap plus one byte. A file of 1048576 bytes gives gcount 1048576 and
    // passes; 1048577 or more gives gcount 1048577 and fails. Reaching the end early only sets eof
    // and fail, not bad, so shorter files are accepted.
    std::vector<char> buffer(static_cast<std::size_t>(kMaxLayoutBytes) + 1);
    in.read(buffer.data(), kMaxLayoutBytes + 1);
    std::streamsize got = in.gcount();
    if (got > kMaxLayoutBytes || in.bad())
        return false;
    text.assign(buffer.data(), static_cast<std::size_t>(got));
    return true;
}

bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height)
{
    // RGB24 ignores the top byte of each 0xXXRRGGBB pixel. The surface's stride can be wider than
    // width * 4, so rows are copied one at a time.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // The surface must be flushed before its memory is written directly, and marked dirty
    // afterwards so Cairo sees the new pixels.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
            pixels.data() + static_cast<std::ptrdiff_t>(y) * width, static_cast<std::size_t>(width) * 4);
    cairo_surface_mark_dirty(surface);
    bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace

// Read by LeakSanitizer only, in a build with the sanitizers: the font library keeps its caches of
// the faces Cairo asked for until the process ends, which is not a leak of this program.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv)
{
    // Exit codes: 0 for help or success, 2 for a wrong argument count, 1 for any read, parse,
    // build or write failure.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    std::string png;
    // --png is recognised only as the third argument, with the file name as the fourth.
    if (argc == 5 && std::strcmp(argv[3], "--png") == 0)
        png = argv[4];
    else if (argc != 3) {
        Usage(stderr);
        return 2;
    }
    std::string text;
    if (!ReadLayout(argv[1], text)) {
        std::fprintf(stderr, "mixora-skingen: cannot read %s (or it is larger than 1 MB)\n", argv[1]);
        return 1;
    }
    std::string error;
    auto layout = skingen::ParseLayout(text, error);
    if (!layout) {
        std::fprintf(stderr, "mixora-skingen: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    skingen::SkinBuilder builder(*layout);
    if (!builder.Build(error)) {
        std::fprintf(stderr, "mixora-skingen: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // The name is joined to FOLDER below, so a slash or backslash would put the files somewhere
    // other than directly in FOLDER.
    if (layout->skinName.find_first_of("/\\") != std::string::npos) {
        std::fprintf(stderr, "mixora-skingen: the skin name may not hold a slash\n");
        return 1;
    }
    std::string base = std::string(argv[2]) + "/" + layout->skinName;
    std::string xml = builder.SkinXml();
    // The skin bitmap is always drawn without preview texts; only the PNG gets them.
    std::vector<uint32_t> pixels = builder.Render();
    std::vector<uint8_t> bmp = skingen::EncodeBmp(pixels, builder.BitmapWidth(), builder.BitmapHeight());
    if (!skingen::WriteFileBytes(base + ".xml", std::vector<uint8_t>(xml.begin(), xml.end()))
        || !skingen::WriteFileBytes(base + ".bmp", bmp)) {
        std::fprintf(stderr, "mixora-skingen: cannot write %s.xml and .bmp\n", base.c_str());
        return 1;
    }
    // The PNG is written last. If it fails, the .xml and .bmp are already on disk, but the exit
    // code is still 1.
    if (!png.empty() && !WritePng(png, builder.Render(true), builder.BitmapWidth(), builder.BitmapHeight())) {
        std::fprintf(stderr, "mixora-skingen: cannot write %s\n", png.c_str());
        return 1;
    }
    return 0;
}
