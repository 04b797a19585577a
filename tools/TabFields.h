#pragma once

#include <string>

// A value as one field of a tab-separated line, as the tools print them: a backslash, tab, line
// feed and carriage return are written \\, \t, \n and \r.
[[nodiscard]] inline std::string TabField(const std::string& value)
{
    std::string field;
    field.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            field += "\\\\";
        else if (c == '\t')
            field += "\\t";
        else if (c == '\n')
            field += "\\n";
        else if (c == '\r')
            field += "\\r";
        else
            field += c;
    }
    return field;
}
