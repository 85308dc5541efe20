#pragma once
// File names between the system and the window. A Linux file name is bytes,
// which need not be UTF-8; Qt's own conversion turns the bytes that are not
// into U+FFFD, and the name into one of no file. Here each such byte stands
// in the text as the lone surrogate U+DC80 + its value (as Python's
// "surrogateescape" does), so that any name goes into a QString and comes
// back as the same bytes.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

QString NameFromBytes(const QByteArray& bytes);
QByteArray NameToBytes(const QString& name);
// The local file a URL names, with the bytes of its percent-encoded path (a
// file manager encodes a name's bytes so); empty for any other URL.
QString NameFromUrl(const QUrl& url);
