#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Unpacks a zip archive with the system's unzip, after looking at its table of contents:
// entries with absolute paths or ".." are refused, and so is an archive that unpacks to
// far more than it holds (declared sizes before, bytes on disk while unzip runs).
class VLArchiveExtractor
{
public:
    struct Limits
    {
        std::uint64_t maximumBytes = std::uint64_t(4) << 30; // never more than this in total
        std::uint64_t maximumRatio = 1000; // unpacked bytes per archive byte...
        std::uint64_t ratioFloor = std::uint64_t(64) << 20; // ...once past this amount
        // The list of entry names is read whole or not at all: names that are never seen
        // are never checked.
        qsizetype maximumListingBytes = qsizetype(16) << 20;
    };

    enum class Outcome {
        Extracted,
        NotStarted, // unzip could not be run at all
        Failed, // unzip ended with a non-zero status
        Refused, // the contents are unsafe; unzip was not run or was stopped
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        int exitStatus = -1;
        QString reason; // for the log when not Extracted
    };

    static inline const QString UnzipPath = QStringLiteral("/usr/bin/unzip");

    // Bytes the archive may unpack to.
    static std::uint64_t byteLimit(std::uint64_t archiveBytes, const Limits &limits);

    // True when an entry name could land outside the destination.
    static bool isUnsafeEntryName(const QString &name);

    static Result extract(const QString &archivePath, const QString &destination, const Limits &limits);
};
