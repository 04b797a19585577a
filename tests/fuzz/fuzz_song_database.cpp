// Feeds arbitrary bytes to the song database reader, then saves and reloads what it kept:
// once a file has been through a save and a load, saving it again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

#include "library/CSongDatabase.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/dev/shm/mixora-fuzz-" + std::to_string(::getpid()) + "-db.vyx";
    CSongDatabase db;
    db.LoadFromMemory(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!db.Save(path))
        __builtin_trap(); // an existing database is always written to a writable place
    if (!db.Load(path) || !db.Save(path))
        __builtin_trap(); // what is written must read back
    const std::string once = ReadAll(path);
    if (!db.Load(path) || !db.Save(path) || ReadAll(path) != once)
        __builtin_trap();
    ::unlink(path.c_str());
    return 0;
}
