/*
 * Converts file names between bytes and QString, so that any name makes the round trip. Each byte
 * that starts no valid UTF-8 sequence becomes one lone surrogate, and NameToBytes turns each such
 * surrogate back into that byte.
 */
#include "app/LocalNames.h"

#include <string>

#include "platform/System.h"

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

} // namespace

QString NameFromBytes(const QByteArray& bytes) {
    const std::string s = bytes.toStdString();
    QString name;
    name.reserve(bytes.size());
    for (size_t i = 0; i < s.size();) {
        const int n = platform::Utf8SequenceLength(s, i);
        if (n == 0) {
            // When Utf8SequenceLength gives 0, the byte alone becomes U+DC00 plus its value; a
            // lone 0xE9 becomes U+DCE9.
            name += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(s[i])));
            ++i;
        } else {
            name += QString::fromUtf8(s.data() + i, n);
            i += static_cast<size_t>(n);
        }
    }
    return name;
}

QByteArray NameToBytes(const QString& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype run = 0;  // where the text not yet converted begins
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // A lone low surrogate of the escaped range; a pair is a character.
        const bool escaped = c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF &&
                             (i == 0 || !name[i - 1].isHighSurrogate());
        if (!escaped) continue;
        // The text since the last escape goes through UTF-8 in one piece, and then the escaped
        // byte itself follows.
        bytes += name.mid(run, i - run).toUtf8();
        bytes += static_cast<char>(c - kEscapeBase);
        run = i + 1;
    }
    bytes += name.mid(run).toUtf8();
    return bytes;
}

QString NameFromUrl(const QUrl& url) {
    if (!url.isLocalFile()) return QString();
    // The path is taken still percent-encoded and decoded to raw bytes, so a byte that is not
    // UTF-8 reaches NameFromBytes unreplaced.
    return NameFromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}
