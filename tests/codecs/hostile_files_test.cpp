// Hostile and damaged files through every path a DJ's file takes: the reader, the library's
// analysis and a deck load. None may take the process down, block it, or make it allocate for
// more than the file holds.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "analysis/Overview.h"
#include "codecs/CAudioFileReader.h"
#include "codecs/HostileFiles.h"
#include "engine/DeckFixtures.h"

// Every hostile file goes through a reader with its usual codecs. One marked for refusal must be
// refused in the expected words. One that opens must report no more than maxFrames, and reads at
// its start, 2 s in and its last block must not fail.
TEST(HostileFiles, TheReaderRefusesThemOrKeepsToWhatTheyHold)
{
    TempFolder folder;
    for (const hostile::File& file : hostile::Write(folder)) {
        CAudioFileReader reader;
        SoundFormat format{44100, 2, 32, 32, 0, 0};
        const int opened = reader.Open(file.path, format, 0, 88200);
        if (file.maxFrames < 0) {
            EXPECT_EQ(opened, 0) << file.name;
            EXPECT_NE(reader.Refusal().find(file.refusal), std::string::npos) << file.name << ": " << reader.Refusal();
            continue;
        }
        // A file allowed to open may still be refused; there is then nothing to read.
        if (!opened)
            continue;
        EXPECT_LE(format.length, file.maxFrames) << file.name;
        std::vector<int16_t> block(2 * 88200);
        // For files shorter than 88200 frames, max with 0 keeps the last start at 0 rather than
        // negative.
        for (const int start : {0, 88200, std::max(format.length - 88200, 0)})
            EXPECT_GE(reader.ReadPcm16(block.data(), 88200, start), 0) << file.name;
    }
}

TEST(HostileFiles, TheAnalysisLeavesThemOrAnalysesWhatTheyHold)
{
    TempFolder folder;
    CLibraryAnalyser analyser(nullptr, "");
    for (const hostile::File& file : hostile::Write(folder)) {
        const CLibraryAnalyser::Result result = analyser.Analyse(file.path);
        if (file.maxFrames < 0) {
            EXPECT_FALSE(result.analysed) << file.name;
        } else if (result.analysed) {
            // Seconds are bounded by whole seconds at 44100 Hz plus one. For example, 100000
            // frames allows at most 3.
            EXPECT_LE(result.seconds, file.maxFrames / 44100 + 1) << file.name;
        }
    }
}

TEST(HostileFiles, ADeckRefusesThemOrLoadsWhatTheyHold)
{
    TempFolder folder;
    for (const hostile::File& file : hostile::Write(folder)) {
        CSoundSource deck(0, TestDeckEnvironment());
        LoadNow(deck, file.path);
        if (file.maxFrames < 0) {
            EXPECT_FALSE(deck.IsLoaded()) << file.name;
            EXPECT_EQ(deck.LoadState(), CSoundSource::kFileNotLoaded) << file.name;
        } else if (deck.IsLoaded()) {
            EXPECT_LE(deck.TotalFrames(), file.maxFrames) << file.name;
            // The block count is held to the same whole-seconds-plus-one bound as the analysis.
            EXPECT_LE(deck.BlockCount(), file.maxFrames / 44100 + 1) << file.name;
        }
    }
}
