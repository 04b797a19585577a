// Feeds arbitrary bytes to the language file loader as an XML document.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/CLanguageTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto table = std::make_unique<CLanguageTable>();
    (void)table->LoadFromMemory(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
