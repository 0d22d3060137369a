#pragma once

#include <sys/types.h>

// Credentials of a process at the other end of a connection, as the kernel recorded them:
// for the connection, when it was made (SO_PEERCRED); for a received message, when it was
// written (SCM_CREDENTIALS). Never taken from anything the peer says. A pid of 0 stands
// for unknown.
struct IpcPeerCredentials
{
    pid_t pid = 0;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);

    bool isKnown() const { return pid > 0; }
    bool operator==(const IpcPeerCredentials &) const = default;
};
