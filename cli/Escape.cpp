#include "cli/Escape.h"

#include <cstdio>

#include "platform/System.h"

std::string EscapeForTerminal(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char buf[8];
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Only the backslash is doubled among printable ASCII, so every backslash in the output
        // starts an escape.
        if (c >= 0x20 && c < 0x7F) {
            if (c == '\\') out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                // This covers other C0 controls and DEL; for example 0x1B becomes "\x1b", which
                // fits buf with its NUL.
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            }
            ++i;
            continue;
        }
        // A length of 0 marks a byte outside valid UTF-8. Only that byte is escaped, and the next
        // byte is examined afresh.
        const size_t n = static_cast<size_t>(platform::Utf8SequenceLength(text, i));
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080..U+009F: CSI among them, which some terminals obey.
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += buf;
            i += 2;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}
