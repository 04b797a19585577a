#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <libxml/tree.h>

namespace platform {

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// Files larger than this are refused before parsing: no XML file of the application comes near it.
inline constexpr size_t kMaxXmlFileBytes = 64u << 20;

// The parser compares each attribute of an element with every one before it: an element with a
// huge number of attributes would take quadratic time. Attributes of an element past this many
// are left out before parsing; no XML file of the application comes near it.
inline constexpr size_t kMaxXmlAttributes = 256;

// Parses an XML file from disk without network access, without loading any external entity or
// DTD, within the parser's default depth and entity-expansion limits, and without printing
// parser errors. Null when the file is missing, too large or malformed.
[[nodiscard]] XmlDocument ParseXmlFile(const std::string& path);
// The same for XML held in memory.
[[nodiscard]] XmlDocument ParseXmlMemory(const char* data, size_t size);

// An attribute's value as UTF-8; `found` (when given) tells whether the attribute exists.
[[nodiscard]] std::string XmlAttribute(const xmlNode* node, const char* name, bool* found = nullptr);

} // namespace platform
