#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The order in which titles are listed: the platform's localized standard comparison
// (case-blind, numbers by value), as binary keys that compare with memcmp. Keys hold
// no zero byte. Safe on any thread (one collator per thread).
class KLXTitleCollator
{
public:
    KLXTitleCollator() = delete;

    static QByteArray sortKey(const QString &title);
    // Appends the key of title to keys and answers its length, for callers that keep
    // many keys in one buffer.
    static qsizetype appendSortKey(const QString &title, std::vector<char> &keys);
};
