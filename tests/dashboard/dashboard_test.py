#!/usr/bin/env python3
"""The dashboard in a real browser: headless Chromium driven by Selenium against the hub on
a pseudo-terminal indicator. The weight shows within a second of being sent, the lamp follows
stability, unplugging shows "lost", replugging resumes; with no records kept, Capture takes
the next stable reading into the page's own table.

Usage: dashboard_test.py HUB [SCREENSHOT]. Exits 77 (skipped) with one line when no browser
can run here."""

import os
import shutil
import sys
import tempfile
import time

from hub_page import By, Indicator, page_errors, start_browser, start_hub, until_answered, wait_for


def main():
    hub_path = sys.argv[1]
    screenshot = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="dashboard-test-")
    ports = os.path.join(work, "ports")
    os.mkdir(ports)
    dock = Indicator(ports, 51)
    hub, url = start_hub(hub_path, ["--scale", "dock=COM51,format=st", "--scale", "floor=COM52,format=st",
                                    "--scale", "counter=COM53,format=sics"], ports)
    browser = None
    try:
        browser = start_browser(work, "1180,1180")
        browser.get(url)
        card = wait_for(browser, lambda: browser.find_element(By.ID, "scale-dock"))
        weight = card.find_element(By.CLASS_NAME, "weight")
        lamp = card.find_element(By.CLASS_NAME, "lamp")
        state = card.find_element(By.CLASS_NAME, "state")

        def shows(element, text, limit=5.0):
            wait_for(browser, lambda: text in element.text, limit)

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

        # No records here: the page says nothing of them and captures into its own table.
        wait_for(browser, lambda: "records-off" in browser.find_element(By.TAG_NAME, "body").get_attribute("class"))
        assert not browser.find_element(By.ID, "records-section").is_displayed()
        assert not browser.find_element(By.ID, "records-mode").is_displayed()
        assert not card.find_element(By.CLASS_NAME, "ref").is_displayed()
        card.find_element(By.CLASS_NAME, "capture").click()
        rows = until_answered(browser, dock, "ST,GS,+0002.500kg",
                              lambda: browser.find_elements(By.CSS_SELECTOR, "#captures tbody tr"))
        assert "2.500" in rows[0].text and "dock" in rows[0].text, rows[0].text
        shows(card.find_element(By.CLASS_NAME, "message"), "Captured 2.500 kg")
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
        errors = page_errors(browser)
        assert not errors, errors
        print("dashboard test passed")
    finally:
        if browser:
            browser.quit()
        hub.terminate()
        hub.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
