/*
 * Parses a line-based skin description into a Layout. Each non-blank line starts with a kind word,
 * then a name for some kinds, then a fixed count of whole numbers, then any mix of quoted labels
 * and name=value options. ParseLayout cuts the text into lines, and ParseLine splits each one with
 * SplitWords and checks it against NumberCount and KindTakesAction. The "skin" line sets the
 * layout's name and size instead of being kept, and the first bad line stops parsing with its
 * number in the error.
 */
#include "tools/skingen/Layout.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

namespace skingen {

namespace {

// How many numbers each kind takes after its action name (or after the kind word).
int NumberCount(const std::string& kind)
{
    // A lookup that finds nothing returns -1, which marks an unknown kind; for example, "skin NAME
    // 800 600" needs two numbers after its name.
    static const std::map<std::string, int> counts = {
        {"skin", 2},
        {"panel", 4},
        {"caption", 4},
        {"box", 4},
        {"hline", 3},
        {"vline", 3},
        {"button", 4},
        {"fader", 4},
        {"knob", 3},
        {"text", 4},
        {"meter", 4},
        {"wave", 4},
        {"drop", 4},
        {"entry", 4},
        {"tab", 4},
        {"playlist", 4},
        {"browser", 4},
        {"template", 2},
    };
    auto found = counts.find(kind);
    return found == counts.end() ? -1 : found->second;
}

// Splits one line into words; a word in double quotes may hold blanks. A # outside quotes
// starts a comment.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::vector<bool>& quoted)
{
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            // Quoted text runs to the next double quote, and a # inside it is kept; a missing
            // closing quote fails the whole line.
            std::size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos)
                return false;
            words.emplace_back(line.substr(i + 1, end - i - 1));
            quoted.push_back(true);
            i = end + 1;
        } else {
            std::size_t end = i;
            // An unquoted word ends only at a blank, so a '"' or '#' in its middle stays part of
            // the word.
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
                ++end;
            words.emplace_back(line.substr(i, end - i));
            quoted.push_back(false);
            i = end;
        }
    }
    return true;
}

bool ParseInt(const std::string& word, int& value)
{
    if (word.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(word.c_str(), &end, 10);
    // errno catches overflow of long, *end rejects trailing text such as "12px", and values are
    // limited to ±100000.
    if (errno != 0 || *end != '\0' || parsed < -100000 || parsed > 100000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool ParseLine(std::string_view text, LayoutLine& out, std::string& why)
{
    std::vector<std::string> words;
    std::vector<bool> quoted;
    if (!SplitWords(text, words, quoted)) {
        why = "unterminated quoted text";
        return false;
    }
    // Blank and comment-only lines leave kind empty, and ParseLayout skips them.
    if (words.empty())
        return true;
    out.kind = words[0];
    int numbers = NumberCount(out.kind);
    if (numbers < 0) {
        why = "unknown kind \"" + out.kind + "\"";
        return false;
    }
    std::size_t next = 1;
    // skin and template also carry a name, although KindTakesAction leaves them out.
    if (KindTakesAction(out.kind) || out.kind == "skin" || out.kind == "template") {
        if (next >= words.size()) {
            why = "missing name after \"" + out.kind + "\"";
            return false;
        }
        out.action = words[next++];
    }
    for (int n = 0; n < numbers; ++n, ++next) {
        int value = 0;
        // A quoted word never counts as a number, so a quoted "5" is rejected where a bare 5 is
        // accepted.
        if (next >= words.size() || quoted[next] || !ParseInt(words[next], value)) {
            why = "\"" + out.kind + "\" needs " + std::to_string(numbers) + " whole numbers";
            return false;
        }
        out.numbers.push_back(value);
    }
    for (; next < words.size(); ++next) {
        // The remaining words are labels or options. With several quoted labels the last one wins,
        // and a word without '=' becomes an option with an empty value.
        if (quoted[next]) {
            out.label = words[next];
            continue;
        }
        std::size_t equals = words[next].find('=');
        if (equals == std::string::npos)
            out.options[words[next]] = "";
        else
            out.options[words[next].substr(0, equals)] = words[next].substr(equals + 1);
    }
    return true;
}

} // namespace

std::string LayoutLine::Option(const std::string& name, const std::string& fallback) const
{
    auto found = options.find(name);
    return found == options.end() ? fallback : found->second;
}

int LayoutLine::IntOption(const std::string& name, int fallback) const
{
    int value = 0;
    // The fallback is used both when the option is absent and when its text is not a whole number
    // within ±100000.
    return ParseInt(Option(name), value) ? value : fallback;
}

bool KindTakesAction(const std::string& kind)
{
    static const std::set<std::string> kinds
        = {"button", "fader", "knob", "text", "meter", "wave", "drop", "entry", "playlist", "browser"};
    return kinds.count(kind) != 0;
}

std::optional<Layout> ParseLayout(std::string_view text, std::string& error)
{
    Layout layout;
    int lineNumber = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final line without a newline is still parsed, and a trailing newline ends the loop
        // without producing an extra empty line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        LayoutLine parsed;
        parsed.lineNumber = lineNumber;
        std::string why;
        if (!ParseLine(line, parsed, why)) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return std::nullopt;
        }
        if (parsed.kind.empty())
            continue;
        // Each skin line overwrites the previous one, so only the last one counts; NumberCount
        // guarantees two numbers here.
        if (parsed.kind == "skin") {
            layout.skinName = parsed.action;
            layout.width = parsed.numbers[0];
            layout.height = parsed.numbers[1];
            continue;
        }
        layout.lines.push_back(std::move(parsed));
    }
    // This is checked after all lines are read, so the skin line may come anywhere; its width and
    // height must each be 10 to 4000.
    if (layout.skinName.empty() || layout.width < 10 || layout.height < 10 || layout.width > 4000
        || layout.height > 4000) {
        error = "the description needs one line: skin \"NAME\" WIDTH HEIGHT (10 to 4000 pixels)";
        return std::nullopt;
    }
    return layout;
}

} // namespace skingen
