/*
 * Reads skin XML files through libxml2 in two ways: ReadDocument takes the full document (screen
 * size, name and every element under each `window`), while ReadEntry takes only the name and
 * screen size for the skin chooser. SkinList::Scan lists a folder's .xml files and keeps those
 * that have a bitmap beside them (named by BitmapPathFor) and a named `skin` root. The other
 * SkinList calls then read the kept entries. Screen sizes are bounded one way for listing and
 * another for loading.
 */
#include "skin/SkinFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <libxml/tree.h>

#include "platform/base/AsciiText.h"
#include "platform/base/SafeXml.h"

namespace skin {
namespace {

constexpr int kDefaultScreenWidth = 800, kDefaultScreenHeight = 600;
// A screen size below this in a skin file means the default size.
constexpr int kSmallestScreenSide = 10;

// Only element nodes match, so text and comment nodes between elements are passed over.
bool NameIs(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE
        && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The root element when it is `skin`, else null.
const xmlNode* SkinRoot(const platform::XmlDocument& document)
{
    if (!document)
        return nullptr;
    const xmlNode* root = xmlDocGetRootElement(document.get());
    return root && NameIs(root, "skin") ? root : nullptr;
}

// An integer attribute as AttributeList::Integer reads it: -1 when absent.
int IntegerAttribute(const xmlNode* node, const char* name)
{
    // The found flag tells an absent attribute from an empty value, which ParseInteger would read
    // as 0.
    bool found = false;
    const std::string value = platform::XmlAttribute(node, name, &found);
    return found ? ParseInteger(value) : -1;
}

// A screen size for the skin chooser: as read, -1 when absent or below kMinSkinSide, at most kMaxSkinSide.
int ListedScreenSide(int value)
{
    return value < kMinSkinSide ? -1 : std::min(value, kMaxSkinSide);
}

// A screen size for loading: the default when below 10 (absent included), at most kMaxSkinSide.
int LoadedScreenSide(int value, int fallback)
{
    // For example an absent screenwidth (-1), or one of 5, loads as 800.
    return value < kSmallestScreenSide ? fallback : std::min(value, kMaxSkinSide);
}

std::string AttributeValue(const xmlAttr* attribute)
{
    // With the in-line flag, entity references are substituted into the text; the copy is taken
    // before the buffer is released with xmlFree.
    xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

SkinElement ReadElement(const xmlNode* node)
{
    SkinElement element;
    element.action = platform::XmlAttribute(node, "action");
    // The `action` attribute is copied as well, and reading stops at the attribute limit.
    for (const xmlAttr* attribute = node->properties;
         attribute && element.attributes.Size() < AttributeList::kMaxAttributes; attribute = attribute->next)
        element.attributes.Add(reinterpret_cast<const char*>(attribute->name), AttributeValue(attribute));
    return element;
}

std::optional<SkinDocument> ReadDocument(const platform::XmlDocument& xml)
{
    const xmlNode* root = SkinRoot(xml);
    if (!root)
        return std::nullopt;
    SkinDocument document;
    document.screenWidth = LoadedScreenSide(IntegerAttribute(root, "screenwidth"), kDefaultScreenWidth);
    document.screenHeight = LoadedScreenSide(IntegerAttribute(root, "screenheight"), kDefaultScreenHeight);
    document.name = platform::XmlAttribute(root, "skinname");
    // Elements of all `window` children join in document order; deeper nesting and other root
    // children are not read.
    for (const xmlNode* window = root->children; window; window = window->next) {
        if (!NameIs(window, "window"))
            continue;
        for (const xmlNode* node = window->children; node; node = node->next)
            if (node->type == XML_ELEMENT_NODE)
                document.elements.push_back(ReadElement(node));
    }
    return document;
}

// The list entry for a skin file, or nullopt when it is no usable skin.
std::optional<SkinEntry> ReadEntry(const std::string& path)
{
    const platform::XmlDocument xml = platform::ParseXmlFile(path);
    const xmlNode* root = SkinRoot(xml);
    if (!root)
        return std::nullopt;
    bool named = false;
    SkinEntry entry;
    // A root without `skinname` is not listed, but one with an empty name still is.
    entry.name = platform::XmlAttribute(root, "skinname", &named);
    if (!named)
        return std::nullopt;
    entry.path = path;
    entry.screenWidth = ListedScreenSide(IntegerAttribute(root, "screenwidth"));
    entry.screenHeight = ListedScreenSide(IntegerAttribute(root, "screenheight"));
    return entry;
}

bool HasXmlExtension(const std::string& name)
{
    // The match ignores case: "A.XML" matches, "a.xm" does not.
    return name.size() >= 4 && platform::AsciiLower(std::string_view(name).substr(name.size() - 4)) == ".xml";
}

// The names of the regular files (links followed) of `folder` whose extension is ".xml" in any
// case, in byte order; nullopt when the folder cannot be read.
std::optional<std::vector<std::string>> SkinFileNames(const std::string& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    if (error)
        return std::nullopt;
    std::vector<std::string> names;
    // The candidate limit counts only the names kept, not every directory entry.
    for (; entry != std::filesystem::directory_iterator() && names.size() < SkinList::kMaxCandidates;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        std::error_code typeError;
        // A file whose type cannot be read gives false and is skipped.
        if (HasXmlExtension(name) && entry->is_regular_file(typeError))
            names.push_back(std::move(name));
    }
    // Byte order puts upper-case names before lower-case ones, so "Z.xml" comes before "a.xml".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

bool SkinList::Scan(const std::string& folder)
{
    std::string base = folder;
    // One trailing slash is dropped, but a lone "/" is kept, so "skins/" builds "skins/a.xml".
    if (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const auto names = SkinFileNames(base);
    if (!names)
        return false;
    // The old list is cleared only once the folder could be read, so a failed scan keeps it.
    entries_.clear();
    for (const std::string& name : *names) {
        if (entries_.size() >= kMaxSkins)
            break;
        std::string path = base;
        path.append("/").append(name);
        std::error_code error;
        // A skin whose bitmap is missing is skipped without being parsed.
        if (!std::filesystem::is_regular_file(BitmapPathFor(path), error))
            continue;
        if (auto entry = ReadEntry(path))
            entries_.push_back(std::move(*entry));
    }
    return true;
}

const std::vector<SkinEntry>& SkinList::Entries() const
{
    return entries_;
}

std::vector<std::string> SkinList::ChooserLines() const
{
    std::vector<std::string> lines;
    lines.reserve(entries_.size());
    for (const SkinEntry& entry : entries_)
        lines.push_back(entry.name + " (" + std::to_string(entry.screenWidth) + "x"
            + std::to_string(entry.screenHeight) + ")");
    return lines;
}

int SkinList::IndexOfPath(const std::string& path) const
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].path == path)
            return static_cast<int>(i);
    return -1;
}

std::string SkinList::DefaultSkinPath() const
{
    for (const SkinEntry& entry : entries_)
        if (platform::AsciiLower(entry.name) == "mixora - white" && entry.screenWidth == 900)
            return entry.path;
    return {};
}

std::string BitmapPathFor(const std::string& skinPath)
{
    // For example "skins/x.xml" gives "skins/x.bmp", "skins/a.b/skin" gives "skins/a.b/skin.bmp"
    // and "skins/.hidden" gives "skins/.hidden.bmp".
    const size_t slash = skinPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = skinPath.rfind('.');
    // A dot that begins the name marks a hidden file, not an extension.
    if (dot == std::string::npos || dot <= nameStart)
        return skinPath + ".bmp";
    return skinPath.substr(0, dot) + ".bmp";
}

std::optional<SkinDocument> ReadSkinFile(const std::string& path)
{
    // A null document, or one whose root is not `skin`, gives nullopt.
    return ReadDocument(platform::ParseXmlFile(path));
}

std::optional<SkinDocument> ReadSkinText(std::string_view xml)
{
    return ReadDocument(platform::ParseXmlMemory(xml.data(), xml.size()));
}

} // namespace skin
