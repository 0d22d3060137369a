/*
 * Implements attach and detach without mounting anything: libarchive unpacks an ISO 9660 image
 * into a new folder, and detaching deletes that folder. Attach first surveys the headers and
 * refuses unreadable, encrypted, unaccepted or oversized images before it touches the disk. It
 * then makes the folder, writes the marker, unpacks, and takes away write permission on the top
 * folder. Survey and unpacking share one open descriptor, so both see the same file even if the
 * path is replaced in between. Detach relies on the marker to recognize a folder it may delete.
 */
#include "DiskImageCommand.h"

#include "platform/files/RegularFile.h"
#include "platform/plist/PropertyList.h"
#include "platform/runtime/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int statusFailure = 1;

// Frees the libarchive handle on every return path. The image descriptor given to
// archive_read_open_fd stays open, which the second pass needs.
struct ArchiveReader
{
    archive *handle = archive_read_new();
    ~ArchiveReader() { archive_read_free(handle); }
};

struct ArchiveWriter
{
    archive *handle = archive_write_disk_new();
    ~ArchiveWriter() { archive_write_free(handle); }
};

// Every pass reads the image through the one descriptor opened for it, from its start.
bool openImage(ArchiveReader &reader, int image)
{
    // ISO 9660 is the only format enabled and no decompression filter is, so a compressed image is
    // not recognized.
    archive_read_support_format_iso9660(reader.handle);
    return ::lseek(image, 0, SEEK_SET) == 0 && archive_read_open_fd(reader.handle, image, 64 * 1024) == ARCHIVE_OK;
}

// "./name" and "name" alike, without a trailing slash.
QByteArray entryName(archive_entry *entry)
{
    // "./docs/" becomes "docs", and the image's root becomes "" or ".". Folders inside the image
    // stay in the name, so "docs/.kl-license" does not match a marker, which counts in the top
    // folder only.
    QByteArray name = archive_entry_pathname(entry);
    while (name.startsWith("./"))
        name.remove(0, 2);
    while (name.endsWith('/'))
        name.chop(1);
    return name;
}

struct Survey
{
    bool readable = false;
    bool encrypted = false;
    bool licensed = false;
    qint64 bytes = 0;
};

// Reads the headers of the whole image and adds up the declared sizes, without unpacking data.
Survey surveyImage(int image)
{
    Survey survey;
    ArchiveReader reader;
    if (!openImage(reader, image))
        return survey;
    archive_entry *entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
        const QByteArray name = entryName(entry);
        survey.encrypted = survey.encrypted || name == DiskImageCommand::EncryptedMarker;
        survey.licensed = survey.licensed || name == DiskImageCommand::LicenseMarker;
        if (archive_entry_size_is_set(entry))
            survey.bytes += archive_entry_size(entry);
    }
    // Only a walk that reaches the end counts as readable. Any other status, even a libarchive
    // warning on one entry, ends the loop early and makes attach refuse the image.
    survey.readable = status == ARCHIVE_EOF;
    return survey;
}

// Deleting a name needs write and search permission on the folder that holds it, and attach leaves
// the top folder at 0555. The other permission bits are kept. A failed chmod does not stop the
// walk; it shows up as a failed removal in the second pass.
int openUp(const char *path, const struct stat *st, int type, FTW *)
{
    if (type == FTW_D || type == FTW_DNR)
        ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

// FTW_DP marks a folder whose contents have been visited already, so rmdir finds it empty. A
// result other than 0 makes nftw stop and hand that value back.
int removeOne(const char *path, const struct stat *, int type, FTW *)
{
    return (type == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : errno;
}

// Removes an unpacked image, links as links; read-only folders are opened up first.
bool removeUnpacked(const QByteArray &path)
{
    ::nftw(path.constData(), openUp, 32, FTW_PHYS);
    return ::nftw(path.constData(), removeOne, 32, FTW_PHYS | FTW_DEPTH) == 0;
}

// libarchive's text with the system's reason, which it leaves out of some ("Write failed").
QByteArray writeProblem(archive *writer)
{
    // A "Write failed" on a full disk becomes "Write failed: No space left on device". Numbers of
    // 0 or below are no system errors (libarchive uses -1 for miscellaneous ones), so nothing is
    // added for them.
    QByteArray text = archive_error_string(writer);
    const int number = archive_errno(writer);
    const QByteArray reason = number > 0 ? QByteArray(std::strerror(number)) : QByteArray();
    if (!reason.isEmpty() && !text.contains(reason))
        text += (text.isEmpty() ? "" : ": ") + reason;
    return text;
}

// Unpacks the image below mountPoint and puts the reason for a failure in problem. Whatever was
// written before a failure stays; attach removes it. Neither ownership nor exact permissions are
// asked of libarchive, so files belong to the caller and their modes pass through the umask.
bool unpackInto(int image, const QByteArray &mountPoint, QByteArray &problem)
{
    ArchiveReader reader;
    ArchiveWriter writer;
    if (!openImage(reader, image)) {
        problem = "image not recognized";
        return false;
    }
    // Names are made relative to the mount point; the secure flags keep every entry
    // (and every link on its way) inside it.
    archive_write_disk_set_options(writer.handle,
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
            | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    // Holds the working directory to return to at the end. chdir changes it for the whole process,
    // so no other thread may depend on relative paths while this runs.
    const UniqueFd cwd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (::chdir(mountPoint.constData()) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    bool ok = true;
    qint64 written = 0;
    archive_entry *entry = nullptr;
    int status = ARCHIVE_OK;
    while (ok && (status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
        // The image's root entry is the mount point itself, which exists already. An entry named
        // like the attach marker is skipped, so that it cannot replace the one attach wrote.
        const QByteArray name = entryName(entry);
        // The mount point's own marker is written before the image's entries.
        if (name.isEmpty() || name == "." || name == DiskImageCommand::AttachedMarker)
            continue;
        archive_entry_set_pathname(entry, name.constData());
        if (archive_write_header(writer.handle, entry) != ARCHIVE_OK) {
            problem = writeProblem(writer.handle);
            ok = false;
            break;
        }
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int data = ARCHIVE_OK;
        while ((data = archive_read_data_block(reader.handle, &block, &size, &offset)) == ARCHIVE_OK) {
            // Counts the bytes really delivered, since the survey saw only declared sizes. The
            // test comes before the write, so the block that would pass the limit is not written;
            // a total of exactly 4294967296 bytes still fits.
            written += static_cast<qint64>(size);
            if (written > DiskImageCommand::MaximumUnpackedBytes) {
                problem = "image too large";
                ok = false;
                break;
            }
            if (archive_write_data_block(writer.handle, block, size, offset) != ARCHIVE_OK) {
                problem = writeProblem(writer.handle);
                ok = false;
                break;
            }
        }
        // The inner loop ends with ARCHIVE_EOF once an entry is complete. Anything else is a read
        // error in the middle of a file.
        if (ok && data != ARCHIVE_EOF) {
            problem = archive_error_string(reader.handle);
            ok = false;
        }
        if (ok && archive_write_finish_entry(writer.handle) != ARCHIVE_OK) {
            problem = writeProblem(writer.handle);
            ok = false;
        }
    }
    if (ok && status != ARCHIVE_EOF) {
        problem = archive_error_string(reader.handle);
        ok = false;
    }
    // libarchive puts off some work on folders, such as setting their times, until the writer is
    // closed, so a failure here fails the unpacking too.
    if (ok && archive_write_close(writer.handle) != ARCHIVE_OK) {
        problem = writeProblem(writer.handle);
        ok = false;
    }
    if (cwd.valid() && ::fchdir(cwd.get()) != 0)
        ok = false;
    // libarchive may have no text for an error, and attach should still print a reason.
    if (problem.isEmpty() && !ok)
        problem = "image not recognized";
    return ok;
}

// Flushes after each line, so that a program reading through a pipe gets it at once.
void say(std::FILE *stream, const QByteArray &line)
{
    std::fputs(line.constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int usage(std::FILE *err)
{
    say(err,
        "Usage: kl-hdiutil attach [-nobrowse] [-readonly] [-owners on|off] [-noautoopen] [-stdinpass] [-plist]"
        " -mountpoint <folder> <image>");
    say(err, "       kl-hdiutil detach <folder> [-quiet] [-force]");
    return statusFailure;
}

// Parsing starts at index 1 because index 0 is the verb. An option that lacks its value, an
// unknown option or a second image name leads to the usage text and status 1.
int attach(const QStringList &arguments, const DiskImageCommand::InputReader &readInput, std::FILE *out, std::FILE *err)
{
    bool stdinPass = false;
    bool plist = false;
    QString mountPoint;
    QString image;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-nobrowse") || argument == QLatin1String("-readonly")
            || argument == QLatin1String("-noautoopen")) {
            continue;
        } else if (argument == QLatin1String("-stdinpass")) {
            stdinPass = true;
        } else if (argument == QLatin1String("-plist")) {
            plist = true;
        } else if (argument == QLatin1String("-owners") && i + 1 < arguments.size()) {
            ++i; // ownership on the image is never applied
        } else if (argument == QLatin1String("-mountpoint") && i + 1 < arguments.size()) {
            mountPoint = arguments.at(++i);
        } else if (!argument.startsWith(QLatin1Char('-')) && image.isEmpty()) {
            image = argument;
        } else {
            return usage(err);
        }
    }
    if (image.isEmpty() || mountPoint.isEmpty())
        return usage(err);

    QByteArray passphrase;
    QByteArray answer;
    if (stdinPass) {
        const QByteArray input = readInput ? readInput() : QByteArray();
        // The input "pw", NUL, "yes", line feed gives the answer "yes" with its line feed. Without
        // a NUL there is no answer, so an image with a licence is cancelled.
        const qsizetype nul = input.indexOf('\0');
        passphrase = nul < 0 ? input : input.left(nul);
        answer = nul < 0 ? QByteArray() : input.mid(nul + 1);
    }

    const QByteArray nativeImage = QFile::encodeName(image);
    // A FIFO or device named as the image would block the reader, or never end.
    const UniqueFd imageFile = openRegularFile(image);
    const Survey survey = imageFile.valid() ? surveyImage(imageFile.get()) : Survey();
    if (!survey.readable) {
        say(err, "kl-hdiutil: attach failed - image not recognized");
        return statusFailure;
    }
    // Tested before the licence, so an encrypted image reports the authentication error whatever
    // the answer was.
    if (survey.encrypted) {
        say(err, "kl-hdiutil: attach failed - Authentication error");
        return statusFailure;
    }
    if (survey.licensed && !answer.startsWith("yes\n")) {
        say(err, "kl-hdiutil: attach canceled");
        return statusFailure;
    }
    if (survey.bytes > DiskImageCommand::MaximumUnpackedBytes) {
        say(err, "kl-hdiutil: attach failed - image too large");
        return statusFailure;
    }

    const QByteArray nativeMount = QFile::encodeName(QDir::cleanPath(QFileInfo(mountPoint).absoluteFilePath()));
    // mkdir fails if anything exists at the path, so the removals after later failures can only
    // hit a folder made here. It makes one level only; the parent must exist.
    if (::mkdir(nativeMount.constData(), 0700) != 0) {
        say(err, "kl-hdiutil: attach failed - mount point unusable: " + QByteArray(std::strerror(errno)));
        return statusFailure;
    }
    // Marked before anything is unpacked, so that detach can remove a mount point that an
    // attach left half-filled, whatever stopped it.
    const QByteArray markerPath = nativeMount + '/' + DiskImageCommand::AttachedMarker;
    // Holds the image's path as text. O_EXCL insists on a new file, and closing is checked as well
    // because a write error may surface only then.
    UniqueFd marker(::open(markerPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400));
    errno = EIO; // what a short write means
    if (!marker.valid()
        || ::write(marker.get(), nativeImage.constData(), static_cast<size_t>(nativeImage.size()))
            != static_cast<ssize_t>(nativeImage.size())
        || ::close(marker.release()) != 0) {
        // Taken before the clean-up, whose own calls may change errno.
        const QByteArray reason = std::strerror(errno);
        removeUnpacked(nativeMount);
        say(err, "kl-hdiutil: attach failed - mount point unusable: " + reason);
        return statusFailure;
    }
    QByteArray problem;
    if (!unpackInto(imageFile.get(), nativeMount, problem)) {
        removeUnpacked(nativeMount);
        say(err, "kl-hdiutil: attach failed - " + problem);
        return statusFailure;
    }
    ::chmod(nativeMount.constData(), 0555);

    const QString mounted = QFile::decodeName(nativeMount);
    // The property list describes a single volume under "system-entities". Without -plist the same
    // two facts, device name and mount point, go out on one line separated by tabs.
    if (plist) {
        PropertyList volume = PropertyList::dictionary();
        volume.insert(QStringLiteral("content-hint"), PropertyList(QStringLiteral("ISO9660")));
        volume.insert(QStringLiteral("dev-entry"), PropertyList(QStringLiteral("kl-hdiutil:") + image));
        volume.insert(QStringLiteral("mount-point"), PropertyList(mounted));
        volume.insert(QStringLiteral("potentially-mountable"), PropertyList::boolean(true));
        volume.insert(QStringLiteral("volume-kind"), PropertyList(QStringLiteral("cd9660")));
        PropertyList root = PropertyList::dictionary();
        root.insert(QStringLiteral("system-entities"), PropertyList::array({ volume }));
        const QByteArray xml = root.serialize(PropertyList::Format::Xml);
        std::fwrite(xml.constData(), 1, static_cast<size_t>(xml.size()), out);
        std::fflush(out);
    } else {
        say(out, "kl-hdiutil:" + nativeImage + "\t\t" + nativeMount);
    }
    return 0;
}

int detach(const QStringList &arguments, std::FILE *out, std::FILE *err)
{
    QString mountPoint;
    bool quiet = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-quiet"))
            quiet = true;
        else if (argument == QLatin1String("-force"))
            continue;
        else if (!argument.startsWith(QLatin1Char('-')) && mountPoint.isEmpty())
            mountPoint = argument;
        else
            return usage(err);
    }
    if (mountPoint.isEmpty())
        return usage(err);

    const QByteArray nativeMount = QFile::encodeName(mountPoint);
    struct stat st;
    const QByteArray markerPath = nativeMount + '/' + DiskImageCommand::AttachedMarker;
    // Both lstat calls share st: the first must find a folder, the second a regular marker file
    // inside it. A marker that is a link does not count.
    if (::lstat(nativeMount.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || ::lstat(markerPath.constData(), &st) != 0
        || !S_ISREG(st.st_mode)) {
        say(err, "kl-hdiutil: detach failed - No such file or directory");
        return statusFailure;
    }
    if (!removeUnpacked(nativeMount)) {
        say(err, "kl-hdiutil: detach failed - " + QByteArray(std::strerror(errno)));
        return statusFailure;
    }
    // -quiet drops only this success line; errors are still printed.
    if (!quiet)
        say(out, "\"" + nativeMount + "\" ejected.");
    return 0;
}

} // namespace

// The verb must come first. The whole list is passed on, verb included, which is why both parsers
// skip index 0.
int DiskImageCommand::run(
    const QStringList &arguments, const InputReader &readStandardInput, std::FILE *out, std::FILE *err)
{
    if (arguments.isEmpty())
        return usage(err);
    if (arguments.first() == QLatin1String("attach"))
        return attach(arguments, readStandardInput, out, err);
    if (arguments.first() == QLatin1String("detach"))
        return detach(arguments, out, err);
    return usage(err);
}
