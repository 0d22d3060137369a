#pragma once

// The macOS release whose behaviour the installer follows. Version-gated steps compare
// against it at build time. 13.0 selects: the team identifiers of the installer and of the
// new bundle are compared before an atomic swap (13.0 and later); the Gatekeeper
// pre-scan (14.4 and later) is reported as not available.
struct VLPlatformVersion
{
    int major = 0;
    int minor = 0;

    constexpr bool isAtLeast(int otherMajor, int otherMinor) const
    {
        return major > otherMajor || (major == otherMajor && minor >= otherMinor);
    }
};

inline constexpr VLPlatformVersion VLCurrentPlatformVersion { 13, 0 };
