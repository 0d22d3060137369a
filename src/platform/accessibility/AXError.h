#pragma once

#include <QString>

// Result codes of the element source; the numeric values follow the platform's own
// accessibility error codes so that logs and tests speak the same numbers.
enum class AXError : int {
    Success = 0,
    Failure = -25200,
    IllegalArgument = -25201,
    InvalidUIElement = -25202,
    CannotComplete = -25204,
    AttributeUnsupported = -25205,
    NotImplemented = -25208,
    APIDisabled = -25211,
    NoValue = -25212,
};

inline QString axErrorName(AXError error)
{
    switch (error) {
    case AXError::Success:
        return QStringLiteral("success");
    case AXError::Failure:
        return QStringLiteral("failure");
    case AXError::IllegalArgument:
        return QStringLiteral("illegal argument");
    case AXError::InvalidUIElement:
        return QStringLiteral("invalid element");
    case AXError::CannotComplete:
        return QStringLiteral("cannot complete");
    case AXError::AttributeUnsupported:
        return QStringLiteral("attribute unsupported");
    case AXError::NotImplemented:
        return QStringLiteral("not implemented");
    case AXError::APIDisabled:
        return QStringLiteral("disabled");
    case AXError::NoValue:
        return QStringLiteral("no value");
    }
    return QString::number(static_cast<int>(error));
}
