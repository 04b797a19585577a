// mixora-analyze: runs the library's analysis of sound files (tempo, overview, automatic start
// and end points) and prints one tab-separated line per file.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/Overview.h"
#include "codecs/CAudioFileReader.h"
#include "library/CSongDatabase.h"
#include "tools/TabFields.h"

namespace {

// Goes to standard output for --help and to standard error after bad arguments.
void Usage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: mixora-analyze [--db FILE] [--overview FILE] SOUNDFILE...\n"
                 "Analyses each SOUNDFILE as the library does and prints, tab-separated: the file name as\n"
                 "given, the tempo (two decimals), the overview length in values, the automatic start and\n"
                 "end points in frames, and the seconds the analysis took. In the file name a backslash,\n"
                 "tab, newline and carriage return are written \\\\, \\t, \\n and \\r.\n"
                 "  --db FILE        read this song database first, store tempos and lengths in it (the cue\n"
                 "                   points it holds stay) and save it\n"
                 "  --overview FILE  write the overview of the (single) SOUNDFILE as raw little-endian floats\n"
                 "Files longer than 20 minutes, or that are refused (no codec reads them, or they are no\n"
                 "regular file or a hostile one), are reported on standard error with the reason; the exit\n"
                 "status is then 1.\n");
}

struct Options {
    std::string database;
    std::string overview;
    std::vector<std::string> files;
};

// "--db" or "--overview" as the last word has no value, falls to the '-' branch and fails. After
// "--" every word is a file, even one starting with '-'. A lone "-" is refused.
bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--db" || arg == "--overview") && i + 1 < argc)
            (arg == "--db" ? options.database : options.overview) = argv[++i];
        else if (arg == "--")
            options.files.insert(options.files.end(), argv + i + 1, argv + argc), i = argc;
        else if (!arg.empty() && arg[0] == '-')
            return false;
        else
            options.files.push_back(arg);
    }
    // At least one file is needed, and --overview allows only one file, since the overview is
    // written to a single file.
    return !options.files.empty() && (options.overview.empty() || options.files.size() == 1);
}

// Why a file was not analysed: the reader's refusal, when it refuses the file (a file the
// reader's helper refused is not decoded again), else its length.
std::string WhyNotAnalysed(const std::string& file)
{
    // The file is opened again only to learn why it failed. If Open refuses it, the reader's
    // refusal is the reason; if Open accepts it, the analyser must have rejected its length.
    CAudioFileReader reader;
    SoundFormat format{44100, 2, 32, 32, 0, 0};
    if (!reader.Open(file, format, 0, 44100))
        return reader.Refusal();
    return "it is empty or over 20 minutes long";
}

}  // namespace

int main(int argc, char** argv)
{
    // --help counts only as the sole argument; elsewhere it is an unknown option, which prints the
    // usage on standard error and exits with 64.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        Usage(stdout);
        return 0;
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage(stderr);
        return 64;
    }
    CSongDatabase database;
    if (!options.database.empty())
        database.Load(options.database);
    // A null database means the analyser stores nothing.
    CLibraryAnalyser analyser(options.database.empty() ? nullptr : &database, "");
    int status = 0;
    for (const std::string& file : options.files) {
        const auto start = std::chrono::steady_clock::now();
        const CLibraryAnalyser::Result result = analyser.Analyse(file);
        // Only Analyse is timed; the second open in WhyNotAnalysed is not counted.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.analysed) {
            std::fprintf(stderr, "mixora-analyze: cannot analyse '%s': %s\n", TabField(file).c_str(),
                         WhyNotAnalysed(file).c_str());
            // The remaining files are still analysed; the exit status is 1 at the end.
            status = 1;
            continue;
        }
        // TabField escapes the name, so each file stays one line of tab-separated fields.
        std::printf("%s\t%.2f\t%zu\t%lld\t%lld\t%.3f\n", TabField(file).c_str(), result.tempo,
                    result.overview.size(), static_cast<long long>(result.autoStart),
                    static_cast<long long>(result.autoEnd), seconds);
        // Flushed per file, so a reader sees each line as soon as its file is done.
        std::fflush(stdout);
        if (!options.overview.empty()) {
            // ParseOptions allows --overview only with one file, so this runs at most once.
            const std::string error =
                analysis::WriteCache(options.overview, result.overview.data(), result.overview.size());
            if (!error.empty()) {
                std::fprintf(stderr, "mixora-analyze: %s\n", error.c_str());
                status = 1;
            }
        }
    }
    // Saved even when some files failed, and only when --db was given.
    if (!options.database.empty() && !database.Save(options.database)) {
        std::fprintf(stderr, "mixora-analyze: cannot save the song database '%s'\n", options.database.c_str());
        status = 1;
    }
    return status;
}
