#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/SkinAttributes.h"

namespace skin {

// Every size read from a skin (control width and height, screen width and height) is bounded to
// this range before anything is made from it.
constexpr int kMinSkinSide = 1, kMaxSkinSide = 16384;

// One usable skin: an XML file with root `skin`, a `skinname`, and a bitmap beside it.
struct SkinEntry {
    std::string name; // `skinname`, UTF-8
    std::string path; // folder + "/" + file name
    // `screenwidth` and `screenheight` as read, at most kMaxSkinSide; -1 when absent or below
    // kMinSkinSide (no "below 10" substitution here: the chooser shows what the file says).
    int screenWidth = -1;
    int screenHeight = -1;
};

// The skins found in the skins folder. Runs on the user-interface thread.
class SkinList {
public:
    static constexpr size_t kMaxSkins = 100;
    // At most this many ".xml" names of one folder are considered (a bound on the scan's memory).
    static constexpr size_t kMaxCandidates = 10000;

    // Rebuilds the list from the ".xml" files (extension in any case) of `folder` that have a
    // ".bmp" beside them (see BitmapPathFor), root `skin` and `skinname`. Hidden files are
    // included, folders and other non-regular files excluded; the names are taken in byte order,
    // so the order is stable, and the first kMaxSkins usable ones are kept. Returns false (list
    // unchanged) when the folder cannot be read.
    bool Scan(const std::string& folder);
    [[nodiscard]] const std::vector<SkinEntry>& Entries() const;
    // One "%s (%dx%d)" line per entry: name, screen width, screen height.
    [[nodiscard]] std::vector<std::string> ChooserLines() const;
    // The index of the entry whose path equals `path` exactly (two skins whose paths differ only
    // in case are two skins on Linux); -1 when none does.
    [[nodiscard]] int IndexOfPath(const std::string& path) const;
    // The path of the first entry named "Mixora - White" (ignoring ASCII case) whose screen width is
    // exactly 900; "" when there is none.
    [[nodiscard]] std::string DefaultSkinPath() const;

private:
    std::vector<SkinEntry> entries_;
};

// The skin bitmap's path for a skin file's path: the final extension of the file name (after its
// last dot, in any case) replaced by ".bmp", or ".bmp" appended when the name has no dot. The scan
// and the loader both use this, so a listed skin always loads its own bitmap.
[[nodiscard]] std::string BitmapPathFor(const std::string& skinPath);

// One child element of a `window` element: its `action` value ("" when absent) and its
// attributes (the first AttributeList::kMaxAttributes, `action` among them).
struct SkinElement {
    std::string action;
    AttributeList attributes;
};

// A parsed skin file: what the loader applies, without applying it.
struct SkinDocument {
    // `screenwidth` and `screenheight`: 800 and 600 when absent or below 10, then at most kMaxSkinSide.
    int screenWidth = 800, screenHeight = 600;
    std::string name; // `skinname`, "" when absent
    // Every element child of every `window` child of the root, in document order. Text and
    // comment nodes carry no attributes and configure nothing, so they are left out.
    std::vector<SkinElement> elements;
};

// nullopt when the file cannot be parsed or its root is not `skin` (the caller then changes
// nothing). Files are read with the safe XML reader: size-bounded, no network, no external entities.
[[nodiscard]] std::optional<SkinDocument> ReadSkinFile(const std::string& path);
[[nodiscard]] std::optional<SkinDocument> ReadSkinText(std::string_view xml);

} // namespace skin
