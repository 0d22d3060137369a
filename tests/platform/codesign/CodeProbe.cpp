// Helper process for the running-code tests: reports what its own signature says, then
// stays alive until its standard input closes.
#include "platform/codesign/Code.h"

#include <cstdio>

int main()
{
    using namespace codesign;
    Code self;
    SigningInformation information;
    const OSStatus created = Code::copySelf(kSecCSDefaultFlags, &self);
    if (created == errSecSuccess)
        self.copySigningInformation(kSecCSSigningInformation, &information);
    const OSStatus valid = created == errSecSuccess ? self.checkValidity(kSecCSDefaultFlags, nullptr) : created;
    std::printf("team=%s valid=%d\n",
        information.teamIdentifier.isNull() ? "(none)" : qPrintable(information.teamIdentifier), int(valid));
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) { }
    return 0;
}
