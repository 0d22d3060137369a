#pragma once

#include "platform/runtime/SharedService.h"

#include <QUrl>

#include <memory>

// What the editor and the backup code ask of the application shell, without linking it.
// The running program installs its application delegate here; without one (a test of
// the editor alone, a tool) the default answers nothing and does nothing, as a program
// whose delegate is of another class would.
class KLXApplicationShell
{
public:
    virtual ~KLXApplicationShell() = default;

    // The backup file parked by the shell, handed out once and only after launch has
    // finished; empty otherwise.
    virtual QUrl takePendingShortcutBackupImportURL() { return {}; }
    // Guide the user to the permission in the privacy settings.
    virtual void showFullDiskAccessInstructions() { }
    virtual void showAccessibilityInstructions() { }
    // True for the program's real shell.
    virtual bool isApplicationDelegate() const { return false; }

    static KLXApplicationShell &shared() { return SharedService<KLXApplicationShell>::get(); }
    static std::shared_ptr<KLXApplicationShell> makeDefaultService() { return std::make_shared<KLXApplicationShell>(); }
};
