#pragma once

#include "platform/runtime/Error.h"

#include <QString>

#include <cstdint>

// Status values and flags of the code-signing interfaces. The numbers are the platform's,
// so callers and logs read the same as they would there.
namespace codesign {

using OSStatus = std::int32_t;
using SecCSFlags = std::uint32_t;

constexpr OSStatus errSecSuccess = 0;
constexpr OSStatus errSecCSStaticCodeNotFound = -67068;
constexpr OSStatus errSecCSInvalidAttributeValues = -67066;
constexpr OSStatus errSecCSNoSuchCode = -67065;
constexpr OSStatus errSecCSGuestInvalid = -67063;
constexpr OSStatus errSecCSUnsigned = -67062;
constexpr OSStatus errSecCSSignatureFailed = -67061;
constexpr OSStatus errSecCSSignatureNotVerifiable = -67060;
constexpr OSStatus errSecCSBadResource = -67054;
constexpr OSStatus errSecCSReqInvalid = -67052;
constexpr OSStatus errSecCSReqFailed = -67050;
constexpr OSStatus errSecCSBadObjectFormat = -67049;
constexpr OSStatus errSecCSInternalError = -67048;
constexpr OSStatus errSecCSInfoPlistFailed = -67030;
constexpr OSStatus errSecCSNoMainExecutable = -67029;
constexpr OSStatus errSecCSTooBig = -67004;
constexpr OSStatus errSecCSInvalidSymlink = -67003;

constexpr SecCSFlags kSecCSDefaultFlags = 0;
constexpr SecCSFlags kSecCSCheckAllArchitectures = 1;
constexpr SecCSFlags kSecCSSigningInformation = 2;

// Domain of the detailed errors that accompany a failed check.
inline const QString kOSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");

// Short English text for a status, as the platform words it.
QString statusDescription(OSStatus status);

// The detailed error of a failed operation: the status as code, its text and, when given,
// what exactly failed ("file modified: Contents/Resources/x").
Error statusError(OSStatus status, const QString &detail = {});

} // namespace codesign
