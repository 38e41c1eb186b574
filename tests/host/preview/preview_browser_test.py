"""`quellor preview` in a real browser (headless Chromium through Selenium).

The page loads, moving the Radius slider renders proxies and then the full
frame with the new value, the split shows the source on one side and the
render on the other, Save writes the file `quellor render` writes with the
same values, and Ctrl-C ends the server cleanly.  The screenshot goes to
$QUELLOR_SCREENSHOT when it is set.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

QUELLOR = os.environ["QUELLOR_CLI"]
SAMPLE = os.environ["QUELLOR_SAMPLE"]
# Renders under the sanitizers take many times longer.
WAIT = 240


def chromium_driver(profile):
    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1000,700", "--user-data-dir=" + profile,
                 "--no-first-run", "--disable-extensions"):
        options.add_argument(flag)
    binary = shutil.which("chromium")
    if binary:
        options.binary_location = binary
    return webdriver.Chrome(service=Service(shutil.which("chromedriver") or
                                            "/usr/bin/chromedriver"), options=options)


@pytest.fixture
def scratch():
    folder = tempfile.mkdtemp(prefix="quellor-preview-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def server(scratch):
    image = os.path.join(scratch, "card.png")
    # Tall enough that the view shows it at less than half size, so moving
    # a slider asks for proxies; the screenshot gets a landscape card.
    size = "1400x1000" if os.environ.get("QUELLOR_SCREENSHOT") else "640x1280"
    subprocess.run([SAMPLE, "--size", size, "--channels", "3", image], check=True)
    process = subprocess.Popen([QUELLOR, "preview", image, "--port", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.search(r"(http://127\.0\.0\.1:\d+/)", line)
    assert match, "no address in %r (stderr: %s)" % (line, process.stderr.read())
    yield {"process": process, "url": match.group(1), "image": image, "folder": scratch}
    if process.poll() is None:
        process.kill()
        process.wait()


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def result_sum(driver):
    return js(driver, """
        const c = window.quellorPreview.state.result;
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let h = 0;
        for (let i = 0; i < d.length; i += 7) h = (h * 31 + d[i]) >>> 0;
        return [c.width, c.height, h];""")


def test_page_tunes_renders_splits_and_saves(server, scratch):
    driver = chromium_driver(os.path.join(scratch, "profile"))
    try:
        driver.get(server["url"])
        wait = WebDriverWait(driver, WAIT)
        wait.until(lambda d: js(d, "return !!(window.quellorPreview && "
                                   "window.quellorPreview.state.ready)"))
        assert js(driver, "return window.quellorPreview.state.lastRender.scale") == 1
        first = result_sum(driver)
        assert first[:2] == js(driver, "const i = window.quellorPreview.state.info.image;"
                                       "return [i.width, i.height];")
        # The controls come from the module's declarations.
        radius = driver.find_element(By.ID, "param-radius")
        assert (radius.get_attribute("min"), radius.get_attribute("max")) == ("0.1", "100")
        assert driver.find_element(By.ID, "value-radius").get_attribute("value") == "3"

        # Drag the Radius slider: proxies while it moves, the full frame
        # with the new value once it is let go.
        js(driver, "window.quellorPreview.state.requested.length = 0")
        ActionChains(driver).click_and_hold(radius).move_by_offset(40, 0) \
            .move_by_offset(40, 0).release().perform()
        value = float(js(driver, "return window.quellorPreview.state.values[1]"))
        assert value > 3
        wait.until(lambda d: js(d, """
            const s = window.quellorPreview.state;
            return s.lastRender && s.lastRender.scale === 1 && s.seq === s.lastRender.id;"""))
        query = js(driver, "return window.quellorPreview.state.lastRender.query")
        assert "radius=%s" % js(driver, "return String(window.quellorPreview.state.values[1])") \
            in query
        requested = js(driver, "return window.quellorPreview.state.requested")
        assert any(s > 1 for s in requested), requested
        assert requested[-1] == 1
        assert result_sum(driver) != first

        # The split, at 100 %: the source left of it, the render right of it.
        driver.find_element(By.ID, "actual").click()
        handle = driver.find_element(By.ID, "split")
        ActionChains(driver).drag_and_drop_by_offset(handle, -120, 0).perform()
        split = js(driver, "return window.quellorPreview.splitX()")
        differing = 0
        for dy in range(-150, 151, 50):
            for side, dx, which in (("before", -9, "sourcePixel"), ("after", 9, "resultPixel")):
                shown, expected, other = js(driver, """
                    const q = window.quellorPreview, p = q.placement();
                    const cx = arguments[0], cy = Math.round(p.y + p.h / 2) + arguments[1];
                    const ix = cx - p.x, iy = cy - p.y;
                    return [q.shownPixel(cx, cy), q[arguments[2]](ix, iy),
                            q[arguments[2] === 'sourcePixel' ? 'resultPixel' : 'sourcePixel'](ix, iy)];
                    """, split + dx, dy, which)
                assert shown == expected, (side, dy, shown, expected)
                differing += shown != other
        assert differing > 0

        if os.environ.get("QUELLOR_SCREENSHOT"):
            driver.find_element(By.ID, "fit").click()
            wait.until(lambda d: js(d, """
                const s = window.quellorPreview.state;
                return s.lastRender.scale === 1 && s.seq === s.lastRender.id;"""))
            driver.save_screenshot(os.environ["QUELLOR_SCREENSHOT"])

        # Save, then the same render from the command line it shows.
        driver.find_element(By.ID, "save").click()
        wait.until(lambda d: d.find_elements(By.ID, "saved-command"))
        saved = driver.find_element(By.ID, "saved-path").text
        command = driver.find_element(By.ID, "saved-command").text
        assert saved == os.path.join(server["folder"], "card_quellor.png")
        assert command.startswith("quellor render %s %s --radius " % (server["image"], saved))
        expected = os.path.join(scratch, "expected.png")
        args = command.split()[1:]
        args[2] = expected
        subprocess.run([QUELLOR] + args + ["--quiet"], check=True)
        with open(saved, "rb") as a, open(expected, "rb") as b:
            assert a.read() == b.read()
    finally:
        driver.quit()

    process = server["process"]
    process.send_signal(signal.SIGINT)
    assert process.wait(timeout=WAIT) == 0
    assert "preview stopped" in process.stderr.read()
