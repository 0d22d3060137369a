#pragma once

// Told by the About window whenever its licence-agreement pane is on screen.
class KVAboutWindowDelegate
{
public:
    virtual ~KVAboutWindowDelegate() = default;
    virtual void noteLicenseAgreementDisplay() = 0;
};
