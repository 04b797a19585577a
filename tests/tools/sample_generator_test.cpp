// The default sample-pad sounds: regenerating them gives the committed files byte for byte, and
// the sampler loads each one whole, as the program does at start-up.
#include <cstdlib>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "engine/CSamplerPlayer.h"

namespace {

const std::string kSamples = std::string(MIXORA_SOURCE_DIR) + "/samples/";

TEST(SampleGenerator, RegeneratesTheCommittedSamplesAndTheSamplerLoadsThem)
{
    TempFolder folder;
    // The tool and folder paths are single-quoted for the shell so spaces in them survive; the
    // tool's output is discarded, and a nonzero result ends the test because there would be
    // nothing to compare.
    ASSERT_EQ(std::system((std::string("'" MIXORA_SAMPLEGEN_TOOL "' '") + folder.Path() + "' > /dev/null").c_str()), 0);
    struct Sound {
        const char* name;
        int frames;
    };
    for (const Sound& sound : {Sound{"Applause_V.wav", 4 * 44100}, Sound{"Explosion_V.wav", 3 * 44100}}) {
        SCOPED_TRACE(sound.name);
        const std::string made = ReadTextFile(folder / sound.name);
        // A 44-byte header plus 2 bytes per frame: the applause, 4 × 44100 = 176400 frames, must
        // be 352844 bytes.
        EXPECT_EQ(made.size(), 44u + 2u * static_cast<size_t>(sound.frames));
        EXPECT_TRUE(made == ReadTextFile(kSamples + sound.name))
            << "samples/ differs from the generator's output: run mixora-samplegen samples";
        CSamplerPlayer sampler;
        ASSERT_TRUE(sampler.Load(kSamples + sound.name));
        EXPECT_EQ(sampler.Length(), sound.frames);
    }
}

TEST(SampleGenerator, RefusesBadArgumentsAndAFolderItCannotWrite)
{
    // WEXITSTATUS takes the exit code out of the wait status that system returns: 2 when the
    // folder argument is missing, 1 when the folder cannot be written.
    EXPECT_EQ(WEXITSTATUS(std::system("'" MIXORA_SAMPLEGEN_TOOL "' 2> /dev/null")), 2);
    EXPECT_EQ(WEXITSTATUS(std::system("'" MIXORA_SAMPLEGEN_TOOL "' /nonexistent/folder 2> /dev/null")), 1);
}

} // namespace
