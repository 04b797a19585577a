#pragma once

#include <array>
#include <string>

#include "app/TextTable.h"
#include "control/ActionTable.h"

// Every user-visible text: the messages of the text table and the label and hint (tooltip) of
// every action, all read from the language file. Anything the file does not give is empty.
class CLanguageTable {
public:
    // Reads a language file (root "languagestrings" with "string", "label" and "hint" elements)
    // on top of the current texts. False when the file is missing, unparsable or has another
    // root; the tables are then unchanged.
    [[nodiscard]] bool Load(const std::string& path);
    // The same for a file already in memory.
    [[nodiscard]] bool LoadFromMemory(const std::string& xml);

    // The text of a text id; empty for an id without text or out of range.
    [[nodiscard]] const std::wstring& Text(int32_t textId) const;
    [[nodiscard]] const std::wstring& Label(int32_t actionId) const;
    [[nodiscard]] const std::wstring& Hint(int32_t actionId) const;

private:
    bool LoadDocument(struct _xmlDoc* doc);
    void ApplyElement(const struct _xmlNode* element);

    std::array<std::wstring, text::kTextCount> texts_;
    std::array<std::wstring, action::kActionCount> labels_;
    std::array<std::wstring, action::kActionCount> hints_;
};

// The path of the language file under the application folder.
[[nodiscard]] std::string LanguageFilePath(const std::string& applicationFolder);

// A value as stored: each backslash followed by "n" becomes a carriage return and line feed.
[[nodiscard]] std::wstring LanguageValue(const std::string& utf8);
