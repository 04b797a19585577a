// iTunes import benchmark: generates a library of TRACKS tracks shaped like a real one (about 25
// keys per track, dates and booleans among them, a library play list naming every track), with
// every EVERY-th track's file present on disk (a tenth of those under a composed name that the
// library stores decomposed, as a Mac writes it; among the missing ones Windows drive paths and
// decomposed names, which are looked for in both forms), then times the import. Target: a
// 100,000-track library in under 10 s. Prints the library size, the counts and the best of three
// imports, and the peak memory of the process.
//
//   itunes_bench [TRACKS [EVERY]]     (default 100000 tracks, every 10th file present)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "library/ITunesLibrary.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds from `start` to now, read on the same steady clock so the import timings are
// not affected by changes to the system clock.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stands in for the real track store: it keeps only a count of the rows the import hands over and
// the total length of their file-name column, so the timing covers the parse and path checks and
// not any storage.
class CountingSink : public ITunesTrackSink {
public:
    void AddTrack(ITunesTrackRow row) override
    {
        ++rows;
        bytes += row.columns[ITunesTrackRow::kFileName].size();
    }
    size_t rows = 0;
    size_t bytes = 0;
};

// Where track `id` lives: its name in the library (percent-encoded) and, when it is present, on disk.
struct TrackFile {
    std::string location;
    std::string onDisk; // empty when missing
};

// Example with every = 10: id 100 gives 100 / 10 = 10, and 10 % 10 == 0, so it takes the
// `decomposed` branch; id 10 gives 1 and gets the plain "Track" name. The two spellings of the
// name differ between the stored location and the file that is created.
TrackFile FileOfTrack(const std::string& folder, size_t id, size_t every)
{
    const std::string number = std::to_string(id);
    if (id % every == 0) {
        const bool decomposed = (id / every) % 10 == 0;
        const std::string name = decomposed ? "Caf\xC3\xA9 " + number + ".mp3" : "Track " + number + ".mp3";
        const std::string encoded
            = decomposed ? "Cafe%CC%81%20" + number + ".mp3" : "Track%20" + number + ".mp3";
        return {"file://localhost" + folder + "/" + encoded, folder + "/" + name};
    }
    // Missing tracks are spread by id % 4: remainder 0 gives a Windows drive path, 1 gives an
    // encoded name under a Mac home folder, and 2 or 3 give a plain artist folder. None of them
    // gets a file on disk, so the import has to report them as missing.
    switch (id % 4) {
    case 0:
        return {
            "file://localhost/C:/Users/dj/Music/iTunes/iTunes%20Media/Music/Track%20" + number + ".mp3", {}};
    case 1:
        return {"file:///Users/dj/Music/iTunes/Beyonce%CC%81/Song%20" + number + ".m4a", {}};
    default:
        return {"file:///Users/dj/Music/iTunes/Artist%20" + std::to_string(id % 500) + "/Song%20" + number
                + ".mp3",
            {}};
    }
}

// Appends one track's dict under its id key. Only the id-derived fields (name, artist, album,
// track number, BPM) and the location vary; every other value is fixed so that each entry has a
// similar size.
void AppendTrack(std::string& out, size_t id, const std::string& location)
{
    const std::string n = std::to_string(id);
    out += "\t\t<key>" + n + "</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>" + n + "</integer>\n";
    out += "\t\t\t<key>Name</key><string>Song number " + n + " (Extended Mix)</string>\n";
    out += "\t\t\t<key>Artist</key><string>Artist " + std::to_string(id % 500) + " &amp; Friends</string>\n";
    out += "\t\t\t<key>Album Artist</key><string>Artist " + std::to_string(id % 500) + "</string>\n";
    out += "\t\t\t<key>Album</key><string>Album " + std::to_string(id % 2000) + "</string>\n";
    out += "\t\t\t<key>Genre</key><string>House</string>\n";
    out += "\t\t\t<key>Kind</key><string>MPEG audio file</string>\n";
    out += "\t\t\t<key>Size</key><integer>8123456</integer>\n";
    out += "\t\t\t<key>Total Time</key><integer>245000</integer>\n";
    out += "\t\t\t<key>Track Number</key><integer>" + std::to_string(id % 12 + 1) + "</integer>\n";
    out += "\t\t\t<key>Year</key><integer>1999</integer>\n";
    out += "\t\t\t<key>BPM</key><integer>" + std::to_string(90 + id % 60) + "</integer>\n";
    out += "\t\t\t<key>Date Modified</key><date>2015-03-01T12:00:00Z</date>\n";
    out += "\t\t\t<key>Date Added</key><date>2015-03-01T12:00:00Z</date>\n";
    out += "\t\t\t<key>Bit Rate</key><integer>320</integer>\n";
    out += "\t\t\t<key>Sample Rate</key><integer>44100</integer>\n";
    out += "\t\t\t<key>Comments</key><string>Great tune, AG# 1234ABCD</string>\n";
    out += "\t\t\t<key>Play Count</key><integer>3</integer>\n";
    out += "\t\t\t<key>Play Date UTC</key><date>2016-05-01T20:00:00Z</date>\n";
    out += "\t\t\t<key>Compilation</key><true/>\n";
    out += "\t\t\t<key>Persistent ID</key><string>0123456789ABCDEF</string>\n";
    out += "\t\t\t<key>Track Type</key><string>File</string>\n";
    out += "\t\t\t<key>Location</key><string>" + location + "</string>\n";
    out += "\t\t\t<key>File Folder Count</key><integer>5</integer>\n";
    out += "\t\t\t<key>Library Folder Count</key><integer>1</integer>\n\t\t</dict>\n";
}

// Creates an empty file at `path`, truncating any that already exists. The file's existence is all
// the import needs to see.
bool Touch(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    return file && std::fclose(file) == 0;
}

// Writes the library file and the present tracks' files; false when something cannot be written.
bool Generate(const std::string& folder, size_t tracks, size_t every)
{
    std::FILE* file = std::fopen((folder + "/iTunes Music Library.xml").c_str(), "wb");
    if (!file)
        return false;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple "
                      "Computer//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
                      "\t<key>Tracks</key>\n\t<dict>\n";
    bool written = true;
    // The loop stops at the first file that cannot be created or the first chunk that cannot be
    // written. The play list and the closing tags are still appended, but the final write is
    // skipped because `written` is already false.
    for (size_t id = 1; id <= tracks && written; ++id) {
        const TrackFile track = FileOfTrack(folder + "/files", id, every);
        AppendTrack(out, id, track.location);
        if (!track.onDisk.empty())
            written = Touch(track.onDisk);
        // The text is flushed in chunks of about 1 MiB so that a 100,000-track library never has
        // to be held in memory all at once.
        if (out.size() > (1u << 20)) {
            written = written && std::fwrite(out.data(), 1, out.size(), file) == out.size();
            out.clear();
        }
    }
    out += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>Name</key><string>Library</"
           "string>\n"
           "\t\t\t<key>Master</key><true/>\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
    // The library play list names every id from 1 to `tracks`, in order.
    for (size_t id = 1; id <= tracks; ++id)
        out += "\t\t\t\t<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>\n";
    out += "\t\t\t</array>\n\t\t</dict>\n\t</array>\n</dict>\n</plist>\n";
    written = written && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char** argv)
{
    // std::max keeps zero, negative and non-numeric arguments at 1; for example, "0" gives a
    // one-track library and an `every` of 1, which makes every file present.
    const size_t tracks = argc > 1 ? std::max(1L, std::atol(argv[1])) : 100000;
    const size_t every = argc > 2 ? std::max(1L, std::atol(argv[2])) : 10;
    std::string folder = (std::filesystem::temp_directory_path() / "mixora-itunes-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in `folder` in place with a unique name. The "files"
    // subfolder is where FileOfTrack places the tracks that are present.
    if (!::mkdtemp(folder.data()) || ::mkdir((folder + "/files").c_str(), 0755) != 0) {
        std::fprintf(stderr, "itunes_bench: cannot create a work folder\n");
        return 1;
    }
    const auto generated = Clock::now();
    const bool ok = Generate(folder, tracks, every);
    const double generateSeconds = SecondsSince(generated);
    const std::string library = folder + "/iTunes Music Library.xml";
    double best = 1e9;
    ITunesImportResult result;
    CountingSink sink;
    for (int run = 0; ok && run < 3; ++run) {
        // The sink is reset before each run so that its counts reflect one import. `result` keeps
        // the last run's figures, while `best` keeps the shortest of the three times.
        sink = CountingSink();
        const auto start = Clock::now();
        result = ImportITunesLibrary(library, sink);
        best = std::min(best, SecondsSince(start));
    }
    std::error_code size;
    // The size is read before the work folder is removed, and the error_code overload of file_size
    // keeps it from throwing.
    const double megabytes = static_cast<double>(std::filesystem::file_size(library, size)) / (1 << 20);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // A write failure is reported before an import failure, because no import runs when generation
    // failed.
    if (!ok || result.status != ITunesImportStatus::Imported) {
        std::fprintf(
            stderr, "itunes_bench: the generated library could not be %s\n", ok ? "imported" : "written");
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("library: %zu tracks, %.1f MiB, generated with its files in %.2f s\n", tracks, megabytes,
        generateSeconds);
    std::printf("import: %zu added, %zu not on this machine, %zu unsupported\n", result.added,
        result.notOnThisMachine, result.unsupported);
    std::printf("import time (best of 3): %.3f s, %.1f MiB/s, %.2f us per track (target under 10 s)\n", best,
        megabytes / best, best * 1e6 / static_cast<double>(tracks));
    std::printf(
        "peak resident memory of the process: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    // The exit status is 0 when the best import beat the 10 s target, 2 when it missed, and 1
    // (above) when generation or the import failed.
    return best < 10.0 ? 0 : 2;
}
