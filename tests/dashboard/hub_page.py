"""What the dashboard's browser tests share: indicators on pseudo-terminals, the hub serving
them, headless Chromium, and the checks that read the page. A test exits 77 (skipped) with
one line when no browser can run here."""

import os
import re
import shutil
import subprocess
import sys
import time

SKIP = 77


def skip(reason):
    print("dashboard test skipped: " + reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException, WebDriverException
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


def start_hub(hub_path, arguments, ports):
    """The hub serving on a free loopback port, and its address."""
    hub = subprocess.Popen([hub_path, "serve", "--listen", "127.0.0.1:0"] + arguments,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           env=dict(os.environ, INDICATOR_PORTS=ports), text=True)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        found = re.search(r"serving (http://\S+)", hub.stderr.readline())
        if found:
            return hub, found.group(1)
    hub.kill()
    raise AssertionError("the hub did not say where it serves")


def start_browser(work, size):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        skip("chromium and chromium-driver are not installed (scripts/bootstrap.sh browser)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=" + size,
                 "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(service=Service(driver_path), options=options)
    except WebDriverException as problem:
        skip("chromium cannot start here: " + str(problem).splitlines()[0])


def wait_for(browser, condition, limit=5.0):
    return WebDriverWait(browser, limit, poll_frequency=0.02).until(lambda b: condition())


def until_answered(browser, indicator, line, condition, limit=10.0):
    """Sends Line again and again until Condition holds: a capture takes the next stable
    reading after its request arrives, whenever that is."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        indicator.send(line)
        try:
            return WebDriverWait(browser, 0.05, poll_frequency=0.01).until(lambda b: condition())
        except TimeoutException:
            pass
    raise AssertionError("no answer to the capture within %.0f s" % limit)


# How many of the canvas's pixels are drawn in the colour of the legend's swatch for SCALE:
# the line or dots of that scale, not the axes and labels.
LINE_PIXELS = """
const [canvas, scale] = arguments;
const item = [...document.querySelectorAll('#legend li')].find(li => li.textContent.startsWith(scale));
if (!item) return 0;
const rgb = getComputedStyle(item.querySelector('.swatch')).backgroundColor.match(/\\d+/g).map(Number);
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let count = 0;
for (let i = 0; i < data.length; i += 4)
  if (data[i + 3] > 200 && Math.abs(data[i] - rgb[0]) < 8 && Math.abs(data[i + 1] - rgb[1]) < 8 &&
      Math.abs(data[i + 2] - rgb[2]) < 8) count++;
return count;
"""


def line_pixels(browser, scale):
    return browser.execute_script(LINE_PIXELS, browser.find_element(By.ID, "plot"), scale)


def page_errors(browser):
    """The console's errors but for answers that are not 2xx, which the page expects: a
    script's failures and what the Content-Security-Policy refused."""
    return [entry["message"] for entry in browser.get_log("browser")
            if entry["level"] == "SEVERE" and "Failed to load resource" not in entry["message"]]
