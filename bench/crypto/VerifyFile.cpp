// File verification as a whole process, for comparison with `openssl dgst -sha512` run the
// same way (verify_file.sh):
//   kl_bench_verify_file <file> <signature> <publicKey>   exit 0 when the signature holds
//   kl_bench_verify_file --sign <file>                     prints "<signature> <publicKey>"
// (base64) for a fresh key, signed by libsodium.
#include "tools/installer/VLSignatureVerifier.h"

#include <sodium.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--sign")) {
        if (sodium_init() < 0)
            return 2;
        QFile file(arguments.at(2));
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        const QByteArray bytes = file.readAll();
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_keypair(publicKey, secretKey);
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(bytes.constData()),
            static_cast<unsigned long long>(bytes.size()), secretKey);
        std::printf("%s %s\n",
            QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64().constData(),
            QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey).toBase64().constData());
        return 0;
    }
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: kl_bench_verify_file <file> <signature> <publicKey> | --sign <file>\n");
        return 2;
    }
    return VLSignatureVerifier::verifyFileAtPath(arguments.at(1), arguments.at(2), arguments.at(3)) ? 0 : 1;
}
