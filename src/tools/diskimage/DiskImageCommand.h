#pragma once

#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <functional>

// The disk-image command the installer runs to attach and detach update images.
//
//   attach [-nobrowse] [-readonly] [-owners on|off] [-noautoopen] [-stdinpass] [-plist]
//          -mountpoint <folder> <image>
//   detach <folder> [-quiet] [-force]
//
// Images are ISO 9660 with Rock Ridge, in regular files. Attaching never writes to the
// image: the mount point (which must not exist yet, inside an existing folder) is made
// and marked as attach's own, the contents are unpacked into it, and its top folder is
// then made read-only. A failed attach removes the mount point again. Detaching removes
// it too, and only a folder that attach marked, whatever state it was left in.
//
// With -stdinpass, standard input holds the passphrase up to a NUL byte, followed by the
// answer to a licence agreement ("yes" and a line feed to accept).
//
// Markers in the image's top folder:
//   ".kl-encrypted"  the image is encrypted. There is no decryption here, so attaching
//                    always fails: "Authentication error", exit status 1.
//   ".kl-license"    the image carries a licence agreement; attaching needs the answer
//                    "yes", else it is cancelled with exit status 1.
class DiskImageCommand
{
public:
    static inline const QByteArray EncryptedMarker = ".kl-encrypted";
    static inline const QByteArray LicenseMarker = ".kl-license";
    // Written into every mount point that attach made, before anything is unpacked.
    static inline const QByteArray AttachedMarker = ".kl-hdiutil-attached";

    // Images never unpack to more than this.
    static constexpr qint64 MaximumUnpackedBytes = qint64(4) << 30;

    using InputReader = std::function<QByteArray()>;

    // Runs one command line (without the program name); answers the exit status.
    static int run(const QStringList &arguments, const InputReader &readStandardInput, std::FILE *out, std::FILE *err);
};
