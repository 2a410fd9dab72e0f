#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Drives the window as a person would, through the accessibility tree
(AT-SPI): it starts the application, waits for what it shows, presses its
buttons and types into it, and saves screenshots of the states it reaches.

    window_driver.py SCENARIO OUTPUT_DIR WINDOW_PROGRAM

Runs as the ordinary user, on a display and session bus of its own
(window_test.sh sets them up). Exits non-zero, saying why, when the window
does not show what it should.
"""
import os
import re
import subprocess
import sys
import time

import pyatspi

TIMEOUT = 30.0


class Failure(Exception):
    pass


def walk(node, depth=0, skip=()):
    """Every accessible below node (node first), depth first, not entering
    nodes of the roles in skip."""
    if node is None or depth > 60:
        return
    yield node
    try:
        if node.getRoleName() in skip:
            return
    except Exception:
        return
    try:
        count = node.childCount
    except Exception:  # a node gone meanwhile
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, skip)


def texts(node):
    """The name and description of node, and its text when it has some."""
    found = []
    try:
        found += [node.name or "", node.description or ""]
    except Exception:
        return found
    try:
        text = node.queryText()
        found.append(text.getText(0, text.characterCount))
    except Exception:
        pass
    return found


def wait_for(what, predicate, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


class Window:
    def __init__(self, program, output, environment=None):
        self.output = output
        self.log = open(os.path.join(output, "window.log"), "a")
        self.process = subprocess.Popen([program], stdout=self.log, stderr=subprocess.STDOUT,
                                        env=environment)
        self.app = wait_for("the application on the accessibility bus", self._find_app)

    def _find_app(self):
        if self.process.poll() is not None:
            raise Failure("the window ended with status %d" % self.process.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "orvane":
                return app
        return None

    def find(self, role=None, name=None, contains=None, skip=(), inside=None):
        """The first accessible of role whose name begins with name (GTK adds
        the row's title after a button's own label) and whose texts hold
        contains."""
        top = self.app
        if inside is not None:
            top = next((n for n in walk(self.app) if n.getRoleName() == inside), None)
        for node in walk(top, skip=skip):
            try:
                if role is not None and node.getRoleName() != role:
                    continue
                if name is not None and not (node.name or "").startswith(name):
                    continue
            except Exception:
                continue
            if contains is not None and not any(contains in t for t in texts(node)):
                continue
            return node
        return None

    def wait_find(self, what, **query):
        return wait_for(what, lambda: self.find(**query))

    def all_text(self):
        found = []
        for node in walk(self.app):
            found += [t for t in texts(node) if t]
        return "\n".join(found)

    def click(self, node):
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("click", "press", "activate"):
                action.doAction(i)
                return
        action.doAction(0)

    def press(self, node):
        """A pointer click in the middle of node, as a person makes it."""
        x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + min(height, 60) // 2),
                        "click", "1"], check=True)

    def type_into(self, node, text):
        editable = node.queryEditableText()
        editable.setTextContents(text)

    def screenshot(self, name):
        path = os.path.join(self.output, name + ".png")
        subprocess.run(["import", "-window", "root", path], check=True)
        return path

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


def kernel_address(device):
    out = subprocess.run(["ip", "-o", "link", "show", "dev", device], check=True,
                         capture_output=True, text=True).stdout
    return re.search(r"link/ether ([0-9a-f:]{17})", out).group(1)


def entry_of(window, label):
    """The text field named label (an AdwEntryRow holds one)."""
    return window.wait_find(label, role="text", name=label)


def listed_and_changed(window, output):
    # The sandbox's three Ethernet and Wi-Fi ports are listed; en3 (Bluetooth) is not.
    for device in ("en0", "en1", "en2"):
        window.wait_find("the row of " + device, contains="(%s)" % device)
    if window.find(contains="(en3)"):
        raise Failure("en3 is listed")
    before = kernel_address("en1")
    window.wait_find("en1's address", contains=before)
    window.screenshot("listed")

    window.press(window.find(role="list item", name="Ethernet (en1)"))
    button = window.wait_find("Randomize en1", role="push button", name="Randomize en1")
    window.screenshot("expanded")
    window.click(button)
    # The toast first, outside the list (a walk through every row takes
    # seconds, and a toast stays for seconds only).
    toast = wait_for("the toast", lambda: next(
        (t for node in [window.find(contains="en1: asked ", skip=("list",))] if node
         for t in texts(node) if "en1: asked " in t), None))
    after = kernel_address("en1")
    if after == before:
        raise Failure("en1 still has " + before)
    if toast != "en1: asked %s, now %s, verified" % (after, after):
        raise Failure("the toast says %r, the kernel %s" % (toast, after))
    window.screenshot("randomized")
    window.wait_find("the row showing " + after, contains=after + " (random)")
    window.wait_find("the result in the row", role="label", contains=toast, inside="list")
    print("en1: %s -> %s, shown verified" % (before, after))

    # A typed address the helper refuses: en2 is no longer a port by the time
    # Apply is pressed (window_test.sh takes it out of ports.conf on request).
    window.press(window.find(role="list item", name="Ethernet (en1)"))
    window.press(window.find(role="list item", name="Ethernet (en2)"))
    field = entry_of(window, "Address to set en2")
    apply = window.wait_find("Apply address en2", role="push button", name="Apply address en2")
    window.type_into(field, "02:00:5e:10:00")
    window.wait_find("the reason Apply is off",
                     contains="Six pairs of hexadecimal digits joined by")
    if apply.getState().contains(pyatspi.STATE_SENSITIVE):
        raise Failure("Apply is on for an incomplete address")
    window.type_into(field, "02:00:5e:10:00:01")
    wait_for("Apply on", lambda: apply.getState().contains(pyatspi.STATE_SENSITIVE))
    request = os.path.join(output, "drop-en2")
    open(request, "w").close()
    wait_for("en2 taken out of the ports", lambda: os.path.exists(request + ".done"))
    window.click(apply)
    window.wait_find("the refusal", contains="en2: Not a recognized Ethernet or Wi-Fi device",
                     skip=("list",))
    window.screenshot("refused")
    if kernel_address("en2") == "02:00:5e:10:00:01":
        raise Failure("en2 was changed although refused")


def no_helper(window, output):
    window.wait_find("the page", contains="The Helper Is Not Running")
    window.wait_find("what to do", contains="systemctl start")
    window.screenshot("no-helper")


def narrow(window, output):
    window.wait_find("the row of en1", contains="(en1)")
    window.press(window.find(role="list item", name="Ethernet (en1)"))
    button = window.wait_find("Randomize en1", role="push button", name="Randomize en1")
    subprocess.run(["xdotool", "search", "--name", "^Orvane$", "windowsize", "%@", "360", "720"],
                   check=True)
    time.sleep(1)
    window.screenshot("narrow")
    # A change's toast at that width: it wraps rather than cutting the
    # address off, and the rows can be scrolled out from under it.
    window.click(button)
    window.wait_find("the toast", contains="en1: asked ", skip=("list",))
    time.sleep(0.5)
    window.screenshot("narrow-toast")


def styled(name):
    def scenario(window, output):
        window.wait_find("the row of en1", contains="(en1)")
        window.press(window.find(role="list item", name="Ethernet (en1)"))
        window.wait_find("Randomize en1", role="push button", name="Randomize en1")
        time.sleep(0.5)
        window.screenshot(name)
    return scenario


# The system's styles, as the desktop's settings set them (GNOME Settings
# writes these keys; libadwaita reads them when no settings portal runs).
STYLES = {
    "dark": "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n",
    "high-contrast": "[org/gnome/desktop/a11y/interface]\nhigh-contrast=true\n",
}

SCENARIOS = {"listed-and-changed": listed_and_changed, "no-helper": no_helper,
             "narrow": narrow, "dark": styled("dark"), "high-contrast": styled("high-contrast")}


def environment_for(scenario):
    """The window's environment: its settings from a key file of their own,
    holding the scenario's style."""
    environment = dict(os.environ, GSETTINGS_BACKEND="keyfile")
    directory = os.path.join(os.environ["HOME"], ".config", "glib-2.0", "settings")
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "keyfile"), "w") as keyfile:
        keyfile.write(STYLES.get(scenario, ""))
    return environment


def main():
    scenario, output, program = sys.argv[1:4]
    try:
        window = Window(program, output, environment_for(scenario))
    except Failure as failure:
        print("window_driver: %s: %s" % (scenario, failure), file=sys.stderr)
        return 1
    try:
        SCENARIOS[scenario](window, output)
    except Failure as failure:
        try:
            window.screenshot("failed-" + scenario)
            with open(os.path.join(output, "failed-%s.txt" % scenario), "w") as f:
                f.write(window.all_text())
        except Exception:
            pass
        print("window_driver: %s: %s" % (scenario, failure), file=sys.stderr)
        return 1
    finally:
        window.close()
    return 0




if __name__ == "__main__":
    sys.exit(main())
