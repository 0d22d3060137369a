/*
 * Unpacks a zip archive by running unzip up to three times: to list the entry names, to read the
 * declared total size, and to extract. Each step must pass before the next starts, so a bad name
 * or an excessive declared size is refused before anything is written. The byte limit comes from
 * the archive's own size and is applied to the declared total, during extraction and once more
 * afterwards. extract() does not clear the destination itself, so files may remain there after a
 * refusal or failure.
 */
#include "VLArchiveExtractor.h"

#include "VLChildProcess.h"
#include "tools/common/VLFileTree.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

std::uint64_t VLArchiveExtractor::byteLimit(std::uint64_t archiveBytes, const Limits &limits)
{
    // Dividing the maximum avoids an overflow in archiveBytes * maximumRatio. With a maximum of
    // 1000, a ratio of 10 and a floor of 200, an archive of 50 bytes may unpack to 500, one of 150
    // to 1000, and one of 5 to 200 because the floor lifts its 50. The outer min keeps a floor
    // above the maximum from winning.
    const std::uint64_t byRatio = archiveBytes > limits.maximumBytes / std::max<std::uint64_t>(limits.maximumRatio, 1)
        ? limits.maximumBytes
        : archiveBytes * limits.maximumRatio;
    return std::min(limits.maximumBytes, std::max(byRatio, limits.ratioFloor));
}

bool VLArchiveExtractor::isUnsafeEntryName(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    // unzip treats backslashes of archives made on other systems as separators.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Only a whole part equal to ".." counts: "a/../b" is refused, while "a..b" passes.
    const QStringList parts = name.split(separators);
    return std::any_of(parts.begin(), parts.end(), [](const QString &part) { return part == QLatin1String(".."); });
}

VLArchiveExtractor::Result VLArchiveExtractor::extract(
    const QString &archivePath, const QString &destination, const Limits &limits)
{
    Result result;
    // A missing archive has size 0 and gets the floor as its limit; unzip then reports the real
    // problem.
    const std::uint64_t limit
        = byteLimit(static_cast<std::uint64_t>(std::max<qint64>(QFileInfo(archivePath).size(), 0)), limits);

    // Names first: one per line (a name holding a line break splits into harmless parts
    // that are checked as well).
    const VLChildProcess::Result names = VLChildProcess::run(
        UnzipPath, { QStringLiteral("-Z1"), archivePath }, {}, {}, 100, limits.maximumListingBytes);
    if (!names.started) {
        result.outcome = Outcome::NotStarted;
        result.reason = names.startError;
        return result;
    }
    if (!names.normalExit || names.exitStatus != 0) {
        result.exitStatus = names.exitStatus;
        result.reason = QStringLiteral("the archive's table of contents cannot be read");
        return result;
    }
    if (names.outputTruncated) {
        result.outcome = Outcome::Refused;
        result.reason
            = QStringLiteral("the archive's table of contents is longer than %1 bytes").arg(limits.maximumListingBytes);
        return result;
    }
    for (const QString &name : QString::fromUtf8(names.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (isUnsafeEntryName(name)) {
            result.outcome = Outcome::Refused;
            result.reason = QStringLiteral("entry \"%1\" points outside the destination").arg(name);
            return result;
        }
    }

    // Declared total: "N files, X bytes uncompressed, Y bytes compressed:  Z%".
    const VLChildProcess::Result totals = VLChildProcess::run(UnzipPath, { QStringLiteral("-Zt"), archivePath });
    static const QRegularExpression totalsLine(QStringLiteral("(\\d+) bytes uncompressed"));
    const QRegularExpressionMatch match = totalsLine.match(QString::fromUtf8(totals.output));
    if (!totals.normalExit || totals.exitStatus != 0 || !match.hasMatch()) {
        result.exitStatus = totals.exitStatus;
        result.reason = QStringLiteral("the archive's size cannot be read");
        return result;
    }
    bool ok = false;
    const std::uint64_t declared = match.captured(1).toULongLong(&ok);
    // A number too large for 64 bits fails to convert and is refused like any other excessive
    // size.
    if (!ok || declared > limit) {
        result.outcome = Outcome::Refused;
        result.reason = QStringLiteral("the archive declares %1 unpacked bytes; the limit is %2")
                            .arg(match.captured(1))
                            .arg(limit);
        return result;
    }

    // Sizes in the table can lie, so the bytes on disk are watched as well.
    bool overLimit = false;
    const VLChildProcess::Result unzip = VLChildProcess::run(UnzipPath,
        { QStringLiteral("-q"), QStringLiteral("-o"), archivePath, QStringLiteral("-d"), destination }, {}, [&] {
            overLimit = VLFileTree::totalFileBytes(destination) > limit;
            return !overLimit;
        });
    if (!unzip.started) {
        result.outcome = Outcome::NotStarted;
        result.reason = unzip.startError;
        return result;
    }
    // Catches bytes written after the callback last measured the folder.
    if (!overLimit && unzip.normalExit && unzip.exitStatus == 0 && VLFileTree::totalFileBytes(destination) > limit)
        overLimit = true;
    // Tested before the exit status, so that passing the limit is given as the reason even when
    // unzip also ended abnormally.
    if (overLimit) {
        result.outcome = Outcome::Refused;
        result.reason = QStringLiteral("the archive unpacks to more than %1 bytes").arg(limit);
        return result;
    }
    result.exitStatus = unzip.exitStatus;
    if (!unzip.normalExit || unzip.exitStatus != 0) {
        result.reason = QString::fromUtf8(unzip.output).trimmed();
        return result;
    }
    result.outcome = Outcome::Extracted;
    return result;
}
