#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

// One running instance per user: a second start hands the paths of its command line to
// the first over a local socket of this user and ends, the way a running application
// is asked to open a file. Both ends check that the other side runs as the same user.
class KLXDocumentReceiver : public QObject
{
    Q_OBJECT
public:
    explicit KLXDocumentReceiver(QObject *parent = nullptr);
    ~KLXDocumentReceiver() override;

    // The socket's path: in XDG_RUNTIME_DIR when there is one, else the temporary folder
    // with the user's id in the name.
    static QString socketPath();
    // Hands the paths (possibly none: the first instance then comes forward) to a running
    // instance; false when none answers.
    static bool handOff(const QStringList &paths, int timeoutMs = 2000);

    // Starts receiving; false when the socket cannot be made.
    bool listen();

    static constexpr qint64 MaximumMessageSize = 1024 * 1024;

signals:
    void filesReceived(const QStringList &paths);
    void activationRequested();

private:
    void accept();

    QLocalServer m_server;
};
