#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// The message a second start sends to the running instance: its paths, each as UTF-8
// ended by a NUL (a byte no path holds); the sender then closes its end. Kept apart from
// the socket so that the reader can be checked on any bytes without a listener or window.
class KLXHandOffMessage
{
public:
    // A longer message is dropped whole: its sender is not one of ours.
    static constexpr qsizetype MaximumSize = 1024 * 1024;

    static QByteArray encode(const QStringList &paths);
    // The message's paths in the order sent, repeats included (the document queue takes
    // each once), empty ones skipped; bytes after the last NUL are a path cut short and
    // dropped. No paths asks the running instance to come forward. Nothing when the
    // message is over MaximumSize.
    static std::optional<QStringList> decode(const QByteArray &message);
};
