#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows installers (packaging/windows/make-installers) under Wine.

Packages are made here from two stand-in programs: release 1.0.1 carries the stand-in build of
the program (ORLUNE_STANDIN), release 1.0.2 carries argv_echo.exe (ORLUNE_ARGV_ECHO), which,
started by an installer, writes the command line it got to the file named by
ORLUNE_ARGV_ECHO_FILE. Wine has no WebView2 Runtime; the tests register one per user the way
its installer does (a "pv" value), except the test of the missing runtime.

Needs WINEPREFIX set up by scripts/windows/test (null graphics driver, wineserver running)."""
import json
import os
import shutil
import subprocess
import time
import unittest

import e2e_standin as standin
from e2e_window_state import PLACE, probe

MAKE = os.environ.get("ORLUNE_MAKE_INSTALLERS", "")
STANDIN = os.environ.get("ORLUNE_STANDIN", "")
ECHO = os.environ.get("ORLUNE_ARGV_ECHO", "")
START = os.environ.get("ORLUNE_INSTALLER_START", "")
PROBE = os.environ.get("ORLUNE_WINDOW_PROBE", "")
TRAY_HOST = os.environ.get("ORLUNE_TRAY_HOST", "")
UNINSTALL_PAGE = os.environ.get("ORLUNE_UNINSTALL_PAGE", "")
WORK = os.environ.get("ORLUNE_E2E_WORK", "/tmp/orlune-windows-installers")
PREFIX = os.environ.get("WINEPREFIX", "")
WINE = "/usr/lib/wine/wine64"
WAIT = 120  # seconds an installer may take on a loaded machine
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\orlune"
WEBVIEW2_KEY = "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
WEBVIEW2_MACHINE_KEY = "HKLM" + WEBVIEW2_KEY[4:].replace("Software", "SOFTWARE", 1)
MACHINE_RECORD_KEY = "HKLM\\SOFTWARE\\orlune"
MACHINE_UNINSTALL_KEYS = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# The data folders the uninstallers remove when asked: make-installers' default identifier.
DATA_IDENTIFIER = "io.orlune.desktop"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def user_folder(*parts):
    user = os.environ.get("USER") or "root"
    return os.path.join(PREFIX, "drive_c", "users", user, *parts)


INSTALL_DIR = user_folder("AppData", "Local", "Programs", "orlune")
SHORTCUT = user_folder("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "orlune.lnk")
INSTALL_LOG = user_folder("Temp", "orlune-install.log")
MACHINE_DIR = os.path.join(PREFIX, "drive_c", "Program Files", "orlune")
MACHINE_SHORTCUT = os.path.join(PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu",
                                "Programs", "orlune.lnk")


def wine_env(**extra):
    # No menu entries of the prefix's shortcuts in the real home (winemenubuilder).
    overrides = os.environ.get("WINEDLLOVERRIDES", "")
    return dict(os.environ, WINEDEBUG="-all",
                WINEDLLOVERRIDES=";".join(filter(None, [overrides, "winemenubuilder.exe=d"])), **extra)


def wine(*argv, **extra):
    return subprocess.run([WINE, *argv], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=wine_env(**extra), timeout=WAIT)


def reg_values(key):
    """The values of `key` as {name: (type, data)}; None when the key is missing."""
    result = wine("reg", "query", key)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode("utf-8", "replace").replace("\r", "").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return values


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting: " + what)
        time.sleep(0.1)


def read_log():
    if not os.path.exists(INSTALL_LOG):
        return ""
    with open(INSTALL_LOG, "rb") as f:
        return f.read().decode("utf-16")


def profile_files():
    """Every file in the user's profile, but the temporary folder (installers' logs)."""
    root = user_folder()
    found = set()
    for folder, _, files in os.walk(root):
        if os.path.relpath(folder, root).split(os.sep)[0] == "Temp":
            continue
        found.update(os.path.relpath(os.path.join(folder, name), root) for name in files)
    return found


def make_user_data():
    """The user's data as the program leaves it, and a folder of another program beside it; the
    files a removal must take, as paths."""
    files = [user_folder("AppData", "Local", DATA_IDENTIFIER, "logs", "orlune.log"),
             user_folder("AppData", "Local", DATA_IDENTIFIER, "webview", "EBWebView", "Default", "Cookies"),
             user_folder("AppData", "Roaming", DATA_IDENTIFIER, ".window-state.json"),
             user_folder("AppData", "Roaming", DATA_IDENTIFIER, ".zoom.json")]
    for path in files + [user_folder("AppData", "Local", "io.orlune.other.desktop", "keep")]:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("data\n")
    return files


def user_data_left():
    return [root for root in (user_folder("AppData", "Local", DATA_IDENTIFIER),
                              user_folder("AppData", "Roaming", DATA_IDENTIFIER)) if os.path.exists(root)]


def machine_uninstall_entries():
    """The Uninstall entries under HKLM whose DisplayName is orlune, as {key: values}."""
    result = wine("reg", "query", MACHINE_UNINSTALL_KEYS, "/s")
    entries, key = {}, None
    for line in result.stdout.decode("utf-8", "replace").replace("\r", "").splitlines():
        if line.startswith("HKEY_"):
            key = line.strip()
            continue
        parts = line.strip().split(None, 2)
        if key and len(parts) >= 2 and parts[1].startswith("REG_"):
            entries.setdefault(key, {})[parts[0]] = parts[2] if len(parts) > 2 else ""
    return {key: values for key, values in entries.items() if values.get("DisplayName") == "orlune"}


class Installers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (MAKE and STANDIN and ECHO and START and PROBE and TRAY_HOST and UNINSTALL_PAGE and PREFIX):
            raise unittest.SkipTest("needs the installer script, the stand-in programs, the window probe, "
                                    "the tray host and a WINEPREFIX (scripts/windows/test)")
        if not (shutil.which("makensis") and shutil.which("wixl")):
            raise unittest.SkipTest("needs makensis (nsis) and wixl")
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        notices = os.path.join(WORK, "notices.txt")
        with open(notices, "w") as f:
            f.write("third-party notices\n")
        cls.packages = {}
        for version, program in (("1.0.1", STANDIN), ("1.0.2", ECHO)):
            folder = os.path.join(WORK, version)
            os.makedirs(folder)
            shutil.copyfile(program, os.path.join(folder, "orlune.exe"))
            subprocess.run([MAKE, "--exe", os.path.join(folder, "orlune.exe"), "--version", version,
                            "--out", folder, "--notices", notices], check=True, stdout=subprocess.DEVNULL)
            cls.packages[version] = {
                "nsis": os.path.join(folder, "orlune_%s_x64-setup.exe" % version),
                "msi": os.path.join(folder, "orlune_%s_x64_en-US.msi" % version),
                "machine": os.path.join(folder, "orlune_%s_x64_machine_en-US.msi" % version),
            }

    def setUp(self):
        self.echo_file = os.path.join(WORK, self.id().split(".")[-1] + ".argv.json")
        if os.path.exists(self.echo_file):
            os.remove(self.echo_file)
        if os.path.exists(INSTALL_LOG):
            os.remove(INSTALL_LOG)
        self.assertEqual(wine("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f").returncode, 0)

    def tearDown(self):
        # Whatever a test left installed goes, so the next starts from nothing.
        uninstaller = os.path.join(INSTALL_DIR, "uninstall.exe")
        if os.path.exists(uninstaller):
            wine(uninstaller, "/S")
            wait_until(lambda: not os.path.exists(uninstaller), "the uninstaller")
        for version in self.packages:
            wine("msiexec", "/x", windows_path(self.packages[version]["msi"]), "/qn")
            wine("msiexec", "/x", windows_path(self.packages[version]["machine"]), "/qn")
        wine("reg", "delete", WEBVIEW2_KEY, "/f")
        wine("reg", "delete", WEBVIEW2_MACHINE_KEY, "/f")
        for root in (user_folder("AppData", "Local"), user_folder("AppData", "Roaming")):
            for name in (DATA_IDENTIFIER, "io.orlune.other.desktop"):
                shutil.rmtree(os.path.join(root, name), ignore_errors=True)

    def install_nsis(self, version, *switches):
        result = wine(self.packages[version]["nsis"], *switches)
        self.assertEqual(result.returncode, 0, read_log())
        return result

    def test_silent_install_registers_and_the_uninstaller_removes_it(self):
        self.install_nsis("1.0.1", "/S")
        self.assertEqual(sorted(os.listdir(INSTALL_DIR)),
                         ["LICENSE", "THIRD-PARTY-NOTICES.txt", "orlune.exe", "uninstall.exe"])
        self.assertTrue(os.path.exists(SHORTCUT))
        values = reg_values(UNINSTALL_KEY)
        self.assertIsNotNone(values, "no Uninstall key")
        location = "C:\\users\\%s\\AppData\\Local\\Programs\\orlune" % (os.environ.get("USER") or "root")
        for name, expected in (("DisplayName", "orlune"), ("DisplayVersion", "1.0.1"), ("Publisher", "orlune"),
                               ("DisplayIcon", location + "\\orlune.exe,0"), ("InstallLocation", location),
                               ("UninstallString", '"%s\\uninstall.exe"' % location)):
            self.assertEqual(values.get(name), ("REG_SZ", expected), name)
        size_type, size = values["EstimatedSize"]
        self.assertEqual(size_type, "REG_DWORD")
        self.assertGreater(int(size, 16), 100)  # KiB: the stand-in program alone is larger
        self.assertIn("installed orlune 1.0.1 into " + location, read_log())

        # The user's data is not the installer's: it stays.
        data = user_folder("AppData", "Local", "io.orlune.desktop", "logs")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "orlune.log"), "w") as f:
            f.write("kept\n")
        # The uninstaller copies itself away and returns at once; wait for its work.
        self.assertEqual(wine(os.path.join(INSTALL_DIR, "uninstall.exe"), "/S").returncode, 0)
        wait_until(lambda: not os.path.exists(INSTALL_DIR), "the install folder removed")
        wait_until(lambda: reg_values(UNINSTALL_KEY) is None, "the Uninstall key removed")
        self.assertFalse(os.path.exists(SHORTCUT))
        self.assertTrue(os.path.exists(os.path.join(data, "orlune.log")))

    def test_an_update_started_as_the_updater_does_replaces_the_files_and_starts_the_program(self):
        self.install_nsis("1.0.1", "/S")
        before = os.stat(SHORTCUT).st_mtime_ns
        with open(os.path.join(INSTALL_DIR, "orlune.exe"), "rb") as f:
            old_program = f.read()

        # /P /R /UPDATE /ARGS followed by the running program's arguments, NSIS-escaped (quoted
        # when holding a space or a "/").
        result = subprocess.run([WINE, START, "nsis", windows_path(self.packages["1.0.2"]["nsis"]),
                                 "a b", "orlune://x"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=WAIT,
                                env=wine_env(ORLUNE_ARGV_ECHO_FILE=windows_path(self.echo_file)))
        output = result.stdout.decode("utf-8", "replace")
        self.assertEqual(result.returncode, 0, output + read_log())
        self.assertIn(' /P /R /UPDATE /ARGS "a b" "orlune://x"\n', output.replace("\r", ""))

        wait_until(lambda: os.path.exists(self.echo_file), "the installed program started")
        with open(self.echo_file, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["argv"], ["a b", "orlune://x"])
        with open(os.path.join(INSTALL_DIR, "orlune.exe"), "rb") as f:
            self.assertNotEqual(f.read(), old_program)
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], ("REG_SZ", "1.0.2"))
        self.assertEqual(os.stat(SHORTCUT).st_mtime_ns, before, "an update made the shortcut again")

    def test_an_update_asks_the_running_program_to_end_and_it_writes_its_window_layout(self):
        # The installer finds the program's files in use and asks it to end as the Restart
        # Manager asks (WM_QUERYENDSESSION, WM_ENDSESSION, ENDSESSION_CLOSEAPP); it ends as at
        # the end of a session, with 0 and its windows' places written, and the update goes on.
        self.install_nsis("1.0.1", "/S")
        installed = os.path.join(INSTALL_DIR, "orlune.exe")
        with open(installed, "rb") as f:
            old_program = f.read()
        state_file = os.path.join(user_folder("AppData", "Roaming", standin.IDENTIFIER), ".window-state.json")
        if os.path.exists(state_file):
            os.remove(state_file)
        program = standin.Program("installers_asked_to_end", program=installed)
        try:
            program.wait_for(r"window splashscreen closed")
            main = probe("list")["windows"][0]
            start = program.mark()
            main = [w for w in probe("place", main["hwnd"], *PLACE)["windows"] if w["hwnd"] == main["hwnd"]][0]
            program.wait_for(r"window main moved to %d,%d$" % PLACE[:2], start)
            self.assertEqual(wine(self.packages["1.0.2"]["nsis"], "/S", "/UPDATE").returncode, 0, read_log())
            self.assertEqual(program.wait_exit(), 0)
        finally:
            program.stop()
        program.wait_for(r"asked to close so that its files can be replaced; quitting$")
        with open(state_file, "rb") as f:
            record = json.loads(f.read())["main"]
        self.assertEqual((record["x"], record["y"], record["width"], record["height"]),
                         PLACE[:2] + (main["client_width"], main["client_height"]))
        self.assertIn("asking orlune to end", read_log())
        self.assertIn("installed orlune 1.0.2", read_log())
        with open(installed, "rb") as f:
            self.assertNotEqual(f.read(), old_program)

    def test_an_update_waits_until_a_running_program_it_cannot_ask_has_ended(self):
        # A program running from the install folder without a window of orlune's (a hung start,
        # or here another program in its place): the installer waits for the file, and replaces
        # it only once that program has ended.
        self.install_nsis("1.0.1", "/S")
        installed = os.path.join(INSTALL_DIR, "orlune.exe")
        shutil.copyfile(TRAY_HOST, installed)
        with open(installed, "rb") as f:
            old_program = f.read()
        program = standin.WineProcess([installed, "nothing.exe"], os.path.join(WORK, "installers_running.log"))
        installer = None
        try:
            program.wait_for(r"^host ready")
            installer = subprocess.Popen([WINE, self.packages["1.0.2"]["nsis"], "/S", "/UPDATE"],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, env=wine_env())
            wait_until(lambda: "waiting for orlune to end" in read_log(), "the installer waiting")
            self.assertIsNone(installer.poll())
            with open(installed, "rb") as f:
                self.assertEqual(f.read(), old_program)

            program.process.stdin.close()  # the host ends at the end of its input
            self.assertEqual(program.process.wait(timeout=WAIT), 0)
            self.assertEqual(installer.wait(timeout=WAIT), 0, read_log())
        finally:
            if program.process.poll() is None:
                program.process.kill()
                program.process.wait()
            if installer and installer.poll() is None:
                installer.kill()
                installer.wait()
        with open(installed, "rb") as f:
            self.assertNotEqual(f.read(), old_program)
        self.assertNotIn("asking orlune to end", read_log())
        self.assertIn("installed orlune 1.0.2", read_log())

    def test_without_the_webview2_runtime_a_silent_install_fails_and_says_where_to_get_it(self):
        wine("reg", "delete", WEBVIEW2_KEY, "/f")
        result = wine(self.packages["1.0.1"]["nsis"], "/S")
        self.assertEqual(result.returncode, 2)
        log = read_log()
        self.assertIn("orlune needs the Microsoft Edge WebView2 Runtime", log)
        self.assertIn("https://go.microsoft.com/fwlink/p/?LinkId=2124703", log)
        self.assertFalse(os.path.exists(INSTALL_DIR))
        self.assertIsNone(reg_values(UNINSTALL_KEY))

    def test_the_msi_installs_quietly_and_is_removed(self):
        package = windows_path(self.packages["1.0.1"]["msi"])
        self.assertEqual(wine("msiexec", "/i", package, "/qn").returncode, 0)
        self.assertEqual(sorted(os.listdir(INSTALL_DIR)), ["LICENSE", "THIRD-PARTY-NOTICES.txt", "orlune.exe"])
        self.assertTrue(os.path.exists(SHORTCUT))
        self.assertEqual(wine("msiexec", "/x", package, "/qn").returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(INSTALL_DIR, "orlune.exe")))
        self.assertFalse(os.path.exists(SHORTCUT))

    def test_the_msi_started_as_the_updater_does_starts_the_program_with_its_arguments(self):
        # Wine's msiexec drops the doubled quotes inside a property value ("a b" would arrive as
        # two arguments; Windows keeps them), so these arguments hold no space.
        result = subprocess.run([WINE, START, "msi", windows_path(self.packages["1.0.2"]["msi"]),
                                 "orlune://clients/7", "--second"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=WAIT,
                                env=wine_env(ORLUNE_ARGV_ECHO_FILE=windows_path(self.echo_file)))
        output = result.stdout.decode("utf-8", "replace")
        self.assertEqual(result.returncode, 0, output)
        self.assertIn(' /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="orlune://clients/7 --second"',
                      output)
        wait_until(lambda: os.path.exists(self.echo_file), "the installed program started")
        with open(self.echo_file, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["argv"], ["orlune://clients/7", "--second"])
        self.assertTrue(os.path.exists(SHORTCUT))

    def test_the_msi_refuses_to_install_without_the_webview2_runtime(self):
        wine("reg", "delete", WEBVIEW2_KEY, "/f")
        result = wine("msiexec", "/i", windows_path(self.packages["1.0.1"]["msi"]), "/qn")
        # 1603 (ERROR_INSTALL_FAILURE, the launch condition), of which Linux keeps the low byte.
        self.assertEqual(result.returncode, 1603 & 0xFF)
        self.assertFalse(os.path.exists(os.path.join(INSTALL_DIR, "orlune.exe")))


    def test_the_uninstallers_keep_the_users_data_unless_asked(self):
        # (how it is removed, whether the data goes): the NSIS uninstaller silent with and
        # without /REMOVEDATA, the per-user MSI with and without REMOVEDATA=1.
        cases = [("nsis /S", False), ("nsis /S /REMOVEDATA", True),
                 ("msi /x", False), ("msi /x REMOVEDATA=1", True)]
        for how, removes in cases:
            with self.subTest(how=how):
                kind, *switches = how.split()
                if kind == "nsis":
                    self.install_nsis("1.0.1", "/S")
                else:
                    self.assertEqual(wine("msiexec", "/i", windows_path(self.packages["1.0.1"]["msi"]), "/qn")
                                     .returncode, 0)
                data = make_user_data()
                if kind == "nsis":
                    uninstaller = os.path.join(INSTALL_DIR, "uninstall.exe")
                    self.assertEqual(wine(uninstaller, *switches).returncode, 0)
                    wait_until(lambda: not os.path.exists(INSTALL_DIR), "the install folder removed")
                    # The last line of the removal says what became of the data.
                    wait_until(lambda: "user's data" in read_log(), "the uninstaller's last line")
                else:
                    self.assertEqual(wine("msiexec", "/x", windows_path(self.packages["1.0.1"]["msi"]), "/qn",
                                          *switches[1:]).returncode, 0)
                    self.assertFalse(os.path.exists(os.path.join(INSTALL_DIR, "orlune.exe")))
                self.assertEqual(user_data_left(), [] if removes else [
                    user_folder("AppData", "Local", DATA_IDENTIFIER), user_folder("AppData", "Roaming", DATA_IDENTIFIER)])
                if not removes:
                    self.assertTrue(all(os.path.exists(path) for path in data))
                # Another program's folder beside them is never touched.
                self.assertTrue(os.path.exists(user_folder("AppData", "Local", "io.orlune.other.desktop", "keep")))
                if kind == "nsis":
                    self.assertIn("removed the user's data" if removes else "kept the user's data", read_log())
                self.tearDown()
                self.setUp()

    def test_the_uninstallers_page_removes_the_data_only_with_its_checkbox_ticked(self):
        for tick in (False, True):
            with self.subTest(tick=tick):
                self.install_nsis("1.0.1", "/S")
                make_user_data()
                # It copies itself away and returns; its window is then the copy's (which would
                # hold an output pipe open until it ends).
                self.assertEqual(subprocess.run([WINE, os.path.join(INSTALL_DIR, "uninstall.exe")],
                                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL, env=wine_env(), timeout=WAIT).returncode, 0)
                page = os.path.join(WORK, "uninstall-page.txt")
                result = wine(UNINSTALL_PAGE, "orlune Uninstall", windows_path(page), "tick" if tick else "leave")
                self.assertEqual(result.returncode, 0, result.stdout)
                with open(page, encoding="utf-8") as f:
                    shown = f.read().splitlines()
                location = "C:\\users\\%s\\AppData" % (os.environ.get("USER") or "root")
                self.assertEqual(shown, [
                    "orlune will be removed from %s\\Local\\Programs\\orlune." % location,
                    "[ ] &Also remove my orlune data (sign-in, window places, zoom and log)",
                    "%s\\Local\\%s" % (location, DATA_IDENTIFIER),
                    "%s\\Roaming\\%s" % (location, DATA_IDENTIFIER),
                    "button &Uninstall"])
                wait_until(lambda: not os.path.exists(INSTALL_DIR), "the install folder removed")
                self.assertEqual(bool(user_data_left()), not tick)
                self.tearDown()
                self.setUp()

    def test_the_per_machine_msi_installs_and_is_removed_silently_for_every_user(self):
        package = windows_path(self.packages["1.0.1"]["machine"])
        # A runtime of this user's own does not serve every user: refused, nothing installed.
        result = wine("msiexec", "/i", package, "/qn")
        self.assertEqual(result.returncode, 1603 & 0xFF)
        self.assertFalse(os.path.exists(MACHINE_DIR))

        self.assertEqual(wine("reg", "add", WEBVIEW2_MACHINE_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
                         .returncode, 0)
        before = profile_files()
        self.assertEqual(wine("msiexec", "/i", package, "/qn").returncode, 0)
        self.assertEqual(sorted(os.listdir(MACHINE_DIR)), ["LICENSE", "THIRD-PARTY-NOTICES.txt", "orlune.exe"])
        self.assertTrue(os.path.exists(MACHINE_SHORTCUT))
        self.assertEqual(reg_values(MACHINE_RECORD_KEY).get("InstallLocation"),
                         ("REG_SZ", "C:\\Program Files\\orlune\\"))
        entries = machine_uninstall_entries()
        self.assertEqual(len(entries), 1, entries)
        entry = list(entries.values())[0]
        # (Its InstallLocation, from ARPINSTALLLOCATION, Wine's msiexec leaves empty.)
        for name, expected in (("DisplayVersion", "1.0.1"), ("Publisher", "orlune")):
            self.assertEqual(entry.get(name), expected, name)
        # orlune: links for every user, registered by the package.
        self.assertEqual(reg_values("HKLM\\SOFTWARE\\Classes\\orlune\\shell\\open\\command"),
                         {"(Default)": ("REG_SZ", '"C:\\Program Files\\orlune\\orlune.exe" "%1"')})
        self.assertEqual(wine("reg", "query", "HKLM\\SOFTWARE\\Classes\\orlune", "/v", "URL Protocol").returncode, 0)
        self.assertTrue(entry["UninstallString"].startswith("MsiExec.exe /X{"), entry["UninstallString"])
        # Nothing of the user's: no file in the profile, no per-user key of the installers.
        self.assertEqual(profile_files() - before, set())
        self.assertFalse(os.path.exists(SHORTCUT))
        self.assertIsNone(reg_values("HKCU\\Software\\orlune"))
        self.assertIsNone(reg_values(UNINSTALL_KEY))

        # The installed copy knows it is the per-machine one: it leaves the user's link
        # registration alone, and its update command asks nobody.
        wine("reg", "delete", "HKCU\\Software\\Classes\\orlune", "/f")
        program = standin.Program("installers_machine_copy", program=os.path.join(MACHINE_DIR, "orlune.exe"))
        try:
            program.wait_for(r"^standin page main finished %s/offline.html$" % standin.LOCAL)
            program.wait_for(r"\[INFO\]\[orlune_desktop_lib::deep_link\] deep link: the per-machine install's "
                             r"registration serves this program$")
            self.assertIsNone(reg_values("HKCU\\Software\\Classes\\orlune"))
            answer = program.invoke("main", standin.LOCAL + "/offline.html", 1, "check_for_updates")
            self.assertEqual(answer, {"id": 1, "ok": None})
            program.wait_for(r"\[INFO\]\[orlune_desktop_lib::updater\] Self-update is off: this copy was "
                             r"installed for all users of the machine, and the machine's policy does not allow it "
                             r"\(HKLM\\SOFTWARE\\Policies\\orlune AllowSelfUpdate is not set\); not checking$")
            self.assertFalse([line for line in program.lines if "checking for updates" in line])
        finally:
            program.stop()

        self.assertEqual(wine("msiexec", "/x", package, "/qn").returncode, 0)
        self.assertFalse(os.path.exists(MACHINE_DIR))
        self.assertFalse(os.path.exists(MACHINE_SHORTCUT))
        self.assertIsNone(reg_values(MACHINE_RECORD_KEY))
        self.assertIsNone(reg_values("HKLM\\SOFTWARE\\Classes\\orlune"))
        self.assertEqual(machine_uninstall_entries(), {})
        # What the program itself wrote for this user (its log, its link registration) is the
        # program's, not the package's; apart from it the profile is as before.
        own = tuple(os.path.join("AppData", kind, standin.IDENTIFIER) + os.sep for kind in ("Local", "Roaming"))
        left = {path for path in profile_files() - before if not path.startswith(own)}
        self.assertEqual(left, set())

    def test_the_per_machine_copy_starts_the_users_own_copy_in_its_place(self):
        # The per-machine copy is the stand-in (1.0.1); the user's own copy is argv_echo.exe
        # (1.0.2), which writes the command line it was started with. Started from the all-users
        # shortcut's target with a link, the per-machine copy hands the launch on and ends with 0.
        self.assertEqual(wine("reg", "add", WEBVIEW2_MACHINE_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
                         .returncode, 0)
        self.assertEqual(wine("msiexec", "/i", windows_path(self.packages["1.0.1"]["machine"]), "/qn").returncode, 0)
        cases = [("nsis", lambda: self.install_nsis("1.0.2", "/S"),
                  lambda: wine(os.path.join(INSTALL_DIR, "uninstall.exe"), "/S")),
                 ("msi", lambda: wine("msiexec", "/i", windows_path(self.packages["1.0.2"]["msi"]), "/qn"),
                  lambda: wine("msiexec", "/x", windows_path(self.packages["1.0.2"]["msi"]), "/qn"))]
        for kind, install, remove in cases:
            with self.subTest(users_copy=kind):
                install()
                if os.path.exists(self.echo_file):
                    os.remove(self.echo_file)
                result = wine(os.path.join(MACHINE_DIR, "orlune.exe"), "orlune://clients/7", "a b",
                              ORLUNE_ARGV_ECHO_FILE=windows_path(self.echo_file))
                self.assertEqual(result.returncode, 0)
                wait_until(lambda: os.path.exists(self.echo_file), "the user's own copy started")
                with open(self.echo_file, encoding="utf-8") as f:
                    echoed = json.load(f)
                self.assertEqual(echoed["argv"], ["orlune://clients/7", "a b"])
                self.assertTrue(echoed["raw"].startswith('"C:\\users\\%s\\AppData\\Local\\Programs\\orlune\\orlune.exe" '
                                                         % (os.environ.get("USER") or "root")), echoed["raw"])
                remove()
                wait_until(lambda: not os.path.exists(os.path.join(INSTALL_DIR, "orlune.exe")), "the copy removed")

    def test_per_user_and_per_machine_installs_side_by_side(self):
        self.assertEqual(wine("reg", "add", WEBVIEW2_MACHINE_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
                         .returncode, 0)
        machine = windows_path(self.packages["1.0.1"]["machine"])
        self.assertEqual(wine("msiexec", "/i", machine, "/qn").returncode, 0)
        self.install_nsis("1.0.1", "/S")
        self.assertTrue(os.path.exists(os.path.join(MACHINE_DIR, "orlune.exe")))
        self.assertTrue(os.path.exists(os.path.join(INSTALL_DIR, "orlune.exe")))
        self.assertTrue(os.path.exists(SHORTCUT) and os.path.exists(MACHINE_SHORTCUT))

        # Removing the user's copy leaves the machine's whole, and the other way round.
        self.assertEqual(wine(os.path.join(INSTALL_DIR, "uninstall.exe"), "/S").returncode, 0)
        wait_until(lambda: not os.path.exists(INSTALL_DIR), "the install folder removed")
        self.assertTrue(os.path.exists(os.path.join(MACHINE_DIR, "orlune.exe")))
        self.assertTrue(os.path.exists(MACHINE_SHORTCUT))
        self.assertEqual(len(machine_uninstall_entries()), 1)
        self.install_nsis("1.0.1", "/S")
        self.assertEqual(wine("msiexec", "/x", machine, "/qn").returncode, 0)
        self.assertFalse(os.path.exists(MACHINE_DIR))
        self.assertTrue(os.path.exists(os.path.join(INSTALL_DIR, "orlune.exe")))
        self.assertTrue(os.path.exists(SHORTCUT))
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], ("REG_SZ", "1.0.1"))

        # Each per-user removal takes the orlune: registration its program wrote for the user
        # (which would come before the machine's and point at a removed program).
        link_key = "HKCU\\Software\\Classes\\orlune\\shell\\open\\command"
        self.assertEqual(wine(os.path.join(INSTALL_DIR, "uninstall.exe"), "/S").returncode, 0)
        wait_until(lambda: not os.path.exists(INSTALL_DIR), "the install folder removed")
        self.assertEqual(wine("msiexec", "/i", windows_path(self.packages["1.0.1"]["msi"]), "/qn").returncode, 0)
        self.assertEqual(wine("reg", "add", link_key, "/ve", "/d", '"%s\\orlune.exe" "%%1"' % INSTALL_DIR, "/f")
                         .returncode, 0)
        self.assertEqual(wine("msiexec", "/x", windows_path(self.packages["1.0.1"]["msi"]), "/qn").returncode, 0)
        self.assertIsNone(reg_values("HKCU\\Software\\Classes\\orlune"))

if __name__ == "__main__":
    unittest.main()
