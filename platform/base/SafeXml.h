#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One element met by StreamXmlMemory: its depth (0 for the root), name and attributes, valid
// during the call only.
struct XmlElement {
    int depth = 0;
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string>> attributes; // name, value
};
// Reads XML held in memory element by element with the protections of ParseXmlMemory, keeping
// only the current element, so that memory does not grow with the document: for large files of
// many small elements. `visit` sees every start tag in document order. False when the text is
// not well-formed (the elements before the fault have been visited all the same).
[[nodiscard]] bool StreamXmlMemory(const char* data, size_t size, const std::function<void(const XmlElement&)>& visit);

// An attribute's value as UTF-8; `found` (when given) tells whether the attribute exists.
[[nodiscard]] std::string XmlAttribute(const xmlNode* node, const char* name, bool* found = nullptr);

} // namespace platform
