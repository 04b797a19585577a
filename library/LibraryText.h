#pragma once

#include <string>
#include <string_view>

// Text helpers shared by the song lists and the library operations. Texts are UTF-8 throughout;
// genres handed to a DJ controller are UTF-16 (char16_t).

// The text with every letter in lower case, for searches and comparisons that ignore letter case.
// Bytes that are not valid UTF-8 are kept as they are.
[[nodiscard]] std::string LowerCaseUtf8(std::string_view text);
// The same, appended to `out` (cleared first): the search reuses one buffer for every row.
void LowerCaseUtf8Into(std::string_view text, std::string& out);

// A text that can stand in a list file: invalid UTF-8 sequences and characters that XML does not
// allow (NUL, U+FFFE, U+FFFF) become U+FFFD, so that one bad text never makes a file unreadable.
[[nodiscard]] std::string StorableText(std::string_view text);
// True when a file path is stored as it is: valid UTF-8 without the characters above or control
// characters other than tab and line breaks (the file would turn them into blanks), and no longer
// than any file system allows. Other paths are left out of the files (no file of that
// name could be found again from a changed name).
[[nodiscard]] bool IsStorablePath(std::string_view path);

// The bytes of an XML file with every invalid UTF-8 sequence and every character XML forbids
// replaced (U+FFFD; control characters other than tab and line breaks by blanks), so that one bad
// name written by another program does not make a whole file unreadable.
[[nodiscard]] std::string RepairedXmlText(std::string_view bytes);
// True when RepairedXmlText would change the bytes.
[[nodiscard]] bool NeedsRepair(std::string_view bytes);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
[[nodiscard]] std::u16string Utf16FromUtf8(std::string_view text);
