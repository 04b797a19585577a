// Feeds arbitrary bytes to the iTunes library import as the library file, and to the location
// decoder as one location. The import never hands over more rows than it counts, only rows of
// supported files at absolute paths, and nothing at all from a file it does not take as a
// library.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzFile.h"
#include "library/ITunesLibrary.h"
#include "library/ITunesLocation.h"
#include "library/LibraryOperations.h"

namespace {

class CheckingSink : public ITunesTrackSink {
public:
    void AddTrack(ITunesTrackRow row) override
    {
        const std::string& path = row.columns[ITunesTrackRow::kFileName];
        if (path.empty() || path.front() != '/' || !HasSupportedExtension(path))
            __builtin_trap();
        if (!row.columns[0].empty() || !row.columns[4].empty())
            __builtin_trap(); // the number and time columns are the list's to fill
        ++rows;
    }
    size_t rows = 0;
};

void CheckLocation(std::string_view text)
{
    const std::optional<std::string> path = DecodeITunesLocation(text);
    if (path && path->find('\0') != std::string::npos)
        __builtin_trap();
    if (path && path->size() > text.size())
        __builtin_trap(); // decoding only ever shortens
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckLocation(std::string_view(reinterpret_cast<const char*>(data), size));
    const FuzzFile file(data, size, "-itunes.xml");
    CheckingSink sink;
    const ITunesImportResult result = ImportITunesLibrary(file.Path(), sink);
    if (result.status != ITunesImportStatus::Imported
        && (sink.rows != 0 || result.added != 0 || result.notOnThisMachine != 0 || result.unsupported != 0))
        __builtin_trap();
    if (sink.rows != result.added)
        __builtin_trap();
    return 0;
}
