#pragma once

#include "tools/signing/SigningKey.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Who signs: the leaf's key and the certificate chain, leaf first.
struct SigningIdentity
{
    SigningKey key;
    QList<QByteArray> chain;
};

// Writes signatures of the scheme: a bundle gets Contents/_CodeSignature/CodeResources,
// a flat file a trailer (replacing any earlier signature). Without an identity the
// signature is ad hoc.
class CodeSigner
{
public:
    struct Options
    {
        QString identifier; // default: CFBundleIdentifier, or the file name
        QString requirement; // explicit designated requirement; empty: implicit
    };

    static bool signBundle(
        const QString &bundlePath, const SigningIdentity *identity, const Options &options, QString *error = nullptr);
    static bool signFile(
        const QString &path, const SigningIdentity *identity, const Options &options, QString *error = nullptr);
};
