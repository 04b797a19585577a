// Feeds arbitrary bytes to the registry file reader, walks what it loaded and changes it;
// whatever the reader keeps must format to text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ipc/Registry.h"

namespace {

using platform::RegistryDocument;
using platform::RegistryResult;
using platform::RegistryValue;

// Visits at most a few entries per key, so that a wide file cannot make one input slow.
constexpr size_t kEntriesVisited = 16;

void Walk(const RegistryDocument& document, const std::string& key, size_t depth)
{
    std::string name;
    RegistryValue value;
    for (size_t i = 0;
         i < kEntriesVisited && document.ValueAt(key, i, name, value) == RegistryResult::Success; ++i) {
        const RegistryValue* found = document.FindValue(key, name);
        if (!found || *found != value)
            __builtin_trap(); // every enumerated value is found under its name
    }
    for (size_t i = 0; i < kEntriesVisited && document.SubkeyAt(key, i, name) == RegistryResult::Success;
         ++i) {
        const std::string child = key.empty() ? name : key + '\\' + name;
        if (!document.HasKey(child) || depth >= platform::kRegistryMaxKeyDepth)
            __builtin_trap(); // every enumerated key opens, and no key is deeper than allowed
        Walk(document, child, depth + 1);
    }
}

void CheckFormatReadsBack(const RegistryDocument& document)
{
    const std::string written = document.Format("fuzz");
    const RegistryDocument reread = RegistryDocument::Parse(written);
    if (reread.SkippedLines() != 0 || reread.Format("fuzz") != written)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RegistryDocument document
        = RegistryDocument::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    Walk(document, "", 0);
    CheckFormatReadsBack(document);

    std::string first;
    if (document.SubkeyAt("", 0, first) == RegistryResult::Success) {
        const RegistryResult set = document.SetValue(first, "added", RegistryValue::Dword(1));
        if (set != RegistryResult::Success && set != RegistryResult::QuotaExceeded)
            __builtin_trap();
        if (document.DeleteKey(first) != RegistryResult::Success || document.HasKey(first))
            __builtin_trap();
        CheckFormatReadsBack(document);
    }
    return 0;
}
