// Mixora's start-up as far as the application shell goes today: language file, memory
// allowance, data folders, the sound devices and settings. The window and the engine join as
// they are built.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/AppFolders.h"
#include "app/CConfiguration.h"
#include "app/CLanguageTable.h"
#include "app/MemoryAllowance.h"
#include "engine/CAudioOutputs.h"
#include "platform/base/Utf8.h"

namespace {

void ShowMessage(const std::wstring& message)
{
    std::fprintf(stderr, "%s\n", platform::Utf8FromWide(message).c_str());
}

} // namespace

int main()
{
    const AppFolders folders = AppFoldersFromEnvironment();
    CLanguageTable language;
    const std::string languagePath = LanguageFilePath(folders.application);
    if (!language.Load(languagePath)) {
        std::fprintf(stderr, "Can not load language file '%s'\n", languagePath.c_str());
        return EXIT_FAILURE;
    }

    SystemMemoryServices memory;
    const MemoryAllowance allowance = DetermineMemoryAllowance(memory);

    const std::time_t startTime = std::time(nullptr);
    std::srand(static_cast<unsigned>(startTime));

    if (!CreateDataFolders(folders))
        ShowMessage(language.Text(text::txt_appdatafolderpermission));

    const AudioDeviceList audioDevices = EnumerateAudioDevices();
    if (audioDevices.OutputCount() == 0)
        ShowMessage(language.Text(text::txt_no_audio));
    DeviceLists devices;
    devices.directSound = audioDevices.OutputNames();
    devices.asio = audioDevices.ServerNames();

    ConfigSettings settings;
    ReadConfiguration(folders.data, devices, settings);

    std::printf("Mixora\n");
    std::printf("application folder: %s\n", folders.application.c_str());
    std::printf("data folder:        %s\n", folders.data.c_str());
    std::printf("memory allowance:   %u KB (%s)\n", allowance.allowanceKB, allowance.diagnostic.c_str());
    std::printf(
        "skin:               %s\n", settings.skinName.empty() ? "(default)" : settings.skinName.c_str());
    std::printf("output buffer:      %d frames, pitch range +/-%d.%02d %%\n", settings.bufferFrames,
        PitchRangeUnits(settings.pitchRange) / 100, PitchRangeUnits(settings.pitchRange) % 100);
    std::printf("sound devices:\n");
    for (int index = 0; index < audioDevices.Count(); ++index)
        std::printf("  %c %d: %s\n", index == settings.mainDevice ? '*' : ' ', index,
            audioDevices.Label(index).c_str());
    return EXIT_SUCCESS;
}
