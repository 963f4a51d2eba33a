#!/usr/bin/env python3
"""The dashboard's weighing records in a real browser: the hub keeps records in a temporary
folder and reads two pseudo-terminal indicators. Capture makes a record that the table shows,
with its ref; a record made by another client arrives from the stream, and so does a void;
the scale and date filters narrow the table and the CSV link; More pages on; the plot draws
each scale's line, live and from the records. The browser runs in a time zone half an hour
off the hour from UTC, so that local dates must be turned into UTC times.

Usage: dashboard_records_test.py HUB [SCREENSHOT]. Exits 77 (skipped) with one line when no
browser can run here."""

import csv
import datetime
import http.client
import io
import os
import shutil
import sys
import tempfile
import threading
import urllib.parse

os.environ["TZ"] = "Asia/Kolkata"
import time  # noqa: E402  (after TZ: tzset below takes it)

time.tzset()

from hub_page import (By, Indicator, line_pixels, page_errors, start_browser, start_hub,  # noqa: E402
                      until_answered, wait_for)

TOKEN = "dashboard-records-token"


def request(url, method, target, body=None):
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    headers = {"Authorization": "Bearer " + TOKEN} if method == "POST" else {}
    connection.request(method, target, body=body, headers=headers)
    answer = connection.getresponse()
    return answer.status, answer.read().decode()


def utc_text(day):
    """The UTC time of a local date's midnight, as the page sends it."""
    local = datetime.datetime(day.year, day.month, day.day).astimezone()
    return local.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def main():
    hub_path = sys.argv[1]
    screenshot = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="dashboard-records-test-")
    ports = os.path.join(work, "ports")
    os.mkdir(ports)
    dock, floor = Indicator(ports, 61), Indicator(ports, 62)
    config = os.path.join(work, "hub.toml")
    with open(config, "w") as file:
        file.write('[server]\ntoken = "%s"\n' % TOKEN)
        for name, number in (("dock", 61), ("floor", 62)):
            file.write('[scale.%s]\nport = "COM%d"\nformat = "st"\nsilence_ms = 0\n' % (name, number))
        file.write('[records]\ndatabase = "%s"\nhub = "bench"\n' % os.path.join(work, "records", "records.db"))
    hub, url = start_hub(hub_path, ["--config", config], ports)
    browser = None
    try:
        browser = start_browser(work, "1180,1330")
        browser.get(url + "?rows=2")  # two records a page, so that More has pages to show
        body = browser.find_element(By.TAG_NAME, "body")
        cards = {name: wait_for(browser, lambda name=name: browser.find_element(By.ID, "scale-" + name))
                 for name in ("dock", "floor")}
        message = {name: card.find_element(By.CLASS_NAME, "message") for name, card in cards.items()}
        more = browser.find_element(By.ID, "more")
        status = browser.find_element(By.ID, "records-status")

        def shows(element, text, limit=5.0):
            wait_for(browser, lambda: text in element.text, limit)

        def table(numbers, paged=False):
            """Waits for the table to hold those records, More shown when PAGED."""
            def holds():
                shown = [int(cell.text) for cell in browser.find_elements(By.CSS_SELECTOR, "#records tbody th")]
                return shown == numbers and more.is_displayed() == paged and "Loading" not in status.text
            wait_for(browser, holds)

        def capture(name, indicator, line, expected, ref=None):
            if ref is not None:
                cards[name].find_element(By.CSS_SELECTOR, ".ref input").send_keys(ref)
            cards[name].find_element(By.CLASS_NAME, "capture").click()
            until_answered(browser, indicator, line, lambda: expected in message[name].text)

        for name, indicator in (("dock", dock), ("floor", floor)):
            indicator.send("US,GS,+0000.000kg")
            shows(cards[name].find_element(By.CLASS_NAME, "state"), "streaming")
        wait_for(browser, lambda: "records-on" in body.get_attribute("class"))
        table([])
        shows(status, "No records match.")

        # Records need the token: the page asks for it before sending anything.
        cards["dock"].find_element(By.CLASS_NAME, "capture").click()
        shows(message["dock"], "Enter the token first.")
        assert browser.switch_to.active_element.get_attribute("id") == "token"
        browser.find_element(By.ID, "token").send_keys(TOKEN)
        browser.find_element(By.CSS_SELECTOR, "#token-form button").click()

        # The live plot: a line for each scale, in its legend's colour.
        for line in ("US,GS,+0000.400kg", "US,GS,+0000.900kg", "US,GS,+0001.200kg"):
            dock.send(line)
        floor.send("US,GS,+0000.500kg")
        floor.send("US,GS,+0000.600kg")
        wait_for(browser, lambda: line_pixels(browser, "dock") > 30 and line_pixels(browser, "floor") > 30)

        capture("dock", dock, "ST,GS,+0001.250kg", "Record 1: 1.250 kg")
        row = browser.find_element(By.ID, "record-1")
        assert all(text in row.text for text in ("dock", "1.250 kg", "gross", "yes")), row.text
        capture("dock", dock, "ST,NT,+0002.500kg", "Record 2: 2.500 kg", ref="lot 7")
        assert cards["dock"].find_element(By.CSS_SELECTOR, ".ref input").get_attribute("value") == ""
        row = browser.find_element(By.ID, "record-2")
        assert all(text in row.text for text in ("2.500 kg", "net", "lot 7")), row.text
        capture("floor", floor, "ST,GS,+0000.750kg", "Record 3: 0.750 kg")
        table([1, 2, 3])

        # A record another client makes, and a void, arrive from the stream.
        answer = {}
        other = threading.Thread(target=lambda: answer.update(
            made=request(url, "POST", "/api/scales/floor/records?timeout=30", '{"ref":"by the desk"}')))
        other.start()
        until_answered(browser, floor, "ST,GS,+0000.800kg",
                       lambda: browser.find_elements(By.ID, "record-4"))
        other.join()
        assert answer["made"][0] == 201, answer
        assert "by the desk" in browser.find_element(By.ID, "record-4").text
        assert request(url, "POST", "/api/records/1/void", '{"ref":"wrong load"}')[0] == 201
        table([1, 2, 3, 4, 5])
        assert "voids 1" in browser.find_element(By.ID, "record-5").text
        voided = browser.find_element(By.ID, "record-1")
        assert "voided by 5" in voided.text and "voided" in voided.get_attribute("class")

        # The scale filter, a page of two at a time.
        scale = browser.find_element(By.ID, "filter-scale")
        for name, pages in (("floor", [[3, 4], [3, 4]]), ("dock", [[1, 2], [1, 2, 5]]),
                            ("", [[1, 2], [1, 2, 3, 4], [1, 2, 3, 4, 5]])):
            browser.execute_script("arguments[0].value = arguments[1];"
                                   "arguments[0].dispatchEvent(new Event('change'))", scale, name)
            for index, numbers in enumerate(pages):
                paged = index < len(pages) - 1
                table(numbers, paged)
                if paged:
                    more.click()

        # The date filter: local dates, sent as the UTC times of their midnights.
        times = [datetime.datetime.fromisoformat(cell.get_attribute("datetime").replace("Z", "+00:00"))
                 for cell in browser.find_elements(By.CSS_SELECTOR, "#records tbody time")]
        first, last = times[0].astimezone().date(), times[-1].astimezone().date()
        one_day = datetime.timedelta(days=1)

        def dates(scale_name, start, end):
            browser.execute_script(
                "for (const [id, value] of [['filter-scale', arguments[0]], ['filter-from', arguments[1]],"
                "                           ['filter-to', arguments[2]]]) {"
                "  const input = document.getElementById(id);"
                "  input.value = value;"
                "  input.dispatchEvent(new Event('change'));"
                "}", scale_name, start.isoformat() if start else "", end.isoformat() if end else "")

        for start, end in ((last + one_day, None), (None, first - one_day)):
            dates("", start, end)
            table([])
            shows(status, "No records match.")
        dates("dock", first, last)
        table([1, 2], paged=True)
        link = browser.find_element(By.ID, "records-csv").get_attribute("href")
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)
        assert urllib.parse.urlsplit(link).path == "/api/records.csv", link
        assert query == {"scale": ["dock"], "from": [utc_text(first)], "to": [utc_text(last + one_day)]}, query
        assert query["from"][0].endswith("T18:30:00Z"), query  # the midnight of Asia/Kolkata
        code, text = request(url, "GET", link[len(url) - 1:])
        assert code == 200, (code, text)
        rows = list(csv.reader(io.StringIO(text)))
        assert rows[0][0] == "number" and [row[0] for row in rows[1:]] == ["1", "2", "5"], rows

        # The plot from the records: every scale's weighings, the voided one and its void left out.
        dates("", first, last)
        table([1, 2], paged=True)
        more.click()
        table([1, 2, 3, 4], paged=True)
        more.click()
        table([1, 2, 3, 4, 5])
        browser.find_element(By.CSS_SELECTOR, "input[name=plot-mode][value=records]").click()
        wait_for(browser, lambda: line_pixels(browser, "dock") > 30 and line_pixels(browser, "floor") > 30)
        label = browser.find_element(By.ID, "plot").get_attribute("aria-label")
        assert label.startswith("Weight of 5 records"), label

        # The canvas is as sharp as the screen: its pixels are the CSS size times the ratio.
        sizes = browser.execute_script(
            "const c = document.getElementById('plot');"
            "return [c.width, c.height, Math.round(c.clientWidth * devicePixelRatio),"
            "        Math.round(c.clientHeight * devicePixelRatio)]")
        assert sizes[:2] == sizes[2:], sizes
        if screenshot:
            browser.find_element(By.CSS_SELECTOR, "input[name=plot-mode][value=live]").click()
            wait_for(browser, lambda: line_pixels(browser, "dock") > 30)
            browser.save_screenshot(screenshot)
        errors = page_errors(browser)
        assert not errors, errors
        print("dashboard records test passed")
    finally:
        if browser:
            browser.quit()
        hub.terminate()
        hub.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
