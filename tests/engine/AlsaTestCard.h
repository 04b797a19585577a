#pragma once

// A sound card a test can unplug, plug back and make hang: the ALSA plug-in built from
// alsa_test_card.c, described here as configuration text for a test's own ALSA configuration.
//
//   AlsaTestCard card(folder, "mixora_usb", "USB Audio CODEC");
//   WriteTextFile(conf, AlsaTestCard::Type() + card.Pcm());
//   card.Unplug(); ... card.Plug();

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef MIXORA_TEST_CARD_PLUGIN
#error "the test program needs MIXORA_TEST_CARD_PLUGIN, the path of the test card's module"
#endif

class AlsaTestCard {
public:
    // A card named `pcm` whose files live in `folder`; plugged from the start.
    AlsaTestCard(const std::string& folder, std::string pcm, std::string description)
        : pcm_(std::move(pcm))
        , description_(std::move(description))
        , present_(folder + "/" + pcm_ + ".present")
        , stuck_(folder + "/" + pcm_ + ".stuck")
        , output_(folder + "/" + pcm_ + ".raw")
    {
        Plug();
    }

    // The line that makes the card's type known; once per configuration.
    static std::string Type()
    {
        return "pcm_type.mixora_test_card { lib \"" MIXORA_TEST_CARD_PLUGIN "\" }\n";
    }

    // The card's PCM, listed with its description.
    [[nodiscard]] std::string Pcm() const
    {
        return "pcm." + pcm_ + " {\n    type mixora_test_card\n    present \"" + present_ + "\"\n    stuck \""
            + stuck_ + "\"\n    output \"" + output_ + "\"\n    hint { show on; description \"" + description_
            + "\" }\n}\n";
    }

    void Plug() const { std::ofstream(present_).put('1'); }
    void Unplug() const { std::remove(present_.c_str()); }
    // While hung, a write to the card does not return.
    void Hang() const { std::ofstream(stuck_).put('1'); }
    void Release() const { std::remove(stuck_.c_str()); }

    [[nodiscard]] const std::string& Name() const { return pcm_; }
    // Bytes the card has played since the test began (16-bit frames, as written).
    [[nodiscard]] long long BytesPlayed() const
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(output_, error);
        return error ? 0 : static_cast<long long>(size);
    }

private:
    std::string pcm_;
    std::string description_;
    std::string present_;
    std::string stuck_;
    std::string output_;
};
