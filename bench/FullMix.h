#pragma once

// The whole mix the benchmarks play: test tracks made with ffmpeg, decks loaded ahead, and two
// mixer channels with three effects each (flanger, reverb, phaser), equaliser and cut-off filter
// on the mixer at full volume with the crossfader in the middle, and the master limiter.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "effects/BuiltInEffects.h"
#include "engine/CMixer.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"

namespace bench {

// Stereo noise-and-tone tracks of `seconds` in `folder`: a.wav and b.wav, and with `mp3` also
// c.mp3. False when ffmpeg failed.
inline bool MakeMixTracks(const std::filesystem::path& folder, int seconds, bool mp3 = false)
{
    const std::string d = std::to_string(seconds);
    std::string make = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.4*sin(2*PI*110*t)+0.1*random(0)|"
                       "0.4*sin(2*PI*220*t):s=44100:d="
        + d + "\" '" + (folder / "a.wav").string()
        + "' && ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*330*t)+0.1*random(0):s=44100:d=" + d
        + "\" -ac 2 '" + (folder / "b.wav").string() + "'";
    if (mp3)
        make += " && ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*550*t)+0.1*random(0):s=44100:d="
            + d + "\" -ac 2 -b:a 192k '" + (folder / "c.mp3").string() + "'";
    return std::system(make.c_str()) == 0;
}

// A deck with `path` loaded whole and playing; its paging is served here, not by a thread.
inline std::unique_ptr<CSoundSource> LoadedDeck(int index, const std::string& path)
{
    CSoundSource::Environment environment;
    environment.allowanceKB = 4u << 20;
    environment.startPagingThread = false;
    auto deck = std::make_unique<CSoundSource>(index, environment);
    deck->RequestLoad(path, false);
    deck->PagingRun();
    deck->JoinAnalysis();
    std::vector<float> quiet(2 * 256);
    deck->Render(quiet.data(), 256);
    deck->SetPlaying(1);
    return deck;
}

// Decks A and B playing a.wav and b.wav of `folder` (see MakeMixTracks), deck B 5 % faster with
// key lock.
struct PlayingDecks {
    std::unique_ptr<CSoundSource> decks[2];

    explicit PlayingDecks(const std::filesystem::path& folder)
        : decks{LoadedDeck(0, (folder / "a.wav").string()), LoadedDeck(1, (folder / "b.wav").string())}
    {
        decks[1]->SetPitch(500);
        decks[1]->SetKeyLock(true);
    }
};

// The two decks' channels on `mixer` (which must have no inputs yet).
struct MixChannels {
    std::unique_ptr<CVIMMixerChannel> channels[2];
    std::unique_ptr<CEffectDynamics> limiter = effects::CreateMasterLimiter();

    MixChannels(CMixer& mixer, CAudioSignalSource* deckA, CAudioSignalSource* deckB)
    {
        CAudioSignalSource* decks[2] = {deckA, deckB};
        for (int d = 0; d < 2; ++d) {
            channels[d] = std::make_unique<CVIMMixerChannel>(d + 1, false);
            channels[d]->SetSource(decks[d]);
            for (const int position : {5, 9, 11}) // flanger, reverb, phaser
                channels[d]->SetEffectOn(position, true);
            channels[d]->SetEq(1, 3.0);
            channels[d]->SetEq(3, -3.0);
            channels[d]->SetCutoffKnob(d == 0 ? -20 : 10);
            mixer.AddInput(channels[d].get());
            mixer.SetVolume(d, 127);
        }
        mixer.SetSide(1, 0);
        mixer.SetSide(0, 1);
        mixer.SetCrossfader(64);
        limiter->Enable();
    }
};

} // namespace bench
