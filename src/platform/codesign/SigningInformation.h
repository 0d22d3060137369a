#pragma once

#include "platform/codesign/Certificate.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace codesign {

// What a signature says about itself, read without validating it.
struct SigningInformation
{
    QString identifier;
    QString teamIdentifier; // null for unsigned, ad-hoc and team-less code
    QByteArray codeDirectoryHash; // empty for unsigned code
    bool isSigned = false;
    bool adHoc = false;
    QList<Certificate> certificates; // leaf first
};

} // namespace codesign
