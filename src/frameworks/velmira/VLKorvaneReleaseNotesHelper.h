#pragma once

#include <QString>

struct VLAppcastItem;

// Turns an item's release notes into the plain text the update window shows: HTML is
// rendered to text (no scripts, no remote content), plain text is kept as it is.
class VLKorvaneReleaseNotesHelper
{
public:
    virtual ~VLKorvaneReleaseNotesHelper() = default;

    virtual QString plainTextReleaseNotes(const VLAppcastItem &item) const;
    // The same rule for any text of a feed (news entries). Lines longer than
    // MaximumLineLength characters are broken, at white space where there is some.
    static QString plainText(const QString &notes);
    static constexpr qsizetype MaximumLineLength = 2000;
};
