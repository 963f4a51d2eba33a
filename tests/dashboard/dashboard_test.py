#!/usr/bin/env python3
"""The dashboard in a real browser: headless Chromium driven by Selenium against the hub on
a pseudo-terminal indicator. The weight shows within a second of being sent, the lamp follows
stability, unplugging shows "lost", replugging resumes, capture fills the table.

Usage: dashboard_test.py HUB [SCREENSHOT]. Exits 77 (skipped) with one line when no browser
can run here."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(reason):
    print("dashboard test skipped: " + reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed (scripts/bootstrap.sh browser)")


class Indicator:
    """COM<n> in a private ports directory, backed by a pseudo-terminal the test writes to."""

    def __init__(self, ports, number):
        self.link = os.path.join(ports, "com%d" % number)
        self.master = None
        self.plug()

    def plug(self):
        self.master, self.slave = os.openpty()
        os.symlink(os.ttyname(self.slave), self.link)

    def unplug(self):
        os.remove(self.link)
        os.close(self.slave)
        os.close(self.master)
        self.master = None

    def send(self, line):
        os.write(self.master, (line + "\r\n").encode())


def main():
    hub_path = sys.argv[1]
    screenshot = sys.argv[2] if len(sys.argv) > 2 else None
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        skip("chromium and chromium-driver are not installed (scripts/bootstrap.sh browser)")

    work = tempfile.mkdtemp(prefix="dashboard-test-")
    ports = os.path.join(work, "ports")
    os.mkdir(ports)
    dock = Indicator(ports, 51)
    env = dict(os.environ, INDICATOR_PORTS=ports)
    hub = subprocess.Popen(
        [hub_path, "serve", "--scale", "dock=COM51,format=st", "--scale", "floor=COM52,format=st",
         "--scale", "counter=COM53,format=sics",
         "--listen", "127.0.0.1:0"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    browser = None
    try:
        url = None
        deadline = time.monotonic() + 10
        while url is None and time.monotonic() < deadline:
            line = hub.stderr.readline()
            found = re.search(r"serving (http://\S+)", line)
            url = found and found.group(1)
        assert url, "the hub did not say where it serves"

        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1180,760",
                     "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(flag)
        try:
            browser = webdriver.Chrome(service=Service(driver_path), options=options)
        except WebDriverException as problem:
            skip("chromium cannot start here: " + str(problem).splitlines()[0])

        browser.get(url)
        wait = WebDriverWait(browser, 5, poll_frequency=0.02)
        card = wait.until(lambda b: b.find_element(By.ID, "scale-dock"))
        weight = card.find_element(By.CLASS_NAME, "weight")
        lamp = card.find_element(By.CLASS_NAME, "lamp")
        state = card.find_element(By.CLASS_NAME, "state")

        def shows(element, text, limit=5.0):
            WebDriverWait(browser, limit, poll_frequency=0.02).until(lambda b: text in element.text)

        # The first line opens the stream; then each weight must show within a second.
        dock.send("US,GS,+0000.000kg")
        shows(state, "streaming")
        for line, text, lamp_text in (("US,GS,+0001.100kg", "1.100", "moving"),
                                      ("US,GS,+0001.240kg", "1.240", "moving"),
                                      ("ST,NT,+0001.250kg", "1.250", "stable")):
            sent = time.monotonic()
            dock.send(line)
            shows(weight, text, 1.0)
            shows(lamp, lamp_text, 1.0)
            print("%s shown %.0f ms after it was sent" % (text, (time.monotonic() - sent) * 1000))
        assert "net" in card.text

        capture = card.find_element(By.CLASS_NAME, "capture")
        capture.click()
        time.sleep(0.2)
        dock.send("ST,GS,+0002.500kg")
        rows = wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#captures tbody tr"))
        assert "2.500" in rows[0].text and "dock" in rows[0].text, rows[0].text
        if screenshot:
            browser.save_screenshot(screenshot)

        dock.unplug()
        shows(state, "lost")
        dock.plug()
        dock.send("ST,GS,+0003.000kg")
        shows(state, "streaming")
        shows(weight, "3.000")

        # The page's buttons are real buttons a keyboard reaches.
        tag_names = browser.execute_script(
            "return [...document.querySelectorAll('#scale-dock button')].map(b => b.tagName + b.tabIndex)")
        assert tag_names and all(name == "BUTTON0" for name in tag_names), tag_names
        print("dashboard test passed")
    finally:
        if browser:
            browser.quit()
        hub.terminate()
        hub.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
