// Feeds arbitrary bytes to the requirement parser, the manifest reader, the signature
// envelope and the certificate parser. The first byte picks the reader.
#include "platform/codesign/Certificate.h"
#include "platform/codesign/CodeManifest.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/Requirement.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace codesign;
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0: {
        Requirement requirement;
        if (Requirement::createWithString(QString::fromUtf8(bytes), kSecCSDefaultFlags, &requirement) == errSecSuccess)
            requirement.isSatisfiedBy(Requirement::Subject {});
        break;
    }
    case 1:
        CodeManifest::parse(bytes);
        break;
    case 2:
        CodeSignature::parse(bytes);
        break;
    default:
        Certificate::parse(bytes);
        break;
    }
    return 0;
}
