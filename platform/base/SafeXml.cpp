#include "platform/base/SafeXml.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include "platform/base/DataFile.h"

namespace platform {
namespace {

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
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
        xmlSetGenericErrorFunc(nullptr, SilentError);
    });
}

// A span of the text left out before parsing.
struct Cut {
    size_t from;
    size_t to;
};

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One past the first `end` at or after `from`; npos when there is none.
size_t SkipPast(std::string_view text, size_t from, std::string_view end)
{
    const size_t found = text.find(end, from);
    return found == std::string_view::npos ? found : found + end.size();
}

// Walks the attributes of a start tag from `at` (just past its name) and adds the ones past the
// first kMaxXmlAttributes, each with the blanks before it, to `cuts`. Returns where the walk
// stopped: the tag's end, something malformed (left to the parser to judge), or npos.
size_t ScanAttributes(std::string_view text, size_t at, std::vector<Cut>& cuts)
{
    size_t count = 0;
    for (;;) {
        const size_t start = at;
        while (at < text.size() && IsXmlSpace(text[at]))
            ++at;
        if (at >= text.size() || text[at] == '>' || text[at] == '/' || text[at] == '<')
            return at;
        const size_t equals = text.find('=', at);
        if (equals == std::string_view::npos)
            return equals;
        size_t quote = equals + 1;
        while (quote < text.size() && IsXmlSpace(text[quote]))
            ++quote;
        if (quote >= text.size() || (text[quote] != '"' && text[quote] != '\''))
            return quote;
        const size_t close = text.find(text[quote], quote + 1);
        if (close == std::string_view::npos)
            return close;
        at = close + 1;
        if (++count <= kMaxXmlAttributes)
            continue;
        if (!cuts.empty() && cuts.back().to == start)
            cuts.back().to = at;
        else
            cuts.push_back({start, at});
    }
}

// The attributes to leave out of every element that has more than kMaxXmlAttributes, found in
// one pass over the text; comments, character data, processing instructions, declarations and
// end tags are stepped over.
std::vector<Cut> FindExcessAttributes(std::string_view text)
{
    std::vector<Cut> cuts;
    size_t at = 0;
    while (at < text.size() && (at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--"))
            at = SkipPast(text, at + 4, "-->");
        else if (rest.starts_with("<![CDATA["))
            at = SkipPast(text, at + 9, "]]>");
        else if (rest.starts_with("<?"))
            at = SkipPast(text, at + 2, "?>");
        else if (rest.starts_with("<!") || rest.starts_with("</"))
            at = SkipPast(text, at + 2, ">");
        else {
            size_t name = at + 1;
            while (name < text.size() && !IsXmlSpace(text[name]) && text[name] != '>' && text[name] != '/'
                && text[name] != '<')
                ++name;
            at = ScanAttributes(text, name, cuts);
        }
    }
    return cuts;
}

XmlDocument ParseBounded(const char* data, size_t size)
{
    return XmlDocument(xmlReadMemory(data, static_cast<int>(size), "memory.xml", nullptr, kParseOptions));
}

// The text without the attributes past kMaxXmlAttributes of any element (empty when it keeps
// them all: then the text itself is used).
std::string WithoutExcessAttributes(const char* data, size_t size)
{
    const std::vector<Cut> cuts = FindExcessAttributes({data, size});
    std::string kept;
    if (cuts.empty())
        return kept;
    kept.reserve(size);
    size_t from = 0;
    for (const Cut& cut : cuts) {
        kept.append(data + from, cut.from - from);
        from = cut.to;
    }
    kept.append(data + from, size - from);
    return kept;
}

struct ReaderFree {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

void IgnoreStructuredError(void*, xmlErrorPtr) { }

const char* Text(const xmlChar* text)
{
    return text ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

XmlDocument ParseXmlFile(const std::string& path)
{
    // Read here rather than by the parser: every entity loader, the document's own included,
    // is refused.
    const DataFile file = ReadDataFile(path, kMaxXmlFileBytes);
    if (file.status != DataFileStatus::Read)
        return nullptr;
    return ParseXmlMemory(file.bytes.data(), file.bytes.size());
}

XmlDocument ParseXmlMemory(const char* data, size_t size)
{
    InitialiseOnce();
    if (size > kMaxXmlFileBytes)
        return nullptr;
    const std::string kept = WithoutExcessAttributes(data, size);
    return kept.empty() ? ParseBounded(data, size) : ParseBounded(kept.data(), kept.size());
}

bool StreamXmlMemory(const char* data, size_t size, const std::function<void(const XmlElement&)>& visit)
{
    InitialiseOnce();
    if (size > kMaxXmlFileBytes)
        return false;
    const std::string kept = WithoutExcessAttributes(data, size);
    const char* text = kept.empty() ? data : kept.data();
    const size_t length = kept.empty() ? size : kept.size();
    const std::unique_ptr<xmlTextReader, ReaderFree> reader(
        xmlReaderForMemory(text, static_cast<int>(length), "memory.xml", nullptr, kParseOptions));
    if (!reader)
        return false;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), IgnoreStructuredError, nullptr);
    XmlElement element;
    int status = 0;
    while ((status = xmlTextReaderRead(reader.get())) == 1) {
        if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT)
            continue;
        element.depth = xmlTextReaderDepth(reader.get());
        const std::string name = Text(xmlTextReaderConstName(reader.get()));
        element.name = name;
        element.attributes.clear();
        std::vector<std::string> names;
        names.reserve(static_cast<size_t>(std::max(0, xmlTextReaderAttributeCount(reader.get()))));
        while (xmlTextReaderMoveToNextAttribute(reader.get()) == 1) {
            names.emplace_back(Text(xmlTextReaderConstName(reader.get())));
            element.attributes.emplace_back(std::string_view{}, Text(xmlTextReaderConstValue(reader.get())));
        }
        for (size_t i = 0; i < names.size(); ++i)
            element.attributes[i].first = names[i];
        xmlTextReaderMoveToElement(reader.get());
        visit(element);
    }
    return status == 0;
}

std::string XmlAttribute(const xmlNode* node, const char* name, bool* found)
{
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
