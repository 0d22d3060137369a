"""The account the launch and idle scripts run against: a temporary HOME with 200 running
and 500 customised applications. Used as a module by launch.py and idle.py."""
import os, plistlib, shutil, subprocess, tempfile, time


class Account:
    def __init__(self, running=200, customised=500):
        self.home = tempfile.mkdtemp(prefix="kl-bench-")
        prefs = os.path.join(self.home, "Library/Preferences")
        self.apps = os.path.join(self.home, "Applications")
        os.makedirs(prefs)
        os.makedirs(self.apps)
        self.runtime = os.path.join(self.home, "run")
        os.makedirs(self.runtime, mode=0o700)
        # Applications with saved shortcuts, listed as customised.
        domains = []
        for i in range(customised):
            domain = f"com.example.bench{i}"
            domains.append(domain)
            self._bundle(f"Customised{i}", domain)
            keys = {f"Item {k}": "@~" + chr(97 + k % 26) for k in range(20)}
            with open(os.path.join(prefs, domain + ".plist"), "wb") as f:
                plistlib.dump({"NSUserKeyEquivalents": keys}, f, fmt=plistlib.FMT_BINARY)
        with open(os.path.join(prefs, "com.apple.universalaccess.plist"), "wb") as f:
            plistlib.dump({"com.apple.custommenu.apps": domains}, f, fmt=plistlib.FMT_BINARY)
        sleep = shutil.which("sleep")
        self.children = []
        for i in range(running):
            executable = self._bundle(f"Running{i}", f"com.example.running{i}")
            shutil.copy(sleep, executable)
            self.children.append(subprocess.Popen([executable, "3600"]))
        # Files changed within the last two seconds are read again on every look (a change
        # in the same tick of the file system's clock would go unseen): let them settle.
        time.sleep(2.5)

    def _bundle(self, name, identifier):
        contents = os.path.join(self.apps, name + ".app/Contents")
        os.makedirs(os.path.join(contents, "MacOS"))
        with open(os.path.join(contents, "Info.plist"), "wb") as f:
            plistlib.dump({"CFBundleIdentifier": identifier, "CFBundleName": name, "CFBundleExecutable": "Running"}, f)
        return os.path.join(contents, "MacOS/Running")

    def environment(self, **extra):
        return dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime, **extra)

    def close(self):
        for child in self.children:
            child.kill()
            child.wait()
        shutil.rmtree(self.home, ignore_errors=True)
