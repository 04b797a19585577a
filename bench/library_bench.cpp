// Library benchmark: saving and loading the song lists with 50000 rows, a search over them as
// typed key by key, and adding a folder of generated tagged MP3 files compared with reading the
// same tags with TagLib alone. Wall-clock milliseconds, best of five (the folder: best of three).
//
//   library_bench [FILES]     (default 10000 MP3 files; 0 leaves the folder out)
//
// Needs the lame command to make the MP3 that every generated file copies.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "library/CSongDatabase.h"
#include "library/CSongLists.h"
#include "library/LibraryOperations.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kRows = 50000;
constexpr double kSaveTargetMs = 300;
constexpr double kLoadTargetMs = 300;
constexpr double kSearchTargetMs = 30;
constexpr double kAddFolderTargetRatio = 1.5;

double BestMs(int runs, const std::function<void()>& work)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

void Report(const char* what, double value, double target, const char* unit)
{
    std::printf(
        "%-44s %9.2f %s   target %7.2f %s   ratio %.2f\n", what, value, unit, target, unit, value / target);
}

// A row as a real library has them: tags of every length, a tempo, a time and a long path.
SongRow BenchRow(size_t i)
{
    static const char* const kWords[] = {"Love", "Night", "Day", "Dance", "Fire", "Groove", "Dream", "Sun"};
    SongRow row;
    row.Text(kColumnTitle) = std::string(kWords[i % 8]) + " " + kWords[(i / 8) % 8] + " " + std::to_string(i);
    row.Text(kColumnArtist) = "Artist " + std::to_string(i % 997);
    row.Text(kColumnTempo) = TempoText(90.0f + static_cast<float>(i % 700) / 10.0f);
    row.Text(kColumnTime) = TimeText(static_cast<int32_t>(120 + i % 300));
    row.Text(kColumnGenre) = kWords[i % 5];
    row.Text(kColumnComment) = i % 3 ? "" : "Great for the end of the night";
    row.Text(kColumnAlbum) = "Album " + std::to_string(i % 4001);
    row.Text(kColumnTrack) = std::to_string(1 + i % 14);
    row.Text(kColumnYear) = std::to_string(1970 + i % 50);
    row.Text(kColumnFileName) = "/home/dj/Music/" + row.Text(kColumnArtist) + "/" + row.Text(kColumnAlbum)
        + "/" + row.Text(kColumnTitle) + ".mp3";
    return row;
}

void BenchLists(const std::string& folder)
{
    CSongLists lists(folder);
    CSongList& list = *lists.List(lists.DatabaseSlot());
    for (size_t i = 0; i < kRows; ++i)
        list.AppendRow(BenchRow(i));
    bool saved = true;
    Report("save 50000 rows (ms)", BestMs(5, [&] { saved = lists.SaveAll() && saved; }), kSaveTargetMs, "ms");
    // Each load into a fresh set, made and freed outside the time measured.
    size_t loadedRows = 0;
    double loadMs = 1e30;
    for (int run = 0; run < 5; ++run) {
        auto loaded = std::make_unique<CSongLists>(folder);
        loadMs = std::min(loadMs, BestMs(1, [&] { loaded->LoadAll(); }));
        loadedRows = loaded->List(0) ? loaded->List(0)->RowCount() : 0;
    }
    Report("load 50000 rows (ms)", loadMs, kLoadTargetMs, "ms");
    if (!saved || loadedRows != kRows)
        std::printf("  (the lists did not round-trip: %zu rows loaded)\n", loadedRows);

    // One search per keystroke of "night 7", each over all rows.
    const std::string typed = "night 7";
    double slowest = 0;
    for (size_t length = 1; length <= typed.size(); ++length)
        slowest = std::max(slowest, BestMs(5, [&] { list.Search(typed.substr(0, length)); }));
    Report("slowest keystroke search over 50000 (ms)", slowest, kSearchTargetMs, "ms");
    list.StopSearch();

    // A click on a column header: the title column in both directions.
    bool ascending = true;
    const double sortMs = BestMs(4, [&] {
        list.SortBy(kColumnTitle, ascending);
        ascending = !ascending;
    });
    std::printf("%-44s %9.2f ms\n", "sort 50000 rows by title (ms)", sortMs);
}

struct Mp3Folder {
    std::vector<std::string> paths;
};

// `count` copies of a short MP3, each with its own ID3v2 tag, in 100 sub-folders.
bool MakeMp3Folder(const std::string& folder, size_t count, Mp3Folder& made)
{
    const std::string raw = folder + "/tone.raw", plain = folder + "/plain.mp3";
    {
        std::string pcm;
        for (int i = 0; i < 44100; ++i) {
            const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 44100));
            pcm += static_cast<char>(sample & 0xff);
            pcm += static_cast<char>((sample >> 8) & 0xff);
        }
        std::FILE* f = std::fopen(raw.c_str(), "wb");
        if (!f)
            return false;
        std::fwrite(pcm.data(), 1, pcm.size(), f);
        std::fclose(f);
    }
    const std::string command = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m '" + raw
        + "' '" + plain + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const std::string sub = folder + "/music/" + std::to_string(i % 100);
        fs::create_directories(sub);
        const std::string path = sub + "/song " + std::to_string(i) + ".mp3";
        fs::copy_file(plain, path, fs::copy_options::overwrite_existing);
        TagLib::MPEG::File file(path.c_str());
        const SongRow row = BenchRow(i);
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        tag->setTitle(TagLib::String(row.Text(kColumnTitle), TagLib::String::UTF8));
        tag->setArtist(TagLib::String(row.Text(kColumnArtist), TagLib::String::UTF8));
        tag->setAlbum(TagLib::String(row.Text(kColumnAlbum), TagLib::String::UTF8));
        tag->setGenre(TagLib::String(row.Text(kColumnGenre), TagLib::String::UTF8));
        tag->setComment(TagLib::String(row.Text(kColumnComment), TagLib::String::UTF8));
        tag->setYear(static_cast<unsigned>(1970 + i % 50));
        tag->setTrack(static_cast<unsigned>(1 + i % 14));
        if (!file.save(TagLib::MPEG::File::ID3v2))
            return false;
        made.paths.push_back(path);
    }
    return true;
}

// What any program must do at least: open each file and read the seven tag fields.
size_t ReadTagsWithTagLib(const Mp3Folder& folder)
{
    size_t characters = 0;
    for (const std::string& path : folder.paths) {
        TagLib::MPEG::File file(path.c_str());
        if (const TagLib::Tag* tag = file.tag())
            characters += tag->title().size() + tag->artist().size() + tag->album().size()
                + tag->genre().size() + tag->comment().size() + (tag->year() ? 4 : 0)
                + (tag->track() ? 1 : 0);
    }
    return characters;
}

void BenchAddFolder(const std::string& folder, size_t files)
{
    Mp3Folder made;
    if (!MakeMp3Folder(folder, files, made)) {
        std::printf("adding a folder: the MP3 files could not be made (is lame installed?)\n");
        return;
    }
    CSongDatabase database;
    database.LoadFromMemory("");
    CLibraryOperations operations(&database);
    size_t added = 0;
    const double library = BestMs(3, [&] {
        CSongList list;
        added = operations.AddFolder(list, folder + "/music").added;
    });
    size_t characters = 0;
    const double taglib = BestMs(3, [&] { characters = ReadTagsWithTagLib(made); });
    std::printf(
        "add a folder of %zu tagged MP3s (ms)             %9.2f ms   (%zu added)\n", files, library, added);
    std::printf(
        "the same tags read by TagLib alone (ms)      %9.2f ms   (%zu characters)\n", taglib, characters);
    Report("adding / TagLib alone", library / taglib, kAddFolderTargetRatio, "x ");
}

} // namespace

int main(int argc, char** argv)
{
    const size_t files = argc > 1 ? static_cast<size_t>(std::max(0, std::atoi(argv[1]))) : 10000;
    std::string pattern = (fs::temp_directory_path() / "mixora-library-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "library_bench: cannot make a temporary folder\n");
        return 1;
    }
    BenchLists(pattern);
    if (files > 0)
        BenchAddFolder(pattern, files);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return 0;
}
