/*
 * Parses a language XML file into three fixed tables of wide strings: messages by text id, and
 * action labels and hints by action id. Load and LoadFromMemory both pass the parsed document to
 * LoadDocument. LoadDocument checks the root and hands each child to ApplyElement, which converts
 * each value with LanguageValue. Loading overlays the current tables, so an entry the file lacks
 * keeps its earlier text.
 */
#include "app/CLanguageTable.h"

#include <cstring>

#include "platform/base/SafeXml.h"
#include "platform/base/Utf8.h"

namespace {

const std::wstring kEmpty;

bool IsElement(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

template <size_t N>
const std::wstring& Entry(const std::array<std::wstring, N>& table, int32_t id)
{
    // A negative id, or one at N or above, reads the shared empty string, so the returned
    // reference always stays valid.
    return id >= 0 && static_cast<size_t>(id) < N ? table[static_cast<size_t>(id)] : kEmpty;
}

}  // namespace

std::string LanguageFilePath(const std::string& applicationFolder)
{
    return applicationFolder + "/languages/language.xml";
}

std::wstring LanguageValue(const std::string& utf8)
{
    std::string converted;
    converted.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Only the two-character sequence of a backslash and "n" is rewritten, and a trailing lone
        // backslash is kept. For example, "a\nb" becomes "a", CR, LF, "b".
        if (utf8[i] == '\\' && i + 1 < utf8.size() && utf8[i + 1] == 'n') {
            converted += "\r\n";
            ++i;
        } else {
            converted += utf8[i];
        }
    }
    return platform::WideFromUtf8(converted);
}

bool CLanguageTable::Load(const std::string& path)
{
    return LoadDocument(platform::ParseXmlFile(path).get());
}

bool CLanguageTable::LoadFromMemory(const std::string& xml)
{
    return LoadDocument(platform::ParseXmlMemory(xml.data(), xml.size()).get());
}

bool CLanguageTable::LoadDocument(xmlDoc* doc)
{
    if (!doc)
        return false;
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (!root || !IsElement(root, "languagestrings"))
        return false;
    for (const xmlNode* child = root->children; child; child = child->next)
        ApplyElement(child);
    return true;
}

// One "string", "label" or "hint" element; anything else, or a name not in its table, is skipped.
void CLanguageTable::ApplyElement(const xmlNode* element)
{
    const bool isString = IsElement(element, "string");
    const bool isLabel = IsElement(element, "label");
    if (!isString && !isLabel && !IsElement(element, "hint"))
        return;
    bool hasName = false;
    const std::string name = platform::XmlAttribute(element, "action", &hasName);
    if (!hasName)
        return;
    const int32_t id = isString ? text::TextIdFromName(name) : action::ActionIdFromName(name);
    // Ids of zero or below are skipped, so index 0 of a table is never written here.
    if (id <= 0)
        return;
    std::wstring value = LanguageValue(platform::XmlAttribute(element, "value"));
    if (isString) {
        texts_[static_cast<size_t>(id)] = std::move(value);
        return;
    }
    auto& table = isLabel ? labels_ : hints_;
    // A cfg entry also fills cfg2. The copy is made before the move, so both entries get the same
    // text.
    if (id == action::cfg)
        table[action::cfg2] = value;
    table[static_cast<size_t>(id)] = std::move(value);
}

const std::wstring& CLanguageTable::Text(int32_t textId) const
{
    return Entry(texts_, textId);
}

const std::wstring& CLanguageTable::Label(int32_t actionId) const
{
    return Entry(labels_, actionId);
}

const std::wstring& CLanguageTable::Hint(int32_t actionId) const
{
    return Entry(hints_, actionId);
}
