/*
 * Parses XML from files and memory with libxml2, with network access, external entity loading and
 * the parser's own error output switched off, and reads attributes from parsed nodes as
 * std::string. Every parse runs the one-time global set-up first. Files are read whole here and
 * held to kMaxXmlFileBytes before the parser sees them.
 */
#include "platform/SafeXml.h"

#include <fstream>
#include <mutex>
#include <sys/stat.h>

#include <libxml/parser.h>

namespace platform {
namespace {

// NONET stops network fetches, while NOERROR and NOWARNING keep libxml2 from reporting on its own.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// External entities and DTDs are never fetched, whatever a document declares.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr)
{
    return nullptr;
}

void SilentError(void*, const char*, ...)
{ }

void InitialiseOnce()
{
    static std::once_flag once;
    // The loader and the error function are process-wide libxml2 settings, and call_once makes
    // concurrent first parses set them exactly once.
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
        xmlSetGenericErrorFunc(nullptr, SilentError);
    });
}

} // namespace

XmlDocument ParseXmlFile(const std::string& path)
{
    // Read here rather than by the parser: every entity loader, the document's own included,
    // is refused.
    std::ifstream in(path, std::ios::binary);
    struct stat info { };
    if (!in || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
        || static_cast<unsigned long long>(info.st_size) > kMaxXmlFileBytes)
        return nullptr;
    std::string text(static_cast<size_t>(info.st_size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount trims the buffer when the file shrank between stat and read.
    text.resize(static_cast<size_t>(in.gcount()));
    return ParseXmlMemory(text.data(), text.size());
}

XmlDocument ParseXmlMemory(const char* data, size_t size)
{
    InitialiseOnce();
    if (size > kMaxXmlFileBytes)
        return nullptr;
    return XmlDocument(xmlReadMemory(data, static_cast<int>(size), "memory.xml", nullptr, kParseOptions));
}

std::string XmlAttribute(const xmlNode* node, const char* name, bool* found)
{
    // xmlGetProp returns a copy that must be released with xmlFree, so it is copied out first;
    // `found` tells a missing attribute from an empty one.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (found)
        *found = value != nullptr;
    if (!value)
        return {};
    std::string result(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

} // namespace platform
