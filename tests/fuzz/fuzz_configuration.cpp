// Feeds arbitrary bytes to the settings reader, with device lists to match names against.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "app/CConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const DeviceLists devices{{"default", "hw:0"}, {"jack"}, {"midi in"}};
    ConfigSettings settings;
    ParseConfiguration(in, devices, settings);
    const std::string written = FormatConfiguration(settings, devices);
    std::istringstream again(written);
    ConfigSettings reread;
    ParseConfiguration(again, devices, reread);
    if (FormatConfiguration(reread, devices) != written)
        __builtin_trap();  // what is written must read back the same
    return 0;
}
